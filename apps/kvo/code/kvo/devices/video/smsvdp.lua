-- Snapshot of the Master System video chip's fields (the vdp* fields of every Master System record). Takes the
-- machine record. The second generation's 224-line mode is not saved: a load recomputes it from registers 0
-- and 1 as a register write does.
local ffi = require("ffi")
local class = require("lumo.class")
local lumo = require("lumo")
local Data = require("lumo.data")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.machine.sms")

local Vdp = class.new("kvo.device.video.smsvdp")
local I = Vdp.instances

local VRAM, SHADOW, CRAM, SPRITE_LINE, COL_LATCH, DELAY = 16384, 16384, 128, 1280, 16, 32
local U32 = 0xFFFFFFFF
local HWIN = 4  -- vdpCtrl bit 2: the horizontal display window, only between dots 24 and 279

-- snapshot key, smallest and largest value, field
local FIELDS = {
  { "fg", 0, U32, "vdpFg" }, { "bg", 0, U32, "vdpBg" }, { "bd", 0, U32, "vdpBd" }, { "tc", 0, U32, "vdpTc" },
  { "ctrl", 0, U32, "vdpCtrl" }, { "line", 0, 0xFFFF, "vdpLine" }, { "char", 0, 341, "vdpChar" },
  { "sh", 0, 0xFF, "vdpSh" }, { "namePt", 0, 0x3FFF, "vdpNamePt" }, { "pattPt", 0, 0xFFFF, "vdpPattPt" },
  { "colPt", 0, 0x3FFF, "vdpColPt" }, { "g2", 0, 0x3FF, "vdpG2" }, { "g2c", 0, 0x3FF, "vdpG2C" },
  { "address", 0, 0xFFFF, "vdpAddress" }, { "sprPt", 0, 0x3FFF, "vdpSprPt" },
  { "sprPattPt", 0, 0x3FFF, "vdpSprPattPt" }, { "name", 0, 0xFF, "vdpName" }, { "patt", 0, 0xFF, "vdpPatt" },
  { "col", 0, 0xFF, "vdpCol" }, { "status", 0, 0xFF, "vdpStatus" }, { "colRead", 0, 31, "vdpColRead" },
  { "colWrite", 0, 31, "vdpColWrite" }, { "sprC", 0, 8, "vdpSprC" }, { "scrollX", 0, 0xFF, "vdpScrollX" },
  { "scrollY", 0, 0xFF, "vdpScrollY" }, { "lineInt", 0, 0xFF, "vdpLineInt" }, { "eScrollX", 0, 0xFF, "vdpEScrollX" },
  { "eScrollY", 0, 0xFF, "vdpEScrollY" }, { "bdM4", 0, 31, "vdpBdM4" }, { "sh32", 0, U32, "vdpSh32" },
  { "patt32", 0, U32, "vdpPatt32" }, { "delayC", 0, U32, "vdpDelayC" }, { "name16", 0, 0xFFFF, "vdpName16" },
  { "attr", 0, 0xFFFF, "vdpAttr" }, { "intC", 0, 0xFFFF, "vdpIntC" },
}
local UNIT = { { "sp", 0, 0xFF }, { "y", 0, 0xFF }, { "x", 0, 0xFF }, { "n", 0, 0xFF }, { "c", 0, 0xFF },
  { "sh", 0, 0xFFFF }, { "sh32", 0, U32 } }

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end

local function copyOut(src, n)
  local d = Data.new(n)
  ffi.copy(d.bytes, src, n)
  return d
end

function I:saveSnapshot(h)
  local s = { spriteUnits = {} }
  for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(h[f[4]]) end
  for i = 0, 7 do
    local u, t = h.vdpSpriteUnits[i], {}
    for _, f in ipairs(UNIT) do t[f[1]] = tonumber(u[f[1]]) end
    s.spriteUnits[i] = t
  end
  s.colLatch = copyOut(h.vdpColLatch, COL_LATCH)
  s.spriteLine = copyOut(h.vdpSpriteLine, SPRITE_LINE)
  s.cram = copyOut(h.vdpCRam, CRAM)
  s.delay = copyOut(h.vdpDelay, DELAY)
  s.shadow = Data.new(ffi.cast("u8*", h.vdpShadow), SHADOW, false):z()
  s.mem = Data.new(h.vdpMem, VRAM, false):z()
  return s
end

local function bad(what) error("smsvdp snapshot: " .. what, 0) end

local function inflated(v, n, what)
  local d = isData(v) and v:uz(n)
  if not d or d.sz ~= n then bad(what .. " is not " .. n .. " bytes") end
  return d
end

local function hasVideoMode(h) return (pcall(function() return h.vdpVideoMode end)) end

-- Checks a table without writing anything (raises with the reason); returns the inflated memories.
function I:checkSnapshot(h, s)
  if type(s) ~= "table" then bad("not a table") end
  snapshot.check(s, FIELDS, "smsvdp", true)
  if bit.band(s.ctrl, HWIN) ~= 0 and (s.char < 24 or s.char > 279) then bad("bad char in the display window") end
  if type(s.spriteUnits) ~= "table" then bad("missing spriteUnits") end
  for i = 0, 7 do
    local u = s.spriteUnits[i]
    if type(u) ~= "table" then bad("missing sprite unit " .. i) end
    snapshot.check(u, UNIT, "smsvdp sprite unit " .. i, true)
    if u.sp > 63 and u.sp ~= 0xFF then bad("bad sprite unit " .. i .. " sp (" .. u.sp .. ")") end
  end
  for _, b in ipairs({ { "colLatch", COL_LATCH }, { "spriteLine", SPRITE_LINE }, { "cram", CRAM }, { "delay", DELAY } }) do
    if not isData(s[b[1]]) or s[b[1]].sz ~= b[2] then bad("the " .. b[1] .. " is not " .. b[2] .. " bytes") end
  end
  local shadow = inflated(s.shadow, SHADOW, "the shadow")
  local mem = inflated(s.mem, VRAM, "the video memory")
  return { shadow = shadow, mem = mem }
end

-- Checks everything before it writes anything: a bad table changes nothing.
function I:loadSnapshot(h, s)
  local ready = self:checkSnapshot(h, s)
  local shadow, mem = ready.shadow, ready.mem
  for _, f in ipairs(FIELDS) do h[f[4]] = s[f[1]] end
  for i = 0, 7 do
    local u, t = h.vdpSpriteUnits[i], s.spriteUnits[i]
    for _, f in ipairs(UNIT) do u[f[1]] = t[f[1]] end
  end
  ffi.copy(h.vdpColLatch, s.colLatch.bytes, COL_LATCH)
  ffi.copy(h.vdpSpriteLine, s.spriteLine.bytes, SPRITE_LINE)
  ffi.copy(h.vdpCRam, s.cram.bytes, CRAM)
  ffi.copy(h.vdpDelay, s.delay.bytes, DELAY)
  ffi.copy(h.vdpShadow, shadow.bytes, SHADOW)
  ffi.copy(h.vdpMem, mem.bytes, VRAM)
  if hasVideoMode(h) then
    -- The 224-line mode: register 0 bits 1 and 2, register 1 bit 4 without bit 3.
    local r0 = bit.band(bit.rshift(s.ctrl, 4), 0xFF)
    local r1 = bit.band(bit.rshift(s.ctrl, 12), 0xFF)
    h.vdpVideoMode = (bit.band(r0, 6) == 6 and bit.band(r1, 0x18) == 0x10) and 1 or 0
  end
end

return Vdp
