-- The Spectrum add-on classes on a real 48K: the Kempston mouse as the machine's mouse device, on its ports, its
-- host pointer rules, its saved state, its removal, and the devices menus naming the built classes.
local t = require("testing")
local ffi = require("ffi")
local zxt = require("zxspectrum")
local classes = require("kvo.classes")
-- (the device classes registered as the program registers them at start-up)
require("kvo.architectures")

local MOUSE = "kvo.machine.zxspectrum.devices.input.kempstonMouse"
local MAGIC = "kvo.machine.zxspectrum.devices.audio.magicay"
local TURBO = "kvo.machine.zxspectrum.devices.audio.turbosound"
local MF1 = "kvo.machine.zxspectrum.devices.misc.multifaceone"
local MF128 = "kvo.machine.zxspectrum.devices.misc.multiface128"
local MF3 = "kvo.machine.zxspectrum.devices.misc.multiface3"

local function port(m, p)
  local z = m.handle.z80
  return z["in"](z, p)
end

local function withMouse()
  local m = zxt.new("spectrum48k")
  local cls = assert(classes.get("device", MOUSE))
  local d = cls.new()
  assert(cls:check(m))
  m:addDevice(d)
  return m, d
end

t.case("Kempston mouse: the machine's pointer reaches its ports", function()
  local m, d = withMouse()
  t.eq(m.mouseDevice, d)
  t.eq(m:hasMouse(), true)
  t.eq(port(m, 0xFADF), 0x0F)
  -- Half the host motion; Y upwards; bytes wrap.
  m:mouseMove(10, 4)
  t.eq(port(m, 0xFBDF), 5)
  t.eq(port(m, 0xFFDF), 254)
  m:mouseMove(-13, -3)
  t.eq(port(m, 0xFBDF), 255)
  t.eq(port(m, 0xFFDF), 255)
  -- Buttons (1 left = bit 1, 2 right = bit 0, others middle = bit 2), active low.
  local cases = { { 1, 0x0D }, { 2, 0x0E }, { 3, 0x0B }, { 5, 0x0B } }
  for _, c in ipairs(cases) do
    m:mouseDown(c[1])
    t.eq(port(m, 0xFADF), c[2], "button " .. c[1])
    m:mouseUp(c[1])
    t.eq(port(m, 0xFADF), 0x0F)
  end
  -- The wheel: steps clamped to 2, the nibble wraps.
  m:mouseWheel(3)
  t.eq(port(m, 0xFADF), 0x2F)
  m:mouseWheel(-2)
  m:mouseWheel(-1)
  t.eq(port(m, 0xFADF), 0xFF)
  -- A reset puts the mouse at rest.
  m:reset(true)
  t.eq(port(m, 0xFADF), 0x0F)
  t.eq(port(m, 0xFBDF), 0)
end)

t.case("Kempston mouse: state saved with a running machine, checked, and removal", function()
  local m, d = withMouse()
  m:mouseMove(20, -20)
  m:mouseDown(1)
  local rec = d:save(true)
  t.eq(rec.snapshot.mouseX, 10)
  t.eq(rec.snapshot.mouseY, 10)
  t.eq(rec.snapshot.mouseB, 0x0D)
  t.eq(d:save(false).snapshot, nil)
  local cls = classes.get("device", MOUSE)
  local d2 = cls.new({ snapshot = rec.snapshot })
  local m2 = zxt.new("spectrum48k")
  m2:addDevice(d2)
  t.eq(port(m2, 0xFBDF), 10)
  t.eq(port(m2, 0xFADF), 0x0D)
  -- Out-of-range fields are refused before any is written.
  local ok = pcall(d2.loadSnapshot, d2, { mouseX = 1, mouseY = 2, mouseB = 256 })
  t.eq(ok, false)
  t.eq(port(m2, 0xFBDF), 10)
  -- A second mouse is refused; removal gives the ports back to the machine.
  local ok2, msg = cls:check(m2)
  t.eq(ok2, false)
  t.eq(msg, "Device Kempston Mouse already connected")
  m2:removeDevice(d2)
  t.eq(m2.mouseDevice, nil)
  t.eq(m2.handle.devices[4] == nil, true)
  t.eq(port(m2, 0xFBDF) == 10 and port(m2, 0xFADF) == 0x0D, false)
end)

t.case("Spectrum devices menus: every add-on class resolves", function()
  local built = { [MOUSE] = true, [MAGIC] = true, [TURBO] = true, [MF1] = true, [MF128] = true, [MF3] = true }
  for _, suffix in ipairs({ "spectrum48k", "spectrum128k", "plus2a" }) do
    local m = zxt.new(suffix)
    local found = 0
    local function walk(tree)
      for _, e in ipairs(tree or {}) do
        if e.class and built[e.class] then
          local cls, err = classes.get("device", e.class)
          t.eq(err, nil, e.class)
          t.eq(cls.instances.name, e.name)
          found = found + 1
        end
        walk(e.childs)
      end
    end
    walk(m:devicesAvailable())
    -- 48K: DivMMC aside, two sound cards, the mouse, two Multifaces; 128K and +2A: one card, the mouse, one
    t.eq(found, suffix == "spectrum48k" and 5 or 3, suffix)
  end
end)

-- Multiface ---------------------------------------------------------------------------------------------------

local C = ffi.C
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local bit = require("bit")
local Romvault = require("kvo.romvault")
local lson = require("lumo.data.lson")

local useVault = zxt.useVault

local function emptyVault()
  local dir = t.tmpdir()
  local before = rawget(_G, "ROMVAULT")
  rawset(_G, "ROMVAULT", Romvault.new({}, dir))
  t.cleanup(function()
    rawset(_G, "ROMVAULT", before)
    t.removeTree(dir)
  end)
end

local function device(name, options)
  return assert(classes.get("device", name)).new(options)
end

-- A program in ROM page 0 (the machine's own ROM is not needed): IM 1 with EI/RET at 0038, then at 8000 a loop
-- counting in (8100) with HL = 8100.
local function countingProgram(m)
  local h = m.handle
  local rom = h.rom[0]
  ffi.fill(rom, 16384, 0)
  local boot = { 0xF3, 0x31, 0x00, 0xFF, 0xED, 0x56, 0xFB, 0xC3, 0x00, 0x80 }
  for i, b in ipairs(boot) do rom[i - 1] = b end
  rom[0x38], rom[0x39] = 0xFB, 0xC9
  local z = h.z80
  local prog = { 0x21, 0x00, 0x81, 0x34, 0x18, 0xFD }
  for i, b in ipairs(prog) do z.setD(z, 0x7FFF + i, b) end
  z.setD(z, 0x8100, 0)
  z.r.pc = 0
end

local function peek(m, a)
  local z = m.handle.z80
  return z.getD(z, a)
end

local function rig(suffix)
  local r = zxt.rig(suffix)
  t.cleanup(function() r:close() end)
  return r, r.machine
end

t.case("Multiface classes: firmware from the vault, slots, paging in on NMI, memory map", function()
  emptyVault()
  for _, name in ipairs({ MF1, MF128, MF3 }) do
    local cls = classes.get("device", name)
    local ok, msg = cls:check(zxt.new("spectrum48k"))
    t.eq({ ok, msg }, { false, "Firmware for device " .. cls.instances.name
      .. " not available. Import a valid file in the Firmware Vault" })
    t.raises(function() cls.new() end, "not available")
  end
  useVault({ ["multiface one"] = "mf1", ["multiface 128"] = "mf128", ["multiface 3"] = "mf3" })
  local _, m = rig("spectrum48k")
  countingProgram(m)
  m:runFrames(3)
  local one = device(MF1)
  t.eq(ffi.string(one.handle.rom, 3), "MF\1")
  m:addDevice(one)
  -- One Multiface at a time: both names in the refusal.
  local ok, msg = classes.get("device", MF128):check(m)
  t.eq({ ok, msg }, { false, "Device Multiface 128 incompatible with Multiface One" })
  t.eq(m:doMemMap()[1].read.name, "rom")
  m:nmi()
  m:runFrames(2)
  t.eq(one:pagedIn(), true)
  -- The debugger's view: the firmware (protected) and the RAM.
  local cpu = m:getBlock("cpu")
  t.eq({ cpu.get(m, 0) }, { string.byte("M"), true })
  t.eq({ cpu.get(m, 0x2002) }, { 0xA5, false })
  t.eq(m:getBlock("mfaceram").get(m, 2), 0xA5)
  t.eq(one.handle.ram[2], 0xA5)
  local map = m:doMemMap()
  t.eq({ map[1].read.name, map[1].read.origin, map[2].read.name, map[2].read.origin, map[3].read.name },
    { "MFACEROM", 0, "MFACERAM", 0x2000, "rom" })
  -- Removed: the machine's memory, ports and NMI again.
  C.zxSpectrumMatrixPress(m:zx(), 7, 1)
  m:runFrames(2)
  C.zxSpectrumMatrixRelease(m:zx(), 7, 1)
  t.eq(one:pagedIn(), false)
  m:removeDevice(one)
  t.eq(m.handle.devices[7] == nil, true)
  t.eq(m.handle.machine.nmi == nil, true)
  t.eq(peek(m, 0), 0xF3)
  t.eq(m:getBlock("cpu").get(m, 0), 0xF3)
end)

t.case("Multiface 128: a state saved while its menu runs restores its RAM and returns to the program", function()
  useVault({ ["multiface 128"] = "mf128" })
  local _, m = rig("spectrum128k")
  countingProgram(m)
  m:runFrames(3)
  local d = device(MF128)
  m:addDevice(d)
  m:nmi()
  m:runFrames(2)
  t.eq({ d:pagedIn(), d.handle.ram[2], d.handle.ram[3] }, { true, 0xA5, 1 })
  local st = lson.decode(lson.encode(m:state()))
  t.eq(type(st.snap.addons[MF128].ram), "string")
  -- A fresh machine with the interface; the state's hard reset clears the interface RAM before it is restored.
  local _, m2 = rig("spectrum128k")
  countingProgram(m2)
  local d2 = device(MF128)
  m2:addDevice(d2)
  m2:applyState(st)
  t.eq({ d2:pagedIn(), d2.handle.ram[2], d2.handle.ram[3] }, { true, 0xA5, 1 })
  t.eq(ffi.string(d2.handle.ram, 8192), ffi.string(d.handle.ram, 8192))
  local held = peek(m2, 0x8100)
  m2:runFrames(1)
  t.eq(peek(m2, 0x8100), held)
  -- A key: the stand-in returns to the program with its registers.
  C.zxSpectrumMatrixPress(m2:zx(), 7, 1)
  m2:runFrames(2)
  C.zxSpectrumMatrixRelease(m2:zx(), 7, 1)
  m2:runFrames(1)
  t.eq(d2:pagedIn(), false)
  t.ok(peek(m2, 0x8100) ~= held, "counting again")
  t.eq(m2.handle.z80.r.hl, 0x8100)
end)

t.case("Multiface state records: every field checked before any is written", function()
  useVault({ ["multiface one"] = "mf1", ["multiface 128"] = "mf128", ["multiface 3"] = "mf3" })
  local function z(bytes) return tostring(base64.encode(Data.new(bytes):z())) end
  local good = z(string.rep("\7", 8192))
  local cases = {
    { MF1, { control = 1, ram = good }, true },
    { MF1, { control = 2, ram = good }, false },           -- the One has no arming bit
    { MF128, { control = 0x83, ram = good }, true },
    { MF128, { control = 0x100, ram = good }, false },
    { MF128, { control = 1, ram = z(string.rep("\7", 100)) }, false },   -- a 100-byte RAM
    { MF128, { control = 1, ram = "not base64!" }, false },
    { MF128, { control = 1 }, false },
    { MF128, { control = -1, ram = good }, false },
    { MF3, { control = 3, m7f = 0x10, m1f = 4, ram = good }, true },
    { MF3, { control = 3, m7f = 256, m1f = 4, ram = good }, false },
    { MF3, { control = 3, ram = good }, false },
  }
  for i, c in ipairs(cases) do
    local d = device(c[1])
    local m = zxt.new(c[1] == MF3 and "plus3" or "spectrum128k")
    m:addDevice(d)
    d.handle.ram[0], d.handle.control = 0x11, 0
    local ok = pcall(d.loadSnapshot, d, c[2])
    t.eq(ok, c[3], "case " .. i)
    t.eq(d.handle.ram[0], ok and 7 or 0x11, "case " .. i)
    t.eq(tonumber(d.handle.control), ok and c[2].control or 0, "case " .. i)
    -- Through the machine's state: refused whole, the machine unchanged.
    if not c[3] then
      local s = m:saveSnapshot()
      s.addons = { [c[1]] = c[2] }
      local pc = m.handle.z80.r.pc
      t.raises(function() m:loadSnapshot(s) end)
      t.eq(m.handle.z80.r.pc, pc)
    end
  end
  -- A machine file's record: refused when made.
  t.raises(function() device(MF128, { snapshot = { control = 1, ram = z("short") } }) end, "RAM holds 5 bytes")
end)

-- Sound cards ---------------------------------------------------------------------------------------------------

t.case("Magic AY and TurboSound: channels, volumes, pans, the audio view, muteAY, exclusion", function()
  local m = zxt.new("spectrum48k")
  local magic = device(MAGIC)
  t.eq(magic.name, "Magic AY")
  m:addDevice(magic)
  local h = m.mixer.handle
  t.eq(tonumber(h.channels), 4)
  t.eq(magic.handle.ay.audio == h.input + 1, true)
  local function r2(v) return math.floor(v * 100 + 0.5) / 100 end
  t.eq({ r2(h.inputVol[1]), r2(h.inputVol[2]), r2(h.inputVol[3]), h.inputPan[1], h.inputPan[3] },
    { 0.33, 0.33, 0.33, 0, 1 })
  t.eq(m.audioMixer.ays[1].title, "AY-8912")
  t.eq(m.audioMixer.ays[1].channel, 1)
  t.eq(m.audioMixer.dmaChannels[1].title, "Beeper")
  t.eq(m.handle.devices[1] ~= nil, true)
  local ok, msg = classes.get("device", TURBO):check(m)
  t.eq({ ok, msg }, { false, "Device Turbo Sound incompatible with Magic AY" })
  m:removeDevice(magic)
  t.eq(m.handle.devices[1] == nil, true)
  t.eq(tonumber(m.mixer.handle.channels), 1)

  local m128 = zxt.new("spectrum128k")
  local ts = device(TURBO)
  m128:addDevice(ts)
  h = m128.mixer.handle
  t.eq(tonumber(h.channels), 10)
  t.eq(ts.handle.ay0.audio == h.input + 4, true)
  t.eq(ts.handle.ay1.audio == h.input + 7, true)
  for c = 1, 3 do t.eq(h.inputVol[c], 0, "the machine's AY muted") end
  for c = 4, 9 do t.eq(r2(h.inputVol[c]), 0.33) end
  t.eq({ h.inputPan[4], h.inputPan[5], h.inputPan[6], h.inputPan[7], h.inputPan[9] }, { 0, 0.5, 1, 0, 1 })
  t.eq({ m128.audioMixer.ays[1].title, m128.audioMixer.ays[1].channel, m128.audioMixer.ays[2].title,
    m128.audioMixer.ays[2].channel }, { "AY-1", 4, "AY-2", 7 })
  -- Machine files keep the cards without state.
  t.eq(ts:save(true), { class = TURBO })
  -- The card's first chip plays what the machine's AY would: FFFD/BFFD reach both.
  local z = m128.handle.z80
  z.outL(z, 0xFFFD, 0xFF)
  z.outL(z, 0xFFFD, 8)
  z.outL(z, 0xBFFD, 0x0C)
  t.eq({ ts.handle.ay0.r[8], m128.handle.ay.r[8] }, { 0x0C, 0x0C })
end)
