-- Solid brush: one colour (`color1`, default white), uploaded as the uniform "solidColor" of the common vertex
-- shader, which hands it on as the varying `vsolidColor` (see brx.render.program).
local Color = require("lumo.color")
local Brush = require("brx.render.brush")

local Solid = Brush:derive("brx.render.brush.solid")
local I = Solid.instances

function I:init(c)
  Brush.instances.init(self, "varying vec4 vsolidColor;", "solid", "return vsolidColor;")
  self.color1 = c and Color.new(c) or Color.new(1, 1, 1, 1)
  return self
end

function I:use(render) render:setUniformColor("solidColor", self.color1) end
require("brx.render.shader").plainHook(I.use)

return Solid
