-- The strips of an AY-3-8910/8912 in the audio mixer: "A", "B" and "C" on three consecutive mixer inputs and a
-- box of stereo presets ("Mono", "ABC", "ACB") that set the three pans.
--
--   local g = AY.new { title = "AY-8912", channel = 1, delegate = mixerView, h = 220 }
local Layer = require("brx.view.layer")
local Label = require("brx.view.label")
local Button = require("brx.view.button")
local Channel = require("kvo.view.audio.channel")

local AY = Layer:derive("kvo.view.audio.ay")
local I = AY.instances

AY._defaultOptions = { title = "AY-8192", channel = 1, w = 270, h = 220 }

-- The group's strips: name, offset from the first channel, reset pan; and their meter gain, slider maximum and
-- reset volume.
AY.STRIPS = { { "A", 0, 0 }, { "B", 1, 0.5 }, { "C", 2, 1 } }
AY.AMP, AY.MAX, AY.VOLUME = 3, 1 / 3, 1 / 3
-- Presets: name and the strips' pans, in order; the default.
AY.PRESETS = { { "Mono", { 0.5, 0.5, 0.5 } }, { "ABC", { 0, 0.5, 1 } }, { "ACB", { 0, 1, 0.5 } } }
AY.DEFAULT = "ABC"
AY.STRIP_W = 70

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local cls = self._class
  self.titleLabel = Label.new { left = 0, right = 0, top = 2, h = 20, autoHeight = false, text = self.title,
    size = 16, textColor = "#8cf", align = "center" }
  self:add(self.titleLabel)
  self.strips = {}
  for i, s in ipairs(cls.STRIPS) do
    local strip = Channel.new { title = s[1], channel = self.channel + s[2], amp = cls.AMP, max = cls.MAX,
      volume = cls.VOLUME, pan = s[3], delegate = self.delegate, left = (i - 1) * cls.STRIP_W, top = 24,
      bottom = 0, w = cls.STRIP_W }
    self.strips[i] = strip
    self:add(strip)
  end
  self.presetButtons = {}
  local group = self
  local x = #cls.STRIPS * cls.STRIP_W + 4
  for i, p in ipairs(cls.PRESETS) do
    local b = Button.new { title = p[1], left = x, top = 40 + (i - 1) * 36, right = 4, h = 30, size = 14,
      normalColor = "#333", overColor = "#555", clickColor = "#777", selectedColor = "#048",
      selectedOverColor = "#06a" }
    function b:click() group:setPreset(p[1]) end
    self.presetButtons[i] = b
    self:add(b)
  end
  self:markPreset(cls.DEFAULT)
end

function I:markPreset(name)
  self.preset = name
  for i, p in ipairs(self._class.PRESETS) do
    local b = self.presetButtons[i]
    b.selected = p[1] == name
    b:updateColor(b:restColor(b.hovered))
  end
end

-- Chooses a preset by name: the strips take its pans. False for a name the group does not have.
function I:setPreset(name)
  for _, p in ipairs(self._class.PRESETS) do
    if p[1] == name then
      for i, pan in ipairs(p[2]) do self.strips[i]:setPan(pan) end
      self:markPreset(name)
      return true
    end
  end
  return false
end

function I:reset()
  for _, s in ipairs(self.strips) do s:reset() end
  self:setPreset(self._class.DEFAULT)
end

-- {a, b, c} (and n for the PSG): the strips' states by their lower-case names.
function I:save()
  local t = {}
  for i, s in ipairs(self._class.STRIPS) do t[s[1]:lower()] = self.strips[i]:save() end
  return t
end

function I:load(t)
  if type(t) ~= "table" then return end
  for i, s in ipairs(self._class.STRIPS) do self.strips[i]:load(t[s[1]:lower()]) end
end

return AY
