local t = require("testing")
local ffi = require("ffi")
local Data = require("lumo.data")
local Vdp = require("kvo.devices.video.smsvdp")
local Z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.machine.sms")
local C = ffi.C

local function machine(prefix)
  prefix = prefix or "kvoSMSNTSC"
  local m = ffi.gc(C[prefix .. "CreateMachine"](), C[prefix .. "Free"])
  C[prefix .. "Configure"](m, nil)
  C[prefix .. "Reset"](m, 1)
  return m
end

-- A port write, then a few dots.
local function out(m, port, v)
  C.kvoSMSNTSCIOWriteL(m.z80, port, v)
  for _ = 1, 40 do C.kvoSMSNTSCDoStep(m) end
end

-- Mode 4, display and interrupts on, some VRAM and CRAM, a line interrupt every 10 lines.
local function scene(m)
  for _, rv in ipairs({ { 0, 0x16 }, { 1, 0x60 }, { 10, 9 }, { 7, 0x03 }, { 8, 5 } }) do
    out(m, 0xBF, rv[2])
    out(m, 0xBF, 0x80 + rv[1])
  end
  out(m, 0xBF, 0x00)
  out(m, 0xBF, 0x40)
  for i = 1, 64 do out(m, 0xBE, i * 3 % 256) end
  out(m, 0xBF, 0x00)
  out(m, 0xBF, 0xC0)
  for i = 0, 31 do out(m, 0xBE, i) end
end

local function fields(m)
  local s = Vdp.new():saveSnapshot(m)
  for _, k in ipairs({ "mem", "shadow" }) do s[k] = s[k]:uz():sha1str() end
  for _, k in ipairs({ "colLatch", "spriteLine", "cram", "delay" }) do s[k] = s[k]:sha1str() end
  return s
end

t.case("a restored snapshot runs on with the same chip state", function()
  local a, b = machine(), machine()
  scene(a)
  for _ = 1, 123457 do C.kvoSMSNTSCDoStep(a) end
  local snap = Vdp.new():saveSnapshot(a)
  t.eq(snap.mem:uz().sz, 16384)
  Vdp.new():loadSnapshot(b, snap)
  Z80.loadSnapshot(b.z80, Z80.saveSnapshot(a.z80))
  for _, k in ipairs({ "frame", "dline", "dclock", "cputime" }) do b[k] = a[k] end
  b.machine.time = a.machine.time
  ffi.copy(b.ram, a.ram, 8192)
  t.eq(fields(b), fields(a))
  for _ = 1, 3 do
    C.kvoSMSNTSCDoFrame(a)
    C.kvoSMSNTSCDoFrame(b)
  end
  t.eq(fields(b), fields(a))
  t.eq(b.vdpMem[5], 18)
  t.eq(b.vdpCRam[31], a.vdpCRam[31])
end)

t.case("the second generation's 224-line mode is recomputed on load", function()
  local a = machine("kvoSMS2NTSC")
  C.kvoSMS2NTSCIOWriteL(a.z80, 0xBF, 0x06)
  C.kvoSMS2NTSCIOWriteL(a.z80, 0xBF, 0x80)
  C.kvoSMS2NTSCIOWriteL(a.z80, 0xBF, 0x50)
  C.kvoSMS2NTSCIOWriteL(a.z80, 0xBF, 0x81)
  t.eq(a.vdpVideoMode, 1)
  local snap = Vdp.new():saveSnapshot(a)
  local b = machine("kvoSMS2NTSC")
  t.eq(b.vdpVideoMode, 0)
  Vdp.new():loadSnapshot(b, snap)
  t.eq(b.vdpVideoMode, 1)
  -- And back: a state in the 192-line mode clears it.
  Vdp.new():loadSnapshot(b, Vdp.new():saveSnapshot(machine("kvoSMS2NTSC")))
  t.eq(b.vdpVideoMode, 0)
end)

t.case("a malformed snapshot is refused and changes nothing", function()
  local a, b = machine(), machine()
  scene(a)
  local good = Vdp.new():saveSnapshot(a)
  local cases = {
    { "colRead", 32, "bad colRead" }, { "colWrite", -1, "bad colWrite" }, { "sprC", 9, "bad sprC" },
    { "char", 342, "bad char" }, { "bdM4", 32, "bad bdM4" }, { "status", 0.5, "bad status" },
    { "spriteLine", Data.new(1279), "spriteLine" }, { "cram", Data.new(127), "cram" },
    { "colLatch", Data.new(32), "colLatch" }, { "delay", false, "delay" },
    { "mem", Data.new("not zlib"), "video memory" }, { "mem", Data.new(100):z(), "video memory" },
    { "shadow", Data.new(16385):z(), "shadow" }, { "shadow", nil, "shadow" },
    { "spriteUnits", false, "spriteUnits" }, { "unit", 64, "sprite unit 2 sp" },
    { "window", 300, "bad char in the display window" }, { "window", 20, "bad char in the display window" },
  }
  for _, c in ipairs(cases) do
    local s = {}
    for k, v in pairs(good) do s[k] = v end
    if c[1] == "unit" then
      s.spriteUnits = { [0] = good.spriteUnits[0], good.spriteUnits[1],
        { sp = c[2], y = 0, x = 0, n = 0, c = 0, sh = 0, sh32 = 0 } }
      for i = 3, 7 do s.spriteUnits[i] = good.spriteUnits[i] end
    elseif c[1] == "window" then
      -- The beam inside the display window (control bit 2) at a dot outside it: the picture would be drawn
      -- from past the end of the sprite line.
      s.ctrl, s.char = bit.bor(good.ctrl, 4), c[2]
    else
      s[c[1]] = c[2]
    end
    t.raises(function() Vdp.new():loadSnapshot(b, s) end, c[3])
    t.eq(b.vdpMem[5], 0, c[1])
    t.eq(b.vdpColRead, 0, c[1])
    t.eq(b.vdpCRam[31], 0, c[1])
  end
end)
