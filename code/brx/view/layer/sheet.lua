-- A modal sheet that drops from above its parent: hidden until show(), then it takes the window's pointer and
-- slides down to `margin` with `easing` over `duration` seconds; hide() slides it back up and hides it.
--
--   local s = Sheet.new { w = 500, h = 300 }
--   s:add(content); layer:add(s); s:show()
--
-- Callbacks (methods): onShow(), onHide(). A two-colour background (backColor1 to backColor2, at least as opaque as
-- brx.view.ground's grounds) fills it.
--
-- A sheet larger than its parent is drawn scaled down to fit (below `margin`, with `fitPad` around it), whatever it
-- holds: its content is laid out at the sheet's own size and takes the pointer through the same scale. While the
-- sheet is open, Escape on its window closes it as its `escapeButton` would (a sheet names its Cancel, No or Ok
-- button), or hides it.
local Layer = require("brx.view.layer")
local Background = require("brx.view.background")
local Ground = require("brx.view.ground")
local Animation = require("brx.animation")

local Sheet = Layer:derive("brx.view.layer.sheet")
local I = Sheet.instances

Sheet._defaultOptions = { w = 600, h = 400, margin = 0, duration = 1, easing = Animation.easing.outBounce,
  centerHorizontal = true, visible = false, open = false, backColor1 = "#e222", backColor2 = "#e111", fitPad = 10 }

function I:init(options)
  Layer.instances.init(self, options)
  self.top, self.bottom = -self.h, nil
  return self
end

function I:collectionInit()
  self.background = Background.new { left = 0, right = 0, top = 0, bottom = 0, color1 = Ground.of(self.backColor1),
    color2 = Ground.of(self.backColor2) }
  self:add(self.background)
end

-- The scale that fits the sheet in a parent's content of w x h (1 when it fits).
function I:fitScale(w, h)
  local pad = self.fitPad or 0
  local s = math.min(1, (w - 2 * pad) / self.w, (h - (self.margin or 0) - pad) / self.h)
  return s > 0 and s or 1
end

function I:layout(w, h)
  Layer.instances.layout(self, w, h)
  if not self.visible then return end
  local s = self:fitScale(w, h)
  if s == 1 and (self.drawScale or 1) == 1 then return end
  self.drawScale = s
  if self.centerHorizontal then self.x = (w - self.w * s) * 0.5 end
  self:updateMatrix()
end

-- Escape: what the sheet's escape button does, or hiding it.
function I:escape()
  local b = self.escapeButton
  if b and b.click then return b:click() end
  self:hide()
end

-- Slides `top` from a to b, then finish().
local function slide(self, a, b, finish)
  local t = 0
  local duration = self.duration > 0 and self.duration or 0
  self.sliding = true
  local anim = {}
  function anim.animate(_, dt)
    t = t + dt
    if duration == 0 or t >= duration then
      self.top = b
      self.sliding = false
      finish()
      self:invalidateAll()
      return false
    end
    self.top = Animation.interpolate(0, 1, a, b, t / duration, self.easing)
    self:invalidateAll()
    return true
  end
  self:addAnimation(self, "sheet", anim)
end

function I:show()
  if self.open or self.sliding then return end
  self.visible = true
  if self.onShow then self:onShow() end
  local w = self:getWindow()
  if w and w.exclusiveMouse then w:exclusiveMouse(self) end
  slide(self, -self.h, self.margin, function() self.open = true end)
end

function I:hide()
  if not self.open or self.sliding then return end
  local w = self:getWindow()
  if w and w.exclusiveMouse then w:exclusiveMouse(nil) end
  if self.onHide then self:onHide() end
  slide(self, self.margin, -self.h, function()
    self.open = false
    self.visible = false
  end)
end

return Sheet
