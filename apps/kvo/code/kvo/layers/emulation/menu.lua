-- The main menu of an emulation window, 300 pixels wide at the window's left: the machine's picture over a
-- moving effect strip, the entries "Load State...", "Save State..." and (in the library's windows) "Main
-- Window", the "Developer Mode" switch for machines that can be debugged, the machine's own extra views, two
-- lines about the program, four link icons and a castle at the foot. The window's layer stack slides it in
-- and out (the controller's showMenu and hideMenu). In a window too short for both, the two lines and the link
-- icons follow the entries instead of standing on the castle, which takes what is left below them (left out when
-- that is too little); in one too short for the entries and the foot, the header gives up room to them.
--
--   local menu = Menu.new { left = 0, top = 0, bottom = 0, w = 300, controller = ctl }
--   menu:opened(); menu:closed()            -- the effect strip plays only while the menu is open
local Layer = require("brx.view.layer")
local Background = require("brx.view.background")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Icon = require("brx.view.icon")
local List = require("brx.view.list")
local MenuItem = require("brx.view.menu.item")
local color = require("brx.view.colors")

local Menu = Layer:derive("kvo.layers.emulationMenu")
local I = Menu.instances

Menu._defaultOptions = { w = 300 }

Menu.CREDIT = "Kestova, by the Kestova developers"
Menu.ORIGIN = "Made with care for Z80 machines"
-- The link icons: icon, key of the links resource, tooltip.
Menu.LINKS = { { "patreon", "patreon", "Support" }, { "twitter", "twitter", "News" },
  { "youtube", "youtube", "Videos" }, { "book-open-page-variant", "manual", "Manual" } }
Menu.LINKS_RESOURCE = "kvo_links"

-- The link addresses built into the program ({key = address}; empty when the resource is missing or damaged).
function Menu.links()
  local ok, t = pcall(function()
    local d = require("brx.resources").dataNamed(Menu.LINKS_RESOURCE)
    return d and require("lumo.data.lson").decode(tostring(d))
  end)
  return ok and type(t) == "table" and t or {}
end

-- Opens an address (tests replace it).
Menu.open = function(address) return require("brx.window").url(address) end

-- A menu row whose icon takes the entry's colour.
local Item = MenuItem:derive("kvo.layers.emulationMenu.item")
function Item.itemHeight() return 58 end
function Item.instances:updateElements()
  MenuItem.instances.updateElements(self)
  local d = self.data
  self.icon.normal = color(d and d.iconColor or "#ccc")
end

-- The entries: name, icon, icon colour, controller operation; the last only in the library's windows.
function Menu.entries(standalone)
  local e = {
    { name = "Load State...", icon = "camera", iconColor = "seaGreen", op = "loadState" },
    { name = "Save State...", icon = "camera", iconColor = "tomato", op = "saveState" },
  }
  if not standalone then e[#e + 1] = { name = "Main Window", icon = "apps", iconColor = "dodgerBlue", op = "mainWindow" } end
  return e
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local ctl = self.controller
  local m = type(ctl) == "table" and ctl.machine or nil
  self:add(Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#223", color2 = "#012" })
  self.castle = ImageView.new { left = 0, right = 0, bottom = 0, h = Menu.CASTLE_H, image = "kvo_castillow", valign = "bottom",
    color = "#8fff" }
  self:add(self.castle)
  self.effect = require("kvo.view.mainEffect").new { left = 0, right = 0, top = 0, h = 130, color = "#cfff" }
  self:add(self.effect)
  local iconName = m and m.icon
  if type(iconName) == "string" and require("brx.render.image").named(iconName) then
    self.classIcon = ImageView.new { left = 0, right = 0, top = 10, h = 110, image = iconName }
    self:add(self.classIcon)
  end
  local standalone = not (type(ctl) == "table" and ctl.mainController)
  self.data = Menu.entries(standalone)
  local list = List.new { left = 0, right = 0, top = 140, h = 58 * #self.data, data = self.data, itemClass = Item,
    canSelect = false, hasBackground = false, hasScroll = false,
    itemOptions = { iconSize = 40, size = 22, textColor = "#eee", backColor1 = "#0000", backColor2 = "#0000",
      overColor = "#3fff" } }
  function list.onSelection(_, _, entry)
    if entry and entry.op and ctl and ctl[entry.op] then ctl[entry.op](ctl) end
  end
  self.list = list
  self:add(list)
  local y = 140 + 58 * #self.data + 10
  if m and m.debugEnabled and m:debugEnabled() then
    local Switch = require("brx.view.switch")
    self.devSwitch = Switch.new { left = 10, top = y, w = 280, h = 34, size = 20, onText = "Developer Mode",
      state = ctl and ctl.developerMode or false }
    self.devSwitch.onChange = function(state) if ctl then ctl.developerMode = state end end
    self:add(self.devSwitch)
    y = y + 40
  end
  self.extraTop = y
  if m and m.extraMenuViews then
    self.takingExtras = true
    m:extraMenuViews(self)
    self.takingExtras = false
  end
  self.credit = Label.new { left = 10, right = 10, bottom = 270, text = Menu.CREDIT, size = 14, textColor = "#bbb",
    align = "center" }
  self.origin = Label.new { left = 10, right = 10, bottom = 252, text = Menu.ORIGIN, size = 13, textColor = "#889",
    align = "center" }
  self:add(self.credit, self.origin)
  local links = Menu.links()
  self.linkIcons = {}
  for i, l in ipairs(Menu.LINKS) do
    local icon = Icon.new { icon = l[1], tooltip = l[3], left = 50 + (i - 1) * 52, bottom = 206, w = 44, h = 40,
      size = 30, distance = 0.1, normal = "#ccc", over = "#fff", toolDuration = 0.5, toolw = 80, toolx = -18 }
    icon.address = links[l[2]]
    function icon:click() if self.address then Menu.open(self.address) end end
    self.linkIcons[i] = icon
    self:add(icon)
  end
end

-- A machine's extra view: placed below the entries (machines give their own top; it is moved into the space
-- left for them), one after another.
function I:add(...)
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if self.takingExtras and type(v) == "table" and v.draw then
      v.top, v.bottom = self.extraTop, nil
      v.left = 10
      if v.w and v.w > 280 then v.w = 280 end
      self.extraTop = self.extraTop + (v.h or 34) + 6
    end
    -- (what lies from the header's foot down, which a short window lifts)
    if type(v) == "table" and type(v.top) == "number" and v.top >= 140 then
      self.body = self.body or {}
      self.body[v] = v.top
    end
    Layer.instances.add(self, v)
  end
  return self
end

-- The least height of the castle's picture worth showing.
Menu.CASTLE_MIN = 100

Menu.CASTLE_H = 200

-- The most the header (the effect strip and the machine's picture) gives up to the entries below it in a window too
-- short for them and the foot.
Menu.HEADER_GIVE = 70

-- Moves the entries, the switch and the extra views (everything placed from the header's foot down) up by d, the
-- header that much shorter.
local function lift(self, d)
  if not self.headerH then
    self.headerH = { [self.effect] = self.effect.h }
    if self.classIcon then self.headerH[self.classIcon] = self.classIcon.h end
  end
  for v, top in pairs(self.body or {}) do v.top = top - d end
  for v, hh in pairs(self.headerH) do v.h = hh - d end
  self.lifted = d
end

function I:layoutChildren(w, h)
  self.castle.visible, self.castle.h = true, Menu.CASTLE_H
  lift(self, 0)
  Layer.instances.layoutChildren(self, w, h)
  -- the foot after the entries past the bottom: the header gives up room
  local last = self.linkIcons[#self.linkIcons]
  local over = last and self.extraTop + 10 + (last.y + last.h - self.credit.y) - h or 0
  if over > 0 then
    lift(self, math.min(over, Menu.HEADER_GIVE))
    Layer.instances.layoutChildren(self, w, h)
  end
  local shift = self.extraTop - self.lifted + 10 - self.credit.y
  if shift <= 0 then return end
  local foot = { self.credit, self.origin }
  for _, icon in ipairs(self.linkIcons) do foot[#foot + 1] = icon end
  local below = 0
  for _, v in ipairs(foot) do
    v.y = v.y + shift
    v:updateMatrix()
    below = math.max(below, v.y + v.h)
  end
  local castle = self.castle
  if castle.y < below then
    castle.y, castle.h = below, h - below
    castle:updateMatrix()
    castle.visible = castle.h >= Menu.CASTLE_MIN
  end
end

function I:setDeveloperMode(on)
  if self.devSwitch then self.devSwitch:setState(on) end
end

function I:opened()
  self.effect:play()
end

function I:closed()
  self.effect:stop()
end

return Menu
