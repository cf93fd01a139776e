-- A navigation stack of layers that slide: push(layer) slides a layer in over the current one and pop()
-- slides it out again; stack(layer) slides the current one aside (keeping its width) to uncover a layer beneath it
-- and unstack() slides it back. One transition runs at a time: calls made during one are ignored.
--
--   local nav = LayerStack.new {}
--   nav:add(home); nav:push(details, "left")  ...  nav:pop("left")
local Layer = require("brx.view.layer")
local Animation = require("brx.animation")

local LayerStack = Layer:derive("brx.layer.stack")
local I = LayerStack.instances

LayerStack._defaultOptions = { direction = "right", duration = 0.6, easing = Animation.easing.outBounce,
  left = 0, right = 0, top = 0, bottom = 0 }

function I:busy() return self.moving == true end

-- Moves fields of `view` from their start to their end values over `duration`, then done().
local function slide(self, key, view, fields, duration, done)
  self.moving = true
  local t = 0
  local anim = {}
  local function set(k)
    for name, v in pairs(fields) do view[name] = Animation.interpolate(0, 1, v[1], v[2], k, self.easing) end
  end
  set(0)
  function anim.animate(_, dt)
    t = t + dt
    local k = duration > 0 and math.min(t / duration, 1) or 1
    if k >= 1 then
      for name, v in pairs(fields) do view[name] = v[2] end
      self.moving = false
      if done then done() end
      self:invalidateAll()
      return false
    end
    set(k)
    self:invalidateAll()
    return true
  end
  self:addAnimation(self, key, anim)
  self:invalidateAll()
end

-- The anchor a stacked layer moves by, and the opposite one, which moves the other way: the layer keeps its width.
local function sides(self)
  if self.direction == "left" then return "left", "right" end
  return "right", "left"
end

-- Puts `layer` beneath the current one and slides the current one aside by the new layer's width.
function I:stack(layer, cb)
  if self.moving then return false end
  self:insert(layer, 1)
  local side, other = sides(self)
  layer[side] = 0
  local above = self.views[2]
  if not above then
    if cb then cb() end
    return true
  end
  slide(self, "stack", above, { [side] = { 0, layer.w }, [other] = { 0, -layer.w } }, self.duration, cb)
  return true
end

-- Slides the layer above the bottom one back and removes the bottom one.
function I:unstack(cb)
  if self.moving then return false end
  local bottom, above = self.views[1], self.views[2]
  if not bottom or not above then return false end
  local side, other = sides(self)
  slide(self, "stack", above, { [side] = { bottom.w, 0 }, [other] = { -bottom.w, 0 } }, self.duration, function()
    self:remove(bottom)
    if cb then cb() end
  end)
  return true
end

-- Slides `layer` in from the left ("left", the default) or the right over the current top layer, which is
-- hidden once it is covered.
function I:push(layer, direction, duration)
  if self.moving then return false end
  direction = direction or "left"
  duration = duration or self.duration
  local w = self.w
  local beneath = self.views[#self.views]
  local s = direction == "left" and 1 or -1
  layer.left, layer.right = -w * s, w * s
  self:add(layer)
  slide(self, "push", layer, { left = { -w * s, 0 }, right = { w * s, 0 } }, duration, function()
    if beneath then beneath.visible = false end
  end)
  return true
end

-- Shows the layer beneath the top one and slides the top one out to the left ("left") or the right.
function I:pop(direction, duration)
  if self.moving then return false end
  local n = #self.views
  if n == 0 then return false end
  direction = direction or "left"
  duration = duration or self.duration
  local top, beneath = self.views[n], self.views[n - 1]
  if beneath then beneath.visible = true end
  local w = self.w
  local s = direction == "left" and 1 or -1
  slide(self, "pop", top, { left = { top.left or 0, -w * s }, right = { top.right or 0, w * s } }, duration,
    function() self:remove(top) end)
  return true
end

return LayerStack
