-- The SG-1000's cartridge slot.
local Panel = require("kvo.layers.panels.device.sms.cart")

local Sg = Panel:derive("kvo.layers.panels.device.sg1000.cart")
local I = Sg.instances

I._layout = {
  placeHolder = { left = 10, right = 10, top = 10, bottom = 280 },
  chasis = { image = "kvo_devices_sg1000_chasis", w = 863, h = 518, right = 10, bottom = -200 },
  slot = { normal = "kvo_devices_sg1000_slot", over = "kvo_devices_sg1000_sloton", w = 292, h = 97, right = 300,
    bottom = 100 },
  cart = { right = 297, bottom = 97 },
}
I._cartView = "kvo.view.machine.sg1000.cart"
I._menu = "kvo.layers.panels.device.sg1000.cart.menu"

function I:filter() return { { name = "Cartridge rom", "sg", "sc", "rom", "bin" } } end
function I:icon() return "kvo_devices_amstradcpc_plus_game" end

return Sg
