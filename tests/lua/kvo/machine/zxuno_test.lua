-- The ZX-Uno classes with the test firmware: the flash kept as a difference in machine files, saved state,
-- the CPU speed, the memory map and blocks, and the SD card.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local zt = require("zxunotest")
local boottest = require("boottest")
local zxt = require("zxspectrum")
local fx = require("fatfixtures")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local classes = require("kvo.classes")
local architectures = require("kvo.architectures")
local C = ffi.C

for _, n in ipairs({ "kvo.machine.zxspectrum.zxuno", "kvo.machine.zxspectrum.zxuno42" }) do classes.register("machine", n) end

local MB4 = 4194304

-- A machine file written and read back, then the machine made from it and loaded (as the library does).
local function reopen(m, suffix)
  local file = lson.decode(lson.encode(m:saveMachine()))
  local rig = zxt.rig(suffix, { cards = file.cards, flash = file.flash })
  t.cleanup(function() rig:close() end)
  rig.machine:load()
  return rig.machine, file, rig
end

local function cardImage(dir, name)
  fx.need("mkfs.fat", "mcopy")
  local path = dir .. "/" .. name
  fx.run(string.format("rm -f %s && mkfs.fat -F 16 -C -n KVOUNO %s %d", fx.q(path), fx.q(path), 16 * 1024))
  fx.run(string.format("printf uno > %s/a.txt && MTOOLS_SKIP_CHECK=1 mcopy -i %s %s/a.txt ::/UNO.TXT",
    fx.q(dir), fx.q(path), fx.q(dir)))
  return path
end

t.case("classes: catalogue fields, firmware, boot to the 48K start-up screen", function()
  local Zxuno = zxt.class("zxuno")
  local i41, i42 = Zxuno.instances, zxt.class("zxuno42").instances
  t.eq({ i41.command, i41.description, i41.icon, i41.label.text }, { "zxuno", "Zx Uno", "kvo_icon_machine_zxuno", "v4.1" })
  t.eq({ i42.command, i42.description, i42.icon, i42.label.text }, { "zxuno.42", "Zx Uno v4.2", "kvo_icon_machine_zxuno42", "v4.2" })
  t.eq(architectures.find("zxuno") ~= nil, true)
  t.eq(zxt.new("zxuno"):romAvailable(), Zxuno.firmware() and "ok" or "error", "the build's own firmware state")
  for _, suffix in ipairs({ "zxuno", "zxuno42" }) do
    local _, m = zt.rig(suffix)
    t.eq(m:romAvailable(), "ok")
    t.eq({ m.flashSize, m.name }, { suffix == "zxuno" and MB4 or 16777216, suffix == "zxuno" and "ZxUno" or "Zx Uno v4.2" })
    m:loadRoms()
    m:reset(true)
    m:runFrames(150)
    local text = zxt.screenText(m)
    t.ok(text[24]:find("1982 Sinclair Research Ltd", 1, true), suffix .. ": " .. text[24])
  end
end)

t.case("flash difference: round trips on v4.1 and v4.2, refused blocks, a write survives a state load", function()
  local _, m = zt.rig("zxuno")
  local fl = m.handle.flash.mem
  fl[100], fl[MB4 - 1] = 0x12, 0x34
  local file
  local m2
  m2, file = reopen(m, "zxuno")
  t.eq(Data.isData(file.flash), true)
  t.ok(file.flash.sz < 65536, "a near-factory flash compresses to little")
  t.eq({ m2.handle.flash.mem[100], m2.handle.flash.mem[MB4 - 1], m2.handle.flash.mem[0] }, { 0x12, 0x34, m.handle.flash.mem[0] })
  local _, m42 = zt.rig("zxuno42")
  local f42 = m42.handle.flash.mem
  f42[MB4 + 5], f42[16777215], f42[7] = 0xAB, 0xCD, 0x01
  local back, file42 = reopen(m42, "zxuno42")
  t.eq({ back.handle.flash.mem[MB4 + 5], back.handle.flash.mem[16777215], back.handle.flash.mem[7] }, { 0xAB, 0xCD, 0x01 })
  -- a v4.2 block on a v4.1, a truncated block, a block under 4 MB: refused, the factory image kept
  local _, fresh = zt.rig("zxuno")
  local factory = ffi.string(fresh.handle.flash.mem, 64)
  for _, bad in ipairs({ file42.flash, Data.new(ffi.string(file.flash.bytes, file.flash.sz - 20)),
    Data.new(string.rep("\0", 1000)):z() }) do
    local ok, err = fresh:restoreFlash(bad)
    t.eq(ok, nil)
    t.ok(err)
    t.eq(ffi.string(fresh.handle.flash.mem, 64), factory)
  end
  -- what the firmware writes stays through initialize and state loads
  fresh.handle.flash.mem[200] = 0x77
  local st = fresh:state()
  fresh:initialize()
  t.eq(fresh.handle.flash.mem[200], 0x77)
  fresh:applyState(st)
  t.eq(fresh.handle.flash.mem[200], 0x77)
end)

t.case("state: v4.2 round trip of all 2 MB; an older state; refused states change nothing", function()
  local _, m = zt.rig("zxuno42")
  local h = m.handle
  for p = 0, 255 do ffi.fill(h.ram[p], 8192, p) end
  h.ayselect, h.iselect, h.scandoubler, h.dmasrc = 9, 1, 0x40, 0x1234
  local s = lson.decode(lson.encode(m:saveSnapshot()))
  for p = 0, 255 do ffi.fill(h.ram[p], 8192, 0) end
  h.ayselect, h.iselect, h.scandoubler, h.dmasrc = 0, 0, 0, 0
  m:loadSnapshot(s)
  t.eq({ h.ram[0][0], h.ram[200][5], h.ram[255][8191] }, { 0, 200, 255 })
  t.eq({ h.ayselect, h.iselect, h.scandoubler, h.dmasrc }, { 9, 1, 0x40, 0x1234 })
  -- an older state without the DMA fields reads them as 0
  for _, k in ipairs({ "dmasrc", "dmadst", "dmalen", "dmapre", "dmaprob", "dmactrl", "dmastat", "dmaMasterCtrl",
    "dmasrcC", "dmadstC", "dmalenC", "dmapreC" }) do s.zxuno[k] = nil end
  m:loadSnapshot(s)
  t.eq(h.dmasrc, 0)
  -- refused: a short RAM block, ayselect out of range, a bad timing row; the machine as it was
  local before = { h.ayselect, h.ram[3][3] }
  local short = lson.decode(lson.encode(s))
  short.ram = Data.new(string.rep("\1", 524288)):z()
  local badAy = lson.decode(lson.encode(s))
  badAy.zxuno.ayselect = 16
  local badT = lson.decode(lson.encode(s))
  badT.zxuno.tt = 1000
  for _, c in ipairs({ { short, "ram holds" }, { badAy, "ayselect" }, { badT, "tt" } }) do
    h.ram[3][3] = 0x5A
    t.raises(function() m:loadSnapshot(c[1]) end, c[2])
    t.eq({ h.ayselect, h.ram[3][3] }, { before[1], 0x5A })
  end
end)

t.case("speed, memory map and blocks", function()
  local _, m = zt.rig("zxuno")
  local h = m.handle
  local speeds = {}
  for i = 1, 4 do speeds[i] = m:toggleFreq() end
  t.eq(speeds, { 7, 14, 28, 3.5 })
  local function names()
    local out = {}
    for _, r in ipairs(m:memMap()) do out[#out + 1] = r.read.name .. "@" .. r.read.origin end
    return table.concat(out, " ")
  end
  h.masterconf, h.mastermapper = 1, 40
  t.eq(names(), "Bootrom@0 Bootrom@8192 Ram5@16384 Ram2@32768 Ram8@49152")
  h.masterconf, h.memory7f, h.devctrl, h.mmcStatus = 0, 0, 0, 4
  t.eq(names(), "Rom0@0 Ram5@16384 Ram2@32768 Ram0@49152", "DIVEN clear: no DivMMC even with automap set")
  h.masterconf, h.mmcCtrl = 2, 0x43
  t.eq(names(), "Mmcram3@0 Mmcram3@8192 Ram5@16384 Ram2@32768 Ram0@49152")
  h.masterconf, h.mmcStatus, h.memory1f = 0, 0, 3
  t.eq(names(), "Ram4@0 Ram5@16384 Ram6@32768 Ram7@49152")
  -- "cpu" reads as zxunoMemPeek in each mapping
  for p = 0, 63 do ffi.fill(h.ram[p], 8192, p) end
  ffi.fill(h.rom[0], 8192, 0xB0)
  local modes = {
    { masterconf = 1, memory1f = 0, memoryTimex = 0 }, { masterconf = 0, memory1f = 0, memory7f = 0x13 },
    { masterconf = 0, memory1f = 5 }, { masterconf = 0, memory1f = 0, devctrl = 0x40, memoryTimex = 0x81 },
    { masterconf = 2, memoryTimex = 0, devctrl = 0, mmcCtrl = 0x85 },
  }
  for i, mode in ipairs(modes) do
    for k, v in pairs(mode) do h[k] = v end
    C.zxunoMapper(h)
    for a = 0, 0xFFFF, 0x1000 do
      t.eq(m:getM(a + 7), C.zxunoMemPeek(h.z80, a + 7), string.format("mode %d at %04X", i, a + 7))
    end
  end
  t.eq(m:getM(0x2000, "rom"), m:getM(0, "rom"), "rom wraps at 8 KB")
  t.eq(m:getM(5, "ram31"), 62)
  t.eq(m:getBlock("ram32"), nil)
end)

t.case("SD card: mounted as sd, a missing image refused, a saved record with a second slot", function()
  local dir = t.tmpdir()
  local img = cardImage(dir, "uno.img")
  local _, m = zt.rig("zxuno")
  t.ok(m:insertCard(img))
  t.eq(m.handle.cards[0] == m.cards[0].handle, true)
  t.eq(tostring(m.io:readAll("sd@/UNO.TXT")), "uno")
  local none, err = m:insertCard(dir .. "/missing.img")
  t.eq(none, nil)
  t.ok(err)
  t.eq(m.cards[0].path, img, "the slot as it was")
  t.eq(m:insertCard(img, 1), nil)
  -- a record naming slots 0 and 1: slot 0 loads, slot 1 is reported ignored
  local file = lson.decode(lson.encode(m:saveMachine()))
  t.eq(file.cards[0].path, img)
  file.cards[1] = { path = img }
  local rig = zxt.rig("zxuno", { cards = file.cards })
  t.cleanup(function() rig:close() end)
  t.eq(rig.machine.cards[0].path, img)
  t.eq(rig.machine.cards[1], nil)
  local seen = false
  for _, msg in ipairs(rig.controller.messages or {}) do
    if tostring(msg):find("slot 1 ignored", 1, true) then seen = true end
  end
  t.ok(seen, "slot 1 reported ignored")
  t.eq(m:ejectCard(0), true)
  t.eq({ m.handle.cards[0] == nil, m.io.drives.sd }, { true, nil })
end)

-- What the frame loop leaves: clocks, frame counts, processor, registers, RAM and the frame chain's pictures.
local function bootView(rig)
  local m, h = rig.machine, rig.machine.handle
  local ch = m.chain.handle
  local v = { time = tonumber(h.machine.time), frame = tonumber(h.frame), swaps = tonumber(rig.handle.frame),
    t = h.t, line = h.line, dline = h.dline, dclock = h.dclock, masterconf = h.masterconf,
    regs = ffi.string(h.z80.r, ffi.sizeof(h.z80.r)), ram = ffi.string(h.ram[0], m._ramBanks * 16384),
    iw = ch.iw, ir = ch.ir, video = tonumber(h.machine.video - ch.buf) }
  for i = 0, 3 do v["picture" .. i] = ffi.string(ch.chain[i].buf, ch.w * ch.h * 4) end
  return v
end

t.case("fast boot: the test firmware's frames through the boot warp end in the frame loop's state", function()
  for _, suffix in ipairs({ "zxuno", "zxuno42" }) do
    local fast = zt.rig(suffix)
    local plain = zt.rig(suffix)
    fast.machine:loadRoms()
    plain.machine:loadRoms()
    local warps = boottest.beside(fast, plain)
    t.eq(warps, plain.machine.delay - 4, suffix .. ": every frame but the drawn ones through the boot warp")
    local a, b = bootView(fast), bootView(plain)
    for k, v in pairs(b) do t.ok(a[k] == v, suffix .. " " .. k) end
    t.eq(zxt.screenText(fast.machine)[24]:find("1982 Sinclair Research Ltd", 1, true) ~= nil, true)
    -- a tape in the deck keeps every frame in the frame loop
    local m = fast.machine
    t.eq(m:warpMatchesFrame(), true)
    m.handle.tape = ffi.cast("void*", m.handle)
    t.eq(m:warpMatchesFrame(), false, suffix .. ": a tape in the deck")
    m.handle.tape = nil
  end
end)
