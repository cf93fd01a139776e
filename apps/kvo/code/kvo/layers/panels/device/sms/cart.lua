-- The Master System's cartridge slot (also the PAL and Japanese models'): the console on its chassis with one
-- slot; a click on the slot opens the pop-up, and the cartridge shows in the slot with its name while one is in.
-- The Master System 2, SG-1000 and ColecoVision panels derive it and give their own layouts and pictures.
--
--   local p = SmsCart.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Base = require("kvo.layers.panels.device.msx.cart")

local Panel = Base:derive("kvo.layers.panels.device.sms.cart")
local I = Panel.instances

I._layout = {
  placeHolder = { left = 10, right = 500, top = 10, bottom = 10 },
  chasis = { image = "kvo_devices_sms_chasis", w = 820, h = 410, right = 10, bottom = 10 },
  slot = { normal = "kvo_devices_sms_slot", over = "kvo_devices_sms_sloton", w = 259, h = 48, right = 157, bottom = 320 },
  cart = { right = 134, bottom = 290 },
}
I._cartView = "kvo.view.machine.sms.cart"
I._menu = "kvo.layers.panels.device.sms.cart.menu"

function I:filter() return { { name = "Cartridge rom", "sms", "sg", "sc", "rom", "bin" } } end
function I:icon() return "kvo_devices_sms_cartf" end

local function copy(t)
  local o = {}
  for k, v in pairs(t) do o[k] = v end
  return o
end

-- The views, in this order: the console's box (the console, the slot button, the cartridge), the place holder, the
-- pop-up.
function I:createViews()
  local L = self._layout
  local panel = self
  self.chasis = ImageView.new(copy(L.chasis))
  local s = copy(L.slot)
  s.push, s.unit = s.over, 1
  self.rom1 = ImageButton.new(s)
  function self.rom1:click() panel:openMenu(self.unit) end
  local c = copy(L.cart)
  c.visible = false
  self.cart = { require(self._cartView).new(c) }
  self:createBox(copy(L.placeHolder), { self.chasis, self.rom1, self.cart[1] })
  self.menu = require(self._menu).new { w = 500, h = 450, right = -1000, bottom = 10, visible = false, from = "right" }
  self.menu.panel, self.menu.controller = self, self
  self:add(self.box, self.placeHolder, self.menu)
end

-- Shows another pair of pictures on the slot button.
function I:slotPictures(normal, over)
  local b = self.rom1
  b.normal, b.over, b.push = normal, over, over
  b.meshes = nil
  b:invalidate()
end

return Panel
