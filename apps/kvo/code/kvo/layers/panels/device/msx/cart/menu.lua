-- The cartridge slot's pop-up: "Insert..." and "Eject..." for the panel's selected slot, and the side picture
-- of the last cartridge inserted or ejected (shown while one is in).
--
--   local menu = Menu.new { right = -1000, bottom = 10, w = 750, h = 500, panel = p, controller = p }
local Popup = require("kvo.view.popup")
local theme = require("kvo.theme")
local Cart = require("kvo.view.machine.msx.cart")

local Menu = Popup:derive("kvo.layers.panels.device.msx.cart.menu")
local I = Menu.instances

function I:collectionInit()
  local menu = self
  self.eject = theme.button("normal", { title = "Eject...", right = 10, bottom = 10, w = 100, h = 30 })
  self.insert = theme.button("normal", { title = "Insert...", right = 10, bottom = 50, w = 100, h = 30 })
  function self.eject.click()
    menu.panel:eject()
    menu:close()
  end
  function self.insert.click()
    menu:close()
    menu.panel:insertCart()
  end
  self.cart = Cart.new { side = true, left = 5, top = 5, visible = false }
  self:add(self.cart, self.insert, self.eject)
end

return Menu
