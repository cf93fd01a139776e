-- The per-machine stereo mixer: one input channel per sound source, summed with volume and pan, filtered and
-- written to the output buffer the emulation controller resamples to the audio device.
--
--   local mixer = Mixer.new(cyclesPerFrame, framesPerSecond, outputRate)
--   local first = mixer:addChannels(3)      -- the source writes mixer.handle.input[first .. first + 2]
--   chip.audio = mixer.handle.input + first -- (the inputs stay where they are while channels come and go)
--
-- The native record is shared with the audio thread through the machine, so it is released explicitly (with
-- `delete`, under the controller's lock, when the machine is torn down), never by the garbage collector.
local ffi = require("ffi")
local class = require("lumo.class")
require("kvo.interfaces.audio.mixer")
local C = ffi.C

local Mixer = class.new("kvo.audio.mixer")
local I = Mixer.instances

function I:init(cycles, hz, frequency)
  local h = C.kvoMixerNew(cycles, hz, frequency)
  if h == nil then error("kvo.audio.mixer: cannot create the mixer", 2) end
  self.handle = h
  return self
end

-- Adds n channels (volume 1, pan centre; every channel's settings start afresh) and returns the index of
-- the first new one. The inputs never move: a source may keep `handle.input + index` for the mixer's life.
-- Raises when the mixer has no room for them (it holds 32).
function I:addChannels(channels)
  local h = self.handle
  local before = h.channels
  local first = C.kvoMixerAddChannels(h, channels)
  if h.channels ~= before + channels then
    error(string.format("kvo.audio.mixer: no room for %d more channels (%d in use)", channels, before), 2)
  end
  return first
end

function I:removeAllChannels() C.kvoMixerResetChannels(self.handle) end

function I:delete()
  if self.handle ~= nil then C.kvoMixerDelete(self.handle) end
  self.handle = nil
end

return Mixer
