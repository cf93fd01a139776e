-- A row ("horizontal") or column ("vertical") of views. Children are placed one after another with `padding`
-- {l, r, t, b} around each; a child with `fill` takes the stack's height (width in a column) and the last such
-- child also takes the room left along the stack. With `autoSize` the stack grows to hold its children
-- (each child may carry a `margin` {l, r, t, b}); a row with `verticalAlign` ("top", "middle", "bottom") then
-- aligns them. With `scroll` the children are clipped to the stack and scrolled by a scroll bar.
--
--   local row = Stack.new { left = 5, top = 0, h = 40, autoSize = true, verticalAlign = "middle" }
--   row:add(iconA, iconB)
local View = require("brx.view")
local Collection = require("brx.view.protocol.collection")
local ScrollBar = require("brx.view.scrollBar")

local Stack = View:derive("brx.view.stack")
local I = Stack.instances

Stack._defaultOptions = { orientation = "horizontal", scroll = false, autoSize = false }

-- The bar's thickness, in points.
Stack.barSize = 12

local function sides(p)
  if type(p) ~= "table" then p = {} end
  return { l = p.l or 0, r = p.r or 0, t = p.t or 0, b = p.b or 0 }
end

function I:init(options)
  View.instances.init(self, options)
  self.padding = sides(self.padding)
  self.content = { x = 0, y = 0, w = 0, h = 0 }
  if self.scroll then
    self.scrollBar = ScrollBar.new { view = self, fixed = true,
      orientation = self.orientation == "horizontal" and "horizontal" or "vertical" }
    self.scrollBar.parent = self
  end
  return self
end

Collection.apply(Stack)

-- Appends the views given, in order, up to the first missing one.
function I:add(...)
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if v == nil then break end
    Collection.methods.add(self, v)
  end
  return self
end

-- changePadding(all) or changePadding(t, r, b, l) (missing sides 0).
function I:changePadding(t, r, b, l)
  if r == nil and b == nil and l == nil then
    t = t or 0
    r, b, l = t, t, t
  end
  self.padding = { t = t or 0, r = r or 0, b = b or 0, l = l or 0 }
  self:invalidateAll()
end

function I:acceptAnchor() return true end

-- The length along the stack of everything, compared with the stack's own.
function I:overflows()
  if self.orientation == "horizontal" then return self.content.w > self.w end
  return self.content.h > self.h
end

local function visibleChildren(self)
  local list = {}
  for _, v in ipairs(self.views) do
    if v.visible then list[#list + 1] = v end
  end
  return list
end

-- After a child's size was set from outside its own layout: its own children follow.
local function sized(v, ow, oh)
  v:updateMatrix()
  if v.w ~= ow or v.h ~= oh then
    if v.layoutChildren then v:layoutChildren(v.w, v.h) end
    v:resized()
  end
end

-- Names along and across the stack: position, length, the padding before and after along it, and across it.
local axes = {
  horizontal = { pos = "x", len = "w", cross = "h", before = "l", after = "r", cb = "t", ca = "b" },
  vertical = { pos = "y", len = "h", cross = "w", before = "t", after = "b", cb = "l", ca = "r" },
}

local function placePlain(self)
  local p, children = self.padding, visibleChildren(self)
  local lastFill
  for i, v in ipairs(children) do
    if v.fill then lastFill = i end
  end
  local a = axes[self.orientation] or axes.vertical
  local crossRoom = self[a.cross] - p[a.cb] - p[a.ca]
  local at = p[a.before]
  for i, v in ipairs(children) do
    if a.pos == "x" then v:layout(math.huge, crossRoom) else v:layout(crossRoom, math.huge) end
    local ow, oh = v.w, v.h
    v[a.pos] = at
    if v.fill then v[a.cross] = self[a.cross] end
    if i == lastFill then v[a.len] = math.max(0, self[a.len] - at) end
    sized(v, ow, oh)
    at = at + v[a.len] + p[a.before] + p[a.after]
  end
  self.content[a.len] = at
end

local function placeAuto(self)
  local p, children = self.padding, visibleChildren(self)
  local horizontal = self.orientation == "horizontal"
  if horizontal then self.w = 0 else self.h = 0 end
  local at = 0
  for _, v in ipairs(children) do
    v:layout(math.huge, math.huge)
    local m = sides(v.margin)
    local wc = v.w + p.l + p.r + m.l + m.r
    local hc = v.h + p.t + p.b + m.t + m.b
    if horizontal then
      self.w = self.w + wc
      self.h = math.max(self.h, hc)
      v.x, v.y = at + p.l + m.l, p.t + m.t
      at = at + wc
    else
      self.w = math.max(self.w, wc)
      self.h = self.h + hc
      v.x, v.y = p.l + m.l, at + p.t + m.t
      at = at + hc
    end
  end
  local align = horizontal and self.verticalAlign
  for _, v in ipairs(children) do
    if align == "bottom" then
      v.y = self.h - v.h
    elseif align == "top" then
      v.y = 0
    elseif align == "middle" then
      v.y = (self.h - v.h) / 2
    end
    v:updateMatrix()
  end
  if horizontal then self.content.w = self.w else self.content.h = self.h end
end

function I:layout(w, h)
  if not self.visible or self.noLayout then return end
  if self.autoSize then
    placeAuto(self)
    View.instances.layout(self, w, h)
  else
    View.instances.layout(self, w, h)
    placePlain(self)
  end
  self:layoutBar()
end

function I:layoutBar()
  local bar = self.scrollBar
  if bar then
    if bar.orientation == "horizontal" then
      bar.x, bar.y, bar.w, bar.h = 0, self.h - Stack.barSize, self.w, Stack.barSize
    else
      bar.x, bar.y, bar.w, bar.h = self.w - Stack.barSize, 0, Stack.barSize, self.h
    end
    bar:updateMatrix()
    bar:compute()
  end
end

-- Places the children again inside the stack's current frame (after its size was set from outside).
function I:layoutChildren()
  if not self.visible then return end
  if self.autoSize then placeAuto(self) else placePlain(self) end
  self:layoutBar()
end

function I:viewAt(x, y)
  local bar = self.scrollBar
  if bar and not self.captured and self:overflows() then
    local c = self.content
    if bar:isInside(x - c.x, y - c.y) then return { bar } end
  end
  return Collection.methods.viewAt(self, x, y)
end

function I:mouseWheel(...)
  if self.scrollBar then return self.scrollBar:mouseWheel(...) end
  return Collection.methods.mouseWheel(self, ...)
end

function I:render(r)
  if self.scrollBar then
    local c = self.content
    r:pushMask(0, 0, self.w, self.h)
    r:push()
    r:translate(-c.x, -c.y)
    for _, v in ipairs(self.views) do v:draw(r) end
    r:pop()
    r:popMask(0, 0, self.w, self.h)
    if self:overflows() then self.scrollBar:draw(r) end
  else
    for _, v in ipairs(self.views) do v:draw(r) end
  end
end

return Stack
