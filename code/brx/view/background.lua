-- A layer over a vertical gradient (dithered) from color1 at the top to color2 at the bottom.
--
-- Beyond the usual options: `insets` {l, t, r, b} shrinks the painted rectangle inside the layer; `groundBy`, a
-- view inside the layer that may paint that rectangle in the gradient's place for a frame (before the layer's
-- views are drawn, its drawGround(render, layer, x, y, w, h) draws it and answers true, or answers false).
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
  self:drawGradient(r)
end

return Background
