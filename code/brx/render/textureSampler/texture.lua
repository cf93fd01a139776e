-- The texture's colour at the first texture coordinate.
local Sampler = require("brx.render.textureSampler")
local S = Sampler:derive("brx.render.textureSampler.texture")

function S.instances:init(unit)
  return Sampler.instances.init(self, unit, "varying vec2 vtex0;", "texture", "return texture2D(texture0, vtex0);")
end

function S.instances:use(render) end
require("brx.render.shader").plainHook(S.instances.use)

return S
