-- Linear gradient with 8 x 8 ordered dithering (a Bayer texture on unit 7), against banding.
local ffi = require("ffi")
local Brush = require("brx.render.brush")
local Linear = require("brx.render.brush.linear")

local LinearHQ = Brush:derive("brx.render.brush.linearHQ")
local I = LinearHQ.instances

LinearHQ.bayer = {
  0, 32, 8, 40, 2, 34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
  12, 44, 4, 36, 14, 46, 6, 38, 60, 28, 52, 20, 62, 30, 54, 22,
  3, 35, 11, 43, 1, 33, 9, 41, 51, 19, 59, 27, 49, 17, 57, 25,
  15, 47, 7, 39, 13, 45, 5, 37, 63, 31, 55, 23, 61, 29, 53, 21,
}

local pattern
-- The dither texture, made with the first HQ brush drawn and shared by all.
function LinearHQ.pattern()
  if pattern then return pattern end
  local Texture = require("brx.render.texture")
  local bytes = ffi.new("u8[64]", LinearHQ.bayer)
  pattern = Texture.new(8, 8, "nearest", "r8", "r", "u8")
  pattern:update(bytes, "r", "u8")
  pattern.bytes = bytes
  return pattern
end

LinearHQ.declarations = Linear.declarations .. "\nuniform sampler2D pattern;"
LinearHQ.dither = "float f = texture2D(pattern, gl_FragCoord.xy / 8.0).r / 64.0 - 1.0 / 128.0;"

function I:init(c1, c2, x0, y0, x1, y1, name, declarations, result)
  Brush.instances.init(self, declarations or LinearHQ.declarations, name or "linearHQ",
    Linear.position .. "\n" .. LinearHQ.dither .. "\n" .. (result or "return mix(color1, color2, py) + f;"))
  Linear.setup(self, c1, c2, x0, y0, x1, y1)
  return self
end

function I:use(render)
  LinearHQ.pattern():use(7)
  render:setUniformInteger("pattern", 7)
  render:setUniformVector2("p1", self.x0, self.y0)
  render:setUniformVector2("p2", self.x1, self.y1)
  self:uploadColors(render)
end
require("brx.render.shader").plainHook(I.use)

function I:uploadColors(render)
  render:setUniformColor("color1", self.color1)
  render:setUniformColor("color2", self.color2)
end

return LinearHQ
