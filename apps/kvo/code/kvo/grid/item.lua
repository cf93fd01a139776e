-- A selectable tile of a grid: a gradient that shows while the pointer is over the tile or while it is
-- selected, a picture filling the tile (`addImage`) and an optional title along the bottom. A press selects the
-- tile in its grid (the parent's `selectItem`).
--
--   local tile = Item.new { w = 150, h = 180, title = "ZX Spectrum 48K" }
--   tile:addImage(MachineIcon.new { left = 0, top = 0, right = 0, bottom = 30 })
--   grid:add(tile)
local Layer = require("brx.view.layer")
local Background = require("brx.view.background")
local Label = require("brx.view.label")
local ImageView = require("brx.view.image")

local Item = Layer:derive("kvo.grid.item")
local I = Item.instances

Item._defaultOptions = { hasTitle = true, overColor1 = "#2fff", overColor2 = "#2ccc", selectedColor1 = "#f0af",
  selectedColor2 = "#f07c", textColor = "#ccc" }

function I:init(options)
  Layer.instances.init(self, options)
  self.baseW, self.baseH = self.w, self.h
  self.hovered, self.selected = false, false
  return self
end

function I:collectionInit()
  self.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, visible = false,
    color1 = self.overColor1, color2 = self.overColor2 }
  self:add(self.background)
  if self.hasTitle then
    self.titleLabel = Label.new { left = 5, right = 5, bottom = 5, h = 30, autoHeight = false, size = 20,
      align = "center", text = self.title or "", textColor = self.textColor }
    self:add(self.titleLabel)
  end
end

-- A picture filling the tile, under the title: a view, or an image or resource name for an image view.
function I:addImage(picture)
  local v = picture
  if type(v) ~= "table" or not v.isKind or not v:isKind("brx.view") then
    v = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = picture }
  end
  self.picture = v
  self:insertAfter(self.background, v)
  self:invalidateAll()
  return v
end

function I:setTitle(text)
  self.title = text
  if self.titleLabel then self.titleLabel:setText(text or "") end
end

-- (a hidden view is left out of layouts: the highlight takes the tile's size when it shows)
local function showBackground(self, visible)
  local bg = self.background
  bg.visible = visible
  if visible then bg:layout(self.w, self.h) end
  self:invalidate()
end

local function showOver(self, visible)
  self.background:setColors(self.overColor1, self.overColor2)
  showBackground(self, visible)
end

function I:select()
  self.selected = true
  self.background:setColors(self.selectedColor1, self.selectedColor2)
  showBackground(self, true)
end

function I:deselect()
  self.selected = false
  showOver(self, self.hovered)
end

function I:mouseEnter()
  self.hovered = true
  if not self.selected then showOver(self, true) end
end

function I:mouseLeave()
  self.hovered = false
  if not self.selected then showOver(self, false) end
end

function I:mouseDown()
  local grid = self.parent
  if grid and grid.selectItem then
    grid:selectItem(self)
  else
    self:select()
  end
  return true
end

-- The grid scales its tiles: the size the tile was made with, times s.
function I:scale(s)
  self.w, self.h = self.baseW * s, self.baseH * s
  self:invalidateAll()
end

return Item
