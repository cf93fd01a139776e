-- Texture samplers: fragment pieces that define "vec4 sampler<unit>_<name>()", a colour read from a texture.
local Shader = require("brx.render.shader")

local Sampler = Shader:derive("brx.render.textureSampler")
local I = Sampler.instances

local template = "#version 120\nuniform sampler2D texture%d;\n%s\nvec4 sampler%d_%s() {\n%s\n}\n"

function I:init(unit, declarations, name, code)
  unit = unit or 0
  Shader.instances.init(self, string.format(template, unit, declarations or "", unit, name, code), "fragment")
  self.unit = unit
  self.name = string.format("sampler%d_%s", unit, name)
  return self
end

function I:use(render) render:setUniformInteger("texture" .. self.unit, self.unit) end
Shader.plainHook(I.use)

return Sampler
