-- A distance field's red channel turned into coverage: smoothstep around 0.5 over +-dist, where dist is
-- `distance` (default 0.3) divided by the window's display scale. "dist" is a uniform of the common vertex
-- shader, which hands it on as the varying `vdist` (see brx.render.program).
local Sampler = require("brx.render.textureSampler")
local S = Sampler:derive("brx.render.textureSampler.distanceField")

function S.instances:init(unit, distance)
  Sampler.instances.init(self, unit, "varying float vdist;\nvarying vec2 vtex0;", "distanceField",
    "float c = texture2D(texture0, vtex0).r;\nfloat a = smoothstep(0.5 - vdist, 0.5 + vdist, c);\n"
    .. "return vec4(1.0, 1.0, 1.0, a);")
  self.distance = distance or 0.3
  return self
end

function S.instances:use(render)
  render:setUniformFloat("dist", self.distance / render:displayScale())
end
require("brx.render.shader").plainHook(S.instances.use)

return S
