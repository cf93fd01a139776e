-- Snapshot of a YM2413 record. Saved as fields, never as raw bytes: the slots' patch pointers are stored as
-- the index (0-37) of the patch they use and their waveform pointers are re-derived after a restore. The whole
-- register file is carried, instrument and volume registers 0x30-0x38 included (channels 6-8 take their
-- instrument back from those registers when rhythm mode is switched off).
local ffi = require("ffi")
local class = require("lumo.class")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.audio.yamaha.ym2413")
local C = ffi.C

local Ym = class.new("kvo.devices.audio.yamaha.ym2413")
local I = Ym.instances

-- Every field with its range: patch and slot fields index the chip's rate, level and waveform tables.
local I32_MIN, I32_MAX, HUGE = -0x80000000, 0x7FFFFFFF, math.huge
local PATCH_RANGES = {
  { "tl", 0, 63 }, { "fb", 0, 7 }, { "eg", 0, 1 }, { "ml", 0, 15 }, { "ar", 0, 15 }, { "dr", 0, 15 },
  { "sl", 0, 15 }, { "rr", 0, 15 }, { "kr", 0, 1 }, { "kl", 0, 3 }, { "am", 0, 1 }, { "pm", 0, 1 }, { "wf", 0, 1 },
}
local SLOT_RANGES = {
  { "type", 0, 1 }, { "feed", I32_MIN, I32_MAX }, { "ph", 0, 512, real = true, below = true },
  { "dph", -HUGE, HUGE, real = true }, { "pout", 0, 511 }, { "fnum", 0, 511 }, { "block", 0, 7 },
  { "volume", 0, 63 }, { "sustine", 0, 1 }, { "tll", 0, 0x1FF }, { "rks", 0, 15 }, { "em", 0, 7 },
  { "eph", 0, 0xFFFFFF }, { "edph", 0, 0x1FFFFF }, { "eout", 0, 255 },
  { "output0", I32_MIN, I32_MAX }, { "output1", I32_MIN, I32_MAX }, { "patch", 0, 37 },
}
local SCALAR_RANGES = {
  { "adr", 0, 255 }, { "out", I32_MIN, I32_MAX }, { "pmph", 0, 0xFFFF }, { "lfopm", -HUGE, HUGE, real = true },
  { "amph", 0, 0xFFFF }, { "lfoam", 0, 26 }, { "noise", 0, 0xFFFFFFFF }, { "slotOn", 0, 0x3FFFF },
}
local function keys(ranges, skip)
  local out = {}
  for _, f in ipairs(ranges) do
    if not skip or not skip[f[1]] then out[#out + 1] = f[1] end
  end
  return out
end
local PATCH = keys(PATCH_RANGES)
local SLOT = keys(SLOT_RANGES, { output0 = true, output1 = true, patch = true })
local SCALARS = keys(SCALAR_RANGES)

local function u64text(v) return (tostring(v):gsub("U?LL$", "")) end

local function parseU64(t)
  local v = ffi.new("u64", 0)
  for d in t:gmatch("%d") do v = v * 10 + (d:byte() - 48) end
  return v
end

function I:saveSnapshot(ym)
  local s = { c = u64text(ym.c), r = {}, inst = {}, key = {}, patch = {}, slot = {} }
  for _, k in ipairs(SCALARS) do s[k] = tonumber(ym[k]) end
  for i = 0, 0x3F do s.r[i] = ym.reg[i] end
  for i = 0, 8 do s.inst[i], s.key[i] = ym.inst[i], ym.key[i] end
  for i = 0, 1 do
    local p = {}
    for _, k in ipairs(PATCH) do p[k] = tonumber(ym.patch[i][k]) end
    s.patch[i] = p
  end
  for i = 0, 17 do
    local sl = ym.slot[i]
    local t = { patch = tonumber(sl.patch - ym.patch), output0 = sl.output[0], output1 = sl.output[1] }
    for _, k in ipairs(SLOT) do t[k] = tonumber(sl[k]) end
    s.slot[i] = t
  end
  return s
end

local function validate(s)
  if type(s) ~= "table" then error("ym2413 snapshot: not a table", 0) end
  if s.c ~= nil and (type(s.c) ~= "string" or not s.c:match("^%d+$") or #s.c > 19) then
    error("ym2413 snapshot: bad sample counter", 0)
  end
  snapshot.check(s, SCALAR_RANGES, "ym2413")
  local function list(name, first, last, fn)
    local t = s[name]
    if t == nil then return end
    if type(t) ~= "table" then error("ym2413 snapshot: bad " .. name, 0) end
    for i = first, last do fn(t[i]) end
  end
  list("r", 0, 0x3F, function(v)
    if v ~= nil and not snapshot.whole(v, 0, 255) then error("ym2413 snapshot: bad register", 0) end
  end)
  list("inst", 0, 8, function(v)
    if v ~= nil and not snapshot.whole(v, 0, 18) then error("ym2413 snapshot: bad instrument", 0) end
  end)
  list("key", 0, 8, function(v)
    if v ~= nil and not snapshot.whole(v, I32_MIN, I32_MAX) then error("ym2413 snapshot: bad key", 0) end
  end)
  list("patch", 0, 1, function(p)
    if p ~= nil then
      if type(p) ~= "table" then error("ym2413 snapshot: bad patch", 0) end
      snapshot.check(p, PATCH_RANGES, "ym2413 patch")
    end
  end)
  list("slot", 0, 17, function(t)
    if t ~= nil then
      if type(t) ~= "table" then error("ym2413 snapshot: bad slot", 0) end
      if t.patch ~= nil and not snapshot.whole(t.patch, 0, 37) then error("ym2413 snapshot: bad patch index", 0) end
      snapshot.check(t, SLOT_RANGES, "ym2413 slot")
    end
  end)
end

-- Checks a table (nil included: a reset chip) without writing anything; raises with the reason.
function I:checkSnapshot(s)
  if s ~= nil then validate(s) end
end

-- Resets the chip, then applies what the table holds (absent values as after a reset; no table, a chip as after a
-- reset, as checkSnapshot allows). The table is checked first: a bad one raises an error and changes nothing.
function I:loadSnapshot(ym, s)
  self:checkSnapshot(s)
  C.kvoYM2413Reset(ym)
  if not s then return end
  ym.c = s.c and parseU64(s.c) or 0
  ym.out = s.out or 0
  ym.pmph = s.pmph or 0
  ym.lfopm = s.lfopm or 0
  ym.amph = s.amph or 0
  ym.lfoam = s.lfoam or 0
  ym.noise = s.noise or 0xFFFF
  for i = 0, 8 do
    ym.inst[i] = s.inst and s.inst[i] or 0
    ym.key[i] = s.key and s.key[i] or 0
  end
  ym.slotOn = s.slotOn or 0
  for i = 0, 1 do
    local p = s.patch and s.patch[i]
    if type(p) == "table" then
      for _, k in ipairs(PATCH) do
        if type(p[k]) == "number" then ym.patch[i][k] = p[k] end
      end
    end
  end
  if s.r then
    for i = 0, 0x3F do
      if s.r[i] then ym.reg[i] = s.r[i] end
    end
  end
  for i = 0, 17 do
    local t = s.slot and s.slot[i] or {}
    local sl = ym.slot[i]
    sl.patch = ym.patch + (t.patch or 0)
    sl.output[0] = tonumber(t.output0) or 0
    sl.output[1] = tonumber(t.output1) or 0
    for _, k in ipairs(SLOT) do sl[k] = tonumber(t[k]) or 0 end
  end
  ym.adr = s.adr or 0
  C.kvoYM2413UpdateAll(ym)
end

return Ym
