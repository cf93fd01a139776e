-- Seeds of the CPC SNA target: each class's own state file (kind byte 1: plain, the target compresses it), and
-- for each class a version 2 SNA of 64K, one of 128K and a version 3 SNA with run-coded MEM0 and MEM1 chunks.
-- Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
package.loaded.fuzz = fuzz
local out = assert(arg[1], "usage: cpcsna.lua FOLDER")
local lson = require("lumo.data.lson")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
local char, rep = string.char, string.rep
local SUFFIXES = { "cpc464", "cpc6128", "cpc6128plus" }

local function u16(v) return char(v % 256, math.floor(v / 256) % 256) end
local function u32(v) return u16(v % 65536) .. u16(math.floor(v / 65536)) end

-- A header: version, registers, pens, CRTC registers of the firmware's screen, the dump size.
local function header(version, size, v3)
  local h = "MV - SNA" .. rep("\0", 8) .. char(version) .. u16(0x1234) .. u16(0) .. u16(0) .. u16(0) .. u16(0x3F00)
    .. char(1, 1) .. u16(0) .. u16(0) .. u16(0xBFF0) .. u16(0x4000) .. char(1) .. rep(u16(0), 4) .. char(0)
  for i = 0, 16 do h = h .. char(i % 27) end
  h = h .. char(0x8D, 0xC0, 12) .. char(63, 40, 46, 0x8E, 38, 0, 25, 30, 0, 7, 0, 0, 0x30, 0, 0xC0, 0, 0, 0)
    .. char(0, 0, 0x5E, 0x04, 0x82, 7) .. rep("\0", 16) .. u16(size)
  h = h .. rep("\0", 0x9C - #h) .. (v3 or "")
  return h .. rep("\0", 256 - #h)
end
local function chunk(id, data) return id .. u32(#data) .. data end
local code = char(0x21, 0x00, 0xC0, 0x36, 0xFF, 0x23, 0x18, 0xFB)       -- ld hl,C000; ld (hl),FF; inc hl; jr
local mem = rep("\0", 0x4000) .. code .. rep("\0", 0x10000 - 0x4000 - #code)
local seeds = {}
for i = 1, #SUFFIXES do
  local c = char(i - 1)
  seeds[SUFFIXES[i] .. ".sna64"] = c .. char(0) .. header(2, 64) .. mem
  seeds[SUFFIXES[i] .. ".sna128"] = c .. char(0) .. header(2, 128) .. mem .. rep("\1", 0x10000)
  seeds[SUFFIXES[i] .. ".sna3"] = c .. char(0) .. header(3, 0, rep("\0", 13) .. char(3, 0, 4, 5) .. rep("\0", 6) .. char(9, 1))
    .. chunk("MEM0", "\229\255\0\229\255\0\229\255\0\229\255\0" .. code .. "\229\0\229\5\65") .. chunk("MEM1", "\229\64\2")
    .. chunk("XXXX", "ab")
end
Chain.use(require("kvo.machine.chain.native"))
for i, s in ipairs(SUFFIXES) do
  local name = "kvo.machine.amstradcpc." .. s
  classes.register("machine", name)
  local m = require(name).new({})
  m:loadRoms()
  m:reset(true)
  local h = m.handle
  for _ = 1, 2000 do h.machine.stepI(h.machine) end
  local st = { class = m._className, snap = m:saveSnapshot(), media = {} }
  st.snap.chain = nil
  seeds[s .. ".state"] = char(i - 1, 1) .. lson.encode(st)
end
fuzz.writeSeeds(out, seeds)
fuzzClose()
