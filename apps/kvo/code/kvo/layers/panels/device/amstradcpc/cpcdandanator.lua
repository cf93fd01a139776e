-- The CPC Dandanator panel: the cartridge, its "Boot"/"No Boot" and "Boot Low"/"Boot High" switches (read at the
-- next reset) and "Flash Cartridge...". Without a built-in image the cartridge starts erased, which it says.
local Board = require("kvo.layers.panels.device.amstradcpc.board")

local Panel = Board:derive("kvo.layers.panels.device.amstradcpc.cpcdandanator")
local I = Panel.instances

Panel.PICTURE = "kvo_device_amstradcpc_cpcdandanator"
Panel.PICTURE_H = 241
Panel.ERASED = "Erased cartridge: \"Flash Cartridge...\" installs one"

local BOOT, HIGH = 0x01000000, 0x02000000

function I:controls()
  local d = self.device
  return {
    { switch = "Boot", off = "No Boot", get = function() return d:controlBit(BOOT) end,
      set = function(on) d:setControlBit(BOOT, on) end },
    { switch = "Boot Low", off = "Boot High", get = function() return not d:controlBit(HIGH) end,
      set = function(on) d:setControlBit(HIGH, not on) end },
    { button = "Flash Cartridge...", click = function() self:chooseCartridge() end },
  }
end

-- The line above the controls: the cartridge still erased (its first byte 0xFF and no image flashed).
function I:note()
  local d = self.device
  if not d.flashed and d.handle.flash.mem[0] == 0xFF and not d._class.image() then return Panel.ERASED end
  return ""
end

function I:flashMessages()
  return { ok = { text = "Cartridge flashed.", icon = "mini-sd", color = "#080" },
    fail = { text = "Error loading.", icon = "alert-circle", color = "#800" } }
end

function I:flashCartridge(path)
  local ok = Board.instances.flashCartridge(self, path)
  if ok then self.device.flashed = true end
  self:updateData()
  return ok
end

return Panel
