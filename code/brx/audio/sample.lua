-- A decoded sound: float frames made from 8-, 16-, 32-bit or float little-endian data.
--
--   local s = Sample.new(ptr, bytes, "u16", 44100, true)   -- stereo 16-bit
--   local m = Sample.named("kvo_sounds_relay", "u16", 44100)
local ffi = require("ffi")
local class = require("lumo.class")
local resources = require("brx.resources")
require("brx.interfaces.audio")
local C = ffi.C

local Sample = class.new("brx.audio.sample")
local I = Sample.instances

local formatCodes = { u8 = 0, u16 = 1, u32 = 2, float = 3 }

-- data: a pointer or a string of `size` bytes, or a lumo.data (size defaults to its size).
function I:init(data, size, format, frequency, stereo)
  if type(data) == "table" and data.bytes then data, size = data.bytes, size or data.sz end
  local code = (formatCodes[format] or 1) + (stereo and 4 or 0)
  self.frequency = tonumber(frequency) or 44100
  self.handle = C.brxAudioSampleNew(data, size, code, self.frequency)
  if self.handle == nil then error("brx.audio.sample: out of memory", 2) end
  self.length = tonumber(self.handle.length)
  return self
end

local cache = {}

-- Releases the decoded frames now. Samples normally live as long as the program (a voice may still play
-- one); call this only when no voice plays the sample.
function I:free()
  if self.cacheKey then cache[self.cacheKey] = nil end
  local h = self.handle
  self.handle = nil
  if h ~= nil then
    if self.owned then ffi.gc(h, nil) end
    C.brxAudioSampleFree(h)
  end
end

-- A sample made from a built-in resource, cached for the life of the script state and freed when the state
-- closes (the program's audio device is gone by then); nil when there is no such resource.
function Sample.named(name, format, frequency, stereo)
  local key = tostring(name)
  for _, v in ipairs({ format or false, frequency or false, stereo or false }) do
    if v then key = key .. "_" .. tostring(v) end
  end
  local s = cache[key]
  if s then return s end
  local r = resources.named(name)
  if r == nil then return nil end
  s = Sample.new(r.data, r.size, format, frequency, stereo)
  ffi.gc(s.handle, C.brxAudioSampleFree)
  s.owned = true
  s.cacheKey = key
  cache[key] = s
  return s
end

return Sample
