-- A distance field's red channel turned into coverage: smoothstep around 0.5 over +-dist, where dist is
-- `distance` (default 0.3) divided by the window's display scale. "dist" is a uniform of the common vertex
-- shader, which hands it on as the varying `vdist` (see brx.render.program).
--
-- With `fine`, the coverage is the mean of four reads spread over the pixel (a rotated grid, from the field's
-- finest levels) instead of one read at its centre: small text whose strokes are thinner than a pixel keeps
-- them wherever they fall between the pixel rows. One read lost a fixed-width underscore at 14 points (a bar of
-- half a pixel, whose field was read as outside when it lay across two rows).
local Sampler = require("brx.render.textureSampler")
local S = Sampler:derive("brx.render.textureSampler.distanceField")

local ONE = "float c = texture2D(texture0, vtex0).r;\nfloat a = smoothstep(0.5 - vdist, 0.5 + vdist, c);\n"
  .. "return vec4(1.0, 1.0, 1.0, a);"

local FINE = { "vec2 dx = dFdx(vtex0), dy = dFdy(vtex0);\nfloat a = 0.0;\n" }
for _, o in ipairs({ { -0.125, -0.375 }, { 0.375, -0.125 }, { 0.125, 0.375 }, { -0.375, 0.125 } }) do
  FINE[#FINE + 1] = string.format(
    "a += smoothstep(0.5 - vdist, 0.5 + vdist, texture2D(texture0, vtex0 + dx * %.3f + dy * %.3f, -2.0).r);\n",
    o[1], o[2])
end
FINE[#FINE + 1] = "return vec4(1.0, 1.0, 1.0, a * 0.25);"
FINE = table.concat(FINE)

function S.instances:init(unit, distance, fine)
  Sampler.instances.init(self, unit, "varying float vdist;\nvarying vec2 vtex0;",
    fine and "distanceFieldFine" or "distanceField", fine and FINE or ONE)
  self.distance = distance or 0.3
  return self
end

function S.instances:use(render)
  render:setUniformFloat("dist", self.distance / render:displayScale())
end
require("brx.render.shader").plainHook(S.instances.use)

return S
