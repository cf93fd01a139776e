-- A row of a brx.view.menu: an icon (the element's `icon`, a name or code point; hidden without one) and the
-- element's `name` after it, on alternating backColor1 / backColor2 rows.
local Item = require("brx.view.list.item")
local Icon = require("brx.view.icon")
local Label = require("brx.view.label")

local MenuItem = Item:derive("brx.view.menu.item")
local I = MenuItem.instances

MenuItem._defaultOptions = { size = 20, iconSize = 20, backColor1 = "#7666", backColor2 = "#7555",
  overColor = "#8000" }

MenuItem.height = 74
function MenuItem.itemHeight() return MenuItem.height end

function I:init(options)
  local o = options or {}
  o.evenColor = o.evenColor or o.backColor1 or MenuItem._defaultOptions.backColor1
  o.oddColor = o.oddColor or o.backColor2 or MenuItem._defaultOptions.backColor2
  return Item.instances.init(self, o)
end

function I:createElements()
  self.icon = Icon.new { left = 5, centerVertical = true, w = self.iconSize + 4, h = self.iconSize + 4,
    size = self.iconSize, mode = "static", visible = false }
  -- the glyph is a picture here: presses belong to the row
  self.icon.mouseDown = function() return false end
  self.icon.mouseUp = function() return false end
  self.label = Label.new { left = self.iconSize + 14, right = 5, centerVertical = true, size = self.size,
    font = self.font, textColor = self.textColor, text = "" }
  self:add(self.icon, self.label)
end

function I:updateElements()
  local d = self.data
  if d and d.icon then
    self.icon:setIcon(d.icon)
    self.icon.visible = true
  else
    self.icon.visible = false
  end
  self.label:setText(d and d.name ~= nil and tostring(d.name) or "")
end

function I:setTextSize(s)
  self.size = s
  self.label:setTextSize(s)
end

function I:clear()
  Item.instances.clear(self)
  self.icon.visible = false
end

return MenuItem
