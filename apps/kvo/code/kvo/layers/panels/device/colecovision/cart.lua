-- The ColecoVision's cartridge slot: the console itself, its slot on top.
local Panel = require("kvo.layers.panels.device.sms.cart")

local Coleco = Panel:derive("kvo.layers.panels.device.colecovision.cart")
local I = Coleco.instances

I._layout = {
  placeHolder = { left = 10, right = 10, top = 10, bottom = 280 },
  chasis = { image = "kvo_machines_colecovision", w = 1118, h = 742, right = -77, bottom = -64 },
  slot = { normal = "kvo_devices_colecovision_slot", over = "kvo_devices_colecovision_sloton", w = 227, h = 62,
    right = 172, bottom = 200 },
  cart = { right = 144, bottom = 182 },
}
I._cartView = "kvo.view.machine.colecovision.cart"
I._menu = "kvo.layers.panels.device.colecovision.cart.menu"

function I:filter() return { { name = "Cartridge rom", "col", "rom", "bin" } } end
function I:icon() return "kvo_devices_colecovision_cartf" end

return Coleco
