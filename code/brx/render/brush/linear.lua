-- Linear gradient brush: color1 at p1 = (x0, y0), color2 at p1 + p2 with p2 = (x1, y1) the gradient's direction
-- and length, in the drawable's own coordinates; not clamped beyond either end.
local Color = require("lumo.color")
local Brush = require("brx.render.brush")

local Linear = Brush:derive("brx.render.brush.linear")
local I = Linear.instances

Linear.declarations = "varying vec4 lpos;\nuniform vec4 color1;\nuniform vec4 color2;\nuniform vec2 p1;\nuniform vec2 p2;"
Linear.position = "float py = ((lpos.x - p1.x) * p2.x + (lpos.y - p1.y) * p2.y) / (p2.x * p2.x + p2.y * p2.y);"

-- Fields shared by the gradient brushes.
function Linear.setup(self, c1, c2, x0, y0, x1, y1)
  self.color1 = Color.new(c1 or "#fff")
  self.color2 = Color.new(c2 or c1 or "#000")
  self.x0, self.y0, self.x1, self.y1 = x0 or 0, y0 or 0, x1 or 0, y1 or 1
end

function I:init(c1, c2, x0, y0, x1, y1)
  Brush.instances.init(self, Linear.declarations, "linear",
    Linear.position .. "\nreturn mix(color1, color2, py);")
  Linear.setup(self, c1, c2, x0, y0, x1, y1)
  return self
end

function I:use(render)
  render:setUniformVector2("p1", self.x0, self.y0)
  render:setUniformVector2("p2", self.x1, self.y1)
  render:setUniformColor("color1", self.color1)
  render:setUniformColor("color2", self.color2)
end
require("brx.render.shader").plainHook(I.use)

return Linear
