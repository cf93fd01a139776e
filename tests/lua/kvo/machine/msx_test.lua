-- The MSX machine classes over the real controller (null audio) and the build's C-BIOS: the three models'
-- constants and firmware, the generated test cartridges identified and running their boards, the type guess,
-- the SCC's mixer channel, battery RAM files, cartridge entries and snapshots, refused machine and state files,
-- joystick emulation.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local msx = require("msx")
local boottest = require("boottest")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local Machine = require("kvo.machine")
local carts = require("kvo.machine.msx.cartridges")
local resources = require("brx.resources")

-- The generated test cartridges: type, banks, the stamps their routine leaves at 0x3FF0 (the banks seen at
-- 0x5FFF, 0x7FFF, 0x9FFF, 0xBFFF; 0xFF in the middle of a 16 KB bank).
local TEST_CARTS = {
  { "konami", { 0, 7, 7, 7 } },
  { "konamiscc", { 7, 7, 7, 7 } },
  { "ascii8", { 7, 7, 7, 7 } },
  { "ascii16", { 0xFF, 3, 0xFF, 3 } },
  { "gamemaster2", { 0, 15, 15, 15 } },
  { "ascii8sram8", { 7, 7, 7, 7 } },
  { "ascii8sram2", { 7, 7, 7, 7 } },
  { "r-type", { 0xFF, 15, 0xFF, 15 } },
  { "crossblaim", { 0xFF, 0, 0xFF, 3 } },
}

local function stamps(m)
  local out = {}
  for i = 0, 3 do out[i + 1] = msx.vram(m, 0x3FF0 + i) end
  return out
end

t.case("the three models: constants, catalogue, firmware from the vault or C-BIOS", function()
  local arch = require("kvo.architectures")
  local ROWS = {
    { "hx10", "Toshiba Hx-10p Pal", "eu", { 278, 288, 3, 2, 223722 }, 50, "kvo_rom_msx_cbios_eu",
      "Firmware for HX-10 not available", 65536 },
    { "hx10d", "Toshiba Hx-10d Ntsc", "jp", { 278, 240, 3, 2, 223722 }, 60, "kvo_rom_msx_cbios",
      "Firmware for HX-10D/S not available", 65536 },
    { "hx10s", "Toshiba Hx-10s Ntsc", "jp", { 278, 240, 3, 2, 223722 }, 60, "kvo_rom_msx_cbios",
      "Firmware for HX-10D/S not available", 16384 },
  }
  for _, r in ipairs(ROWS) do
    local rig = msx.rig(r[1])
    local m = rig.machine
    local cls = arch.find(r[1])
    t.ok(cls == msx.class(r[1]), r[1] .. " in the catalogue")
    t.eq({ m.description, m.flag, m.icon, m.image }, { r[2], r[3], "kvo_icon_machine_" .. r[1],
      "kvo_machines_toshiba_" .. r[1] })
    t.eq({ m.w, m.h, m.sx, m.sy, m.audioFrec, m:framesSec(), m:cpufreq() }, { r[4][1], r[4][2], r[4][3], r[4][4],
      r[4][5], r[5], 3.579545 })
    local state, title, text = m:romAvailable()
    t.eq({ state, title, text }, { "warning", r[7], "No firmware available in the Firmware Vault, import a valid file. Booting with C-Bios" })
    local cbios = resources.dataNamed(r[6])
    t.eq(ffi.string(m.handle.rom, 32768), ffi.string(cbios.bytes, 32768), r[1] .. ": C-BIOS copied")
    -- a vault image: "ok", at most 32 KB copied
    ROMVAULT = { get = function(_, name) return name == (r[1] == "hx10" and "hx-10" or "hx-10d")
      and Data.new(string.rep("\x5A", 40000)) or nil end }
    t.eq(m:romAvailable(), "ok")
    m:loadRoms()
    t.eq({ m.handle.rom[0], m.handle.rom[32767] }, { 0x5A, 0x5A })
    ROMVAULT = nil
    t.eq(m:saveSnapshot().ram:uz(65536).sz, r[8], r[1] .. ": RAM in snapshots")
    rig:close()
  end
end)

t.case("C-BIOS boots: the picture is drawn and the machine runs from its firmware", function()
  local rig = msx.rig("hx10")
  local m = rig.machine
  t.ok(msx.runUntil(m, 400, function() return tonumber(m.handle.tmsR[1]) ~= 0 and bit.band(m.handle.tmsR[1], 0x40) ~= 0 end),
    "the display is switched on")
  t.ok(tonumber(m:frame()) > 0)
  rig:close()
end)

-- What the frame loop leaves: clocks, frame counts, processor, chip, memories and the frame chain's pictures.
local function bootView(rig)
  local m, h = rig.machine, rig.machine.handle
  local ch = m.chain.handle
  local v = { time = tonumber(h.machine.time), frame = tonumber(h.frame), swaps = tonumber(rig.handle.frame),
    cputime = tonumber(h.cputime), regs = ffi.string(h.z80.r, ffi.sizeof(h.z80.r)), tmsR = ffi.string(h.tmsR, 8),
    vram = ffi.string(h.tmsMem, 16384), ram = ffi.string(h.ram, m._prefix == "kvoMSXHx10S" and 16384 or 65536),
    iw = ch.iw, ir = ch.ir, video = tonumber(h.machine.video - ch.buf) }
  for i = 0, 3 do v["picture" .. i] = ffi.string(ch.chain[i].buf, ch.w * ch.h * 4) end
  return v
end

t.case("fast boot: C-BIOS's frames through warp once the monitor locks end in the frame loop's state", function()
  for _, model in ipairs({ "hx10", "hx10d", "hx10s" }) do
    local fast, plain = msx.rig(model), msx.rig(model)
    local warps = boottest.beside(fast, plain)
    t.ok(warps >= plain.machine.delay - Machine.BOOT_DRAWN - 8, model .. ": warp frames " .. warps)
    local a, b = bootView(fast), bootView(plain)
    for k, v in pairs(b) do t.ok(a[k] == v, model .. " " .. k) end
    -- a tape in the deck keeps every frame in the frame loop
    local m = fast.machine
    t.eq(m:warpMatchesFrame(), true, model .. ": locked after the boot")
    m.handle.tape = ffi.cast("void*", m.handle)
    t.eq(m:warpMatchesFrame(), false, model .. ": a tape in the deck")
    m.handle.tape = nil
    m:reset(true)
    t.eq(m:warpMatchesFrame(), false, model .. ": after a reset, before the monitor's lock")
    fast:close()
    plain:close()
  end
end)

t.case("every generated test cartridge is found with its record and runs its board", function()
  for _, c in ipairs(TEST_CARTS) do
    local rig = msx.rig("hx10d")
    local m = rig.machine
    local path, bytes = msx.testCart(c[1])
    local ok, desc = m:insertCart(path, 1)
    t.ok(ok, c[1])
    t.eq({ desc.mapper, desc.name, desc.year, desc.company, desc.guessed, desc.sha1 },
      { c[1], "Mapper test (" .. c[1] .. ")", "2026", "Kestova", nil, Data.sha1str(bytes):upper() })
    t.eq(m.cartType, c[1])
    m:reset(true)
    local done = msx.runUntil(m, 900, function() return msx.vram(m, 0x3FF3) == c[2][4] end)
    t.eq(stamps(m), c[2], c[1] .. " ran: " .. tostring(done))
    t.eq(bit.band(m.handle.tmsR[7], 15), bit.band(c[2][4], 15), c[1] .. ": the border shows the last bank")
    rig:close()
  end
end)

t.case("a fixture database gives name, year and company", function()
  if os.execute("command -v python3 >/dev/null 2>&1") ~= 0 then t.skip("python3 is not installed") end
  local image = string.rep("\0", 16384)
  local dbPath = os.tmpname()
  t.eq(os.execute(string.format([[python3 - '%s' '%s' <<'PY'
import sqlite3, sys, os
path, sha = sys.argv[1], sys.argv[2]
os.remove(path)
c = sqlite3.connect(path)
c.executescript("""
CREATE TABLE msxdb_romdetails (HashID INTEGER PRIMARY KEY, GameID INTEGER, RomType TEXT, SHA1 TEXT, Remark TEXT,
  Meta TEXT, Dump TEXT, Active INTEGER);
CREATE TABLE msxdb_rominfo (GameID INTEGER PRIMARY KEY, GenMSXId INTEGER, GameName TEXT, Year TEXT,
  CompanyID1 INTEGER, CompanyID2 INTEGER, Platform TEXT);
CREATE TABLE msxdb_company (company_id INTEGER PRIMARY KEY, shortname TEXT, fullname TEXT, country TEXT);
""")
c.execute("INSERT INTO msxdb_company VALUES (3, 'Acme', 'Acme Software', 'NL')")
c.execute("INSERT INTO msxdb_rominfo VALUES (10, 5, 'Known Game', '1986', 3, NULL, 'MSX')")
c.execute("INSERT INTO msxdb_romdetails VALUES (1, 10, 'ASCII16', ?, 'r', NULL, 'OK', 1)", (sha,))
c.commit()
PY]], dbPath, Data.sha1str(image):upper())), 0)
  local saved = rawget(_G, "Romdb")
  Romdb = require("kvo.db").new(Data.new(t.readFile(dbPath)))
  os.remove(dbPath)
  local rig = msx.rig("hx10")
  local ok, desc = rig.machine:insertCart(msx.file("known.rom", image), 1)
  Romdb = saved
  t.ok(ok)
  t.eq({ desc.name, desc.year, desc.company, desc.mapper }, { "Known Game", "1986", "Acme", "ascii16" })
  rig:close()
end)

-- An image of `size` bytes with LD (nn),A stores to the listed addresses (each `n` times).
local function withStores(size, stores)
  local b = {}
  for _, s in ipairs(stores) do
    for _ = 1, s[2] do b[#b + 1] = string.char(0x32, s[1] % 256, math.floor(s[1] / 256)) end
  end
  local head = table.concat(b)
  return head .. string.rep("\0", size - #head)
end

t.case("unknown images: plain up to 64 KB, the guess above, its counts and ties", function()
  local rig = msx.rig("hx10")
  local m = rig.machine
  local ok, desc = m:insertCart(msx.file("plain32.rom", withStores(32768, { { 0x5000, 20 } })), 1)
  t.eq({ ok, desc.mapper, desc.guessed, desc.name, desc.year, desc.company }, { true, "auto", nil, nil, nil, nil })
  t.eq(m:insertCart(msx.file("a.zip", "not a zip") .. "@:zip:@Game.rom", 1), nil, "an unreadable member")
  t.eq(m.cartType, "auto", "the slot as it was")
  ok, desc = m:insertCart(msx.file("Scc Game.v1.rom", withStores(131072, { { 0x5000, 30 }, { 0x7000, 30 } })), 1)
  t.eq({ ok, desc.mapper, desc.guessed, desc.name }, { true, "konamiscc", true, "Scc Game.v1" })
  for _, c in ipairs({
    { { { 0x6000, 1 }, { 0x7000, 1 } }, { konamiscc = 1, konami = 1, ascii8 = 1, ascii16 = 2 }, "ascii16" },
    { { { 0x6800, 1 }, { 0x7800, 1 } }, { konamiscc = 0, konami = 0, ascii8 = 1, ascii16 = 0 }, "ascii8" },
    { {}, { konamiscc = 0, konami = 0, ascii8 = -1, ascii16 = 0 }, "konamiscc" },
    { { { 0x4000, 2 }, { 0x5000, 2 } }, { konamiscc = 2, konami = 2, ascii8 = -1, ascii16 = 0 }, "konamiscc" },
  }) do
    local img = Data.new(withStores(131072, c[1]))
    t.eq(carts.guessCounts(img), c[2])
    t.eq(carts.guess(img), c[3])
  end
  -- a type no board handles: plain below 64 KB, ASCII 16 above
  t.eq({ carts.typeFor("mystery", Data.new(100)) }, { "auto", false })
  t.eq({ carts.typeFor("mystery", Data.new(70000)) }, { "ascii16", false })
  rig:close()
end)

t.case("the SCC's mixer channel comes and goes with its cartridge; a second cartridge replaces the first", function()
  local rig = msx.rig("hx10")
  local m = rig.machine
  local function dmaTitles()
    local out = {}
    for _, d in ipairs(m.audioMixer.dmaChannels) do out[#out + 1] = d.title .. "@" .. d.channel end
    return table.concat(out, ",")
  end
  t.eq(tonumber(m.mixer.handle.channels), 5)
  m:insertCart((msx.testCart("gamemaster2")), 1)
  t.ok(m.cartSRam[1] ~= nil, "the battery RAM entry")
  m:insertCart((msx.testCart("konamiscc")), 1)
  t.eq(m.cartSRam[1], nil, "the first cartridge's RAM entry went")
  local mx = m.mixer.handle
  t.eq({ tonumber(mx.channels), mx.inputVol[5] }, { 6, ffi.new("float", 0.33) })
  t.eq(dmaTitles(), "Key@0,Tape@4,SCC@5")
  t.ok(m.handle.cartAudio[0] ~= nil and m.handle.slotMap[1] ~= nil)
  t.eq({ mx.inputVol[0], mx.inputVol[1], mx.inputPan[1], mx.inputPan[3], mx.inputVol[4] },
    { ffi.new("float", 0.05), ffi.new("float", 0.33), 0, 1, ffi.new("float", 0.2) })
  m:insertCart((msx.testCart("konami")), 1)
  t.eq(tonumber(m.mixer.handle.channels), 5, "the SCC's channel went with it")
  t.ok(m.handle.cartAudio[0] == nil)
  t.eq(m:eject(1), true)
  t.eq(m:eject(1), nil, "an empty slot")
  t.ok(m.handle.slotMap[1] == nil and m.handle.slotTag[1] == nil)
  -- the pages no longer reach the record
  for p = 0, 3 do t.ok(m.handle.bankTag[p] == nil, "page " .. p) end
  t.eq(tonumber(m.mixer.handle.channels), 5)
  rig:close()
end)

local function sramFile(bytes) return msx.dataFolder() .. Data.sha1str(bytes) .. ".sav" end

-- Writes `v` into the Game Master 2's battery RAM at offset a (the RAM shown at 0xA000, written at 0xB000).
local function gmWrite(m, a, v)
  msx.showCart(m)
  m:setM(0xA000, 0x10)
  m:setM(0xB000 + a, v)
end

t.case("battery RAM: saved within the job's second, loaded again, saved on eject and on save", function()
  local rig = msx.rig("hx10")
  local m, ctl = rig.machine, rig.controller
  local path, bytes = msx.testCart("gamemaster2")
  m:insertCart(path, 1)
  ctl:runJobs()
  t.eq(File.type(sramFile(bytes)), nil, "nothing written before a write")
  gmWrite(m, 5, 0xA5)
  t.eq(m.cart[1].dirty, 1)
  ctl:runJobs()
  local saved = t.readFile(sramFile(bytes))
  t.eq({ #saved, saved:byte(6), m.cart[1].dirty }, { 8192, 0xA5, 0 })
  -- inserted again: the file's bytes are in the RAM
  m:eject(1)
  m:insertCart(path, 1)
  t.eq(m.cart[1].sram[5], 0xA5)
  -- an eject right after a write saves it
  gmWrite(m, 6, 0x5A)
  m:eject(1)
  t.eq(t.readFile(sramFile(bytes)):byte(7), 0x5A)
  -- and so does the machine's save (and the window's close, which saves)
  m:insertCart(path, 1)
  gmWrite(m, 7, 0x77)
  m:save()
  t.eq(t.readFile(sramFile(bytes)):byte(8), 0x77)
  -- a .sav longer than the RAM: only the RAM's size is taken
  File.save(sramFile(bytes), string.rep("\1", 20000))
  m:insertCart(path, 1)
  t.eq({ m.cart[1].sram[0], m.cart[1].sram[8191] }, { 1, 1 })
  rig:close()
end)

t.case("battery RAM: a failing save is reported once and the RAM stays dirty", function()
  local rig = msx.rig("hx10")
  local m, ctl = rig.machine, rig.controller
  local path, bytes = msx.testCart("ascii8sram2")
  m:insertCart(path, 1)
  -- a file where the data folder should be (root writes anywhere else)
  local data = msx.dataFolder()
  t.removeTree(data)
  File.save(data:gsub("/$", ""), "in the way")
  msx.showCart(m)
  m:setM(0x7800, 0x20)        -- the RAM shown at 0xA000
  m:setM(0xA003, 0x42)
  t.eq(m.cart[1].dirty, 1)
  ctl.messages = {}
  ctl:runJobs()
  ctl:runJobs()
  t.eq(#ctl.messages, 1, "reported once")
  t.eq(ctl.messages[1], "Error saving the cartridge's battery RAM")
  t.eq(m.cart[1].dirty, 1, "still dirty")
  os.remove((data:gsub("/$", "")))
  ctl:runJobs()
  t.eq(t.readFile(sramFile(bytes)):byte(4), 0x42, "written once the folder can be made")
  t.eq(m.cart[1].dirty, 0)
  rig:close()
end)

t.case("cartridge entries and snapshots: ASCII 16 banks, the Game Master 2's RAM, HX-10S RAM", function()
  local rig = msx.rig("hx10")
  local m = rig.machine
  local img = withStores(262144, { { 0x6000, 5 }, { 0x7000, 5 }, { 0x77FF, 5 } })
  local path = msx.file("banks.rom", img)
  local ok, desc = m:insertCart(path, 1)
  t.eq(desc.mapper, "ascii16")
  msx.showCart(m)
  m:setM(0x7000, 3)           -- bank 3 at 0x8000
  m:setM(0x6000, 5)           -- bank 5 at 0x4000
  local e = m:saveCarts()
  t.eq({ e.path, e.type, e.b[0], e.b[1] }, { path, "ascii16", 0xC000, 0x14000 })
  m:runFrames(3)
  local statePath = msx.file("s.kvostate", "")
  t.ok(m:saveState(statePath))
  m:setM(0x7000, 1)
  m:setM(0x6000, 0)
  t.ok(m:loadState(statePath))
  local c = m.cart[1]
  t.eq({ tonumber(c.b[0] - c.rom), tonumber(c.b[1] - c.rom) }, { 0xC000, 0x14000 }, "the banks restored")
  -- the Game Master 2's entry carries the whole 8 KB of RAM
  m:insertCart((msx.testCart("gamemaster2")), 1)
  gmWrite(m, 100, 9)
  local g = m:saveCarts()
  t.eq({ g.type, g.sram:uz(65536).sz, g.sram:uz(65536).bytes[100], g.ctrl[1] }, { "gamemaster2", 8192, 9, 0x10 })
  rig:close()
  -- the HX-10S keeps 16 KB through a state
  local s = msx.rig("hx10s")
  s.machine.handle.ram[16383] = 0x99
  local st = msx.file("s16.kvostate", "")
  t.ok(s.machine:saveState(st))
  s.machine.handle.ram[16383] = 0
  t.ok(s.machine:loadState(st))
  t.eq(s.machine.handle.ram[16383], 0x99)
  s:close()
end)

-- What tells machine states apart: registers, RAM, cycle count, the cartridge's banks.
local function fingerprint(m)
  local h = m.handle
  local c = m.cart[1]
  return { pc = h.z80.r.pc, sp = h.z80.r.sp, ram = Data.sha1str(ffi.string(h.ram, m._ramSize)),
    time = tostring(h.machine.time), joySelect = h.joySelect, slot = h.slot,
    b0 = c and tonumber(c.b[0] - c.rom), b1 = c and tonumber(c.b[1] - c.rom), type = m.cartType }
end

t.case("damaged state and machine files are refused and change nothing", function()
  local rig = msx.rig("hx10")
  local m = rig.machine
  local lson = require("lumo.data.lson")
  m:insertCart(msx.file("banks.rom", withStores(262144, { { 0x6000, 5 }, { 0x7000, 5 } })), 1)
  msx.showCart(m)
  m:setM(0x7000, 3)
  m:runFrames(5)
  local good = m:state()
  m:runFrames(2)
  local before = fingerprint(m)
  local function cartEntry(st)
    for _, e in ipairs(st.media) do if e.mediaType == "cart" then return e end end
  end
  for _, c in ipairs({
    { "offset beyond the ROM", function(st) cartEntry(st).b[0] = 0x100000 end },
    { "offset off a bank boundary", function(st) cartEntry(st).b[1] = 0x2000 end },
    { "wrong type", function(st) cartEntry(st).type = "konami" end },
    { "short RAM", function(st) st.snap.ram = Data.new(100):z() end },
    { "joySelect 7", function(st) st.snap.joySelect = 7 end },
    { "keySelect 16", function(st) st.snap.keySelect = 16 end },
    { "aySelect 99", function(st) st.snap.aySelect = 99 end },
    { "keyboard short", function(st) st.snap.keyboard[15] = nil end },
    { "missing cartridge file", function(st) cartEntry(st).path = "/nonexistent/x.rom" end },
  }) do
    local st = lson.decode(lson.encode(good))
    c[2](st)
    local p = msx.file("bad.kvostate", "")
    t.ok(Machine.writeState(p, st))
    local ok, title, text = m:loadState(p)
    t.eq(ok, nil, c[1])
    t.ok(title and text, c[1] .. ": " .. tostring(title) .. " / " .. tostring(text))
    t.eq(fingerprint(m), before, c[1] .. ": unchanged")
  end
  -- a machine file's bad entry: left out with a message, nothing changes
  local st = lson.decode(lson.encode(good))
  local e = cartEntry(st)
  e.b[0] = 0x7FFFFFFF
  rig.controller.messages = {}
  m:loadMediaSnap(e)
  t.eq(rig.controller.messages, { "Cartridge not restored" })
  t.eq(fingerprint(m), before)
  -- a .sav read back: the carts' create sizes hold every image size
  for _, n in ipairs({ 1, 16385, 65537, 5 * 1048576 }) do
    t.ok(m:insertCart(msx.file("size.rom", string.rep("\1", n)), 1), "size " .. n)
  end
  rig:close()
end)

t.case("joystick emulation cycles through its three modes; gamepads write the joystick bits", function()
  local rig = msx.rig("hx10")
  local m, ctl = rig.machine, rig.controller
  ctl.messages = {}
  t.eq({ m:toggleJoyEmu(), m:toggleJoyEmu(), m:toggleJoyEmu(), m:joyEmu() }, { 1, 2, 0, 0 })
  t.eq(ctl.messages, { "Joystick Emulation Port #1", "Joystick Emulation Port #2",
    "Joystick Emulation with keyboard DISABLED" })
  local j = m.handle.joy
  m.gamepadConfigs[2].fire2(1)
  m.gamepadConfigs[1].left(1)
  t.eq({ j[0], j[1] }, { 0xFF - 4, 0xFF - 32 })
  m.gamepadConfigs[1].left(0)
  t.eq(j[0], 0xFF)
  t.eq({ m.gamepadConfigs[1].name, m.gamepadConfigs[2].name }, { "Joystick Port #1", "Joystick Port #2" })
  rig:close()
end)

t.case("a CAS tape goes into the deck and moves while the cassette motor runs; a refused tape changes nothing", function()
  local rig = msx.rig("hx10")
  local m, ctl = rig.machine, rig.controller
  local block = "\x1F\xA6\xDE\xBA\xCC\x13\x7D\x74"
  local path = msx.file("game.cas", block .. string.rep("\xD3", 10) .. "GAME  " .. block .. string.rep("\x55", 200))
  ctl.messages = {}
  t.eq(m:loadMedia(path), true)
  t.eq(ctl.messages, { "Tape Inserted." })
  local tape = m.tape
  t.ok(tape and m.handle.tape == tape.handle, "in the native deck")
  -- the motor runs from the reset until the firmware switches it off (port C bit 4); then the tape stands
  local p0 = tape:pos()
  m:runFrames(10)
  t.ok(tape:pos() > p0, "the tape moved")
  t.eq(bit.band(m.handle.ctrl, 1), 1, "the firmware switched the motor off")
  local p1 = tape:pos()
  m:runFrames(10)
  t.eq(tape:pos(), p1, "the tape stands while the motor is off")
  -- a state keeps the tape's place
  local e = m:saveMedia()
  t.eq({ e[1].mediaType, e[2] and e[2].type }, { "cart", "tape" })
  t.eq(m:loadMedia(msx.file("game.tzx", "not a tzx")), false)
  t.eq(m.tape, tape, "a refused tape leaves the deck as it was")
end)
