-- An SG-1000 cartridge (298 x 103): from its side in the slot or, with `front`, from the front; the name in gold.
local Cart = require("kvo.view.machine.sms.cart")

local SgCart = Cart:derive("kvo.view.machine.sg1000.cart")
local I = SgCart.instances

SgCart._defaultOptions = { w = 298, h = 103, interactive = false }

I._layouts = {
  front = { image = "kvo_devices_sg1000_cartf",
    label = { left = 50, right = 50, top = 10, h = 35, align = "center", textColor = "gold" } },
  side = { image = "kvo_devices_sg1000_cart",
    label = { left = 20, right = 20, top = 25, h = 35, align = "center", textColor = "gold" } },
}
I._tint = false

return SgCart
