-- An LED level meter: `leds` LEDs (the picture kvo_image_vumeter_led) coloured from lime at the quiet end to red
-- at the loud end, the whole row at a third of its brightness and the lit part over it. The level is shown on a
-- 44 dB scale and smoothed by halves: every setLevel moves the shown value half-way to the new level's place.
--
--   local m = VuMeter.new { w = 12, h = 100, leds = 20 }
--   m:setLevel(mixer.o[0])             -- once a frame; 0, negative and NaN levels count as silence
--
-- `orientation` "vertical" fills upwards, "horizontal" to the right.
local View = require("brx.view")
local Color = require("lumo.color")

local VuMeter = View:derive("kvo.view.audio.vumeter")
local I = VuMeter.instances

VuMeter._defaultOptions = { leds = 30, value = 0.6, orientation = "vertical" }

VuMeter.DB = 44
VuMeter.LED = "kvo_image_vumeter_led"

-- The place of a level on the meter's scale, 0..1 (0 for silence, negative and NaN levels).
function VuMeter.scale(level)
  level = tonumber(level) or 0
  if not (level > 0) then return 0 end
  local s = (VuMeter.DB + 20 * math.log10(level)) / VuMeter.DB
  if s < 0 then return 0 end
  if s > 1 then return 1 end
  return s
end

-- The shown value after one more level.
function VuMeter.smooth(value, level)
  local v = 0.5 * value + 0.5 * VuMeter.scale(level)
  if not (v > 0) then return 0 end
  return v > 1 and 1 or v
end

function I:setLevel(level)
  local v = VuMeter.smooth(self.value, level)
  if v ~= self.value then
    self.value = v
    self:invalidate()
  end
  return v
end

-- How many LEDs are lit.
function I:lit() return math.floor(self.value * self.leds + 0.5) end

-- The colour of LED i (1-based): lime at the first, red at the last.
function VuMeter.ledColor(i, n)
  local k = n > 1 and (i - 1) / (n - 1) or 0
  return Color.fromHSV((1 - k) / 3, 0.9, 1)
end

function I:resized() self.mesh = nil end

-- Appends the first `count` LEDs to mesh m.
local function fill(self, m, count)
  local Mesh = require("brx.render.mesh")
  local n = self.leds
  local vertical = self.orientation == "vertical"
  local step = (vertical and self.h or self.w) / n
  for i = 1, count do
    local c = VuMeter.ledColor(i, n)
    -- each LED a cell across the meter with a pixel of gap
    if vertical then
      Mesh.quad(m, 0, self.h - i * step, self.w, step - 1, 0, 1, 0, 1, c)
    else
      Mesh.quad(m, (i - 1) * step, 0, step - 1, self.h, 0, 1, 0, 1, c)
    end
  end
  m:update()
end

local function build(self)
  local Mesh = require("brx.render.mesh")
  local Image = require("brx.render.image")
  local Texture = require("brx.render.texture")
  local Textured = require("brx.render.program.textured")
  local pic = Image.named(VuMeter.LED)
  local t = Texture.newFromImage(pic, "linear", "rgba8", pic.channels, pic.type)
  t:clamp()
  local program = Textured.new()
  self.mesh = Mesh.new(4 * self.leds, "quads")
  self.litMesh = Mesh.new(4 * self.leds, "quads")
  for _, m in ipairs({ self.mesh, self.litMesh }) do
    m.textures = { t }
    m.program = program
  end
  fill(self, self.mesh, self.leds)
  self.shown = -1
  self.dim = Color.new(1 / 3, 1 / 3, 1 / 3, 1)
end

function I:render(r)
  if not self.mesh then build(self) end
  r:pushColor(self.dim)
  r:draw(self.mesh)
  r:popColor()
  local lit = self:lit()
  if lit <= 0 then return end
  if lit ~= self.shown then
    self.litMesh:clear()
    fill(self, self.litMesh, lit)
    self.shown = lit
  end
  r:draw(self.litMesh)
end

return VuMeter
