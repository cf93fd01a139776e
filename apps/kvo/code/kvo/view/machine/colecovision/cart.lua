-- A ColecoVision cartridge (259 x 84): from above in the slot or, with `front`, its front label.
local Cart = require("kvo.view.machine.sms.cart")

local ColecoCart = Cart:derive("kvo.view.machine.colecovision.cart")
local I = ColecoCart.instances

ColecoCart._defaultOptions = { w = 259, h = 84, interactive = false }

I._layouts = {
  front = { image = "kvo_devices_colecovision_cartf",
    label = { left = 45, right = 50, top = 75, h = 150, align = "center", textColor = "#ddd" } },
  side = { image = "kvo_devices_colecovision_cart",
    label = { left = 12, right = 32, top = 12, h = 33, size = 14, align = "center", textColor = "#ddd" } },
}
I._tint = false

return ColecoCart
