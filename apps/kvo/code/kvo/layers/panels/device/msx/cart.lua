-- The cartridge slot panel: one or two slots on the console's chassis; a click on a slot opens the pop-up
-- ("Insert..." / "Eject...") for it, and a cartridge picture with its name sits in a slot while one is in. The
-- machine inserts (`insertCart (path, unit)`) and ejects (`eject (unit)`); the panel does the dialog, the
-- pictures, the messages and the reset. Family panels replace `createViews` and `filter`.
--
-- The case's views (chassis, slots, cartridges) sit in `box`, cut to the part of the case that shows and drawn
-- smaller as a whole in a window narrower than it, or too small to leave the picture its room: a picture above
-- the case keeps at least half the window's height, one beside it two fifths of the window's width (and the case
-- stays below the bar). The picture's place (given at full size) shrinks with it; the pop-ups keep their own scale.
--
--   local p = CartPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
--   p:insertCartPath("games/a.rom", false)
local View = require("brx.view")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local CornerBox = require("kvo.view.cornerBox")
local withLock = require("kvo.controller.lock").withLock
local Cart = require("kvo.view.machine.msx.cart")
local Menu = require("kvo.layers.panels.device.msx.cart.menu")

local CartPanel = Layer:derive("kvo.layers.panels.device.msx.cart")
local I = CartPanel.instances

CartPanel.INSERTED = { text = "Cartridge Inserted.", icon = "mini-sd", color = "#c70" }
CartPanel.EJECTED = { text = "Cartridge Ejected.", icon = "mini-sd", color = "#c70" }

-- The name shown for a cartridge path: the part after the last "@:zip:@", without folders and extension.
function CartPanel.cartName(path)
  path = tostring(path)
  local s, e = 1, nil
  while true do
    local a, b = path:find("@:zip:@", s, true)
    if not a then break end
    e, s = b, b + 1
  end
  local name = e and path:sub(e + 1) or path
  name = name:match("([^/\\]*)$")
  return (name:gsub("%.[^%.]*$", ""))
end

function I:init(options)
  Layer.instances.init(self, options)
  self.selectedUnit = 1
  return self
end

function I:collectionInit()
  self:createViews()
end

local function slotButton(self, unit, right)
  local panel = self
  local b = ImageButton.new { right = right, bottom = 40, w = 298, h = 55, normal = "kvo_devices_msx_cart_slot",
    over = "kvo_devices_msx_cart_sloton", push = "kvo_devices_msx_cart_sloton", unit = unit }
  function b:click() panel:openMenu(self.unit) end
  return b
end

-- The picture's place (anchors at full size) and the box holding `views` (given as right and bottom offsets from
-- the panel's corner), as large as the part of them that lies left of and above the corner, with a margin of 10.
function I:createBox(placeHolder, views)
  self.placeHolder = View.new(placeHolder)
  self.placeShape = { right = placeHolder.right, bottom = placeHolder.bottom }
  local w, h = 0, 0
  for _, v in ipairs(views) do
    w, h = math.max(w, (v.right or 0) + v.w + 10), math.max(h, (v.bottom or 0) + v.h + 10)
  end
  self.box = CornerBox.new { w = w, h = h, mask = true }
  self.box:add(unpack(views))
end

-- The box's scale in a panel of w x h, and the picture's place beside or above it.
function I:layout(w, h)
  local box, p = self.box, self.placeShape
  if box and self.visible then
    local s = math.min(1, w / box.w)
    if p.bottom > p.right then
      s = math.min(s, h * 0.5 / p.bottom)
    else
      s = math.min(s, w * 0.6 / p.right, (h - 50) / box.h)
    end
    box.scale = s
    for _, v in ipairs { self.placeHolder, self.monitorView } do
      if v.parent == self then v.right, v.bottom = math.max(10, p.right * s), math.max(10, p.bottom * s) end
    end
  end
  Layer.instances.layout(self, w, h)
end

-- The views: the place holder, the chassis, the slot buttons, their cartridge pictures and the pop-up.
function I:createViews()
  self.chasis = ImageView.new { right = 10, bottom = -400, w = 954, h = 544, image = "kvo_devices_msx_cart_chasis" }
  self.rom1 = slotButton(self, 1, 380)
  self.rom2 = slotButton(self, 2, 70)
  self.cart = { Cart.new { right = 380 + 26, bottom = 40 - 5, visible = false },
    Cart.new { right = 70 + 26, bottom = 40 - 5, visible = false } }
  self:createBox({ left = 10, right = 10, top = 10, bottom = 200 }, { self.chasis, self.rom1, self.rom2, self.cart[1],
    self.cart[2] })
  self.menu = Menu.new { right = -1000, bottom = 10, w = 750, h = 500, visible = false, from = "right" }
  self.menu.panel, self.menu.controller = self, self
  self:add(self.placeHolder, self.box, self.menu)
end

-- The file-dialog filters.
function I:filter() return { { name = "Cartridge rom", "rom", "mx1", "bin" } } end

-- A click on a slot: the pop-up acts on it.
function I:openMenu(unit)
  self.selectedUnit = unit
  self.menu:open()
end

-- The open dialog (the filters, "zip" added to the first); the chosen file is inserted with a reset.
function I:insertCart()
  local filters = self:filter()
  local first = {}
  for k, v in pairs(filters[1] or { name = "Cartridge rom" }) do first[k] = v end
  first[#first + 1] = "zip"
  filters[1] = first
  self.controller.window:openPanel(filters, function(path) self:insertCartPath(path, true) end)
end

local function showCart(self, unit, visible)
  local c = self.cart and self.cart[unit]
  if c then c.visible = visible end
  self.menu.cart.visible = visible
  self:invalidateAll()
end

-- Inserts `path` into the selected slot through the machine; with `reset` the machine is then reset hard. A file
-- the machine refuses changes nothing. True when inserted.
function I:insertCartPath(path, reset)
  local ctl = self.controller
  local m = ctl.machine
  local unit = self.selectedUnit
  local done = withLock(ctl, function()
    if not m:insertCart(path, unit) then return false end
    if reset then m:reset(true) end
    return true
  end)
  if not done then return false end
  local name = CartPanel.cartName(path)
  local c = self.cart and self.cart[unit]
  if c then
    if c.setLabel then c:setLabel(name) end
    c.name = name
  end
  self.menu.cart:setLabel(name)
  showCart(self, unit, true)
  ctl:message(CartPanel.INSERTED)
  return true
end

-- Ejects the selected slot's cartridge through the machine and resets it hard; nothing for an empty slot.
function I:eject()
  local ctl = self.controller
  local m = ctl.machine
  local unit = self.selectedUnit
  local done = withLock(ctl, function()
    if not m:eject(unit) then return false end
    m:reset(true)
    return true
  end)
  if not done then return false end
  showCart(self, unit, false)
  ctl:message(CartPanel.EJECTED)
  return true
end

return CartPanel
