-- The ColecoVision slot's pop-up.
local Menu = require("kvo.layers.panels.device.sms.cart.menu")

local ColecoMenu = Menu:derive("kvo.layers.panels.device.colecovision.cart.menu")
local I = ColecoMenu.instances

I._cartView = "kvo.view.machine.colecovision.cart"
I._cartSize = { w = 249, h = 295 }

return ColecoMenu
