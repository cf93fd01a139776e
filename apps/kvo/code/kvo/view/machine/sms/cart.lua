-- A Master System cartridge: seen from its side in the slot (299 x 84, the name on its end label) or, with
-- `front`, from the front (the name on its front label). The side picture brightens while the pointer is over it.
-- The SG-1000 and ColecoVision pictures derive it and give their own layouts.
--
--   local c = Cart.new { right = 134, bottom = 290, visible = false }
--   c:setLabel("Game")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Color = require("lumo.color")

local Cart = Layer:derive("kvo.view.machine.sms.cart")
local I = Cart.instances

Cart._defaultOptions = { front = false, w = 299, h = 84, interactive = true }

-- The picture and its label, front and side.
I._layouts = {
  front = { image = "kvo_devices_sms_cartf",
    label = { left = 10, right = 70, top = 2, h = 35, align = "left", textColor = "#fff" } },
  side = { image = "kvo_devices_sms_cart",
    label = { left = 20, right = 20, bottom = 16, h = 35, size = 10, align = "center", textColor = "#fff" } },
}
I._tint = true

-- The tint of the side picture (every view's `color` multiplies what it draws).
Cart.NORMAL, Cart.HOVER = Color.new(1, 1, 1, 1), Color.new(1.2, 1.2, 1.2, 1)

function I:collectionInit()
  local L = self._layouts[self.front and "front" or "side"]
  self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = L.image }
  local o = { text = "GAME NAME", autoHeight = false, mask = true, valign = "middle" }
  for k, v in pairs(L.label) do o[k] = v end
  self.label = Label.new(o)
  self.color = Cart.NORMAL
  self:add(self.picture, self.label)
end

function I:mouseEnter()
  if self._tint and self.interactive then
    self.color = Cart.HOVER
    self:invalidateAll()
  end
  return false
end

function I:mouseLeave()
  if self._tint then
    self.color = Cart.NORMAL
    self:invalidateAll()
  end
  return false
end

function I:setLabel(text)
  self.label:setText(tostring(text or ""))
  self:invalidateAll()
end

return Cart
