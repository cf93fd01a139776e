-- The library's side menu: the logo, the five actions (each a row with its picture, icon and name), the link
-- icons and the credit lines over a gradient, with the castle under the moving effect along the bottom.
-- Rows call the controller's method of their `action`.
--
--   local menu = MainMenu.new { controller = ctl }
--   stack:stack(menu); menu:play()
local Layer = require("brx.view.layer")
local Background = require("brx.view.background")
local ImageView = require("brx.view.image")
local Icon = require("brx.view.icon")
local Label = require("brx.view.label")
local MainEffect = require("kvo.view.mainEffect")

local MainMenu = Layer:derive("kvo.layers.mainMenu")
local I = MainMenu.instances

MainMenu._defaultOptions = { w = 300, top = 0, bottom = 0 }

MainMenu.entries = {
  { name = "Create machine...", icon = "plus-circle", color = "#2e8b57", image = "kvo_menu_add", action = "createMachine" },
  { name = "Open machine...", icon = "folder-open", color = "#ffd700", image = "kvo_menu_folder", action = "openMachine" },
  { name = "Configure Gamepads...", icon = "controller-classic", color = "#ff6347", image = "kvo_menu_gamepads",
    action = "configureGamepad" },
  { name = "Firmware Vault...", icon = "memory", color = "#ffc0cb", image = "kvo_menu_vault", action = "romvault" },
  { name = "About KVO...", icon = "information", color = "#1e90ff", image = "kvo_menu_about", action = "about" },
}

MainMenu.links = {
  { icon = "patreon", over = "#f96853", link = "patreon" },
  { icon = "twitter", over = "#1da1f2", link = "twitter" },
  { icon = "youtube", over = "#ff0400", link = "youtube" },
  { icon = "book-open-page-variant", over = "#10f440", link = "docs" },
}

local Row = Layer:derive("kvo.layers.mainMenu.row")
function Row.instances:collectionInit()
  self.hover = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#8048", color2 = "#8048",
    visible = false }
  self:add(self.hover)
  local e = self.entry
  self:add(ImageView.new { left = 4, top = 0, w = 64, bottom = 0, image = e.image })
  self:add(Icon.new { left = 74, top = 9, w = 40, h = 40, size = 30, icon = e.icon, normal = e.color, mode = "static" })
  self:add(Label.new { left = 118, right = 4, top = 18, size = 18, textColor = "#ccc", text = e.name })
end
function Row.instances:mouseEnter() self.hover.visible = true; self:invalidate() end
function Row.instances:mouseLeave() self.hover.visible = false; self:invalidate() end
function Row.instances:mouseDown(b)
  if b ~= 1 then return true end
  local c = self.controller
  if c and c[self.entry.action] then c[self.entry.action](c) end
  return true
end

function I:collectionInit()
  local site = require("kvo.site").get()
  self:add(Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#023", color2 = "#012" })
  self.effect = MainEffect.new { left = 0, right = 0, bottom = 0, h = 200, color = "#8fff" }
  self:add(self.effect)
  self.castle = ImageView.new { left = 0, right = 0, bottom = 0, h = 200, image = "kvo_castillow", align = "right",
    color = "#8fff" }
  self:add(self.castle)
  self.logo = ImageView.new { left = 20, right = 20, top = 20, h = 160, image = "kvo_logo" }
  self:add(self.logo)
  self.rows = {}
  for i, e in ipairs(MainMenu.entries) do
    local row = Row.new { left = 0, right = 0, top = 220 + (i - 1) * 58, h = 58, entry = e, controller = self.controller }
    self.rows[#self.rows + 1] = row
    self:add(row)
  end
  self.links = {}
  for i, l in ipairs(MainMenu.links) do
    local icon = Icon.new { left = 30 + (i - 1) * 60, top = 0, w = 48, h = 48, size = 36, icon = l.icon,
      normal = "#666", over = l.over }
    local address = site.links[l.link]
    function icon.click() if address then require("brx.window").url(address) end end
    self.links[#self.links + 1] = icon
    self:add(icon)
  end
  self.credits = {}
  for _, text in ipairs(site.credits) do
    local label = Label.new { left = 20, right = 20, top = 0, size = 12, textColor = "#789", text = text }
    self.credits[#self.credits + 1] = label
    self:add(label)
  end
  self:place(self.h > 0 and self.h or 880)
end

-- The vertical places for a menu `h` high: the list 220 from the top under a 160-high logo when everything fits
-- above the castle; in a shorter window the logo shrinks (to 40 at least) so that the rows, links and credit lines
-- stay whole, and the castle goes down behind the window's bottom edge rather than over them.
function I:place(h)
  local below = #self.rows * 58 + 20 + 50 + #self.credits * 16 + 16
  local logo = h - below - 60 - 200
  if logo < 160 then logo = h - below - 60 end
  logo = math.max(40, math.min(160, logo))
  local top = logo + 60
  self.logo.top, self.logo.h = 20, logo
  for i, row in ipairs(self.rows) do row.top = top + (i - 1) * 58 end
  local y = top + #self.rows * 58 + 20
  for _, icon in ipairs(self.links) do icon.top = y end
  for i, label in ipairs(self.credits) do label.top = y + 50 + i * 16 end
  local castleTop = math.max(h - 200, y + 50 + #self.credits * 16 + 16)
  self.castle.bottom, self.effect.bottom = h - 200 - castleTop, h - 200 - castleTop
  self.placedFor = h
end

function I:layoutChildren(w, h)
  if h ~= self.placedFor then self:place(h) end
  Layer.instances.layoutChildren(self, w, h)
end

function I:play() self.effect:play() end
function I:stop() self.effect:stop() end

return MainMenu
