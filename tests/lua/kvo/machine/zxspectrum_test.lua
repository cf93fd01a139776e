-- The Spectrum machine classes: the catalogue against the classes, firmware (built in, from machine files,
-- setRom), memory maps, keys and joysticks, typing, boot of every model with firmware, tapes through loadMedia.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local tm = require("testmachine")
local zxt = require("zxspectrum")
local Machine = require("kvo.machine")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")
local classes = require("kvo.classes")
local resources = require("brx.resources")
local models = require("kvo.machine.zxspectrum.models")
local C = ffi.C

local new, needRoms = zxt.new, zxt.needRoms

-- module suffix, command, native prefix, ROM resources, {w, h, sx, sy, audioFrec}, mixer, volumes, cpufreq, fps
local S48 = { 364, 288, 3, 3, 109375 }
local S128 = { 370, 288, 1, 1, 110840.625 }
local TKM, TKN = { 370, 240, 3, 3, 110840.625 }, { 370, 288, 3, 3, 110840.625 }
local V1, V4 = { 0.33 }, { 0.66, 0.33, 0.33, 0.33 }
local P3 = function(f) return { f:format(0), f:format(1), f:format(2), f:format(3) } end
local CATALOGUE = {
  { "spectrum48k", "zx48k", "spectrum48kpal", { "zxspectrum48k" }, S48, { 2188, 50, 109375 }, V1, 3.5, 50 },
  { "plus", "zx+", "spectrum48kpal", { "zxspectrum48k" }, S48, { 2188, 50, 109375 }, V1, 3.5, 50 },
  { "plus.spa", "zx+@es", "spectrum48kpal", { "plus_spa" }, S48, { 2188, 50, 109375 }, V1, 3.5, 50 },
  { "spectrum16k", "zx16k", "spectrum16k", { "zxspectrum48k" }, S48, { 69888, 50, 44100 }, V1, 3.5, 50 },
  { "spectrum48ki2", "zx48ki2", "spectrum48ki2", { "zxspectrum48k" }, S48, { 69888, 50, 44100 }, V1, 3.5, 50 },
  { "spectrum48kntsc", "zx48kntsc", "spectrum48kntsc", { "zxspectrum48k" }, { 364, 240, 3, 3, 110234.375 },
    { 69888, 50, 44100 }, V1, 3.5, 60 },
  { "inves", "inves", "inves", { "inves" }, { 370, 288, 2, 1, 110840.625 }, { 70908, 50, 44100 }, V1, 3.5, 50 },
  { "tk90xpalm", "tk90xpalm", "tk90xpalm", { "tk90x1" }, TKM, { 71136, 50, 44100 }, V1, 3.5, 60 },
  { "tk90xpalmv2", "tk90xpalmv2", "tk90xpalm", { "tk90x2pt" }, TKM, { 71136, 50, 44100 }, V1, 3.5, 60 },
  { "tk95palm", "tk95palm", "tk90xpalm", { "tk95pt" }, TKM, { 71136, 50, 44100 }, V1, 3.5, 60 },
  { "tk90xpaln", "tk90xpaln", "tk90xpaln", { "tk90x1" }, TKN, { 71136, 50, 44100 }, V1, 3.5, 50 },
  { "tk90xpalnv2", "tk90xpalnv2", "tk90xpaln", { "tk90x2sp" }, TKN, { 71136, 50, 44100 }, V1, 3.5, 50 },
  { "tk95paln", "tk95paln", "tk90xpaln", { "tk95sp" }, TKN, { 71136, 50, 44100 }, V1, 3.5, 50 },
  { "spectrum128k", "zx128k", "spectrum128k", { "128k_0", "128k_1" }, S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "spectrum128kspa", "zx128k@es", "spectrum128k", { "128k_spa_0", "128k_spa_1" }, S128, { 70908, 50, 44100 },
    V4, 3.5469, 50 },
  { "plus2", "zx+2", "spectrum128k", { "plus2_0", "plus2_1" }, S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2.fr", "zx+2@fr", "spectrum128k", { "plus2_0_fr", "plus2_1_fr" }, S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2.spa", "zx+2@es", "spectrum128k", { "plus2_0_spa", "plus2_1_spa" }, S128, { 70908, 50, 44100 }, V4,
    3.5469, 50 },
  { "plus2a", "zx+2a", "plus2a", P3("plus3_4_0_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2a.eng41", "zx+2a.v41", "plus2a", P3("plus3_4_1_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2a.spa40", "zx+2a@es", "plus2a", P3("plus3_4_0_%d_spa"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2a.spa41", "zx+2.v41@es", "plus2a", P3("plus3_4_1_%d_spa"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2a.eng3e", "zx+2e", "plus2a", P3("plus3_mmc_en_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus2a.spa3e", "zx+2e@es", "plus2a", P3("plus3_mmc_es_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3", "zx+3", "plus3", P3("plus3_4_0_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3.eng41", "zx+3.v41", "plus3", P3("plus3_4_1_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3.spa40", "zx+3@es", "plus3", P3("plus3_4_0_%d_spa"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3.spa41", "zx+3.v41@es", "plus3", P3("plus3_4_1_%d_spa"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3.eng3e", "zx+3e", "plus3", P3("plus3_mmc_en_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "plus3.spa3e", "zx+3e@es", "plus3", P3("plus3_mmc_es_%d"), S128, { 70908, 50, 44100 }, V4, 3.5469, 50 },
  { "pentagon", "pentagon128", "pentagon", { "pentagon0", "pentagon1", "pentagontr" }, S48,
    { 71680, 50, 44100 }, V4, 3.5469, 50 },
}

t.case("the catalogue against the classes", function()
  t.eq(#models, #CATALOGUE)
  local commands = {}
  for i, row in ipairs(CATALOGUE) do
    local mod = "kvo.machine.zxspectrum." .. row[1]
    t.eq(models[i], mod)
    local m = new(row[1])
    local what = row[1] .. ": "
    t.eq(m.command, row[2], what .. "command")
    t.ok(not commands[row[2]], what .. "unique command")
    commands[row[2]] = true
    t.eq(m._prefix, row[3], what .. "prefix")
    local res = {}
    for j, r in ipairs(m._roms) do res[j] = r.res:gsub("^kvo_rom_zxspectrum_", "") end
    t.eq(res, row[4], what .. "ROM names")
    t.eq({ m.w, m.h, m.sx, m.sy, m.audioFrec }, row[5], what .. "options")
    local mx = m.mixer.handle
    t.eq({ mx.clock, mx.frames, mx.frec }, row[6], what .. "mixer")
    local vols, pans = {}, {}
    for c = 0, mx.channels - 1 do
      vols[#vols + 1] = math.floor(mx.inputVol[c] * 100 + 0.5) / 100
      pans[#pans + 1] = mx.inputPan[c]
    end
    t.eq(vols, row[7], what .. "volumes")
    if #row[7] == 4 then
      t.eq(pans, { 0.5, 0, 0.5, 1 }, what .. "pans")
      t.ok(m.handle.ay.audio == mx.input + 1, what .. "AY output on channel 1")
    end
    t.eq({ m:cpufreq(), m:framesSec() }, { row[8], row[9] }, what .. "cpufreq, framesSec")
    t.eq(type(m.description), "string")
    t.eq(type(m.name), "string")
    t.ok(m.icon:match("^kvo_icon_machine_") and resources.named(m.icon) ~= nil, what .. "icon " .. m.icon)
    t.ok(resources.named(m.image) ~= nil, what .. "picture " .. tostring(m.image))
    t.eq(m:debugEnabled(), true)
  end
  -- the instance names that differ from the description, and flags not inherited
  t.eq(new("spectrum48kntsc").name, "Zx Spectrum 48k NTSC")
  t.eq(new("plus2a.eng3e").name, "Zx Spectrum +2E (DIVMMC)")
  t.eq(new("spectrum128k").flag, false)
  t.eq(new("plus").flag, false)
  -- the Pentagon's defaults win over the options
  t.eq(new("pentagon", { w = 100 }).w, 364)
  t.eq(new("spectrum48k", { w = 100 }).w, 100)
end)

t.case("firmware: romAvailable, romsha1, unchanged ROMs save nothing, setRom saves the pages compressed", function()
  t.eq(new("inves"):romAvailable(), "error")
  t.eq(new("tk95paln"):romAvailable(), "error")
  local m = needRoms("spectrum128k")
  m:loadRoms()
  local sha = Data.sha1str(ffi.string(m.handle.rom[0], 16384)) .. Data.sha1str(ffi.string(m.handle.rom[1], 16384))
  t.eq(m:romsha1(), sha)
  t.eq(m:romBlockSha1(2), sha:sub(41))
  t.eq(m:saveRoms(), nil)
  t.eq(m:saveMachine().rom, nil)
  t.eq(#m:configurableRoms(), 2)
  t.eq(m:configurableRoms()[2].label, "ROM 1:")
  -- each slot lists its entries; the built-in one matches the slot's digest, romSha answers romBlockSha1
  for i, slot in ipairs(m:configurableRoms()) do
    t.eq({ #slot, Data.sha1str(slot[1].data), m:romSha(i) }, { 1, m:romBlockSha1(i), m:romBlockSha1(i) })
  end
  -- setRom: cut at 16384, zero-filled when shorter; bad indexes refused
  t.eq(m:setRom(2, string.rep("\xAB", 20000)), true)
  t.eq({ m.handle.rom[1][0], m.handle.rom[1][16383] }, { 0xAB, 0xAB })
  t.eq(m:setRom(1, "\1\2\3"), true)
  t.eq({ m.handle.rom[0][2], m.handle.rom[0][3], m.handle.rom[0][16383] }, { 3, 0, 0 })
  local saved = m:saveRoms()
  t.eq(type(saved.rom0), "string")
  t.eq(type(saved.rom1), "string")
  t.ok(#saved.rom1 < 200, "compressed")
  t.eq(tostring(base64.decode(saved.rom1):uz()), string.rep("\xAB", 16384))
  -- a machine file with these ROMs boots them
  local m2 = new("spectrum128k", { rom = saved })
  t.eq(m2:romAvailable(), "ok")
  m2:loadRoms()
  t.eq(m2:romsha1(), m:romsha1())
  -- out-of-range indexes (the shell passes user input) change nothing
  local m48 = needRoms("spectrum48k")
  m48:loadRoms()
  local before = m48:romsha1()
  for _, i in ipairs({ 0, 2, 9, -1, 1.5, "1" }) do
    local ok, err = m48:setRom(i, "x")
    t.eq(ok, false, "index " .. tostring(i))
    t.ok(err:find("Invalid ROM index", 1, true))
  end
  t.eq(m48:romsha1(), before)
end)

t.case("firmware: damaged ROM entries in a machine file are refused, the built-in ROMs stay", function()
  local m48 = needRoms("spectrum48k")
  m48:loadRoms()
  local good = m48:romsha1()
  local short = tostring(base64.encode(Data.new(string.rep("x", 100)):z()))
  local z = Data.new(string.rep("y", 16384)):z()
  local damaged = tostring(z):sub(1, 12) .. string.rep("\0", 12) .. tostring(z):sub(25)
  local cases = {
    { "100-byte entry", { rom = short } },
    { "damaged zlib", { rom = tostring(base64.encode(damaged)) } },
    { "truncated zlib", { rom = tostring(base64.encode(tostring(z):sub(1, 10))) } },
    { "not Base64", { rom = "@@@" } },
    { "not text", { rom = 5 } },
    { "missing", { other = "x" } },
  }
  for _, c in ipairs(cases) do
    local rig = zxt.rig("spectrum48k", { rom = c[2] })
    local m = rig.machine
    m:loadRoms()
    t.eq(m:romsha1(), good, c[1])
    t.eq(#rig.controller.messages, 1, c[1] .. ": one message")
    t.ok(tostring(rig.controller.messages[1]):find("refused", 1, true), c[1])
    rig:close()
  end
  -- the +3 v4.0 ROM 0 carries its self-test text
  local p3 = require("kvo.machine.zxspectrum.spectrum48k").builtinRoms(zxt.class("plus3"))
  t.ok(p3[1].data and tostring(p3[1].data):find("test program V 4.0", 1, true), "+3 ROM 0 is v4.0")
  -- the +2E always boots its built-in ROMs
  local e = needRoms("plus2a.eng3e")
  e.rom = { rom0 = short, rom1 = short, rom2 = short, rom3 = short }
  e:loadRoms()
  t.eq(e:romsha1(), C and require("kvo.machine.zxspectrum.spectrum48k").builtinSha1(e._class))
end)

t.case("a machine file keeps changed ROMs and loads them back", function()
  local dir = t.tmpdir()
  local m = needRoms("spectrum48k", { path = dir .. "/m.kvo" })
  m:loadRoms()
  m:setRom(1, string.rep("\x11", 16384))
  t.eq(m:save(), true)
  local back = Machine.load(dir .. "/m.kvo")
  t.ok(back, "loaded")
  back:loadRoms()
  t.eq(back:romsha1(), m:romsha1())
end)

t.case("memMap by paging state", function()
  local function names(map)
    local out = {}
    for i, e in ipairs(map) do out[i] = e.read.name .. "/" .. e.write.name .. "@" .. e.read.origin end
    return table.concat(out, " ")
  end
  t.eq(names(new("spectrum48k"):memMap()), "rom/NULL@0 ram0/ram0@16384 ram1/ram1@32768 ram2/ram2@49152")
  t.eq(names(new("spectrum16k"):memMap()), "rom/NULL@0 ram0/ram0@16384 NULL/NULL@32768 NULL/NULL@49152")
  local m = new("spectrum128k")
  for _, c in ipairs({ { 0x00, "Rom0 Ram5 Ram2 Ram0" }, { 0x13, "Rom1 Ram5 Ram2 Ram3" },
    { 0x37, "Rom1 Ram5 Ram2 Ram7" },
    { 0x0E, "Rom0 Ram5 Ram2 Ram6" } }) do
    m.handle.memory7f = c[1]
    local got = {}
    for i, e in ipairs(m:memMap()) do got[i] = e.read.name end
    t.eq(table.concat(got, " "), c[2], string.format("7FFD %02X", c[1]))
  end
  local p = new("plus2a")
  local cases = {
    { 0x00, 0x00, "Rom0 Ram5 Ram2 Ram0" }, { 0x10, 0x00, "Rom1 Ram5 Ram2 Ram0" },
    { 0x00, 0x04, "Rom2 Ram5 Ram2 Ram0" }, { 0x12, 0x04, "Rom3 Ram5 Ram2 Ram2" },
    { 0x00, 0x01, "Ram0 Ram1 Ram2 Ram3" }, { 0x00, 0x03, "Ram4 Ram5 Ram6 Ram7" },
    { 0x00, 0x05, "Ram4 Ram5 Ram6 Ram3" }, { 0x00, 0x07, "Ram4 Ram7 Ram6 Ram3" },
  }
  for _, c in ipairs(cases) do
    p.handle.memory7f, p.handle.memory1f = c[1], c[2]
    p:remap()
    local got = {}
    for i, e in ipairs(p:memMap()) do
      got[i] = e.read.name
      -- the map names the pages the CPU sees
      local page = e.read.name:match("^Ram(%d)$")
      if page then t.ok(p.handle.bank[i - 1] == p.handle.ram[tonumber(page)], "bank " .. i .. " " .. c[3]) end
    end
    t.eq(table.concat(got, " "), c[3], string.format("7FFD %02X 1FFD %02X", c[1], c[2]))
  end
  -- the blocks each line declares
  local function blocks(mod)
    local out = {}
    for k in pairs(new(mod):getBlock()) do out[#out + 1] = k end
    table.sort(out)
    return table.concat(out, " ")
  end
  t.eq(blocks("spectrum48k"), "cpu ram0 ram1 ram2 rom")
  t.eq(blocks("spectrum16k"), "cpu ram0 rom")
  t.eq(blocks("spectrum128k"), "cpu ram0 ram1 ram2 ram3 ram4 ram5 ram6 ram7 rom0 rom1")
  t.eq(blocks("plus3"), "cpu ram0 ram1 ram2 ram3 ram4 ram5 ram6 ram7 rom0 rom1 rom2 rom3")
  t.eq(blocks("pentagon"), "cpu ram0 ram1 ram2 ram3 ram4 ram5 ram6 ram7 rom0 rom1 romD")
end)

-- The matrix rows after a fresh machine's native KeyDown of a code (after the host's left Shift with hostShift).
local function nativeRows(prefix, hid, recreated, shift, hostShift)
  local h = C[prefix .. "CreateMachine"]()
  C[prefix .. "Configure"](h, nil)
  C[prefix .. "Reset"](h, 1)
  h.recreated = recreated and 1 or 0
  h.recreatedShift = shift or 0
  if hostShift then C[prefix .. "KeyDown"](h, 225) end
  C[prefix .. "KeyDown"](h, hid)
  local rows = {}
  for r = 0, 7 do rows[r + 1] = h.keyboard[r] end
  local nmi = h.machine.nmiCounter
  C[prefix .. "Free"](h)
  return rows, nmi
end

t.case("keys, shiftedKeys and recreatedK equal the native tables for every HID code", function()
  local m = new("spectrum48k")
  for hid = 0, 255 do
    local want, nmi = nativeRows("spectrum48kpal", hid)
    local rows = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }
    local e = m.keys[hid]
    local scriptNmi = 0
    if e then
      for i, r in ipairs(e[1]) do
        if r == 8 then scriptNmi = 3 else rows[r + 1] = bit.band(rows[r + 1], bit.bnot(e[2][i])) end
      end
      t.eq(type(e[3]), "string")
    end
    t.eq(rows, want, "keys[" .. hid .. "]")
    t.eq(scriptNmi, nmi, "NMI of " .. hid)
  end
  -- with the host's Shift down: a symbol key's shifted entry alone, any other key's entry with Caps Shift
  local CS = { 0, 1 }
  for hid = 0, 255 do
    local want = nativeRows("spectrum48kpal", hid, false, 0, true)
    local rows = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }
    local e = m.shiftedKeys[hid]
    if not e then
      rows[CS[1] + 1] = bit.band(0xFF, bit.bnot(CS[2]))
      e = m.keys[hid]
    end
    if e then
      for i, r in ipairs(e[1]) do
        if r ~= 8 then rows[r + 1] = bit.band(rows[r + 1], bit.bnot(e[2][i])) end
      end
    end
    t.eq(rows, want, "Shift + " .. hid)
  end
  for i = 0, 511 do
    local shift = i >= 225 and i - 225 <= 255 and 225 or 0
    local hid = i - shift
    if hid ~= 225 then
      -- a fresh matrix: a release entry sets bits already set, so only presses show; the row byte says which
      local want = nativeRows("spectrum48kpal", hid, true, shift)
      local rows = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }
      local e = m.recreatedK[i]
      if e[1] ~= 0xFF and bit.band(e[1], 0x10) == 0 then rows[e[1] + 1] = bit.band(0xFF, bit.bnot(e[2])) end
      if shift == 0 or i - shift >= 0 then t.eq(rows, want, "recreatedK[" .. i .. "]") end
    end
  end
end)

t.case("typing table samples, downKey/upKey, gamepads and toggleJoyEmu", function()
  local m = new("spectrum48k")
  local a = m.asciiTable
  t.eq(a[("a"):byte()], { { 1, 1 } })
  t.eq(a[("A"):byte()], { { 0, 1 }, { 1, 1 } })
  t.eq(a[('"'):byte()], { { 7, 2 }, { 5, 1 } })
  t.eq(a[("@"):byte()], { { 7, 2 }, { 3, 2 } })
  t.eq({ a[1], a[2], a[3], a[4] }, { { { 0, 1 }, { 4, 8 } }, { { 0, 1 }, { 4, 16 } }, { { 0, 1 }, { 3, 16 } },
    { { 0, 1 }, { 4, 4 } } })
  t.eq(a[10], { { 6, 1 } })
  t.eq(a[("~"):byte()], nil)
  m:downKey(a[("A"):byte()])
  t.eq({ m.handle.keyboard[0], m.handle.keyboard[1] }, { 0xFE, 0xFE })
  m:upKey(a[("A"):byte()])
  t.eq({ m.handle.keyboard[0], m.handle.keyboard[1] }, { 0xFF, 0xFF })
  -- gamepad configurations in order; the first is used until a port is selected
  local names = {}
  for i, g in ipairs(m.gamepadConfigs) do names[i] = g.name end
  t.eq(names, { "Kempston Inteface", "Sinclair Port #1", "Sinclair Port #2", "Cursor interface", "Keyboard OPQASpMNB" })
  t.ok(m.gpcCursor == m.gamepadConfigs[4])
  m:gamepad("left", 1, 7)
  t.eq(m.handle.kempston, 2)
  m:gamepad("fire3", 1, 7)
  t.eq(m.handle.kempston, 18)
  m:gamepad("left", 0, 7)
  m:gamepad("fire3", 0, 7)
  t.eq(m.handle.kempston, 0)
  m:gamepad("port", 1, 7)            -- on to Sinclair Port #1
  m:gamepad("port", 0, 7)
  m:gamepad("up", 1, 7)
  t.eq(m.handle.keyboard[4], 0xFD)   -- 9
  m:gamepad("up", 0, 7)
  for _ = 1, 3 do m:gamepad("port", 1, 7) end
  t.ok(m.gamepads[7].config == m.gpcOPQASpMNB, "Keyboard OPQASpMNB")
  m:gamepad("fire2", 1, 7)
  t.eq(m.handle.keyboard[7], 0xFB)   -- M
  m:gamepad("fire2", 0, 7)
  t.eq(m.handle.keyboard[7], 0xFF)
  -- five toggles return to 0 with the five messages
  local rig = zxt.rig("spectrum48k")
  local texts, modes = {}, {}
  for i = 1, 5 do
    modes[i] = rig.machine:toggleJoyEmu()
    t.eq(rig.machine:joyEmu(), modes[i])
  end
  t.eq(modes, { 1, 2, 3, 4, 0 })
  t.eq(rig.controller.messages, { "Joystick Emulation Kempston", "Joystick Emulation Sinclair Port #1",
    "Joystick Emulation Sinclair Port #2", "Joystick Emulation Cursor", "Joystick Emulation with keyboard DISABLED" })
  rig:close()
end)

t.case("the Recreated Keyboard switch on a stand-in menu, then host a and b press and release 1", function()
  t.stubViews() -- the menu gets a real switch view, made without a display
  local m = new("spectrum48k")
  local menu = { views = {} }
  function menu:add(v) self.views[#self.views + 1] = v end
  local sw = m:extraMenuViews(menu)
  t.eq(#menu.views, 1)
  t.eq({ sw.w, sw.h, sw.top, sw.left, sw.size, sw.onText, sw.state },
    { 360, 34, 500, 10, 20, "Recreated Keyboard", false })
  sw.onChange(true)
  t.eq(m.handle.recreated, 1)
  m.handle.machine.keyDown(m.handle, 4)     -- a
  t.eq(m.handle.keyboard[3], 0xFE)
  m.handle.machine.keyUp(m.handle, 4)       -- key-ups change nothing
  t.eq(m.handle.keyboard[3], 0xFE)
  m.handle.machine.keyDown(m.handle, 5)     -- b
  t.eq(m.handle.keyboard[3], 0xFF)
  sw.onChange(false)
  t.eq(m.handle.recreated, 0)
end)

t.case("devicesAvailable, addDebugViews, updateUlaMain and the media tables", function()
  -- the catalogue tree as text: a category's children in parentheses; every class offered is in the register
  -- the program fills at start-up (kvo.architectures), before any devices panel
  require("kvo.architectures")
  local function misc(mod)
    local function walk(list)
      local out = {}
      for _, e in ipairs(list) do
        out[#out + 1] = e.childs and (e.name .. "(" .. walk(e.childs) .. ")") or e.name
        if e.childs then t.ok(e.image, e.name .. " has a picture") end
        if e.class then t.ok(require("kvo.classes").has("device", e.class), e.class .. " registered") end
      end
      return table.concat(out, ",")
    end
    return (walk(new(mod):devicesAvailable()):gsub("%),", ") "))
  end
  t.eq(misc("spectrum48k"), "Storage(SD / Micro SD(DIVMMC)) Audio(Magic AY,Turbo Sound) Mouse(Kempston Mouse) "
    .. "Misc(Multiface One,Multiface 128)")
  t.eq(misc("plus2"), "Storage(SD / Micro SD(DIVMMC)) Audio(Turbo Sound) Mouse(Kempston Mouse) Misc(Multiface 128)")
  t.eq(misc("plus3"), "Storage(SD / Micro SD(DIVMMC)) Audio(Turbo Sound) Mouse(Kempston Mouse) Misc(Multiface 3)")
  t.eq(#new("spectrum48k"):addDebugViews({}), 3)
  local views = new("plus2a"):addDebugViews({})
  t.eq({ #views, views[4].name, views[4].mode }, { 6, "ULA (ram7)", "ulas" })
  t.eq(new("spectrum48k"):mediaExtensions(), { "tap", "pzx", "tzx", "csw", "sna", "z80", "kvostate" })
  -- updateUlaMain draws the screen page the mode names, as the native render does
  for _, c in ipairs({ { "spectrum48k", "ula", 0, "DoULA" }, { "spectrum128k", "attr", 5, "DoULAAttr" },
    { "spectrum128k", "bitmaps", 7, "DoULABitmap" } }) do
    local m = new(c[1])
    for i = 0, 6911 do m.handle.ram[c[3]][i] = (i * 7 + c[3]) % 256 end
    local got
    local texture = { update = function(_, p, _, _, w, h) got = { ffi.string(p, w * h * 4), w, h } end }
    m:updateUlaMain(texture, c[2])
    local p = C[m._prefix .. c[4]](m.handle, m.handle.ram[c[3]])
    t.eq(got, { ffi.string(p, 256 * 192 * 4), 256, 192 }, c[1] .. " " .. c[2])
    C.lumoFree(p)
  end
end)

t.case("boot: every model with firmware reaches its start screen; the 128K prints 4", function()
  local START = {
    spectrum48k = "1982 Sinclair Research Ltd", spectrum16k = "1982 Sinclair Research Ltd",
    spectrum48ki2 = "1982 Sinclair Research Ltd", spectrum48kntsc = "1982 Sinclair Research Ltd",
    plus = "1982 Sinclair Research Ltd", spectrum128k = "1986 Sinclair Research Ltd", plus2 = "Amstrad Consumer",
    plus2a = "1987 Amstrad Plc", plus3 = "1987 Amstrad Plc", ["plus2a.eng3e"] = "Garry Lancaster",
    ["plus3.eng3e"] = "Garry Lancaster",
  }
  local booted = 0
  for _, mod in ipairs(models) do
    local suffix = mod:gsub("^kvo%.machine%.zxspectrum%.", "")
    local m = new(suffix)
    if m:romAvailable() == "ok" and START[suffix] then
      local rig = zxt.rig(suffix)
      rig.machine:loadRoms()
      rig.machine:bootFast()
      local text = table.concat(zxt.screenText(rig.machine), "\n")
      t.ok(text:find(START[suffix], 1, true), suffix .. " start screen:\n" .. text)
      rig:close()
      booted = booted + 1
    end
  end
  if booted == 0 then t.skip("no Spectrum firmware built in") end
  if new("spectrum128k"):romAvailable() ~= "ok" then t.skip("no 128K firmware") end
  local rig = zxt.rig("spectrum128k")
  local m = rig.machine
  m:loadRoms()
  m:bootFast()
  m:typeCommand("\\d\\n")    -- cursor down to "128 BASIC", Enter
  m:runFrames(20)
  m:typeCommand("print 2+2\\n")
  m:runFrames(10)
  local text = zxt.screenText(m)
  local all = table.concat(text, "\n")
  t.ok(all:find("\n4" .. string.rep(" ", 31) .. "\n", 1, true) and all:find("0 OK, 0:1", 1, true), all)
  rig:close()
end)

-- The fast boot runs its frames through the boot warp and draws only the last ones: it must end in the state the
-- plain frame loop reaches, the 128K's AY, the pictures in the frame chain and the swap count included.
t.case("fast boot: warp frames end in the frame loop's state", function()
  local FIELDS = { "dline", "dclock", "t", "line", "pixelL", "attrL", "pixel", "attr", "border", "borderLatch", "fg",
    "bg", "frame", "portFe", "tapeT", "level", "ear", "mic", "interrupts", "kempston" }
  local function state(rig)
    local m, h = rig.machine, rig.machine.handle
    local s = { time = tonumber(h.machine.time), nmi = tonumber(h.machine.nmiCounter),
      frames = tonumber(rig.handle.frame) }
    for _, f in ipairs(FIELDS) do s[f] = tonumber(h[f]) end
    local z = h.z80
    s.cpu = { ffi.string(z.r, ffi.sizeof(z.r)), tonumber(z.T), z.flags, z.lastnmi, z.nmi, z.ipc }
    s.keyboard = ffi.string(h.keyboard, 8)
    s.ram = {}
    for p = 0, (m._ramPages or 3) - 1 do s.ram[p + 1] = ffi.string(h.ram[p], 16384) end
    local ch = m.chain.handle
    s.chain = { ch.iw, ch.ir, tonumber(ch.buf - ch.chain[ch.iw].buf) }
    for i = 0, 3 do s.chain[#s.chain + 1] = ffi.string(ch.chain[i].buf, ch.w * ch.h * 4) end
    s.video = tonumber(h.machine.video - ch.buf)
    if m._ramPages == 8 then
      s.paging = h.memory7f
      s.ay = ffi.string(h.ay, ffi.offsetof("ay891x", "audio"))
      local input = m.mixer.handle.input
      s.mixer = { input[0], input[1], input[2], input[3] }
    end
    return s
  end
  local booted = 0
  for _, suffix in ipairs({ "spectrum48k", "spectrum16k", "spectrum48ki2", "spectrum48kntsc", "spectrum128k", "plus2",
    "plus2a", "plus3" }) do
    if new(suffix):romAvailable() == "ok" then
      local fast, plain = zxt.rig(suffix), zxt.rig(suffix)
      fast.machine:loadRoms()
      plain.machine:loadRoms()
      fast.machine:bootFast()
      plain.machine:reset(true)
      plain.machine:runFrames(plain.machine.delay)
      local a, b = state(fast), state(plain)
      t.ok(a.frames > Machine.BOOT_DRAWN and a.time > 0, suffix .. " ran")
      for k, v in pairs(b) do t.eq(a[k], v, suffix .. " " .. k) end
      fast:close()
      plain:close()
      booted = booted + 1
    end
  end
  if booted == 0 then t.skip("no 48K firmware built in") end
  -- no shortcut with a tape in the deck; the free-running monitor after a reset is no obstacle
  local rig = zxt.rig("spectrum48k")
  local m = rig.machine
  m:reset(true)
  t.eq(m:warpMatchesFrame(), true, "right after a reset")
  m.handle.tape = ffi.cast("kvoTapeS*", m.handle)
  t.eq(m:warpMatchesFrame(), false, "a tape in the deck")
  m.handle.tape = nil
  rig:close()
end)

-- A TAP with a BASIC loader and a program that prints "OK" (pasmo --tapbas), in a ZIP archive.
local function okTape(dir)
  t.ok(os.execute("command -v pasmo >/dev/null 2>&1") == 0, "pasmo is not installed (tools/setup.sh installs it)")
  local src = dir .. "/ok.asm"
  local f = assert(io.open(src, "w"))
  f:write([[
        org 32768
        ld a, 2
        call 0x1601
        ld de, msg
        ld bc, 2
        call 0x203C
        ret
msg:    db "OK"
        end 32768
]])
  f:close()
  local cmd = "cd '%s' && pasmo --tapbas ok.asm ok.tap >/dev/null 2>&1 && zip -q ok.zip ok.tap"
  t.ok(os.execute(cmd:format(dir)) == 0, "pasmo or zip failed: " .. cmd:format(dir))
  return dir .. "/ok.tap", dir .. "/ok.zip"
end

t.case("tape: a state's tape path is taken only when it reads as a tape, and is never written", function()
  local TAP = require("kvo.devices.storage.tape.formats.tap")
  local dir = t.tmpdir()
  local saved = dir .. "/saved.tap"
  local image = TAP.rawBlock("\255\1\2\3")
  local function write(path, bytes)
    local f = assert(io.open(path, "wb"))
    f:write(bytes)
    f:close()
  end
  write(saved, image)
  write(dir .. "/text.tap", "not a tape at all")
  os.execute("mkdir '" .. dir .. "/folder.tap'")
  local function restored(path)
    local m = new("spectrum48k")
    m:loadMediaSnap({ type = "tape", path = path, blockIndex = 0, status = 0 })
    return m.tape
  end
  for _, c in ipairs({ { "missing.tap" }, { "folder.tap" }, { "text.tap" }, { "saved.tap", ok = true } }) do
    t.eq(restored(dir .. "/" .. c[1]) ~= nil, c.ok == true, c[1])
  end
  -- A recording onto the restored tape stays in the deck; the file is left as it was.
  local block = { data = "\255\9\9", sync1 = 667, sync2 = 735, pilot = 2168 }
  local tape = restored(saved)
  local before = #tape.blocks
  tape:addDataBlock(1, block)
  t.eq(#tape.blocks, before + 1, "recorded into the deck")
  local ok, err = tape:save()
  t.eq(ok, nil)
  t.ok(tostring(err):find("restored from a saved state", 1, true), err)
  t.eq(t.readFile(saved), image, "the file is unchanged")
  -- Opened by the user in this run, the same file takes the recording.
  local m = new("spectrum48k")
  t.eq(m:loadMedia(saved), true)
  m.tape:addDataBlock(1, block)
  t.eq(m.tape:save(), true)
  t.eq(t.readFile(saved), TAP.rawBlock(block.data) .. image)
  t.removeTree(dir)
end)

t.case("tape: a TAP from a ZIP member loads with LOAD \"\" and prints OK; bad tapes keep the old one", function()
  needRoms("spectrum48k")
  local dir = t.tmpdir()
  local tap, zip = okTape(dir)
  local rig = zxt.rig("spectrum48k")
  local m = rig.machine
  m:loadRoms()
  m:bootFast()
  t.eq(m:loadMedia(zip .. "@:zip:@ok.tap"), true)
  t.eq(rig.controller.messages[#rig.controller.messages], "Tape Inserted.")
  local deck = m.tape
  t.ok(m.handle.tape == deck.handle and deck.handle.status == 1, "in the deck, playing")
  -- a TAP cut inside its first block, an unknown extension, a missing member: refused, the deck unchanged
  local cut = dir .. "/cut.tap"
  local whole = t.readFile(tap)
  local out = assert(io.open(cut, "wb"))
  out:write(whole:sub(1, 10))
  out:close()
  for _, p in ipairs({ cut, dir .. "/ok.asm", zip .. "@:zip:@none.tap" }) do
    local ok = m:loadMedia(p)
    t.eq(ok, false, p)
    t.ok(m.tape == deck and m.handle.tape == deck.handle, "old tape kept: " .. p)
  end
  -- j = LOAD in keyword mode, Symbol Shift + P = "
  m:typeCommand('j""\\n')
  m:runFrames(150)
  -- the deck saved with the machine's media comes back at its block and pulse run, playing
  local media = m:saveMedia()
  t.eq({ #media, media[1].type, media[1].path }, { 1, "tape", zip .. "@:zip:@ok.tap" })
  local m2 = new("spectrum48k")
  m2:loadMediaSnap(media[1])
  t.ok(m2.tape and m2.handle.tape == m2.tape.handle, "restored")
  t.eq(m2.tape:saveState(), media[1])
  t.eq(m2.handle.tape.status, 1)
  -- a saved position the tape does not have, or a tape gone: the deck stays as it was
  local bad = {}
  for k, v in pairs(media[1]) do bad[k] = v end
  bad.blockIndex = 999
  local m3 = new("spectrum48k")
  m3:loadMediaSnap(bad)
  bad.blockIndex, bad.path = 0, dir .. "/gone.tap"
  m3:loadMediaSnap(bad)
  t.ok(m3.tape == nil and m3.handle.tape == nil, "nothing inserted")
  local text
  for _ = 1, 60 do
    m:runFrames(50)
    text = table.concat(zxt.screenText(m), "\n")
    if text:find("\nOK", 1, true) or text:find("^OK") then break end
  end
  t.ok(text:find("Bytes: ", 1, true) and (text:find("\nOK", 1, true) or text:find("^OK")), text)
  -- eject and insert while running
  m:ejectTape()
  t.ok(m.handle.tape == nil and m.tape == nil, "ejected")
  m:runFrames(10)
  t.eq(m:loadMedia(tap), true)
  m:runFrames(100)
  t.ok(m.handle.tape ~= nil, "inserted")
  rig:close()
  t.removeTree(dir)
end)
