-- Snapshot of the TMS9918A field run (TMS9918_FIELDS) that the SG-1000, ColecoVision and MSX records carry.
-- Takes the machine record. `new`(lastLine) names the model's last line (260 on the NTSC models, the default;
-- 311 on the PAL ones), which a restored line number must not pass.
local ffi = require("ffi")
local class = require("lumo.class")
local lumo = require("lumo")
local Data = require("lumo.data")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.video.tms9918")

local Tms = class.new("kvo.device.video.tms992x")
local I = Tms.instances

local VRAM, SPRITE_LINE = 16384, 1280
local HWIN = 4  -- tmsCtrl bit 2: the horizontal display window, only between dots 24 and 279

-- snapshot key, smallest and largest value, field
local FIELDS = {
  { "fg", 0, 0xFFFFFFFF, "tmsFg" }, { "bg", 0, 0xFFFFFFFF, "tmsBg" }, { "bd", 0, 0xFFFFFFFF, "tmsBd" },
  { "tc", 0, 0xFFFFFFFF, "tmsTc" }, { "ctrl", 0, 0xFFFFFFFF, "tmsCtrl" }, { "line", 0, 0xFFFF, "tmsLine" },
  { "char", 0, 341, "tmsChar" }, { "sh", 0, 0xFF, "tmsSh" }, { "namePt", 0, 0x3FFF, "tmsNamePt" },
  { "pattPt", 0, 0x3FFF, "tmsPattPt" }, { "colPt", 0, 0x3FFF, "tmsColPt" }, { "g2", 0, 0x3FF, "tmsG2" },
  { "g2c", 0, 0x3FF, "tmsG2C" }, { "address", 0, 0xFFFF, "tmsAddress" }, { "sprPt", 0, 0x3FFF, "tmsSprPt" },
  { "sprPattPt", 0, 0x3FFF, "tmsSprPattPt" }, { "name", 0, 0xFF, "tmsName" }, { "patt", 0, 0xFF, "tmsPatt" },
  { "col", 0, 0xFF, "tmsCol" }, { "data", 0, 0xFF, "tmsData" }, { "temp", 0, 0xFF, "tmsTemp" },
  { "status", 0, 0xFF, "tmsStatus" }, { "readb", 0, 15, "tmsReadB" }, { "writeb", 0, 15, "tmsWriteB" },
  { "sprc", 0, 4, "tmsSprC" },
}
local UNIT = { { "sp", 0, 0xFF }, { "y", 0, 0xFF }, { "x", 0, 0xFF }, { "n", 0, 0xFF }, { "c", 0, 0xFF }, { "sh", 0, 0xFFFF } }

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end

function I:init(lastLine)
  self.lastLine = lastLine or 260
  return self
end

function I:saveSnapshot(h)
  local s = { r = {}, databuffer = {}, spriteUnits = {} }
  for i = 0, 7 do s.r[i] = h.tmsR[i] end
  for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(h[f[4]]) end
  for i = 0, 15 do s.databuffer[i] = h.tmsDataBuffer[i] end
  for i = 0, 3 do
    local u, t = h.tmsSpriteUnits[i], {}
    for _, f in ipairs(UNIT) do t[f[1]] = u[f[1]] end
    s.spriteUnits[i] = t
  end
  local line = Data.new(SPRITE_LINE)
  ffi.copy(line.bytes, h.tmsSpriteLine, SPRITE_LINE)
  s.spriteLine = line
  s.mem = Data.new(h.tmsMem, VRAM, false):z()
  return s
end

local function bad(what) error("tms992x snapshot: " .. what, 0) end

-- Checks a table without writing anything (raises with the reason); returns the inflated video memory.
function I:checkSnapshot(h, s)
  if type(s) ~= "table" then bad("not a table") end
  snapshot.check(s, FIELDS, "tms992x", true)
  if s.line > self.lastLine and s.line ~= 0xFFFF then bad("bad line (" .. s.line .. ")") end
  if bit.band(s.ctrl, HWIN) ~= 0 and (s.char < 24 or s.char > 279) then bad("bad char in the display window") end
  if type(s.r) ~= "table" or type(s.databuffer) ~= "table" or type(s.spriteUnits) ~= "table" then
    bad("missing r, databuffer or spriteUnits")
  end
  for i = 0, 7 do
    if not snapshot.whole(s.r[i], 0, 0xFF) then bad("bad r[" .. i .. "]") end
  end
  for i = 0, 15 do
    if not snapshot.whole(s.databuffer[i], 0, 0xFFFF) then bad("bad databuffer[" .. i .. "]") end
  end
  for i = 0, 3 do
    local u = s.spriteUnits[i]
    if type(u) ~= "table" then bad("missing sprite unit " .. i) end
    snapshot.check(u, UNIT, "tms992x sprite unit " .. i, true)
    if u.sp > 31 and u.sp ~= 0xFF then bad("bad sprite unit " .. i .. " sp (" .. u.sp .. ")") end
  end
  if not isData(s.spriteLine) or s.spriteLine.sz ~= SPRITE_LINE then bad("the sprite line is not 1280 bytes") end
  local mem = isData(s.mem) and s.mem:uz(VRAM)
  if not mem or mem.sz ~= VRAM then bad("the video memory is not 16384 bytes") end
  return mem
end

-- Checks everything before it writes anything: a bad table changes nothing.
function I:loadSnapshot(h, s)
  local mem = self:checkSnapshot(h, s)
  for i = 0, 7 do h.tmsR[i] = s.r[i] end
  for _, f in ipairs(FIELDS) do h[f[4]] = s[f[1]] end
  for i = 0, 15 do h.tmsDataBuffer[i] = s.databuffer[i] end
  for i = 0, 3 do
    local u, t = h.tmsSpriteUnits[i], s.spriteUnits[i]
    for _, f in ipairs(UNIT) do u[f[1]] = t[f[1]] end
  end
  ffi.copy(h.tmsSpriteLine, s.spriteLine.bytes, SPRITE_LINE)
  ffi.copy(h.tmsMem, mem.bytes, VRAM)
end

return Tms
