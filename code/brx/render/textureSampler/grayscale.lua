-- The texture's luminance as an opaque grey.
local Sampler = require("brx.render.textureSampler")
local S = Sampler:derive("brx.render.textureSampler.grayscale")

function S.instances:init(unit)
  return Sampler.instances.init(self, unit, "varying vec2 vtex0;", "texture",
    "vec4 c = texture2D(texture0, vtex0);\nfloat g = 0.2125 * c.r + 0.7154 * c.g + 0.0721 * c.b;\n"
    .. "return vec4(g, g, g, 1.0);")
end

function S.instances:use(render) end
require("brx.render.shader").plainHook(S.instances.use)

return S
