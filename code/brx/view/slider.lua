-- A linear slider: the "sliderTrack" 3-patch with its part up to the notch in overTrackColor and the
-- "sliderNotch" at 9 + (length - 18) x pos. A press captures the pointer and sets pos = x / w (y / h when
-- vertical; 1 - that when inverted); `valueChanged()` follows user moves, `valueUpdated()` follows setValue.
local View = require("brx.view")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Slider = View:derive("brx.view.slider")
local I = Slider.instances

Slider._defaultOptions = { min = 0, max = 1, value = 0, enabled = true, trackColor = "#fff", trackDisabled = "#888",
  overTrackColor = "#f00", notchColor = "#fff" }

function I:init(options)
  View.instances.init(self, options)
  self:setColors(self.trackColor, self.overTrackColor, self.notchColor)
  self.trackDisabled = color(self.trackDisabled)
  -- (a value outside min..max starts at the track's end, as setValue puts it)
  self:updatePos((self.value - self.min) / (self.max - self.min), false)
  return self
end

function I:setColors(track, over, notch)
  self.trackColor = color(track or self.trackColor)
  self.overTrackColor = color(over or self.overTrackColor)
  self.notchColor = color(notch or self.notchColor)
  self:invalidate()
end

function I:length() return self.orientation == "vertical" and self.h or self.w end

-- The notch centre along the track.
function I:notchPos() return 9 + (self:length() - 18) * self.pos end

function I:updatePos(pos, notify)
  self.pos = math.max(0, math.min(1, pos))
  self.value = self.min + (self.max - self.min) * self.pos
  self:invalidate()
  if notify and self.valueChanged then self:valueChanged() end
end

function I:setValue(v)
  self:updatePos((v - self.min) / (self.max - self.min), false)
  if self.valueUpdated then self:valueUpdated() end
end

local function posAt(self, x, y)
  local p
  if self.orientation == "vertical" then p = (y - self.y) / self.h else p = (x - self.x) / self.w end
  if self.inverted then p = 1 - p end
  return p
end

function I:mouseDown(b, x, y)
  if not self.enabled then return false end
  self.dragging = true
  self:capture()
  self:updatePos(posAt(self, x, y), true)
  return true
end

function I:mouseMove(b, x, y)
  if not self.dragging then return false end
  self:updatePos(posAt(self, x, y), true)
  return true
end

function I:mouseUp()
  if not self.dragging then return false end
  self.dragging = false
  self:releaseCapture()
  return true
end

function I:resized() self.track = nil end

-- The rotation that draws a vertical or inverted slider with the horizontal drawing, its start where a press
-- gives 0: the top of a vertical slider, the bottom of an inverted one, the right end of an inverted
-- horizontal one.
local function orient(self, r)
  local v, inv = self.orientation == "vertical", self.inverted
  if v then
    if inv then
      r:affine2d(0, self.h, 270, 1, 1, 0, 0)
    else
      r:affine2d(0, 0, 90, 1, 1, 0, 0)
      r:translate(0, -self.w)
    end
  elseif inv then
    r:affine2d(self.w, self.h, 180, 1, 1, 0, 0)
  end
end

function I:render(r)
  local len = self:length()
  if not self.track or self.tlen ~= len then
    self.track = Mesh.fromAtlasRegion(View.atlas, "sliderTrack", len, 10, { scale = 0.5 })
    self.track.program = TexturedBrush.solidTexture("#fff")
    self.notch = Mesh.fromAtlasRegion(View.atlas, "sliderNotch", 18, 18, { cx = 9, cy = 9 })
    self.notch.program = self.track.program
    self.tlen = len
    self.overAt = nil
  end
  local xpos = self:notchPos()
  if self.overAt ~= xpos then
    -- One mesh refilled as the notch moves (its buffer and vertex array are kept).
    if self.over then self.over:clear() else self.over = Mesh.new(12, "quads") end
    self.over:addAtlasRegion(View.atlas, "sliderTrack", len, 10, { scale = 0.5, cutX = xpos })
    self.over.program = self.track.program
    self.overAt = xpos
  end
  r:push()
  orient(self, r)
  r:push()
  r:translate(0, 4)
  r:pushColor(self.enabled and self.trackColor or self.trackDisabled)
  r:draw(self.track)
  r:popColor()
  if self.enabled then
    r:pushColor(self.overTrackColor)
    r:draw(self.over)
    r:popColor()
  end
  r:pop()
  if self.enabled then
    r:push()
    r:translate(xpos, 9)
    r:pushColor(self.notchColor)
    r:draw(self.notch)
    r:popColor()
    r:pop()
  end
  r:pop()
end

return Slider
