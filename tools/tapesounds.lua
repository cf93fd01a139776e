-- Writes one of the tape deck's sounds as raw little-endian float frames, 44100 Hz stereo (left, right):
--   luajit tools/tapesounds.lua button|release|playing|rew|eject|relayon|relayoff|diskmotor|diskseek OUTPUT
-- (relayon and relayoff: the CPC cassette motor relay; diskmotor and diskseek: a 3" drive's motor loop and head
-- step). The floppy panels' sounds have formats of their own: diskinsert and diskeject 44100 Hz mono,
-- diskswitch 44800 Hz stereo.
-- The sounds are synthesised (clicks, motor hum and winding whirr) with a fixed noise seed, so every build
-- makes the same bytes. The two loops ("playing", "rew") are whole periods of their tones.
local ffi = require("ffi")
local kind, out = arg[1], arg[2]
if not (kind and out) then
  io.stderr:write("usage: tapesounds.lua button|release|playing|rew|eject|relayon|relayoff|diskmotor|diskseek|"
    .. "diskinsert|diskeject|diskswitch OUTPUT\n")
  os.exit(2)
end

local RATE = kind == "diskswitch" and 44800 or 44100
local CHANNELS = (kind == "diskinsert" or kind == "diskeject") and 1 or 2
local seed = 12345
local function noise()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 1073741824 - 1
end

-- A mechanical click: a short noise burst and a low thump, decaying from each start time.
local function clicks(len, hits)
  local n = math.floor(len * RATE)
  local s = {}
  for i = 0, n - 1 do
    local t = i / RATE
    local v = 0
    for _, h in ipairs(hits) do
      local d = t - h[1]
      if d >= 0 then
        v = v + h[2] * (noise() * math.exp(-d * 180) + 0.8 * math.sin(2 * math.pi * h[3] * d) * math.exp(-d * 60))
      end
    end
    s[i] = v
  end
  return s, n
end

-- A looped hum: harmonics of `base` Hz with a little noise, `len` seconds long (whole periods of base).
local function hum(base, len, harmonics, grit)
  local n = math.floor(len * RATE)
  local s = {}
  for i = 0, n - 1 do
    local t = i / RATE
    local v = 0
    for k, a in ipairs(harmonics) do v = v + a * math.sin(2 * math.pi * base * k * t) end
    s[i] = 0.25 * v + grit * noise()
  end
  return s, n
end

local s, n
if kind == "button" then
  s, n = clicks(0.12, { { 0, 0.6, 140 }, { 0.035, 0.35, 220 } })
elseif kind == "release" then
  s, n = clicks(0.1, { { 0, 0.45, 180 } })
elseif kind == "eject" then
  s, n = clicks(0.45, { { 0, 0.5, 120 }, { 0.08, 0.3, 90 }, { 0.22, 0.45, 160 } })
elseif kind == "playing" then
  s, n = hum(50, 1, { 0.5, 0.25, 0.12, 0.06 }, 0.02)
elseif kind == "rew" then
  s, n = hum(100, 1, { 0.3, 0.3, 0.2, 0.15, 0.1 }, 0.06)
elseif kind == "relayon" then
  s, n = clicks(0.06, { { 0, 0.5, 900 } })
elseif kind == "relayoff" then
  s, n = clicks(0.05, { { 0, 0.35, 700 } })
elseif kind == "diskmotor" then
  s, n = hum(60, 1, { 0.35, 0.2, 0.1, 0.08, 0.05 }, 0.03)
elseif kind == "diskseek" then
  s, n = clicks(0.03, { { 0, 0.4, 400 } })
elseif kind == "diskinsert" then
  s, n = clicks(0.35, { { 0, 0.35, 200 }, { 0.12, 0.55, 110 }, { 0.2, 0.3, 320 } })
elseif kind == "diskeject" then
  s, n = clicks(0.4, { { 0, 0.6, 150 }, { 0.1, 0.3, 260 } })
elseif kind == "diskswitch" then
  s, n = clicks(0.08, { { 0, 0.6, 600 }, { 0.012, 0.3, 300 } })
else
  io.stderr:write("tapesounds.lua: unknown sound " .. tostring(kind) .. "\n")
  os.exit(2)
end

local buf = ffi.new("float[?]", n * CHANNELS)
for i = 0, n - 1 do
  local v = math.max(-1, math.min(1, s[i] * 0.7))
  for c = 0, CHANNELS - 1 do buf[CHANNELS * i + c] = v end
end
local f = assert(io.open(out, "wb"))
f:write(ffi.string(buf, n * 4 * CHANNELS))
f:close()
