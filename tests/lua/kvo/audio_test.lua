local t = require("testing")
local ffi = require("ffi")
local Mixer = require("kvo.audio.mixer")
local Ay = require("kvo.devices.audio.ay891x")
local Psg = require("kvo.devices.audio.psg")
local Ym = require("kvo.devices.audio.yamaha.ym2413")
local C = ffi.C

ffi.cdef [[ typedef struct testPsgMachine { u32 frame; kvoPSG psg; u8 j1; } testPsgMachine; ]]

t.case("the mixer class creates, adds and removes channels", function()
  local m = Mixer.new(69888, 50, 44100)
  t.ok(m.handle ~= nil)
  t.eq(m:isType("kvo.audio.mixer"), true)
  t.eq(m:addChannels(3), 0)
  t.eq(m:addChannels(2), 3)
  t.eq(m.handle.channels, 5)
  t.eq(m.handle.inputVol[4], 1)
  t.eq(m.handle.inputPan[0], 0.5)
  m:removeAllChannels()
  t.eq(m.handle.channels, 0)
  -- (the inputs stay where they are; a mixer without room for more says so)
  local input = m.handle.input
  t.eq(m:addChannels(30), 0)
  t.eq(m.handle.input == input, true)
  t.raises(function() m:addChannels(3) end, "kvo.audio.mixer: no room for 3 more channels (30 in use)")
  t.eq(m.handle.channels, 30)
  m:delete()
  t.eq(m.handle, nil)
  m:delete()
end)

t.case("an AY snapshot restores registers and state, and a bad one changes nothing", function()
  local out = ffi.new("float[3]")
  local a = ffi.new("ay891x")
  a.audio = out
  C.ay891xReset(a)
  for r, v in pairs({ [0] = 0x34, [1] = 0x02, [6] = 7, [7] = 0x30, [8] = 0x10, [11] = 3, [13] = 14 }) do
    C.ay891xOut(a, r, v)
  end
  for _ = 1, 1000 do C.ay891xStep(a) end
  local snap = Ay.new():saveSnapshot(a)
  t.eq(snap.r[0], 0x34)
  t.eq(snap.aF, 0x234)

  local b = ffi.new("ay891x")
  b.audio = out
  Ay.new():loadSnapshot(b, snap)
  t.eq(ffi.string(b.r, 16), ffi.string(a.r, 16))
  for _ = 1, 500 do
    C.ay891xStep(a)
    local la = { out[0] }
    C.ay891xStep(b)
    t.eq(out[0], la[1])
  end
  t.eq(b.rndg, a.rndg)
  t.eq(b.eI, a.eI)

  -- Values out of range (an envelope level past the volume table, a register bit the chip does not keep) are
  -- refused and change nothing.
  local before = b.aF
  for _, bad in ipairs({ { "eL", 32, "bad eL" }, { "eI", 2, "bad eI" }, { "aF", 0x1000, "bad aF" },
    { "rndg", -1, "bad rndg" }, { "nC", 0.5, "bad nC" }, { 3, 0x10, "bad register 3" }, { 8, 0x20, "bad register 8" },
    { 0, 300, "bad register 0" } }) do
    local copy = { r = {} }
    for k, v in pairs(snap) do
      if k ~= "r" then copy[k] = v end
    end
    for k, v in pairs(snap.r) do copy.r[k] = v end
    if type(bad[1]) == "number" then copy.r[bad[1]] = bad[2] else copy[bad[1]] = bad[2] end
    copy.aF = copy.aF == snap.aF and 0x123 or copy.aF
    t.raises(function() Ay.new():loadSnapshot(b, copy) end, bad[3])
    t.eq(b.aF, before)
  end
end)

t.case("the PSG snapshot works on a machine record embedding the field group", function()
  local m = ffi.new("testPsgMachine")
  C.kvoPSGSegaReset(m.psg)
  for _, byte in ipairs({ 0x8A, 0x15, 0x93, 0xE5, 0xC1 }) do C.kvoPSGSegaWrite(m.psg, byte) end
  local slots = ffi.new("float[4]")
  for _ = 1, 77 do C.kvoPSGSegaStep(m.psg, slots) end
  local snap = Psg.new():saveSnapshot(m)
  t.eq(snap.tone0, 0x15A)
  t.eq(snap.vol0, 3)
  t.eq(snap.noise, 5)
  t.eq(snap.latch, 0x40)
  t.eq(snap.psgSh, nil, "the shift register is not carried")

  local n = ffi.new("testPsgMachine")
  n.psg.psgSh = 0x1234
  Psg.new():loadSnapshot(n, snap)
  t.eq(n.psg.psgTone0, 0x15A)
  t.eq(n.psg.psgC0, m.psg.psgC0)
  t.eq(n.psg.psgLevel, m.psg.psgLevel)
  t.eq(n.psg.psgSh, 0x1234, "the shift register keeps its value")
  t.eq(Psg.new():saveSnapshot(n.psg).tone0, 0x15A, "the group itself works too")

  snap.vol1 = 16
  t.raises(function() Psg.new():loadSnapshot(n, snap) end, "bad vol1")
end)

t.case("the SCC snapshot compresses the wave memory and restores the channels", function()
  local Data = require("lumo.data")
  local Scc = require("kvo.devices.audio.scc")
  local a = ffi.new("kvoSCC")
  for i = 0, 127 do C.kvoSCCWrite(a, i, (i * 37) % 256) end
  for reg, v in pairs({ [0x80] = 0x12, [0x81] = 0x03, [0x8A] = 9, [0x8E] = 4, [0x8F] = 0x11 }) do
    C.kvoSCCWrite(a, reg, v)
  end
  for _ = 1, 33 do C.kvoSCCStep(a) end
  local snap = Scc.new():saveSnapshot(a)
  t.ok(snap.mem.sz < 1024, "compressed")
  local b = ffi.new("kvoSCC")
  Scc.new():loadSnapshot(b, snap)
  t.eq(ffi.string(b.memb, 128), ffi.string(a.memb, 128))
  t.eq(ffi.string(b.mem, 1024), ffi.string(a.mem, 1024))
  for k = 0, 4 do
    t.eq({ b.f[k], b.c[k], b.p[k], b.v[k] }, { a.f[k], a.c[k], a.p[k], a.v[k] })
  end
  t.eq(b.ctrl, 0x11)

  local c = ffi.new("kvoSCC")
  local other = ffi.new("double[128]")
  ffi.copy(other, a.mem, 1024)
  other[7] = other[7] + 1 / 4096
  local good = snap.mem
  snap.mem = Data.new(ffi.cast("u8*", other), 1024):z()
  t.raises(function() Scc.new():loadSnapshot(c, snap) end, "two forms differ")
  snap.mem = good
  -- A state file can hold anything under a key: each is refused with the chip's own error, nothing written.
  local cases = {
    { "mem", Data.new("not a zlib stream"), "damaged wave memory" }, { "mem", 7, "damaged wave memory" },
    { "memb", "text", "damaged wave memory" }, { "memb", {}, "damaged wave memory" },
    { "memb", Data.new(129):z(), "damaged wave memory" }, { "mem", Data.new(1048576):z(), "damaged wave memory" },
    { "ctrl", 1.5, "bad ctrl" }, { "ctrl", "1", "bad ctrl" }, { "v", { [0] = 1, 2, 3, 4, "5" }, "bad v" },
  }
  for _, case in ipairs(cases) do
    local bad = {}
    for k, v in pairs(snap) do bad[k] = v end
    bad[case[1]] = case[2]
    t.raises(function() Scc.new():loadSnapshot(c, bad) end, case[3])
    t.eq(c.memb[5], 0, case[1])
    t.eq(c.ctrl, 0, case[1])
  end
end)

local function newYm()
  local ym = ffi.new("kvoYM2413")
  local out = ffi.new("float[1]")
  ym.output = out
  C.kvoYM2413Init(ym)
  return ym, out
end

local function write(ym, r, v)
  C.kvoYM2413Write(ym, 0, r)
  C.kvoYM2413Write(ym, 1, v)
end

t.case("a YM2413 snapshot restores the sound, patches by index and registers 0x30-0x38", function()
  local a, outA = newYm()
  for _, rv in ipairs({ { 0x00, 0x21 }, { 0x02, 0x15 }, { 0x03, 0x1A }, { 0x04, 0xC4 }, { 0x05, 0xB3 },
    { 0x30, 0x02 }, { 0x31, 0x34 }, { 0x36, 0x51 }, { 0x37, 0x62 }, { 0x38, 0x73 },
    { 0x10, 0xAC }, { 0x11, 0x60 }, { 0x20, 0x18 }, { 0x21, 0x1A }, { 0x0E, 0x20 } }) do
    write(a, rv[1], rv[2])
  end
  write(a, 0x0E, 0x3F)
  for _ = 1, 3000 do C.kvoYM2413Step(a) end
  local snap = Ym.new():saveSnapshot(a)
  t.eq(type(snap.c), "string")
  t.eq(snap.c, "3000")
  t.eq(snap.slot[2].patch, 6, "channel 1 plays instrument 3: patch index 6")
  t.eq(snap.slot[14].patch, 34)
  t.eq(snap.r[0x37], 0x62)

  local b, outB = newYm()
  Ym.new():loadSnapshot(b, snap)
  t.eq(b.slot[2].patch, b.patch + 6)
  t.eq(tonumber(b.c), 3000)
  t.eq(ffi.string(b.reg, 0x40), ffi.string(a.reg, 0x40), "the whole register file")
  for i = 1, 2000 do
    C.kvoYM2413Step(a)
    C.kvoYM2413Step(b)
    if outA[0] ~= outB[0] then error("outputs differ at sample " .. i) end
  end
  -- Rhythm off: channels 6-8 take their instruments from 0x36-0x38, which the snapshot carried.
  write(b, 0x0E, 0x00)
  t.eq({ b.inst[6], b.inst[7], b.inst[8] }, { 5, 6, 7 })

  -- Values that would index past the chip's tables are refused and change nothing.
  local c = newYm()
  write(c, 0x30, 0x90)
  local function with(path, v)
    local function copy(x)
      if type(x) ~= "table" then return x end
      local out = {}
      for k, y in pairs(x) do out[k] = copy(y) end
      return out
    end
    local s2 = copy(snap)
    local tbl = s2
    for i = 1, #path - 1 do tbl = tbl[path[i]] end
    tbl[path[#path]] = v
    return s2
  end
  for _, bad in ipairs({ { { "slot", 5, "patch" }, 38, "bad patch index" }, { { "slot", 3, "block" }, 8, "bad block" },
    { { "slot", 0, "rks" }, 16, "bad rks" }, { { "slot", 1, "em" }, 9, "bad em" }, { { "slot", 2, "ph" }, 512, "bad ph" },
    { { "patch", 0, "fb" }, 8, "bad fb" }, { { "patch", 1, "ar" }, 16, "bad ar" }, { { "inst", 2 }, 19, "bad instrument" },
    { { "lfoam" }, 27, "bad lfoam" }, { { "c" }, "99999999999999999999", "bad sample counter" } }) do
    t.raises(function() Ym.new():loadSnapshot(c, with(bad[1], bad[2])) end, bad[3])
    t.eq(c.inst[0], 9, "a rejected snapshot changes nothing")
  end
end)
