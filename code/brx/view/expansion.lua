-- A header with a body beneath it that folds open and shut: expand() / collapse() / toggle() animate the
-- body's height between 0 and `contentH` (default the body's height) with a bounce; the expansion's height
-- follows. The owner decides what opens it (a press on the header, a button...).
--
--   local e = Expansion.new { header = titleRow, body = details, left = 0, right = 0, top = 0 }
local Layer = require("brx.view.layer")
local Animation = require("brx.animation")

local Expansion = Layer:derive("brx.view.expansion")
local I = Expansion.instances

Expansion._defaultOptions = {}

-- Seconds of a fold when none is given.
Expansion.duration = 0.45

function I:init(options)
  local o = options or {}
  if not o.header then error("Header mising in expansion view", 2) end
  if not o.body then error("Body missing in expansion view", 2) end
  return Layer.instances.init(self, options)
end

function I:collectionInit()
  local header, body = self.header, self.body
  body.top = (header.top or header.y or 0) + header.h
  body.visible = false
  self.contentH = self.contentH or body.h
  self.h = header.h
  self.w = math.max(header.w, body.w)
  self.percent = 0
  self:add(header, body)
end

local function setPercent(self, p)
  self.percent = p
  self.body.h = self.contentH * p
  self.h = self.body.h + self.header.h
  self:invalidateAll()
end

local function fold(self, target, time)
  time = time or Expansion.duration
  local from = self.percent
  local t = 0
  if target > 0 then self.body.visible = true end
  self.folding = target
  local anim = {}
  function anim.animate(_, dt)
    t = t + dt
    local k = time > 0 and math.min(t / time, 1) or 1
    if k >= 1 then
      setPercent(self, target)
      self.folding = nil
      if target == 0 then self.body.visible = false end
      return false
    end
    setPercent(self, Animation.interpolate(0, 1, from, target, k, Animation.easing.outBounce))
    return true
  end
  self:addAnimation(self, "expand", anim)
end

function I:expand(time)
  if self.folding == 1 or (self.folding == nil and self.percent >= 1) then return end
  fold(self, 1, time)
end

function I:collapse(time)
  if self.folding == 0 or (self.folding == nil and self.percent <= 0) then return end
  fold(self, 0, time)
end

function I:toggle(time)
  if self.percent >= 1 then self:collapse(time) else self:expand(time) end
end

-- The height is the expansion's own: the anchors place it, the fold sizes it.
function I:layout(w, h)
  local eh = self.h
  Layer.instances.layout(self, w, h)
  self.h = eh
end

function I:render(r)
  local pw = self.parent and self.parent.w or self.w
  r:pushMask(0, 0, pw, self.h)
  Layer.instances.render(self, r)
  r:popMask(0, 0, pw, self.h)
end

function I:mouseEnter()
  self:setCursor("hand")
end

function I:mouseLeave(...)
  self:setCursor("arrow")
  Layer.instances.mouseLeave(self, ...)
end

return Expansion
