-- A wrapping grid of items (rows filled left to right, then the next row), scrolled vertically by its bar.
-- On every layout the items glide from where they stand to their new places over `Grid.glide` seconds.
--
--   local g = Grid.new { left = 0, right = 0, top = 0, bottom = 0 }
--   g:add(card)            -- item hooks, each optional: scale(s), select(), deselect() (a field of another kind is not a hook)
--   function g:onSelect(item) ... end
local Stack = require("brx.view.stack")
local View = require("brx.view")
local ScrollBar = require("brx.view.scrollBar")
local Animation = require("brx.animation")

local Grid = Stack:derive("brx.view.grid")
local I = Grid.instances

Grid._defaultOptions = { vscale = 1 }

-- Seconds an item takes to reach its place after a layout.
Grid.glide = 0.1

function I:init(options)
  Stack.instances.init(self, options)
  local p = options and options.padding or {}
  self.padding.t = p.t or 10
  self.padding.l = p.l or 10
  self.scrollBar = ScrollBar.new { view = self, fixed = true }
  self.scrollBar.parent = self
  return self
end

-- Views are added one at a time; each starts from (0, 0) at the grid's scale.
function I:add(item, ...)
  if item == nil then return self end
  item.from, item.to = { x = 0, y = 0 }, { x = 0, y = 0 }
  Stack.instances.add(self, item)
  if type(item.scale) == "function" then item:scale(self.vscale) end
  if ... ~= nil then return self:add(...) end
  return self
end

function I:removeAll()
  for _, v in ipairs(self.views) do v.parent = nil end
  self.views, self.mouseView = {}, {}
  self.selected = nil
  self:invalidateAll()
end

function I:selectItem(item)
  local old = self.selected
  if old and old ~= item and type(old.deselect) == "function" then old:deselect() end
  self.selected = item
  if item and type(item.select) == "function" then item:select() end
  if self.onSelect then self:onSelect(item) end
end

function I:deselectAll()
  for _, v in ipairs(self.views) do
    if type(v.deselect) == "function" then v:deselect() end
  end
  self.selected = nil
end

function I:scale(s)
  self.vscale = s
  for _, v in ipairs(self.views) do
    if type(v.scale) == "function" then v:scale(s) end
  end
  self:invalidateAll()
end

local function place(self)
  local p = self.padding
  local x, y, lowest = p.l, p.t, 0
  local moving = {}
  for _, v in ipairs(self.views) do
    if v.visible then
      v:layout(v.w, v.h)
      if x + v.w > self.w and x > p.l then
        y = lowest + p.b + p.t
        x = p.l
      end
      v.from = { x = v.x or 0, y = v.y or 0 }
      v.to = { x = x, y = y }
      moving[#moving + 1] = v
      lowest = math.max(lowest, y + v.h)
      x = x + p.r + p.l + v.w
    end
  end
  local bar = self.scrollBar
  bar.x, bar.y, bar.w, bar.h = self.w - Stack.barSize, 0, Stack.barSize, self.h
  bar:updateMatrix()
  self.content.w, self.content.h = self.w, lowest
  bar:compute()
  local t, glide = 0, Grid.glide
  local anim = {}
  function anim.animate(_, dt)
    t = math.min(t + dt, glide)
    for _, v in ipairs(moving) do
      v.x = Animation.interpolate(0, glide, v.from.x, v.to.x, t)
      v.y = Animation.interpolate(0, glide, v.from.y, v.to.y, t)
      if t >= glide then v.x, v.y = v.to.x, v.to.y end
      v:updateMatrix()
    end
    self:invalidate()
    return t < glide
  end
  local owner = self:getLayer() or self
  owner:addAnimation(self, "layout anim", anim)
end

function I:layout(w, h)
  if not self.visible or self.noLayout then return end
  View.instances.layout(self, w, h)
  place(self)
end

function I:layoutChildren()
  if self.visible then place(self) end
end

function I:overflows() return self.content.h > self.h end

function I:mouseWheel(...) return self.scrollBar:mouseWheel(...) end

function I:render(r)
  local c = self.content
  r:pushMask(0, 0, self.w, self.h)
  r:push()
  r:translate(0, -c.y)
  -- only the cells in the shown rows are drawn (a library of many machines shows a few of them)
  local top, bottom = c.y, c.y + self.h
  for _, v in ipairs(self.views) do
    if v.y + v.h >= top and v.y <= bottom then v:draw(r) end
  end
  r:pop()
  r:popMask(0, 0, self.w, self.h)
  if self:overflows() then self.scrollBar:draw(r) end
end

return Grid
