-- The SG-1000 slot's pop-up.
local Menu = require("kvo.layers.panels.device.sms.cart.menu")

local SgMenu = Menu:derive("kvo.layers.panels.device.sg1000.cart.menu")
local I = SgMenu.instances

I._cartView = "kvo.view.machine.sg1000.cart"
I._cartSize = { w = 299, h = 363 }

return SgMenu
