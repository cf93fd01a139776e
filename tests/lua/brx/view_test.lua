-- View layout, pointer dispatch and frame step without a display (the shared fonts and atlas are stood in
-- for), and the easing curves.
local t = require("testing")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Collection = require("brx.view.protocol.collection")
local Animation = require("brx.animation")
local easing = Animation.easing

t.stubViews()

local function near(a, b, eps) return math.abs(a - b) <= (eps or 1e-9) end

local function laid(parentW, parentH, opts)
  local layer = Layer.new { w = parentW, h = parentH }
  local v = View.new(opts)
  layer:add(v)
  layer:layoutChildren(parentW, parentH)
  return v
end

t.case("anchor and proportional layout", function()
  local cases = {
    { 300, 100, { left = 10, right = 10, h = 5 }, { 10, 0, 280, 5 } },
    { 300, 100, { right = 10, w = 50, h = 5 }, { 240, 0, 50, 5 } },
    { 400, 100, { pw = 0.5, pleft = 0.5, left = 0, w = 20, h = 5 }, { 200, 0, 20, 5 } },
    { 400, 100, { pw = 0.5, pleft = 0.5, left = 0, right = 0, h = 5 }, { 200, 0, 200, 5 } },
    -- by = 50, bh = 200: y = 50 + 200 - 10 - 30
    { 400, 200, { ptop = 0.25, bottom = 10, w = 10, h = 30 }, { 0, 210, 10, 30 } },
    { 400, 200, { ptop = 0.25, pbottom = 0.25, top = 0, bottom = 0, w = 10 }, { 0, 50, 10, 100 } },
    { 400, 200, { pright = 0.25, pw = 0.5, left = 0, w = 10, h = 10 }, { 100, 0, 10, 10 } },
    { 300, 100, { centerHorizontal = true, centerVertical = true, w = 100, h = 20 }, { 100, 40, 100, 20 } },
    { 300, 100, { x = 7, y = 9, w = 50, h = 5 }, { 7, 9, 50, 5 } },
    { 300, 100, { left = 1, right = 1, noLayout = true, w = 3, h = 3 }, { 0, 0, 3, 3 } },
  }
  for i, c in ipairs(cases) do
    local v = laid(c[1], c[2], c[3])
    t.eq({ v.x, v.y, v.w, v.h }, c[4], "case " .. i)
  end
  -- no parent: only shrunk to the box, anchors ignored
  local v = View.new { left = 10, w = 500, h = 50 }
  v:layout(300, 100)
  t.eq({ v.x, v.w, v.h }, { 0, 300, 50 })
  -- resized only when the size changed
  local n = 0
  v = View.new { left = 10, right = 10, h = 5 }
  v.resized = function() n = n + 1 end
  local layer = Layer.new()
  layer:add(v)
  v:layout(300, 100)
  v:layout(300, 100)
  v:layout(200, 100)
  t.eq(n, 2)
end)

t.case("hit tests include the right and bottom edges; screen coordinates go up the tree", function()
  local v = View.new { x = 10, y = 20, w = 30, h = 40 }
  t.ok(v:isInside(40, 60) == v and v:isInside(10, 20) == v)
  t.eq(v:isInside(40.01, 60), nil)
  t.eq(v:isInside(9.99, 30), nil)
  local outer = Layer.new { x = 100, y = 50, w = 200, h = 200 }
  outer:add(v)
  t.eq({ v:screenCoords(5, 5) }, { 115, 75 })
  t.eq({ v:screenCoords() }, { 110, 70 })
end)

-- A view that records its pointer events; `consume` decides the press.
local Rec = View:derive("test.rec")
local function rec(opts)
  local v = Rec.new(opts)
  v.events = {}
  return v
end
for _, name in ipairs({ "mouseDown", "mouseMove", "mouseUp" }) do
  Rec.instances[name] = function(self, b, x, y)
    self.events[#self.events + 1] = { name, x, y }
    return self.consume
  end
end
function Rec.instances:mouseEnter(x, y) self.events[#self.events + 1] = { "enter" } end
function Rec.instances:mouseLeave(x, y) self.events[#self.events + 1] = { "leave" } end

t.case("pointer dispatch: topmost consumer, enter and leave, hooks, fixed and scrolled children", function()
  local layer = Layer.new { w = 300, h = 300 }
  local low = rec { x = 0, y = 0, w = 100, h = 100, consume = true }
  local top = rec { x = 50, y = 50, w = 100, h = 100, consume = true }
  layer:add(low, top)
  t.eq(layer:mouseDown(1, 60, 60, 0, 0, 1), true)
  t.eq(top.events, { { "mouseDown", 60, 60 }, { "enter" } })
  t.eq(low.events, {}, "the lower one gets neither the press nor mouseEnter")
  -- a child that does not consume lets the event through to the one beneath
  top.consume = false
  top.events = {}
  t.eq(layer:mouseMove(0, 60, 60), true)
  t.eq(top.events, { { "mouseMove", 60, 60 } })
  t.eq(low.events, { { "mouseMove", 60, 60 }, { "enter" } })
  -- leaving gives exactly one mouseLeave
  low.events, top.events = {}, {}
  layer:mouseMove(0, 200, 200)
  layer:mouseMove(0, 210, 210)
  t.eq(low.events, { { "leave" } })
  t.eq(top.events, { { "leave" } })
  -- pre hook consumes before the children; post hook sees what nobody took
  local seen = {}
  layer.preMouseDown = function(_, b, x, y) seen[#seen + 1] = "pre"; return b == 3 end
  layer.postMouseDown = function(_, b, x, y) seen[#seen + 1] = "post " .. x; return true end
  t.eq(layer:mouseDown(3, 60, 60), true)
  t.eq(layer:mouseDown(1, 250, 250), true)
  t.eq(seen, { "pre", "pre", "post 250" })
  layer.preMouseDown, layer.postMouseDown = nil, nil
  t.eq(layer:mouseUp(1, 250, 250), false)
  -- scrolled content: children get the offset point unless fixed
  local scroller = Layer.new { x = 10, y = 10, w = 100, h = 100 }
  scroller.content = { x = 0, y = 40, w = 100, h = 400 }
  local inner = rec { x = 0, y = 80, w = 50, h = 50, consume = true }
  local fixed = rec { x = 0, y = 0, w = 50, h = 200, consume = true, fixed = true }
  scroller:add(fixed, inner)
  scroller:mouseDown(1, 20, 60)
  t.eq(inner.events[1], { "mouseDown", 10, 90 })
  scroller:mouseDown(1, 20, 15)
  t.eq(fixed.events[1], { "mouseDown", 10, 5 })
  -- a captured child takes everything
  scroller.captured = inner
  inner.events = {}
  scroller:mouseUp(1, 500, 500)
  t.eq(inner.events[1], { "mouseUp", 490, 530 })
end)

t.case("collection: add, remove, insert, animations and the frame step", function()
  local layer = Layer.new()
  local a, b, c = View.new(), View.new(), View.new()
  layer:add(a, c)
  layer:insertAfter(a, b)
  t.ok(layer.views[2] == b and b.parent == layer)
  layer:insertBefore(a, c)
  t.ok(layer.views[1] == c)
  t.raises(function() layer:insertBefore(View.new(), a) end, "not a child")
  layer:remove(c)
  t.ok(c.parent == nil and #layer.views == 3)
  layer:moveToFront(a)
  t.ok(layer.views[#layer.views] == a)
  -- animations run until they finish; a replaced one is completed first; onUpdate false freezes them
  local log = {}
  local function anim(name, frames)
    return {
      animate = function() frames = frames - 1; log[#log + 1] = name; return frames > 0 end,
      completed = function() log[#log + 1] = name .. " done" end,
    }
  end
  b:addAnimation(b, "x", anim("first", 5))
  b:addAnimation(b, "x", anim("x", 2))
  b:addAnimation(b, "y", anim("y", 1))
  t.eq(log, { "first done" })
  log = {}
  layer.onUpdate = function() return false end
  layer:update(0.1)
  t.eq(log, {}, "frozen")
  layer.onUpdate = nil
  layer:update(0.1)
  layer:update(0.1)
  table.sort(log)
  t.eq(log, { "x", "x", "x done", "y", "y done" })
  t.eq(next(layer.animations), nil)
  b:addAnimation(b, "z", anim("z", 9))
  b:removeAnimation(b, "z")
  t.eq(next(layer.animations), nil)
  -- a finished animation's callback starting another under its name (a pop-up closing, then opening again) or
  -- under a new object: both run on, and the finished one is completed once
  log = {}
  local again = anim("again", 2)
  b:addAnimation(b, "slide", { animate = function()
    b:addAnimation(b, "slide", again)
    layer:addAnimation(layer, "other", anim("other", 1))
    return false
  end, completed = function() log[#log + 1] = "closing done" end })
  layer:update(0.1)
  t.eq(log, { "closing done" })
  t.ok(layer.animations[b].slide == again and layer.animations[layer].other ~= nil, "both started ones kept")
  layer:update(0.1)
  layer:update(0.1)
  table.sort(log)
  t.eq(log, { "again", "again", "again done", "closing done", "other", "other done" })
  t.eq(next(layer.animations), nil)
  -- children's update, visible ones only
  local n = 0
  local child = Layer.new()
  child.onUpdate = function() n = n + 1; return true end
  local hidden = Layer.new { visible = false }
  hidden.onUpdate = function() n = n + 100; return true end
  layer:add(child, hidden)
  layer:update(0.1)
  t.eq(n, 1)
  t.raises(function() Collection.apply(setmetatable({ instances = {} }, {})) end, "object doesn't have a constructor.")
end)

t.case("a layer with non-relative content draws only the children in the shown area", function()
  local layer = Layer.new { w = 100, h = 100 }
  layer.content = { x = 0, y = 200, w = 100, h = 1000 }
  local drawn = {}
  for i, y in ipairs({ 0, 150, 250, 400 }) do
    local v = View.new { y = y, w = 100, h = 40 }
    v.draw = function() drawn[#drawn + 1] = i end
    layer:add(v)
  end
  layer:render({})
  t.eq(drawn, { 3 })
  layer.content.relative = true
  drawn = {}
  layer:render({})
  t.eq(drawn, { 1, 2, 3, 4 })
end)

t.case("easing: ends, known values and interpolate", function()
  local names = { "default" }
  for _, k in ipairs({ "Quad", "Cubic", "Quart", "Quint", "Sine", "Expo", "Circ", "Elastic", "Back", "Bounce" }) do
    for _, v in ipairs({ "in", "out", "inOut" }) do names[#names + 1] = v .. k end
  end
  t.eq(#names, 31)
  local count = 0
  for _ in pairs(easing) do count = count + 1 end
  t.eq(count, 31)
  for _, n in ipairs(names) do
    local f = t.ok(easing[n], n)
    t.ok(near(f(0), 0, 1e-12) and near(f(1), 1, 1e-12), n .. " ends")
  end
  for _, n in ipairs({ "inElastic", "outElastic", "inOutElastic", "inExpo", "inOutExpo" }) do
    t.eq(easing[n](0), 0, n)
  end
  for _, n in ipairs({ "inElastic", "outElastic", "inOutElastic", "outExpo", "inOutExpo" }) do
    t.eq(easing[n](1), 1, n)
  end
  t.eq(easing.inBack(1), 0.99999999999999978)
  t.eq(easing.outBounce(0.5), 0.765625)
  t.eq(easing.inOutQuad(0.25), 0.125)
  t.ok(near(easing.inBack(0.5), -0.0876975, 1e-7))
  t.ok(near(easing.outQuad(0.5), 0.75) and near(easing.inOutCubic(0.75), 0.9375))
  t.ok(near(easing.inBounce(0.5), 0.234375) and near(easing.inOutBounce(0.25), 0.1171875))
  t.eq(Animation.interpolate(1, 3, 10, 20, 1), 10)
  t.eq(Animation.interpolate(1, 3, 10, 20, 3), 20)
  t.eq(Animation.interpolate(0, 2, 0, 100, 1), 50)
  t.eq(Animation.interpolate(0, 2, 0, 100, 1, easing.inQuad), 25)
end)

return t
