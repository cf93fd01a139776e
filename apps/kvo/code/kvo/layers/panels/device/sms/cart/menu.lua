-- The Master System slot's pop-up: "Insert..." and "Eject..." and the front of the cartridge that is in.
local Popup = require("kvo.view.popup")
local theme = require("kvo.theme")

local Menu = Popup:derive("kvo.layers.panels.device.sms.cart.menu")
local I = Menu.instances

I._cartView = "kvo.view.machine.sms.cart"
I._cartSize = { w = 269, h = 177, interactive = false }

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
  local o = { front = true, left = 20, top = 20, visible = false }
  for k, v in pairs(self._cartSize) do o[k] = v end
  self.cart = require(self._cartView).new(o)
  self:add(self.cart, self.insert, self.eject)
end

return Menu
