-- The Sega and ColecoVision machine classes over the real emulation controller (null audio): the catalogue,
-- cartridges of every board (sizes, padding, masks, ejecting), states of every model round-tripped through state
-- files (FM chip, mapper banks and RAM, the ColecoVision bank), damaged states refused with the machine left as
-- it was, joystick emulation, and machine files that put their cartridge back.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Chain = require("kvo.machine.chain")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local z80 = require("kvo.devices.cpu.z80")
local classes = require("kvo.classes")
local arch = require("kvo.architectures")
local tm = require("testmachine")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
require("kvo.interfaces.machine.sms")
require("kvo.interfaces.machine.sg1000")
require("kvo.interfaces.machine.colecovision")
local C = ffi.C

Chain.use(require("kvo.machine.chain.native"))
ffi.cdef("int setenv(const char *name, const char *value, int overwrite);")

local dir = t.tmpdir()
t.cleanup(function() t.removeTree(dir) end)

local function write(name, bytes)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

-- A program at 0: DI, then a loop that counts in RAM (so that states differ from frame to frame).
local LOOP = "\243\049\240\223\033\000\192\052\024\253"   -- di; ld sp,0xDFF0; ld hl,0xC000; inc (hl); jr -3

-- An image of n bytes: the loop at 0, every other 16 KB bank filled with its number, `marks` (a text) at 0x100.
local function image(n, marks)
  local parts = {}
  for b = 0, math.ceil(n / 16384) - 1 do
    local size = math.min(16384, n - b * 16384)
    parts[#parts + 1] = string.char(b % 256):rep(size)
  end
  local s = table.concat(parts)
  local head = LOOP .. string.rep("\0", 0x100 - #LOOP) .. (marks or "")
  return head .. s:sub(#head + 1)
end

local SEGA_MARKS = ("\050\255\255"):rep(3)          -- ld (0xFFFF),a x3
local CODE_MARKS = ("\050\000\128"):rep(3)          -- ld (0x8000),a x3

local function rig(name, options)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local o = { controller = tm.controller(nil) }
  for k, v in pairs(options or {}) do o[k] = v end
  local m = require(name).new(o)
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  o.controller.handle = handle
  t.cleanup(function()
    -- (the machine outlives its controller)
    assert(m.handle ~= nil)
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
  end)
  return m
end

-- What tells machine states apart: registers, RAM, video memory, counters, the cartridge's banks.
local function print_(m)
  local h = m.handle
  local ramSize = m.command:match("^sms") and 8192 or 1024
  local ok, vdp = pcall(function() return h.vdpMem end)
  if not ok then vdp = h.tmsMem end
  local s = { cpu = z80.saveSnapshot(h.z80), ram = Data.sha1str(ffi.string(h.ram, ramSize)),
    vram = Data.sha1str(ffi.string(vdp, 16384)), time = tostring(h.machine.time), frame = tonumber(h.frame),
    dline = tonumber(h.dline), dclock = tonumber(h.dclock), j1 = h.j1, j2 = h.j2 }
  local cpu = m:getBlock("cpu")
  s.w4000, s.w8000, s.wC000 = cpu.get(m, 0x4000), cpu.get(m, 0x8000), cpu.get(m, 0xC000)
  return s
end

local CLASSES = {
  -- module, command, {w, h, sx, sy, audioFrec}, frames/s, mixer channels
  { "kvo.machine.sega.smsntsc", "smsntsc", { 282, 240, 3, 2, 223721 }, 60, 4 },
  { "kvo.machine.sega.smspal", "smspal", { 276, 288, 3, 1, 221681 }, 50, 4 },
  { "kvo.machine.sega.sms2ntsc", "sms2ntsc", { 282, 240, 3, 2, 223721 }, 60, 4 },
  { "kvo.machine.sega.sms2pal", "sms2pal", { 276, 288, 3, 1, 221681 }, 50, 4 },
  { "kvo.machine.sega.smsjap", "smsjap", { 282, 240, 3, 2, 223721 }, 60, 5 },
  { "kvo.machine.sega.sg1000ntsc", "sg1000ntsc", { 278, 240, 3, 1, 223721 }, 60, 4 },
  { "kvo.machine.colecovision.colecovisionntsc", "colecovisionntsc", { 278, 240, 3, 2, 223721 }, 60, 4 },
  { "kvo.machine.colecovision.colecovisionpal", "colecovisionpal", { 278, 288, 3, 2, 223721 }, 50, 4 },
}

t.case("the catalogue: every class, its command, options, clock and mixer", function()
  for _, row in ipairs(CLASSES) do
    local cls, entry = arch.find(row[2])
    t.ok(cls and entry.class == row[1], row[2] .. " is in the catalogue")
    local m = rig(row[1])
    t.eq({ m.w, m.h, m.sx, m.sy, m.audioFrec }, row[3], row[2] .. " options")
    t.eq({ m:framesSec(), m:cpufreq(), tonumber(m.mixer.handle.channels) }, { row[4], 3.579545, row[5] }, row[2])
    t.eq(m:devicesAvailable(), {}, row[2] .. " devices")
  end
end)

-- A Sega machine with a cartridge in and a few frames run.
local function running(name, bytes, fname)
  local m = rig(name)
  t.ok(m:insertCart(write(fname or "game.sms", bytes), 1), "inserted")
  m:reset(true)
  m:runFrames(3)
  return m
end

-- Saves a state, runs on, loads the state back: the machine is where it was when saved.
local function roundTrip(m, change)
  local path = dir .. "/" .. m.command .. ".kvostate"
  t.eq(m:saveState(path), true, m.command .. " saved")
  local before = print_(m)
  m:runFrames(2)
  if change then change(m) end
  local ok, a, b = m:loadState(path)
  t.ok(ok, string.format("%s loaded: %s %s", m.command, tostring(a), tostring(b)))
  t.eq(print_(m), before, m.command .. " restored")
  return path
end

t.case("states round-trip on every model", function()
  for _, row in ipairs(CLASSES) do
    local m = rig(row[1])
    m:insertCart(write("plain." .. row[2], image(32768)), 1)
    m:reset(true)
    m:runFrames(3)
    roundTrip(m)
  end
end)

t.case("the FM unit's registers and patches come back", function()
  local m = running("kvo.machine.sega.smsjap", image(32768))
  local h = m.handle
  m.handle.ym.reg[0x10], m.handle.ym.reg[0x30] = 0x55, 0x73
  m.handle.ym.patch[0].ml, m.handle.ym.patch[1].ar = 7, 12
  h.audiocfg = 3
  local Ym = require("kvo.devices.audio.yamaha.ym2413")
  local saved = Ym.new():saveSnapshot(h.ym)
  roundTrip(m, function() C.kvoYM2413Reset(h.ym); h.audiocfg = 0 end)
  t.eq(Ym.new():saveSnapshot(h.ym), saved, "the chip")
  t.eq(h.audiocfg, 3, "the FM audio control")
end)

t.case("Sega and Codemasters banks and cartridge RAM come back", function()
  local m = running("kvo.machine.sega.smsntsc", image(131072, SEGA_MARKS))
  t.eq(m.carttype, "sms")
  local cpu = m:getBlock("cpu")
  m:runFrames(1)
  m:setM(0xFFFE, 5)
  m:setM(0xFFFF, 6)
  m:setM(0xFFFC, 0x08)        -- cartridge RAM at 0x8000
  m:setM(0x8123, 0x5A)
  t.eq({ cpu.get(m, 0x4000), cpu.get(m, 0x8123) }, { 5, 0x5A }, "banks set")
  roundTrip(m, function() m:reset(true) end)
  t.eq({ cpu.get(m, 0x4000), cpu.get(m, 0x8123) }, { 5, 0x5A }, "the Sega banks and RAM")
  m:setM(0xFFFC, 0)
  t.eq(cpu.get(m, 0x8000), 6, "bank 6 at 0x8000")

  local c = running("kvo.machine.sega.smsntsc", image(131072, CODE_MARKS), "code.sms")
  t.eq(c.carttype, "codemaster")
  c:setM(0x4000, 3)
  c:setM(0x8000, 0x80 + 4)    -- bank 4 with the cartridge RAM
  c:setM(0xA010, 0x77)
  roundTrip(c, function() c:reset(true) end)
  t.eq({ c:getM(0x4000), c:getM(0x8010), c:getM(0xA010) }, { 3, 0x77, 0x77 }, "the Codemasters banks and RAM")
  c:setM(0x8000, 4)
  t.eq(c:getM(0x8000), 4, "bank 4 at 0x8000")
end)

t.case("a ColecoVision state keeps the switchable bank", function()
  local m = rig("kvo.machine.colecovision.colecovisionntsc")
  m:insertCart(write("big.col", image(131072)), 1)
  t.eq(tonumber(m.handle.mask), 7)
  C.kvoColecovisionNTSCMemRead(m.handle.z80, 0xFFC5)
  t.eq(tonumber(m.handle.bank1 - m.handle.rom), 5 * 16384, "bank 5 selected")
  local path = dir .. "/coleco.kvostate"
  t.eq(m:saveState(path), true)
  C.kvoColecovisionNTSCMemRead(m.handle.z80, 0xFFC2)
  t.eq(m:loadState(path), true)
  t.eq(tonumber(m.handle.bank1 - m.handle.rom), 5 * 16384, "bank 5 restored")
end)

-- The state file of a machine, decoded.
local function stateOf(m)
  local path = dir .. "/s.kvostate"
  assert(m:saveState(path))
  local d = assert(require("lumo.io.file").load(path))
  return lson.decode(tostring(d:uz(1e8)))
end

t.case("damaged states are refused and change nothing", function()
  local plain = running("kvo.machine.sega.smsntsc", image(32768), "plain.sms")
  local sega = running("kvo.machine.sega.smspal", image(131072, SEGA_MARKS), "sega.sms")
  local code = running("kvo.machine.sega.smsntsc", image(65536, CODE_MARKS), "code2.sms")
  local coleco = rig("kvo.machine.colecovision.colecovisionntsc")
  coleco:insertCart(write("c.col", image(65536)), 1)
  coleco:runFrames(2)
  local sg = running("kvo.machine.sega.sg1000ntsc", image(32768), "g.sg")
  local short = Data.new(("\0"):rep(100)):z()
  local cases = {
    { plain, "a plain state with a Sega board's fields", function(s) s.carttype, s.m0, s.m1, s.m2, s.mctrl, s.cram =
      "sms", 0, 1, 2, 0, Data.new(("\0"):rep(32768)):z() end },
    { sega, "a Sega state on a plain board", function(s) s.carttype, s.mask = "simple", 0x7FFF end },
    { plain, "a mask larger than the image", function(s) s.mask = 0xFFFF end },
    { plain, "an unknown cartridge type", function(s) s.carttype = "megacart" end },
    { sega, "a short cartridge RAM", function(s) s.cram = short end },
    { code, "a Codemasters RAM of 32 KB", function(s) s.cram = Data.new(("\0"):rep(32768)):z() end },
    { plain, "a short work RAM", function(s) s.ram = short end },
    { sg, "a short SG-1000 RAM", function(s) s.ram = Data.new(("\0"):rep(1000)):z() end },
    { coleco, "a bank above the mask", function(s) s.bank1 = 4 end },
    { plain, "a bad port3e", function(s) s.port3e = 256 end },
    { plain, "a bad video chip", function(s) s.vdp.char = 400 end },
    { sg, "a bad sound chip", function(s) s.psg.vol0 = 16 end },
    { plain, "a line past the frame", function(s) s.dline = 5000 end },
    { sg, "the picture past the frame's end", function(s) s.dline, s.dclock, s.chain.ptr = 16, 0, 278 * 240 - 10 end },
    { plain, "a missing processor", function(s) s.cpu = nil end },
  }
  for _, c in ipairs(cases) do
    local m = c[1]
    local st = stateOf(m)
    c[3](st.snap)
    local path = dir .. "/bad.kvostate"
    assert(Machine.writeState(path, st))
    local before = print_(m)
    local ok, title, why = m:loadState(path)
    t.ok(not ok and title == "Invalid state file", string.format("%s refused: %s %s", c[2], tostring(title), tostring(why)))
    t.eq(print_(m), before, c[2] .. ": the machine as it was")
  end
  -- (the same through loadSnapshot, which checks again after the media are in)
  local st = stateOf(sega)
  st.snap.carttype = "codemaster"
  local before = print_(sega)
  t.ok(not pcall(sega.loadSnapshot, sega, st.snap), "loadSnapshot refuses")
  t.eq(print_(sega), before, "unchanged")
end)

t.case("a Master System state without a cartridge applies only the machine's common part", function()
  local m = rig("kvo.machine.sega.smsntsc")
  m:runFrames(3)
  local s = m:saveSnapshot()
  m:runFrames(2)
  local cpu, ram = z80.saveSnapshot(m.handle.z80), ffi.string(m.handle.ram, 8192)
  m:loadSnapshot(s)
  t.eq(z80.saveSnapshot(m.handle.z80), cpu, "the processor as it was")
  t.eq(ffi.string(m.handle.ram, 8192) == ram, true, "the RAM as it was")
  t.eq(tostring(m.handle.machine.time), s.time, "the cycle count")
end)

t.case("SG-1000 cartridges: 48 KB at most, 0xFF after eject", function()
  local m = rig("kvo.machine.sega.sg1000ntsc")
  local ok48 = write("a.sg", image(49152))
  t.ok(m:insertCart(ok48, 1), "49152 bytes taken")
  t.eq({ m.handle.rom[0x0000], m.handle.rom[0xBFFF] }, { 0xF3, 2 })
  t.eq(m:insertCart(write("b.sg", image(49153)), 1), nil, "49153 bytes refused")
  t.eq({ m.cart[1], m.handle.rom[0xBFFF] }, { ok48, 2 }, "the previous cartridge stays")
  t.eq(m:insertCart(dir .. "/missing.sg", 1), nil, "a missing file refused")
  t.ok(m:eject(1), "ejected")
  t.eq(ffi.string(m.handle.rom, 0xC000), ("\255"):rep(0xC000), "every ROM byte 0xFF")
  t.eq(m:eject(1), nil, "an empty slot")
end)

t.case("Master System cartridges: boards by size, the slot through insert and eject", function()
  local m = rig("kvo.machine.sega.smsntsc")
  for _, c in ipairs({
    { 32768 + 512, "simple", 32768 }, { 49152, "simple", 65536 }, { 49153, "sms", 65536 },
    { 96 * 1024, "sms", 131072 },
  }) do
    local bytes = image(c[1])
    if c[1] % 1024 == 512 then bytes = ("H"):rep(512) .. image(c[1] - 512) end
    t.ok(m:insertCart(write("s" .. c[1] .. ".sms", bytes), 1), "inserted")
    t.eq({ m.carttype, m.romSize }, { c[2], c[3] }, c[1] .. " bytes")
    t.eq(m.handle.cart ~= nil and m:getM(0) == 0xF3, true, "the program at 0")
  end
  t.eq(m:insertCart(dir .. "/none.sms", 1), nil, "an unreadable file")
  t.eq(m.romSize, 131072, "the previous cartridge stays")
  t.ok(m:eject(1) and m.handle.cart == nil and m.cartrom == nil and m.cart[1] == nil, "ejected")
  t.eq(m:eject(1), nil)
end)

t.case("ColecoVision cartridges: padding, bank masks, eject", function()
  local m = rig("kvo.machine.colecovision.colecovisionntsc")
  t.ok(m:insertCart(write("s.col", image(16384)), 1))
  t.eq({ tonumber(m.handle.mask), m:getM(0x8000), m:getM(0xBFFF), m:getM(0xC000), m:getM(0xFFFF) },
    { 0, 0xF3, 0, 0xFF, 0xFF }, "16 KB then 0xFF")
  t.ok(m:insertCart(write("m.col", image(49152)), 1))
  t.eq({ tonumber(m.handle.mask), m.cartData.sz }, { 3, 65536 }, "48 KB: mask 3, 64 KB")
  t.eq(m.handle.bank0[0], 0xFF, "the last bank is padding")
  t.ok(m:insertCart(write("l.col", image(131072)), 1))
  t.eq({ tonumber(m.handle.mask), m.cartData.sz }, { 7, 131072 }, "128 KB: mask 7")
  t.ok(m:eject(1))
  local all = true
  for a = 0x8000, 0xFFFF, 97 do all = all and m:getM(a) == 0xFF end
  t.ok(all and tonumber(m.handle.mask) == 0, "0xFF from 0x8000 up after eject")
end)

t.case("ColecoVision firmware from the vault", function()
  local m = rig("kvo.machine.colecovision.colecovisionntsc")
  local saved = rawget(_G, "ROMVAULT")
  t.cleanup(function() ROMVAULT = saved end)
  ROMVAULT = { get = function() return nil end }
  t.eq(m:romAvailable(), "error", "no vault entry")
  ROMVAULT = nil
  t.eq(m:romAvailable(), "error", "no vault")
  local bios = Data.new(("\201"):rep(8192))
  ROMVAULT = { get = function(_, k) return k == "colecovision" and bios or nil end }
  t.eq(m:romAvailable(), "ok")
  t.ok(m:loadRoms())
  t.eq({ m:getM(0), m:getM(0x1FFF) }, { 0xC9, 0xC9 }, "the BIOS in place")
end)

t.case("joystick emulation, joypads, the Master System 2's aspect", function()
  local m = rig("kvo.machine.sega.smsntsc")
  local msgs = m.controller.messages
  t.eq(m:joyEmu(), 1)
  m:toggleJoyEmu()
  t.eq({ m:joyEmu(), msgs[#msgs] }, { 2, "Joystick Emulation Port #2" })
  m:toggleJoyEmu()
  t.eq({ m:joyEmu(), msgs[#msgs] }, { 1, "Joystick Emulation Port #1" })
  m.joy2.left(1)
  m.joy1.fire3(1)
  t.eq({ m.handle.j2, bit.band(m.handle.ctrl, 2) }, { 0xFE, 2 }, "pressed")
  m.joy2.left(0)
  m.joy1.fire3(0)
  t.eq({ m.handle.j2, bit.band(m.handle.ctrl, 2) }, { 0xFF, 0 }, "released")
  local c = rig("kvo.machine.colecovision.colecovisionntsc")
  c.handle.j1 = 0xFFFF
  c.joy1.up(1)
  t.eq(c.handle.j1, 0x7E7F)
  c.joy1.fire2(1)
  t.eq(c.handle.j1, 0x7E3F)
  c.joy1.up(0)
  c.joy1.fire2(0)
  t.eq(c.handle.j1, 0xFFFF)
  local s2 = rig("kvo.machine.sega.sms2ntsc")
  t.eq({ s2.sx, s2.sy }, { 3, 2 })
end)

t.case("a machine file puts its cartridge back", function()
  t.stubViews()
  local m = rig("kvo.machine.sega.smsntsc")
  local cart = write("keep.sms", image(32768))
  m:insertCart(cart, 1)
  local rec = m:saveMachine()
  t.eq(rec.cartLoaded, cart)
  local path = dir .. "/m.kvo"
  rec.snapshot = nil
  local f = assert(io.open(path, "wb"))
  f:write(lson.encode(rec))
  f:close()
  local again = assert(Machine.load(path))
  t.eq(again.cartLoaded, cart)
  again.controller = tm.controller(nil)
  again.controller.machine = again
  again:createCartPanel()
  t.eq({ again.cart[1], again.cartLoaded, again.cartPanel.cart[1].name }, { cart, nil, "keep" })
  t.eq(again:getM(0), 0xF3, "the cartridge is in")
end)
