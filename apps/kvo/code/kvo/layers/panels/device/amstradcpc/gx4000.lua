-- The GX-4000's cartridge port: the console with its door button; the menu offers only a game file and eject.
local Panel = require("kvo.layers.panels.device.amstradcpc.cart")

local Gx = Panel:derive("kvo.layers.panels.device.amstradcpc.gx4000.card")

Gx.CHASIS = { image = "kvo_devices_amstradcpc_gx4000_chasis", w = 782.6, h = 596.05 }
Gx.SLOT = { right = 270, bottom = 330, w = 261.95, h = 109.2 }
Gx.MENU = "gx4000"

return Gx
