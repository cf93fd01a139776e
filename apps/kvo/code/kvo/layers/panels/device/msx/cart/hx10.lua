-- The MSX computers' cartridge slot panel: the machine's picture with its one slot (unit 1), the cartridge drawn
-- in the slot with its name while one is in, and the pop-up with "Insert...", "Eject..." and the cartridge's
-- database record. Built by the MSX machine classes with the machine's picture as `image`.
--
--   local p = Hx10Panel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, image = m.image }
--   p:insertCartPath("games/a.rom", true)   -- inserted and reset; "Error loading ..." when it cannot be read
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local withLock = require("kvo.controller.lock").withLock
local CartPanel = require("kvo.layers.panels.device.msx.cart")
local Cart = require("kvo.view.machine.msx.cart")
local Menu = require("kvo.layers.panels.device.msx.cart.menu")

local Panel = CartPanel:derive("kvo.layers.panels.device.msx.cart.hx10")
local I = Panel.instances

Panel._defaultOptions = { right = 0, left = 0, top = 0, bottom = 0 }
Panel.ERROR = { w = 800, backgroundColor = "#7f00", icon = "alert-circle", color = "#800" }

function I:init(options)
  local o = {}
  for k, v in pairs(Panel._defaultOptions) do o[k] = v end
  for k, v in pairs(options or {}) do o[k] = v end
  return CartPanel.instances.init(self, o)
end

function I:chasisImage() return self.image or "kvo_machines_toshiba_hx10" end
function I:icon() return "kvo_devices_msx_cart_cartside" end
function I:filter() return { { name = "MSX Cartridge Rom", "rom", "mx1", "bin" } } end

function I:createViews()
  local panel = self
  self.chasis = ImageView.new { w = 750, h = 477, right = 10, bottom = 10, image = self:chasisImage() }
  self.rom1 = ImageButton.new { w = 234, h = 54, right = 86, bottom = 404, over = "kvo_devices_msx_cart_sloton",
    push = "kvo_devices_msx_cart_sloton", unit = 1 }
  function self.rom1:click() panel:openMenu(1) end
  self.cart = Cart.new { w = 245, h = 65, right = 75, bottom = 392, visible = false }
  self:createBox({ right = 350, left = 10, top = 10, bottom = 10 }, { self.chasis, self.rom1, self.cart })
  self.menu = Menu.new { w = 500, h = 300, right = -1000, bottom = 10, visible = false, from = "right" }
  self.menu.panel, self.menu.controller = self, self
  self:add(self.box, self.placeHolder, self.menu)
end

-- A ZIP chosen in the dialog opens the member picker (its cartridge goes in through loadMedia, with a reset);
-- any other file is inserted with a reset after the slot was emptied.
function I:insertCart()
  local filters = self:filter()
  local first = {}
  for k, v in pairs(filters[1]) do first[k] = v end
  first[#first + 1] = "zip"
  filters[1] = first
  local ctl = self.controller
  ctl.window:openPanel(filters, function(path)
    if tostring(path):lower():sub(-4) == ".zip" and ctl.zipSelect then
      ctl:zipSelect(path, self:filter()[1])
      return
    end
    self:eject()
    self:insertCartPath(path, true)
  end)
end

-- Shows an inserted cartridge: its picture in the slot with the name, the record in the pop-up, the message.
function I:showInserted(desc)
  self.cart.visible = true
  if self.menu.cart then
    self.menu.cart.visible = true
    self.menu.cart:setInfo(desc)
  end
  self.cart:setLabel(desc.name or "")
  self.cart.name = desc.name
  self:invalidateAll()
  local ctl = self.controller
  if ctl and ctl.message then ctl:message(CartPanel.INSERTED) end
end

-- Inserts `path` into unit 1, under the controller's lock throughout (with `reset` the machine is then reset
-- hard). A file that cannot be read shows "Error loading" with its path and changes nothing. True when inserted.
function I:insertCartPath(path, reset)
  local ctl = self.controller
  local m = ctl.machine
  local ok, desc = withLock(ctl, function()
    local ok, desc = m:insertCart(path, 1)
    if ok and reset then m:reset(true) end
    return ok, desc
  end)
  if not ok then
    local o = { text = string.format("Error loading \"%s\"", tostring(path)) }
    for k, v in pairs(Panel.ERROR) do o[k] = v end
    if ctl.message then ctl:message(o) end
    return false
  end
  self:showInserted(desc or { name = CartPanel.cartName(path) })
  return true
end

-- Takes the cartridge out of unit 1 with a hard reset; nothing for an empty slot.
function I:eject()
  local ctl = self.controller
  local m = ctl.machine
  local done = withLock(ctl, function()
    if not m:eject(1) then return false end
    m:reset(true)
    return true
  end)
  if not done then return false end
  self.cart:setLabel("")
  self.cart.name = nil
  self.cart.visible = false
  if self.menu.cart then self.menu.cart.visible = false end
  self:invalidateAll()
  if ctl.message then ctl:message(CartPanel.EJECTED) end
  return true
end

return Panel
