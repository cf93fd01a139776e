-- The CPC machine classes: the class table, CRTC type, memory maps, keys, typing, joysticks, media (tapes, disks
-- from ZIP archives, cartridges) and the disk save job, on the real emulation controller.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local cpc = require("cpc")
local Machine = require("kvo.machine")
local arch = require("kvo.architectures")
local resources = require("brx.resources")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")
local IO = require("kvo.io")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local C = ffi.C

local new = cpc.new

local F464 = { "cpc464_f", "cpc464_0" }
local F6128 = { "cpc6128_f", "cpc6128_0", "amsdos_0_5" }
local function v(f, lang) return { f[1] .. "_" .. lang, select(2, unpack(f)) } end
-- suffix, command, prefix, firmware (lower, upper...), name, flag
local CLASSES = {
  { "cpc464", "cpc464", "amstradCPC464", F464, "Amstrad CPC 464", "uk" },
  { "cpc464.spa", "cpc464@es", "amstradCPC464", v(F464, "es"), "Amstrad CPC 464 Spanish", "es" },
  { "cpc464.fr", "cpc464@fr", "amstradCPC464", v(F464, "fr"), "Amstrad CPC 464 French", "fr" },
  { "cpc464.da", "cpc464@dn", "amstradCPC464", v(F464, "da"), "Amstrad CPC 464 Danish", "dn" },
  { "cpc664", "cpc664", "amstradCPC664", { "cpc664_f", "cpc664_0", "amsdos_0_5" }, "Amstrad CPC 664", "uk" },
  { "cpc6128", "cpc6128", "amstradCPC6128", F6128, "Amstrad CPC 6128", "uk" },
  { "cpc6128.spa", "cpc6128@es", "amstradCPC6128", v(F6128, "es"), "Amstrad CPC 6128 Spanish", "es" },
  { "cpc6128.fr", "cpc6128@fr", "amstradCPC6128", v(F6128, "fr"), "Amstrad CPC 6128 French", "fr" },
  { "cpc6128.da", "cpc6128@dn", "amstradCPC6128", v(F6128, "da"), "Amstrad CPC 6128 Danish", "dn" },
  { "cpc464plus", "cpc464plus", "amstradCPC464plus", {}, "Amstrad CPC 464+", false },
  { "cpc6128plus", "cpc6128plus", "amstradCPC6128plus", {}, "Amstrad CPC 6128+", false },
  { "gx4000", "gx4000", "amstradGX4000", {}, "Amstrad GX-4000", false },
  { "gx4000mod128", "gx4000mod128", "amstradGX4000mod128", {}, "Amstrad GX-4000 MOD 128k", false },
}

t.case("the class table: commands, prefixes, firmware, names, options, mixer; the catalogue finds every model", function()
  for _, row in ipairs(CLASSES) do
    local m = new(row[1])
    local what = row[1] .. ": "
    t.eq({ m.command, m._prefix, m.name, m.flag }, { row[2], row[3], row[5], row[6] }, what .. "fields")
    local fw = {}
    for i, e in ipairs(m:firmwareList()) do fw[i] = e.res:gsub("^kvo_rom_amstradcpc_", "") end
    t.eq(fw, row[4], what .. "firmware")
    t.eq({ m.w, m.h, m.sx, m.sy, m.audioFrec, m.audioWant }, { 832, 288, 1, 2, 125000, 1450 }, what .. "options")
    local mx = m.mixer.handle
    t.eq({ mx.clock, mx.frames, mx.frec, mx.channels }, { 2500, 50, 125000, 4 }, what .. "mixer")
    t.eq({ m.bootfastflag, m.tapeNoise, m.tapeCompensation, m:cpufreq() }, { true, false, 8 / 7, 4 }, what .. "fields")
    t.ok(m.description and m.icon:match("^kvo_icon_machine_") and m.image:match("^kvo_machines_"), what .. "pictures")
    t.ok(resources.named(m.icon) ~= nil and resources.named(m.image) ~= nil, what .. "pictures built in")
    local cls = arch.find(row[2])
    t.ok(cls == cpc.class(row[1]), what .. "found by its command")
    t.eq(m:defaultDeployBlock(), "cpu")
  end
  t.eq(new("gx4000mod128").label, { w = 50, h = 32, text = "128K" })
  t.eq(new("gx4000"):joyEmu(), 1)
  t.eq(#new("gx4000"):devicesAvailable(), 0)
  t.eq(new("cpc6128plus"):mediaExtensions()[4].ext, { "cpr" })
  t.eq(new("gx4000"):mediaExtensions(), { { name = "Cartridge cpc plus", ext = { "cpr", "bin" } } })
end)

t.case("CRTC type: from the machine file (absent or not 0/1 gives 1), saved, and a change resets", function()
  for _, c in ipairs({ { nil, 1 }, { 0, 0 }, { 1, 1 }, { 7, 1 }, { "0", 0 }, { -1, 1 } }) do
    local m = new("cpc464", { crtcType = c[1] })
    t.eq(tonumber(C.amstradCPC464CRTCType(m:cpc())), c[2], "crtcType " .. tostring(c[1]))
    t.eq(m:saveMachine().crtcType, c[2])
  end
  local rig = cpc.rig("cpc6128")
  local m = rig.machine
  m:runFrames(30)
  t.ok(m.handle.z80.r.pc ~= 0 or m:kvoMachine().time > 0, "running")
  local view = m:optionsView()
  t.eq(view.data[1].name, "CRTC-0: HD6845S / UM6845")
  view.onSelection(nil, view.data[1])
  t.eq(tonumber(C.amstradCPC464CRTCType(m:cpc())), 0)
  t.eq({ m.handle.z80.r.pc, tonumber(m:kvoMachine().time) }, { 0, 0 }, "reset")
  rig:close()
  t.eq(new("cpc464plus"):optionsView(), nil)
end)

t.case("memMap by gate array, ROM select and RAM configuration", function()
  local function names(m)
    local out = {}
    for i, e in ipairs(m:memMap()) do out[i] = e.read.name .. "/" .. e.write.name end
    return table.concat(out, " ")
  end
  local m = new("cpc464")
  for _, c in ipairs({ { 0x00, "Firmware/Ram0 Ram1/Ram1 Ram2/Ram2 Rom0/Ram3" }, { 0x04, "Ram0/Ram0 Ram1/Ram1 Ram2/Ram2 Rom0/Ram3" },
    { 0x0C, "Ram0/Ram0 Ram1/Ram1 Ram2/Ram2 Ram3/Ram3" } }) do
    m.handle.gateArray = c[1]
    t.eq(names(m), c[2], string.format("464 gate array %02X", c[1]))
  end
  local m664 = new("cpc664")
  m664.handle.gateArray = 0x04
  m664.handle.romSelect = 7
  t.eq(names(m664), "Ram0/Ram0 Ram1/Ram1 Ram2/Ram2 Rom7/Ram3")
  m664.handle.romSelect = 0
  t.eq(m664:memMap()[4].read.name, "Rom0")
  local m6128 = new("cpc6128")
  m6128.handle.gateArray = 0x0C
  local want = { [0] = "0123", "0127", "4567", "0327", "0423", "0523", "0623", "0723" }
  for pal = 0, 7 do
    m6128.handle.pal = 0xC0 + pal
    m6128:doMapper()
    local got = {}
    for i, e in ipairs(m6128:memMap()) do
      got[i] = e.write.name:sub(4)
      t.ok(m6128.handle.bank[i - 1] == m6128.handle.ram[tonumber(got[i])], "bank " .. i .. " of pal " .. pal)
    end
    t.eq(table.concat(got), want[pal], "pal " .. pal)
  end
end)

t.case("keys equal the native key table without the keypad's 84-87", function()
  local m = new("cpc464")
  local map = m.handle.keymap[0]
  for hid = 0, 255 do
    local native = {}
    for i = 0, 14, 2 do
      if map[hid][i] < 0 then break end
      native[#native + 1] = { map[hid][i], bit.band(map[hid][i + 1], 0xFF) }
    end
    local e = m.keys[hid]
    local script = {}
    if e then
      for i, r in ipairs(e[1]) do script[i] = { r, e[2][i] } end
      t.eq(type(e[3]), "string")
    end
    if hid >= 84 and hid <= 87 then
      t.eq(#script, 0, "keypad " .. hid)
    else
      t.eq(script, native, "keys[" .. hid .. "]")
    end
  end
  t.eq(m.keys[40][3], "Return")
  t.eq(m.keys[42][3], "Del")
  -- the script handlers press and release through the same rows
  m:keyDown(4)
  t.eq(m.handle.keyboard[8], 0xDF)
  m:keyUp(4)
  t.eq(m.handle.keyboard[8], 0xFF)
end)

t.case("typing H, i, ! presses Shift+H, I, Shift+1, each 5 frames down and 5 up", function()
  local m = new("cpc464")
  local log = {}
  local down = {}
  local run = m.runFrames
  function m:runFrames(n)
    local rows = {}
    for r = 0, 9 do
      if self.handle.keyboard[r] ~= 0xFF then rows[#rows + 1] = string.format("%d:%02X", r, self.handle.keyboard[r]) end
    end
    log[#log + 1] = n .. " " .. table.concat(rows, ",")
    return run(self, n)
  end
  m:typeCommand("Hi!")
  t.eq(log, { "1 ", "5 2:DF,5:EF", "5 ", "5 4:F7", "5 ", "5 2:DF,8:FE", "5 " })
  local a = m.asciiTable
  t.eq(a[10], { { 0, 6 } })
  t.eq(a[("|"):byte()], { { 2, 5 }, { 3, 2 } })
  t.eq(a[96], nil)
  for c = 32, 125 do
    if c ~= 96 then t.ok(a[c], "typing table has " .. c) end
  end
end)

t.case("the 6128 at its prompt answers print 2+2", function()
  local rig = cpc.rig("cpc6128")
  local m = rig.machine
  m:runFrames(100)
  t.ok(cpc.hasLine(m, "Ready"), table.concat(cpc.screenText(m), "\n"))
  m:typeCommand("print 2+2\n")
  m:runFrames(10)
  t.ok(cpc.hasLine(m, " 4"), table.concat(cpc.screenText(m), "\n"))
  rig:close()
end)

t.case("joysticks: toggleJoyEmu cycles 0-2 (the GX-4000 only 1 and 2); gamepad buttons on the matrix", function()
  local m = new("cpc464", { controller = require("testmachine").controller(nil) })
  local seen = {}
  for i = 1, 4 do seen[i] = m:toggleJoyEmu() end
  t.eq(seen, { 1, 2, 0, 1 })
  t.eq(m.controller.messages[3], "Joystick Emulation with keyboard DISABLED")
  local gx = new("gx4000")
  for i = 1, 5 do seen[i] = gx:toggleJoyEmu() end
  t.eq(seen, { 2, 1, 2, 1, 2 })
  local names = {}
  for i, g in ipairs(m.gamepadConfigs) do names[i] = g.name end
  t.eq(names, { "Joystick Port #1", "Joystick Port #2", "Simulating Keys Q,A,O,P,Space,M,N,B" })
  -- {config, button, row, byte while pressed}
  for _, c in ipairs({ { 1, "left", 9, 0xFB }, { 1, "up", 9, 0xFE }, { 1, "fire3", 9, 0xBF }, { 1, "fire4", 9, 0xEF },
    { 2, "right", 6, 0xF7 }, { 2, "fire2", 6, 0xDF }, { 3, "up", 8, 0xF7 }, { 3, "fire1", 5, 0x7F },
    { 3, "left", 4, 0xFB }, { 3, "fire4", 6, 0xBF } }) do
    local f = m.gamepadConfigs[c[1]][c[2]]
    f(1)
    t.eq(m.handle.keyboard[c[3]], c[4], c[1] .. " " .. c[2])
    f(0)
    t.eq(m.handle.keyboard[c[3]], 0xFF)
  end
end)

local ZIP = t.shared .. "/testdata/media/cpc-disk/caprice32-test1.zip"

-- Runs until a line of the screen matches `pattern` (at most `limit` frames).
local function waitFor(m, pattern, limit)
  for _ = 1, limit / 10 do
    m:runFrames(10)
    for _, l in ipairs(cpc.screenText(m)) do
      if l:match(pattern) then return l end
    end
  end
  return nil
end

t.case("a disk from a ZIP member goes read-only into drive A and CAT lists it; a refused one changes nothing", function()
  t.media("cpc-disk/caprice32-test1.zip")
  local rig = cpc.rig("cpc6128")
  local m = rig.machine
  m:runFrames(100)
  -- (the ZIP picker hands the member over with ro = true)
  t.eq(m:loadMedia(ZIP .. "@:zip:@disk/hello.dsk", { ro = true }), true)
  local disk = m.disks[0]
  t.ok(disk and m.handle.upd765.disk[0] == disk.handle, "in drive A")
  t.eq(disk.handle.wp, 1)
  t.ok(disk.noWrite, "a ZIP member is never written")
  m:typeCommand("cat\n")
  t.ok(waitFor(m, "HELLO   %.BAS", 400), table.concat(cpc.screenText(m), "\n"))
  -- a file the reader refuses: the drive keeps its disk, the reader's message shows
  local dir = t.tmpdir()
  File.save(dir .. "/bad.dsk", "MV - CPC nonsense")
  t.eq(m:loadMedia(dir .. "/bad.dsk"), false)
  t.ok(m.disks[0] == disk and m.handle.upd765.disk[0] == disk.handle, "drive A unchanged")
  t.eq(rig.controller.messages[#rig.controller.messages], "Error loading.")
  -- other extensions are ignored
  t.eq(m:loadMedia(dir .. "/x.txt"), false)
  t.removeTree(dir)
  rig:close()
end)

t.case("a disk the machine changes is saved by the job; a failed save keeps it dirty and says so", function()
  t.media("cpc-disk/caprice32-test1.zip")
  local dir = t.tmpdir()
  local bytes = IO.load(ZIP .. "@:zip:@disk/empty.dsk")
  File.save(dir .. "/work.dsk", tostring(bytes))
  local rig = cpc.rig("cpc664")
  local m = rig.machine
  local _, turn = saveJob.start(rig.controller, function() return m:drives() end)
  m:runFrames(100)
  t.eq(m:loadMedia(dir .. "/work.dsk"), true)
  m:typeCommand("cls:save \"kvo\"\n")
  t.ok(waitFor(m, "^Ready$", 600) and m.disks[0].handle.dirty ~= 0, "written")
  -- a failed write: the disk stays dirty, the file as it was, one message
  local disk = m.disks[0]
  disk.path = dir .. "/missing/work.dsk"
  m:runFrames(100)
  turn()
  t.ok(disk.handle.dirty ~= 0, "still dirty")
  t.eq(rig.controller.messages[#rig.controller.messages], "Error saving disk.")
  t.ok(not t.readFile(dir .. "/work.dsk"):find("KVO     BAS", 1, true), "the file unchanged")
  -- the next turn writes it
  disk.path = dir .. "/work.dsk"
  turn()
  t.eq(disk.handle.dirty, 0)
  t.ok(t.readFile(dir .. "/work.dsk"):find("KVO     BAS", 1, true), "the file holds the new entry")
  -- a read-only disk is never written (its dirty flag is dropped)
  t.eq(m:loadMedia(dir .. "/work.dsk", { ro = true }), true)
  local before = t.readFile(dir .. "/work.dsk")
  m.disks[0].handle.dirty = 1
  turn()
  t.eq(t.readFile(dir .. "/work.dsk"), before)
  t.removeTree(dir)
  rig:close()
end)

t.case("tapes and cartridges through loadMedia; a refused cartridge changes nothing", function()
  local cdt = t.shared .. "/testdata/media/cpc-tape/sjasmplus/savecdt_full_default.cdt"
  t.media("cpc-tape/sjasmplus/savecdt_full_default.cdt")
  local rig = cpc.rig("cpc464")
  local m = rig.machine
  t.eq(m:loadMedia(cdt), true)
  t.ok(m.tape and m.handle.tape == m.tape.handle, "in the deck")
  t.eq(m:saveMedia()[1].type, "tape")
  rig:close()
  local p = cpc.rig("cpc6128plus")
  local plus = p.machine
  t.eq(plus.cartPath, "uk")
  local sys = ffi.string(plus.handle.rom[0], 64)
  plus:runFrames(20)
  -- a refused cartridge: cartridge and machine as they were
  local bad = t.shared .. "/testdata/media/cpc-cartridge/caprice32/invalid_noams.cpr"
  t.media("cpc-cartridge/caprice32/invalid_noams.cpr")
  local time = plus:kvoMachine().time
  t.eq(plus:loadMedia(bad), false)
  t.eq(ffi.string(plus.handle.rom[0], 64), sys)
  t.ok(plus:kvoMachine().time == time, "not reset")
  t.eq(plus.cartPath, "uk")
  -- a good one goes in with a hard reset
  local good = t.shared .. "/testdata/media/cpc-cartridge/caprice32/dummy.cpr"
  t.eq(plus:loadMedia(good), true)
  t.ok(plus:kvoMachine().time == 0, "reset")
  t.eq(plus.cartPath, good)
  t.eq(plus:saveMedia()[1], { mediaType = "cart", path = good })
  t.eq(plus:loadMedia(t.shared .. "/x.bin"), false, "the 6128 Plus takes cpr only")
  p:close()
  -- the GX-4000 starts with an empty slot
  local gx = new("gx4000")
  t.eq(gx.cartPath, nil)
  t.eq(gx.handle.rom[0][0], 0xFF)
end)

t.case("a machine file keeps the model, CRTC type and media", function()
  local dir = t.tmpdir()
  local m = new("cpc6128", { crtcType = 0, path = dir .. "/m.kvo" })
  t.eq(m:save(), true)
  local back = Machine.load(dir .. "/m.kvo")
  t.ok(back and back._className == "kvo.machine.amstradcpc.cpc6128", "loaded")
  t.eq(tonumber(C.amstradCPC464CRTCType(back:cpc())), 0)
  local text = t.readFile(dir .. "/m.kvo")
  t.eq(lson.decode(text).crtcType, 0)
  t.removeTree(dir)
end)

t.run()
