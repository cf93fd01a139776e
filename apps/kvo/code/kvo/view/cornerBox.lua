-- A layer of a fixed size in points whose bottom-right corner sits on its parent's, drawn at `scale` (set by its
-- owner before the layout; 1 by default): the views of a media panel drawn at the size of the machine's case, made
-- smaller as a whole in a window too small for them. Pointer positions follow the scale. With `mask` set, what its
-- views draw outside it is cut off (a case picture whose edge is meant to run out of sight).
--
--   local box = CornerBox.new { w = 1414, h = 430 }
--   box.scale = math.min(1, windowWidth / box.w)
local Layer = require("brx.view.layer")

local CornerBox = Layer:derive("kvo.view.cornerBox")
local I = CornerBox.instances

CornerBox._defaultOptions = { scale = 1 }

function I:layout(pw, ph)
  Layer.instances.layout(self, pw, ph)
  local s = self.scale
  self.drawScale, self.x, self.y = s, pw - self.w * s, ph - self.h * s
  self:updateMatrix()
end

function I:render(r)
  if self.mask then r:pushMask(0, 0, self.w, self.h) end
  Layer.instances.render(self, r)
  if self.mask then r:popMask(0, 0, self.w, self.h) end
end

return CornerBox
