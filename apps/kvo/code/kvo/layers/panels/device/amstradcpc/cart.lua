-- The Plus cartridge port: the cartridge slot panel on the Plus's case with one slot; a click on the slot opens
-- the cartridge menu (system cartridges, a game file, eject). Inserting and ejecting go through the machine
-- under the lock, with a hard reset; a cartridge the reader refuses changes nothing and says why.
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local withLock = require("kvo.controller.lock").withLock
local CartPanel = require("kvo.layers.panels.device.msx.cart")
local CpcCart = require("kvo.view.machine.amstradcpc.cart")
local Menu = require("kvo.layers.panels.amstradcpc.cart.menu")

local Panel = CartPanel:derive("kvo.layers.panels.device.amstradcpc.cart")
local I = Panel.instances

Panel.CHASIS = { image = "kvo_devices_amstradcpc_plus_cart_chasis", w = 917.8, h = 156 }
Panel.SLOT = { right = 120, bottom = 45, w = 230.1, h = 65 }
Panel.MENU = "plus"
Panel.SYSTEM_INSERTED = { text = "Cartridge Inserted.", icon = "mini-sd", color = "#800" }
Panel.SYSTEM_NAMES = { uk = "System UK", es = "System ES", fr = "System FR" }

function I:createViews()
  local cls = self._class
  local c, s = cls.CHASIS, cls.SLOT
  local panel = self
  self.chasis = ImageView.new { right = 10, bottom = 10, w = c.w, h = c.h, image = c.image }
  self.rom1 = ImageButton.new { right = s.right, bottom = s.bottom, w = s.w, h = s.h,
    normal = "kvo_devices_amstradcpc_plus_cart_slot", over = "kvo_devices_amstradcpc_plus_cart_sloton",
    push = "kvo_devices_amstradcpc_plus_cart_sloton", unit = 1 }
  function self.rom1:click() panel:openMenu(1) end
  self.cart = { CpcCart.new { right = s.right, bottom = s.bottom + 8, visible = false } }
  self:createBox({ left = 10, right = 10, top = 10, bottom = c.h + 20 }, { self.chasis, self.rom1, self.cart[1] })
  self.menu = Menu.new { right = -1000, bottom = 10, visible = false, from = "right", type = cls.MENU }
  self.menu.panel = self
  self.menu.cart = { visible = false, setLabel = function() end }
  self:add(self.placeHolder, self.box, self.menu)
end

function I:filter() return { { name = "Cartridge rom", "cpr" } } end

local function show(self, name)
  local c = self.cart[1]
  if name then
    c:setLabel(name)
    c.name = name
  end
  c.visible = name ~= nil
  self:invalidateAll()
end

-- Shows a cartridge in the slot (a path, or a system "uk", "es", "fr") without touching the machine.
function I:showCartridge(path)
  show(self, Panel.SYSTEM_NAMES[path] or CartPanel.cartName(path))
end

-- Inserts a file through the machine under the lock, with a hard reset when asked; the reader's message when
-- refused (the machine as it was). True, or false and the message.
function I:insertCartPath(path, reset)
  local ctl = self.controller
  local m = ctl.machine
  local ok, err = withLock(ctl, function()
    local done, why = m:insertCart(path, 1)
    if not done then return false, why end
    if reset then m:reset(true) end
    return true
  end)
  if not ok then
    ctl:message { text = "Error loading.", subtext = err, icon = "alert-circle", color = "#a00" }
    return false, err
  end
  show(self, CartPanel.cartName(path))
  ctl:message(CartPanel.INSERTED)
  return true
end

function I:eject()
  local ctl = self.controller
  local m = ctl.machine
  withLock(ctl, function()
    m:eject(1)
    m:reset(true)
  end)
  show(self, nil)
  ctl:message(CartPanel.EJECTED)
  return true
end

-- A built-in system cartridge ("uk", "es", "fr"), then a hard reset; the message after unlocking. A system
-- this build lacks changes nothing and says so.
function I:loadSystem(v)
  local ctl = self.controller
  local m = ctl.machine
  local ok, err = pcall(withLock, ctl, function()
    m:system(v)
    m:reset(true)
  end)
  if not ok then
    ctl:message { text = "Cartridge not available.", subtext = tostring(err), icon = "mini-sd", color = "#a00" }
    return false, err
  end
  show(self, Panel.SYSTEM_NAMES[v] or v)
  ctl:message(Panel.SYSTEM_INSERTED)
  return true
end

return Panel
