-- A layer over a vertical gradient (dithered) from color1 at the top to color2 at the bottom.
--
-- Beyond the usual options: `insets` {l, t, r, b} shrinks the painted rectangle inside the layer; `groundBy`, a
-- view inside the layer that may paint that rectangle in the gradient's place for a frame (before the layer's
-- views are drawn, its drawGround(render, layer, x, y, w, h) draws it and answers true, or answers false).
local ffi = require("ffi")
local Layer = require("brx.view.layer")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")

local Background = Layer:derive("brx.view.background")
local I = Background.instances

Background._defaultOptions = { color1 = "white", color2 = "black" }

function I:setColors(c1, c2)
  self.color1, self.color2 = c1, c2 or c1
  self.program = nil
  self:invalidate()
end

function I:getColors() return self.color1, self.color2 end

-- The painted rectangle: x, y, w, h in the layer.
local function area(self)
  local i = self.insets or {}
  local l, t, rr, b = i[1] or i.l or 0, i[2] or i.t or 0, i[3] or i.r or 0, i[4] or i.b or 0
  return l, t, self.w - l - rr, self.h - t - b
end

-- The pixels of the vertical gradient from colours c1 to c2 (brx.view.colors), w x n RGBA8 bytes: a row per pixel
-- of the n the gradient covers, each the colour at the row's middle, undithered.
function Background.gradientPixels(c1, c2, w, n)
  local bytes = ffi.new("u8[?]", w * n * 4)
  local a, b = { c1.r, c1.g, c1.b }, { c2.r, c2.g, c2.b }
  for y = 0, n - 1 do
    local t = (y + 0.5) / n
    for k = 1, 3 do
      local v = math.floor((a[k] + (b[k] - a[k]) * t) * 255 + 0.5)
      for x = 0, w - 1 do bytes[(y * w + x) * 4 + k - 1] = v end
    end
    for x = 0, w - 1 do bytes[(y * w + x) * 4 + 3] = 255 end
  end
  return bytes
end

-- The window's first frame: the gradient offered as a picture of it (see brx.window's offerEarly).
local function offerGround(self, r)
  local win = self:getWindow()
  if not (win and win:drawingEarly(r)) then return end
  local c1, c2 = color(self.color1), color(self.color2 or self.color1)
  if c1.a ~= 1 or c2.a ~= 1 then return end
  local x, y, w, h = area(self)
  local sx, sy = r.world:apply(x, y)
  local ex, ey = r.world:apply(x + w, y + h)
  local n = math.max(1, math.floor(math.abs(ey - sy) + 0.5))
  win:offerEarly(Background.gradientPixels(c1, c2, 1, n), 1, n, sx, sy, ex, ey, 0, 1, 0, 1)
end

-- Draws the gradient.
function I:drawGradient(r)
  if not self.program then self.program = Painted.linearHQ(color(self.color1), color(self.color2)) end
  local quad = Mesh.unitQuad()
  quad.program = self.program
  local x, y, w, h = area(self)
  r:push()
  r:affine2d(x, y, 0, w, h)
  r:draw(quad)
  r:pop()
end

function I:preRender(r)
  local by = self.groundBy
  if by then
    local x, y, w, h = area(self)
    if by:drawGround(r, self, x, y, w, h) then return end
  end
  offerGround(self, r)
  self:drawGradient(r)
end

return Background
