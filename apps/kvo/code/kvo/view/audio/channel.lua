-- A channel strip of the audio mixer: title, vertical volume slider (0..`max`) beside its level meter (the
-- mixer's output level of the channel times `amp`), a pan slider between "L" and "R", and the solo ("S") and
-- mute ("M") buttons. The strip writes its mixer input's volume and pan: the volume is 0 while the strip is
-- muted or another strip is soloed.
--
--   local s = Channel.new { title = "A", channel = 1, amp = 3, max = 1 / 3, volume = 1 / 3, pan = 0,
--     delegate = mixerView, w = 90, h = 200 }
--
-- The delegate (the mixer view) gives the native mixer (`mixerHandle`), the lock holder (`getController`) and is
-- told of solo presses (`onSolo(strip)`). Channel indexes come from the machine's class, never from a file.
local Layer = require("brx.view.layer")
local Label = require("brx.view.label")
local Slider = require("brx.view.slider")
local Button = require("brx.view.button")
local VuMeter = require("kvo.view.audio.vumeter")
local withLock = require("kvo.controller.lock").withLock

local Channel = Layer:derive("kvo.view.audio.audioChannel")
local I = Channel.instances

Channel._defaultOptions = { title = "", channel = 0, amp = 1, max = 1, volume = 1, pan = 0.5, isSolo = false,
  isMute = false, otherSolo = false, w = 90, h = 200 }

Channel.SOLO_ON, Channel.MUTE_ON, Channel.OFF = "#cb0", "tomato", "#333"

local function number(v) return type(v) == "number" and v == v and v ~= math.huge and v ~= -math.huge end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local strip = self
  self.titleLabel = Label.new { left = 0, right = 0, top = 0, h = 20, autoHeight = false, text = self.title,
    size = 16, textColor = "#ddd", align = "center" }
  self.volumeSlider = Slider.new { left = self.w / 2 - 22, top = 24, bottom = 78, w = 18, orientation = "vertical",
    inverted = true, min = 0, max = self.max, value = self.volume, overTrackColor = "#0a6" }
  function self.volumeSlider:valueChanged() strip:apply() end
  self.meter = VuMeter.new { left = self.w / 2 + 4, top = 24, bottom = 78, w = 12, leds = 20, value = 0 }
  self.lLabel = Label.new { left = 2, bottom = 48, w = 14, h = 20, autoHeight = false, text = "L", size = 14,
    textColor = "#aaa" }
  self.rLabel = Label.new { right = 0, bottom = 48, w = 14, h = 20, autoHeight = false, text = "R", size = 14,
    textColor = "#aaa" }
  self.panSlider = Slider.new { left = 16, right = 16, bottom = 48, h = 18, min = 0, max = 1, value = self.pan,
    overTrackColor = "#08c" }
  function self.panSlider:valueChanged() strip:apply() end
  self.soloButton = Button.new { title = "S", left = self.w / 2 - 31, bottom = 8, w = 29, h = 28, size = 15,
    normalColor = Channel.OFF, overColor = "#555", clickColor = "#777" }
  function self.soloButton:click() strip:toggleSolo() end
  self.muteButton = Button.new { title = "M", left = self.w / 2 + 2, bottom = 8, w = 29, h = 28, size = 15,
    normalColor = Channel.OFF, overColor = "#555", clickColor = "#777" }
  function self.muteButton:click() strip:setMute(not strip.isMute) end
  self:add(self.titleLabel, self.volumeSlider, self.meter, self.lLabel, self.rLabel, self.panSlider,
    self.soloButton, self.muteButton)
  self.resetVolume, self.resetPan = self.volume, self.pan
end

function I:mixerHandle()
  local d = self.delegate
  return d and d.mixerHandle and d:mixerHandle() or nil
end

-- The volume the mixer input gets now.
function I:effectiveVolume()
  if self.isMute or self.otherSolo then return 0 end
  return self.volumeSlider.value
end

-- Writes the strip's volume and pan into its mixer input (nothing for a channel the mixer does not have).
function I:apply()
  local mx = self:mixerHandle()
  local c = self.channel
  if mx == nil or not number(c) or c < 0 or c >= mx.channels then return end
  local v, p = self:effectiveVolume(), self.panSlider.value
  local d = self.delegate
  withLock(d and d.getController and d:getController(), function()
    mx.inputVol[c] = v
    mx.inputPan[c] = p
  end)
end

local function paint(button, on, onColor)
  button:setColors(on and onColor or Channel.OFF, on and onColor or "#555", "#777")
end

function I:setSolo(b)
  self.isSolo = b and true or false
  if self.isSolo then self.otherSolo = false end
  paint(self.soloButton, self.isSolo, Channel.SOLO_ON)
  self:apply()
end

function I:setMute(b)
  self.isMute = b and true or false
  paint(self.muteButton, self.isMute, Channel.MUTE_ON)
  self:apply()
end

-- Another strip's solo is on (b) or off: this strip's own solo goes off.
function I:setOtherSolo(b)
  self.otherSolo = b and true or false
  if self.isSolo then
    self.isSolo = false
    paint(self.soloButton, false, Channel.SOLO_ON)
  end
  self:apply()
end

function I:toggleSolo()
  local d = self.delegate
  if d and d.onSolo then d:onSolo(self) else self:setSolo(not self.isSolo) end
end

function I:setVolume(v)
  self.volumeSlider:setValue(v)
  self:apply()
end

function I:setPan(p)
  self.panSlider:setValue(p)
  self:apply()
end

function I:reset()
  self.volumeSlider:setValue(self.resetVolume)
  self.panSlider:setValue(self.resetPan)
  self.otherSolo = false
  self.isSolo = false
  paint(self.soloButton, false, Channel.SOLO_ON)
  self:setMute(false)
end

function I:save()
  return { volume = self.volumeSlider.value, pan = self.panSlider.value, solo = self.isSolo, mute = self.isMute }
end

-- Restores a saved state; missing or damaged values keep what the strip shows.
function I:load(t)
  if type(t) ~= "table" then return end
  if number(t.volume) then self.volumeSlider:setValue(math.max(0, math.min(self.max, t.volume))) end
  if number(t.pan) then self.panSlider:setValue(math.max(0, math.min(1, t.pan))) end
  if type(t.mute) == "boolean" then
    self.isMute = t.mute
    paint(self.muteButton, t.mute, Channel.MUTE_ON)
  end
  if type(t.solo) == "boolean" then
    self.isSolo = t.solo
    paint(self.soloButton, t.solo, Channel.SOLO_ON)
  end
  self:apply()
end

-- Once a frame: the meter follows the channel's output level.
function I:onUpdate()
  local mx = self:mixerHandle()
  local c = self.channel
  if mx ~= nil and number(c) and c >= 0 and c < mx.channels then self.meter:setLevel(mx.o[c] * self.amp) end
  return true
end

return Channel
