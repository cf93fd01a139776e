-- The ROMBA panel: the cartridge, a "Boot"/"No Boot" switch (kept for the user; the board has no such line) and
-- "Flash Cartridge...".
local Board = require("kvo.layers.panels.device.amstradcpc.board")

local Panel = Board:derive("kvo.layers.panels.device.amstradcpc.romba")
local I = Panel.instances

Panel.PICTURE = "kvo_device_amstradcpc_romba"
Panel.PICTURE_H = 241

function I:controls()
  local d = self.device
  if d.boot == nil then d.boot = true end
  return {
    { switch = "Boot", off = "No Boot", get = function() return d.boot end, set = function(on) d.boot = on end },
    { button = "Flash Cartridge...", click = function() self:chooseCartridge() end },
  }
end

function I:flashMessages()
  local pic = "kvo_device_amstradcpc_romba"
  return { ok = { text = "Cartridge flashed.", image = pic }, fail = { text = "Error loading.", image = pic } }
end

return Panel
