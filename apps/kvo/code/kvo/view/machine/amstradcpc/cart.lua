-- A Plus cartridge seen from the top (230.1 x 65), its name on the label.
local Cart = require("kvo.view.machine.msx.cart")

local CpcCart = Cart:derive("kvo.view.machine.amstradcpc.cart")
local I = CpcCart.instances

function I:init(options)
  options = options or {}
  if not options.side then
    if options.w == nil then options.w = 230.1 end
    if options.h == nil then options.h = 65 end
  end
  Cart.instances.init(self, options)
  return self
end

function I:collectionInit()
  Cart.instances.collectionInit(self)
  if not self.side and self.picture then self.picture:setImage("kvo_devices_amstradcpc_plus_cart_cart") end
end

return CpcCart
