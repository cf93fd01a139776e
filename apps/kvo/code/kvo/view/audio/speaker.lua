-- A loudspeaker of the audio panel: the picture kvo_image_speaker centred in the view, its size max(w, h) and
-- up to 30% more with the sound level (smoothed by halves at each level).
--
--   local s = Speaker.new { w = 180, h = 180, level = function() return mixer.mLevelL end }
local View = require("brx.view")

local Speaker = View:derive("kvo.view.speaker")
local I = Speaker.instances

Speaker._defaultOptions = { value = 0 }
Speaker.PICTURE = "kvo_image_speaker"

function I:setLevel(level)
  level = tonumber(level) or 0
  if not (level > 0) then level = 0 elseif level > 1 then level = 1 end
  local v = 0.5 * self.value + 0.5 * level
  if v < 1e-4 then v = 0 end
  if v ~= self.value then
    self.value = v
    self:invalidate()
  end
  return v
end

-- The side of the drawn picture.
function I:pictureSize() return math.max(self.w, self.h) * (1 + 0.3 * self.value) end

function I:render(r)
  if self.level then self:setLevel(self:level()) end
  if not self.mesh then
    local Mesh = require("brx.render.mesh")
    local Image = require("brx.render.image")
    self.mesh = Mesh.fromImage(Image.named(Speaker.PICTURE), 1, 1, { filter = "trilinear" })
    self.mesh.program = require("brx.render.program.textured").new()
  end
  local s = self:pictureSize()
  r:push()
  r:affine2d((self.w - s) / 2, (self.h - s) / 2, 0, s, s)
  r:draw(self.mesh)
  r:pop()
end

return Speaker
