-- A layer over a rounded rectangle: the distance-field 9-patch "round" of the layer's size at `scale`,
-- drawn in backgroundColor under the children.
local Layer = require("brx.view.layer")
local View = require("brx.view")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Round = Layer:derive("brx.view.round")
local I = Round.instances

Round._defaultOptions = { scale = 1, backgroundColor = "#7fff" }

-- The edge's half width in field units. The "round" field spans its whole inside (0.5 on the outline, 1 at the
-- deepest point, about 30 texels in), so the text default of 0.3 would blur the edge over a dozen pixels.
Round.distance = 0.03

function I:setColor(c)
  self.backgroundColor = color(c)
  self.program = nil
  self:invalidate()
end

function I:resized() self.bg = nil end

function I:preRender(r)
  if not self.program then self.program = TexturedBrush.solidDistanceField(color(self.backgroundColor), Round.distance) end
  -- (made again for a new size, also one set straight on the view, which no layout reports: a pop-up widened for
  -- its next step drew the old, narrower ground, and what lay behind showed beside it)
  if not self.bg or self.bgW ~= self.w or self.bgH ~= self.h then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "round", self.w, self.h, { scale = self.scale })
    self.bgW, self.bgH = self.w, self.h
  end
  self.bg.program = self.program
  r:draw(self.bg)
end

return Round
