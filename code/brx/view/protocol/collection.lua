-- The children protocol: turns a view class into a container with `views` (index 1 drawn first, the last on
-- top), running `animations`, pointer dispatch with enter and leave tracking, and a frame step.
--
--   local Panel = View:derive("app.panel")
--   Collection.apply(Panel)        -- wraps Panel's init; Panel.new{...}:add(a, b)
--
-- Pointer handlers (mouseMove, mouseDown, mouseUp, mouseWheel) take (button, x, y, sx, sy, clicks) in the
-- parent's space. A container may define the hooks pre<Name> and post<Name> (preMouseDown, postMouseMove, ...)
-- that see the event in its local space before and after its children.
local View = require("brx.view")

local Collection = {}

local function indexOf(list, v)
  for i = 1, #list do
    if list[i] == v then return i end
  end
end

local M = {}

function M:add(...)
  local views = self.views
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    views[#views + 1] = v
    v.parent = self
  end
  local w = self:getWindow()
  if w then w.mustLayout = true end
  return self
end

function M:remove(...)
  local views = self.views
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    local at = indexOf(views, v)
    if at then
      table.remove(views, at)
      v.parent = nil
    end
  end
  self:invalidateAll()
  return self
end

function M:insert(view, index)
  table.insert(self.views, index, view)
  view.parent = self
  return self
end

function M:insertAfter(ref, view)
  local at = indexOf(self.views, ref)
  if not at then error("insertAfter: the reference view is not a child", 2) end
  return self:insert(view, at + 1)
end

function M:insertBefore(ref, view)
  local at = indexOf(self.views, ref)
  if not at then error("insertBefore: the reference view is not a child", 2) end
  return self:insert(view, at)
end

-- The captured child, or the visible children under (x, y), topmost first.
function M:viewAt(x, y)
  if self.captured then return { self.captured } end
  local r, views = {}, self.views
  for i = #views, 1, -1 do
    local v = views[i]
    if v.visible and v:isInside(x, y) then r[#r + 1] = v end
  end
  return r
end

local function dispatcher(name)
  local pre = "pre" .. name:sub(1, 1):upper() .. name:sub(2)
  local post = "post" .. name:sub(1, 1):upper() .. name:sub(2)
  return function(self, button, x, y, sx, sy, clicks)
    local xl, yl = self.imatrix:apply(x, y)
    local xf, yf = xl, yl
    local content = self.content
    if content and not content.relative then
      xl, yl = xl + content.x, yl + content.y
    end
    local hook = self[pre]
    if hook and hook(self, button, xl, yl, sx, sy, clicks) then return true end
    local marked, consumed = {}, false
    local previous = self.mouseView
    for _, v in ipairs(self:viewAt(xl, yl)) do
      marked[v] = true
      local handler = v[name]
      if not consumed and handler then
        if v.fixed then
          consumed = handler(v, button, xf, yf, sx, sy, clicks) and true or false
        else
          consumed = handler(v, button, xl, yl, sx, sy, clicks) and true or false
        end
      end
      if not previous[v] and v.mouseEnter then v:mouseEnter(xl, yl) end
      if consumed then break end
    end
    for v in pairs(previous) do
      if not marked[v] and v.mouseLeave then v:mouseLeave(xl, yl) end
    end
    self.mouseView = marked
    if consumed then return true end
    hook = self[post]
    if hook and hook(self, button, xl, yl, sx, sy, clicks) then return true end
    return false
  end
end

M.mouseMove = dispatcher("mouseMove")
M.mouseDown = dispatcher("mouseDown")
M.mouseUp = dispatcher("mouseUp")
M.mouseWheel = dispatcher("mouseWheel")

function M:mouseLeave(x, y)
  for v in pairs(self.mouseView) do
    if v.mouseLeave then v:mouseLeave(x, y) end
  end
  self.mouseView = {}
end

function M:layout(w, h)
  View.instances.layout(self, w, h)
  if self.visible then self:layoutChildren(self.w, self.h) end
end

function M:layoutChildren(w, h)
  for _, v in ipairs(self.views) do v:layout(w, h) end
end

function M:addAnimation(object, key, animation)
  local byKey = self.animations[object]
  if not byKey then
    byKey = {}
    self.animations[object] = byKey
  end
  local old = byKey[key]
  if old and old.completed then old:completed() end
  byKey[key] = animation
end

function M:removeAnimation(object, key)
  local byKey = self.animations[object]
  if not byKey then return end
  byKey[key] = nil
  if next(byKey) == nil then self.animations[object] = nil end
end

-- Whether the animation `key` of `object` is running.
function M:animating(object, key)
  local byKey = self.animations[object]
  return byKey ~= nil and byKey[key] ~= nil
end

-- A running animation changes what is drawn: the window is redrawn while any runs (and once after it ends), but for
-- a `quiet` one, which invalidates its view itself when what it shows changes (a caret's blink: a window idle but
-- for it is drawn twice a second, not at every refresh of its display). A hidden child is stepped while animations
-- run on it (a pop-up's slide ends though the pop-up holding it closed).
-- The step runs over the animations as they were when it began: one that a callback removed in the meantime does
-- not run, and one started in a finished animation's callback (under that one's name, say a pop-up closing and
-- opening again) survives it and runs from the next step.
function M:update(dt)
  if self.onUpdate and not self:onUpdate(dt) then return true end
  local running = self.animations
  if next(running) ~= nil then
    local list, n, loud = {}, 0, false
    for object, byKey in pairs(running) do
      for key, a in pairs(byKey) do
        list[n + 1], list[n + 2], list[n + 3] = object, key, a
        n = n + 3
        if not a.quiet then loud = true end
      end
    end
    if loud then self:invalidate() end
    for i = 1, n, 3 do
      local object, key, a = list[i], list[i + 1], list[i + 2]
      local byKey = running[object]
      if byKey and byKey[key] == a and not a:animate(dt) then
        byKey = running[object]
        if byKey and byKey[key] == a then
          M.removeAnimation(self, object, key)
          if a.completed then a:completed() end
        end
      end
    end
  end
  for _, v in ipairs(self.views) do
    if v.update and (v.visible or (v.animations and next(v.animations) ~= nil)) then v:update(dt) end
  end
  return true
end

-- Gives class `cls` the protocol: its methods, and an init that runs the class's own constructor first.
function Collection.apply(cls)
  local I = cls.instances
  local own = I.init
  if not own then error("object doesn't have a constructor.", 2) end
  for k, f in pairs(M) do I[k] = f end
  I.init = function(self, ...)
    local o = own(self, ...)
    self.views, self.animations, self.mouseView = {}, {}, {}
    if self.collectionInit then self:collectionInit() end
    return o
  end
  return cls
end

Collection.methods = M

return Collection
