-- The X-Mem panel: the board, its "Boot", "ROM Free"/"ROM Lock" and "ROM Enabled" switches and "Manage Roms...",
-- which shows the ROM slots sheet (kvo.panels.device.amstradcpc.xmem.roms).
local Board = require("kvo.layers.panels.device.amstradcpc.board")

local Panel = Board:derive("kvo.layers.panels.device.amstradcpc.xmem")
local I = Panel.instances

Panel.PICTURE = "kvo_devices_amstradcpc_xmem"
Panel.PICTURE_H = 270
Panel.SHEET = "kvo.panels.device.amstradcpc.xmem.roms"

function I:controls()
  local d = self.device
  return {
    { switch = "Boot", off = "No Boot", get = function() return d:controlBit(1) end,
      set = function(on) d:setControlBit(1, on) end },
    { switch = "ROM Free", off = "ROM Lock", get = function() return not d:controlBit(2) end,
      set = function(on) d:setControlBit(2, not on) end },
    { switch = "ROM Enabled", off = "ROM Disabled", get = function() return d:controlBit(4) end,
      set = function(on) d:setControlBit(4, on) end },
    { button = "Manage Roms...", click = function() self:showRoms() end },
  }
end

-- The ROM sheet, made on first use over the window's background (else over the panel).
function I:romSheet()
  if not self.sheet then
    self.sheet = require(Panel.SHEET).new { device = self.device, controller = self.controller }
    local ctl = self.controller
    local parent = type(ctl) == "table" and ctl.background or self
    parent:add(self.sheet)
  end
  return self.sheet
end

function I:showRoms()
  local s = self:romSheet()
  s:show()
  return s
end

return Panel
