-- A row of a brx.view.list: a background by row parity (overColor under the pointer, selectedColor when its
-- element is selected), the element's `name` in a label and, when the list shows images and the element has
-- one, its `image` at the left. Rows are recycled: `updateData(index, data)` binds a row to another element.
--
-- Derived rows override createElements() (make the child views once) and updateElements() (show self.data);
-- the class function itemHeight() gives the default row height.
local Layer = require("brx.view.layer")
local Label = require("brx.view.label")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")

local Item = Layer:derive("brx.view.list.item")
local I = Item.instances

Item._defaultOptions = { top = 0, left = 0, right = 0, textSize = 20, imageWidth = 32, evenColor = "#2000",
  oddColor = "#0000", selectedColor = "#c06a", textColor = "#f333", overColor = "#f09d" }

Item.height = 25

function Item.itemHeight() return Item.height end

-- The class height of a row class (its own itemHeight() when it has one).
local function classHeight(cls)
  local f = rawget(cls, "itemHeight")
  while not f and cls.base do
    cls = cls.base
    f = rawget(cls, "itemHeight")
  end
  return f and f() or Item.height
end
Item.classHeight = classHeight

function I:init(options)
  Layer.instances.init(self, options)
  self.h = self.itemHeight or classHeight(self._class)
  self.over = false
  self:createElements()
  if self.data then self:updateData(self.index, self.data) end
  return self
end

-- The update of a row class whose children run nothing of their own (labels): the frame loop's walk through the
-- views stops at such a row unless the row itself animates (a list shows dozens of rows, updated at every turn of
-- the loop). `Row.instances.update = Item.quietUpdate`.
function Item.quietUpdate(self, dt)
  local a = self.animations
  if (a == nil or next(a) == nil) and not self.onUpdate then return true end
  return Layer.instances.update(self, dt)
end

function I:createElements()
  self.label = Label.new { left = 5, right = 5, centerVertical = true, size = self.textSize, font = self.font,
    textColor = self.textColor, autoHeight = true, text = "" }
  self:add(self.label)
end

function I:updateData(index, data)
  self.index, self.data = index, data
  self:updateElements()
  self:invalidate()
end

function I:updateElements()
  local d = self.data
  local label = self.label
  if not label then return end
  local withImage = self.images and d and d.image
  if withImage then
    if not self.image then
      local ImageView = require("brx.view.image")
      self.image = ImageView.new { left = 5, top = 5, bottom = 5, w = self.imageWidth, image = d.image }
      self:add(self.image)
    elseif self.image.setImage then
      self.image:setImage(d.image)
    else
      self.image.image = d.image
    end
    self.image.visible = true
  elseif self.image then
    self.image.visible = false
  end
  label.left = withImage and self.imageWidth + 10 or 5
  label:setText(d and d.name ~= nil and tostring(d.name) or "")
end

function I:setTextSize(s)
  self.textSize = s
  if self.label then self.label:setTextSize(s) end
end

-- The colours of the rows' colour options, made once for each option value and shared (read, never changed): a
-- list draws dozens of rows at every frame it moves, and a colour made from its text at each draw is garbage at
-- once. (Bounded, as colour texts typed by a user could fill it.)
local shades, nShades = {}, 0
local function shade(spec)
  if type(spec) ~= "string" then return color(spec) end
  local c = shades[spec]
  if c then return c end
  c = color(spec)
  if nShades >= 64 then shades, nShades = {}, 0 end
  shades[spec], nShades = c, nShades + 1
  return c
end
Item.shade = shade

-- The row's colour: hovered, selected or by parity.
function I:rowColor()
  local d = self.data
  if self.over and d then return shade(self.overColor) end
  if d and d.__selected then return shade(self.selectedColor) end
  if (self.index or 0) % 2 == 1 then return shade(self.oddColor) end
  return shade(self.evenColor)
end

function I:select()
  if self.data then self.data.__selected = true end
  self:invalidate()
end

function I:deselect()
  if self.data then self.data.__selected = nil end
  self:invalidate()
end

-- Forgets the element (the row goes back to the list's pool).
function I:clear()
  self.data, self.index, self.over = nil, nil, false
  if self.label then self.label:setText("") end
  if self.image then self.image.visible = false end
end

-- Copies options into the row.
function I:set(options)
  for k, v in pairs(options or {}) do self[k] = v end
end

function I:preRender(r)
  local c = self:rowColor()
  if c.a <= 0 then return end
  -- (the program made again when the colour's components changed: compared as numbers, no text made a frame)
  local k = self.programOf
  if not k then
    k = {}
    self.programOf = k
  end
  if k[1] ~= c.r or k[2] ~= c.g or k[3] ~= c.b or k[4] ~= c.a then
    self.program = Painted.solid(c)
    k[1], k[2], k[3], k[4] = c.r, c.g, c.b, c.a
  end
  local quad = Mesh.unitQuad()
  quad.program = self.program
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:draw(quad)
  r:pop()
end

function I:mouseEnter()
  self.over = true
  self:invalidate()
end

function I:mouseLeave()
  self.over = false
  self:invalidate()
end

function I:onClick(x, y)
  local list = self.parent
  if not list or not self.data then return end
  list:select(self.data)
end

function I:onRightClick(x, y)
  local list = self.parent
  if list and self.data and list.onRightClick then list:onRightClick(self.data, x, y) end
end

function I:onDblClick(x, y)
  local list = self.parent
  if list and self.data and list.dblSelect then list:dblSelect(self.data, x, y) end
end

function I:postMouseDown(b, x, y, sx, sy, clicks)
  clicks = clicks or 1
  if clicks > 1 then
    self:onDblClick(x, y)
  elseif bit.band(b, 7) == 1 then
    self:onClick(x, y)
  elseif bit.band(b, 7) == 2 then
    self:onRightClick(x, y)
  end
  return true
end

function I:mouseMove(...)
  Layer.instances.mouseMove(self, ...)
  return true
end

return Item
