-- A progress bar: the "sliderTrack" 3-patch of the view's height in offColor and its part up to the position
-- in onColor. `setValue` also asks for layout and redraw.
local View = require("brx.view")
local Slider = require("brx.view.slider")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Progress = View:derive("brx.view.progress")
local I = Progress.instances

Progress._defaultOptions = { min = 0, max = 1, value = 0.6, offColor = "#fff", onColor = "#0c0" }

function I:init(options)
  View.instances.init(self, options)
  self:setColors(self.onColor, self.offColor)
  self.pos = (self.value - self.min) / (self.max - self.min)
  return self
end

function I:setColors(on, off)
  self.onColor = color(on or self.onColor)
  self.offColor = color(off or self.offColor)
  self:invalidate()
end

I.length = Slider.instances.length
I.notchPos = Slider.instances.notchPos
I.updatePos = Slider.instances.updatePos

function I:setValue(v)
  self:updatePos((v - self.min) / (self.max - self.min), false)
  self:invalidateAll()
  if self.valueUpdated then self:valueUpdated() end
end

function I:render(r)
  local len = self:length()
  local thick = self.orientation == "vertical" and self.w or self.h
  local xpos = self:notchPos()
  if not self.track or self.tlen ~= len or self.tthick ~= thick then
    self.track = Mesh.fromAtlasRegion(View.atlas, "sliderTrack", len, thick, { scale = 0.5 })
    self.track.program = TexturedBrush.solidTexture("#fff")
    self.on = Mesh.fromAtlasRegion(View.atlas, "sliderTrack", len, thick, { scale = 0.5, cutX = xpos })
    self.on.program = self.track.program
    self.tlen, self.tthick, self.onAt = len, thick, xpos
  elseif self.onAt ~= xpos then
    -- (the bar moved: its part up to the position written again in the same mesh)
    self.on:clear()
    self.on:addAtlasRegion(View.atlas, "sliderTrack", len, thick, { scale = 0.5, cutX = xpos })
    self.onAt = xpos
  end
  r:push()
  if self.orientation == "vertical" then
    r:affine2d(0, self.h, 270, 1, 1, 0, 0)
  elseif self.inverted then
    r:affine2d(self.w, self.h, 180, 1, 1, 0, 0)
  end
  r:pushColor(self.offColor)
  r:draw(self.track)
  r:popColor()
  r:pushColor(self.onColor)
  r:draw(self.on)
  r:popColor()
  r:pop()
end

return Progress
