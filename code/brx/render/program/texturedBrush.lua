-- Programs whose colour is a brush times a texture sampler times the vertex colour (text and icons use
-- solidDistanceField).
local Shader = require("brx.render.shader")
local Program = require("brx.render.program")

local TexturedBrush = Program:derive("brx.render.program.texturedBrush")
local I = TexturedBrush.instances

local main = "#version 120\nvarying vec4 vcolor;\nvec4 %s();\nvec4 %s();\n"
  .. "void main() {\n    gl_FragColor = vcolor * %s() * %s();\n}\n"

function I:init(brush, sampler)
  local m = Shader.new(string.format(main, brush.name, sampler.name, brush.name, sampler.name), "fragment")
  Program.instances.init(self, { brush, sampler, m })
  self.brush, self.sampler = brush, sampler
  return self
end

-- (fine: coverage read over the whole pixel, for small text with strokes thinner than a pixel; see
-- brx.render.textureSampler.distanceField)
function TexturedBrush.solidDistanceField(c, distance, fine)
  return TexturedBrush.new(require("brx.render.brush.solid").new(c or "#fff"),
    require("brx.render.textureSampler.distanceField").new(0, distance or 0.3, fine))
end

function TexturedBrush.solidTexture(c)
  return TexturedBrush.new(require("brx.render.brush.solid").new(c or "#fff"),
    require("brx.render.textureSampler.texture").new(0))
end

function TexturedBrush.linearHSV(...)
  return TexturedBrush.new(require("brx.render.brush.linearHQHSV").new(...),
    require("brx.render.textureSampler.texture").new(0))
end

return TexturedBrush
