-- The CPC add-on classes on a real 6128: machine files (images, switches, a running machine's part) and the
-- records they refuse, cartridge images flashed from files, memory-map labels, the paging run again after a
-- state load and a switch change, the AMX mouse and the Multiplay.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local cpc = require("cpc")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")

local XMEM = "kvo.machine.amstradcpc.devices.mem.xmem"
local DAN = "kvo.machine.amstradcpc.devices.cartridge.cpcdandanator"
local ROMBA = "kvo.machine.amstradcpc.devices.cartridge.romba"
local AMX = "kvo.machine.amstradcpc.devices.input.amxMouse"
local MULTI = "kvo.machine.amstradcpc.devices.input.multiplay"
-- (the device classes registered as the program registers them at start-up)
require("kvo.architectures")

local PAGE = 16384
local K512 = 524288

local function rig(model)
  local r = cpc.rig(model or "cpc6128")
  t.cleanup(function() r:close() end)
  return r.machine, r
end

local function withDevice(name, options, model)
  local m = rig(model)
  local d = require(name).new(options or { controller = m.controller })
  m:addDevice(d)
  return m, d
end

local function z(m) return m.handle.z80 end
local function rd(m, a) return z(m).get(z(m), a) end
local function out(m, port, v) z(m).outF(z(m), port, v) end
local function bytes(p, n) return ffi.string(p, n) end

-- A machine file's device record as written and read back.
local function roundTrip(rec) return lson.decode(lson.encode(rec)) end

local function reload(rec, model)
  local m2 = rig(model)
  m2.devices = { roundTrip(rec) }
  m2:load()
  return m2, m2.devices[1]
end

local function zeroedFile(dir, name, size, head)
  local path = dir .. "/" .. name
  local d = Data.new(size)
  if head then ffi.copy(d.bytes, head, #head) end
  assert(File.save(path, d))
  return path
end

t.case("X-Mem: the machine file keeps flash and switches, and a running machine's RAM, rom, romW and pal", function()
  local m, d = withDevice(XMEM)
  local h = d.handle
  ffi.fill(h.flash.mem + 3 * PAGE, PAGE, 0x33)
  h.flash.mem[7 * PAGE] = 0x77
  ffi.fill(h.ram + 0x10000, 0x10000, 0x5A)
  out(m, 0xDF00, 3)                       -- ROM select 3: rom = romW = 3
  out(m, 0x7F00, 0xCA)                    -- block 1, configuration 2
  d:setControlBit(1, true)                -- Boot
  t.eq({ h.rom, h.romW, h.pal, h.control }, { 3, 3, 0xCA, 5 })
  local rec = d:save(true)
  t.ok(Data.isData(rec.flash) and rec.flash.sz < 4096, "the flash is kept compressed")
  t.eq(d:save(false).snapshot, nil)
  local m2, d2 = reload(rec)
  local h2 = d2.handle
  t.eq(d2._className, XMEM)
  t.eq(bytes(h2.flash.mem, K512), bytes(h.flash.mem, K512))
  t.eq(bytes(h2.ram, K512), bytes(h.ram, K512))
  t.eq({ h2.rom, h2.romW, h2.pal, h2.control }, { 3, 3, 0xCA, 5 })
  -- the paging ran with the loaded registers: board RAM block 1 in quarter 1
  t.eq(rd(m2, 0x4000), 0x5A)
  t.eq(d2.stored, nil, "the stored images are applied once")
  -- without the running part
  local m3, d3 = reload(d:save(false))
  t.eq({ d3.handle.pal, d3.handle.control }, { 0, 5 }, "no running part: the registers as created")
  t.eq(d3.handle.flash.mem[3 * PAGE], 0x33)
  t.ok(m3)
end)

t.case("X-Mem, Dandanator and ROMBA refuse bad records and keep their images", function()
  local short = Data.new(string.rep("\1", 1000)):z()
  local long = Data.new(K512 + 1):z()
  local ram = Data.new(K512):z()
  local function snap(rom, romW) return { rom = rom, romW = romW, pal = 0xC0, ram = ram } end
  local cases = {
    { XMEM, { flash = short }, "holds 1000 bytes" },
    { XMEM, { flash = long }, "holds 524289 bytes" },
    { XMEM, { flash = "not base64 !" }, "is not data" },
    { XMEM, { flash = Data.new("plain") }, "does not inflate" },
    { XMEM, { control = 9 }, "control 9" },
    { XMEM, { snapshot = snap(40, 0xFF) }, "rom 40" },
    { XMEM, { snapshot = snap(0xFF, 32) }, "romW 32" },
    { XMEM, { snapshot = snap(254, 0) }, "rom 254" },
    { XMEM, { snapshot = { rom = 1, romW = 1, pal = 0xC0, ram = short } }, "X-Mem RAM holds 1000 bytes" },
    { DAN, { flash = short }, "holds 1000 bytes" },
    { DAN, { snapshot = { control = -1, controlL = 0 } }, "control -1" },
    { ROMBA, { rom = short }, "holds 1000 bytes" },
    { ROMBA, { rom = Data.new(K512):z() }, "holds 524288 bytes, not 8388608" },
  }
  for _, c in ipairs(cases) do
    local cls = require(c[1])
    t.raises(function() cls.new(c[2]) end, c[3])
    local d = cls.new()
    local h = d.handle
    local image = c[1] == ROMBA and h.rom or h.flash.mem
    image[5] = 0xA5
    local ok, err = d:load(c[2])
    t.eq(ok, nil, c[3])
    t.ok(tostring(err):find(c[3], 1, true), tostring(err))
    t.eq(image[5], 0xA5, "the image is unchanged: " .. c[3])
  end
  -- a machine file listing a bad record is refused
  local m = rig()
  m.devices = { { class = XMEM, snapshot = snap(40, 0) } }
  t.raises(function() m:load() end, "rom 40")
end)

t.case("Dandanator: erased and 'No Boot' without its image; flash and control bits survive a machine file", function()
  local Dan = require(DAN)
  local m, d = withDevice(DAN)
  local h = d.handle
  if not Dan.image() then
    t.eq(bit.band(h.control, Dan.BOOT), 0, "no image: No Boot")
    t.eq(h.flash.mem[0], 0xFF)
    t.eq(rd(m, 0), m.handle.firmware[0], "the machine boots its own firmware")
  end
  t.eq(m.dandanator, d)
  ffi.fill(h.flash.mem + 5 * PAGE, PAGE, 0x55)
  d:setControlBit(Dan.BOOT, true)
  h.control = bit.bor(h.control, 0x40)
  h.controlL = 0x1234
  local m2, d2 = reload(d:save(true))
  t.eq(bytes(d2.handle.flash.mem, K512), bytes(h.flash.mem, K512))
  t.eq({ d2.handle.control, d2.handle.controlL }, { h.control, 0x1234 })
  t.eq(m2.dandanator, d2)
  m2:removeDevice(d2)
  t.eq(m2.dandanator, nil)
end)

t.case("flashFromFile: the limit, one byte over, unreadable, and a shorter file zeroes the rest", function()
  local dir = t.tmpdir()
  local Dan, Romba = require(DAN), require(ROMBA)
  for _, c in ipairs({ { Dan, function(h) return h.flash.mem end }, { Romba, function(h) return h.rom end } }) do
    local cls, image = c[1], c[2]
    local d = cls.new()
    local p = image(d.handle)
    t.eq(d:flashFromFile(zeroedFile(dir, "full.rom", cls.LIMIT, "\1\2")), true)
    t.eq({ p[0], p[1], p[cls.LIMIT - 1] }, { 1, 2, 0 })
    p[100] = 0xEE
    local ok, err = d:flashFromFile(zeroedFile(dir, "over.rom", cls.LIMIT + 1))
    t.eq(ok, false)
    t.ok(err, "a reason")
    t.eq(d:flashFromFile(dir .. "/missing.rom"), false)
    t.eq(d:flashFromFile(dir), false, "a folder cannot be read")
    t.eq(p[100], 0xEE, "refused files change nothing")
    t.eq(d:flashFromFile(zeroedFile(dir, "short.rom", 10, "\9\9\9")), true)
    t.eq({ p[0], p[2], p[3], p[100], p[cls.LIMIT - 1] }, { 9, 9, 0, 0, 0 })
  end
end)

t.case("ROMBA: refused without its firmware; the machine file gives back all pages but the last", function()
  local Romba = require(ROMBA)
  local m = rig()
  if not Romba.image() then
    local ok, msg = Romba:check(m)
    t.eq(ok, false)
    -- the vault entry to fill, when there is a vault
    t.ok(msg == "Firmware for device CPC Romba not available. Import a valid file in the Firmware Vault"
      or msg == 'Firmware for device CPC Romba not available. Fill "ROMBA firmware (128 KB)" (131072 bytes) in the '
      .. "Firmware Vault", msg)
  end
  local d = Romba.new { controller = m.controller }
  m:addDevice(d)
  t.eq(m.romba, d)
  local h = d.handle
  h.rom[Romba.LOADED - 1] = 0x11
  h.rom[Romba.LOADED] = 0x22
  local rec = d:save(false)
  h.rom[Romba.LOADED - 1] = 0
  t.eq(d:load(roundTrip(rec)), true)
  t.eq({ h.rom[Romba.LOADED - 1], h.rom[Romba.LOADED] }, { 0x11, 0x22 })
  local d2 = Romba.new(roundTrip(rec))
  local m2 = rig()
  m2:addDevice(d2)
  t.eq({ d2.handle.rom[Romba.LOADED - 1], d2.handle.rom[Romba.LOADED] }, { 0x11, 0 })
  -- the DAC is the mixer's new input, at a third of the volume and centred
  local mx = m2.mixer.handle
  t.eq(d2.channel, 4)
  t.ok(d2.handle.dac == mx.input + 4, "dac on the new input")
  t.eq({ mx.inputVol[4], mx.inputPan[4] }, { ffi.cast("float", 0.33), 0.5 })
  t.eq(m2.audioMixer, d2.audioMixer)
end)

t.case("memMap labels: X-Mem configurations, Dandanator zones, ROMBA pages", function()
  local m, x = withDevice(XMEM)
  local h = x.handle
  local function names()
    local r = m:doMemMap()
    local o = {}
    for q = 1, 4 do o[q] = r[q].read.name .. "/" .. r[q].write.name end
    return table.concat(o, " ")
  end
  out(m, 0x7F00, 0x89)                    -- lower ROM on, upper ROM off
  local cases = {
    { 0xC0, "Firmware/Ram0 Ram1/Ram1 Ram2/Ram2 Ram3/Ram3" },
    { 0xC1, "Firmware/Ram0 Ram1/Ram1 Ram2/Ram2 XRam7/XRam7" },
    { 0xCA, "Firmware/XRam8 XRam9/XRam9 XRam10/XRam10 XRam11/XRam11" },
    { 0xFB, "Firmware/Ram0 Ram3/Ram3 Ram2/Ram2 XRam35/XRam35" },
    { 0xC6, "Firmware/Ram0 XRam6/XRam6 Ram2/Ram2 Ram3/Ram3" },
  }
  for _, c in ipairs(cases) do
    out(m, 0x7F00, c[1])
    t.eq(names(), c[2], string.format("pal %02X", c[1]))
  end
  out(m, 0x7F00, 0xC0)
  out(m, 0x7F00, 0x80)                    -- both ROMs on
  x:setControlBit(1, true)
  out(m, 0xDF00, 5)
  local r = m:doMemMap()
  t.eq({ r[1].read.name, r[4].read.name }, { "XRom7", "XRom5" })
  x:setControlBit(4, false)
  r = m:doMemMap()
  t.eq(r[1].read.name, "Firmware")
  m:removeDevice(x)
  -- Dandanator: zone 0 at 0x0000 on slot 0 after a reset with Boot; zone 1 moved to 0xC000 on slot 9
  local Dan = require(DAN)
  local d = Dan.new { controller = m.controller }
  m:addDevice(d)
  d:setControlBit(Dan.BOOT, true)
  m:reset(true)
  out(m, 0x7F00, 0x80)
  d.handle.s1a = 9 * PAGE
  d.handle.control = bit.band(d.handle.control, bit.bnot(2)) + 8
  r = m:doMemMap()
  t.eq({ r[1].read.name, r[2].read.name, r[4].read.name }, { "Dan0", "Ram1", "Dan9" })
  m:removeDevice(d)
  -- ROMBA: its firmware page and the selected upper ROM
  local ro = require(ROMBA).new { controller = m.controller }
  m:addDevice(ro)
  out(m, 0x7F00, 0x80)
  out(m, 0xDF00, 12)
  r = m:doMemMap()
  t.eq({ r[1].read.name, r[4].read.name }, { "RBAFW", "RBA12" })
  out(m, 0x7F00, 0x8C)
  r = m:doMemMap()
  t.eq({ r[1].read.name, r[4].read.name }, { "Ram0", "Ram3" })
end)

t.case("X-Mem: a state load and the ROM Enabled switch run the paging again", function()
  local m, x = withDevice(XMEM)
  local h = x.handle
  out(m, 0x7F00, 0x89)                    -- lower ROM on
  h.flash.mem[7 * PAGE] = 0x99
  local fw = m.handle.firmware[0]
  x:setControlBit(1, true)                -- Boot + ROM Enabled: the flash firmware
  t.eq(rd(m, 0), 0x99)
  x:setControlBit(4, false)
  t.eq(rd(m, 0), fw, "the machine's firmware readable at once")
  x:setControlBit(4, true)
  t.eq(rd(m, 0), 0x99)
  -- a state load puts board RAM where the loaded pal says, and reads see it
  local ram = Data.new(K512)
  ffi.fill(ram.bytes + 0x60000 + 0x4000, PAGE, 0x3C)
  x:loadSnapshot { rom = 0xFF, romW = 0xFF, pal = 0xF5, ram = ram:z() }   -- block 6, page 1 at 0x4000
  t.eq(rd(m, 0x4000), 0x3C)
  -- a bad snapshot changes nothing
  t.raises(function() x:loadSnapshot { rom = 40, romW = 0, pal = 0xC0, ram = ram:z() } end, "rom 40")
  t.eq({ h.pal, rd(m, 0x4000) }, { 0xF5, 0x3C })
end)

t.case("AMX mouse: half the motion within two steps, buttons active low; Multiplay clamps and maps its gamepads", function()
  local m, a = withDevice(AMX)
  t.eq(m.mouseDevice, a)
  local h = a.handle
  for _, c in ipairs({ { 10, 2 }, { 1, 0 }, { -3, -1 }, { -10, -2 } }) do
    h.mouseX = 0
    m:mouseMove(c[1], 0)
    t.eq(h.mouseX, c[2], "dx " .. c[1])
  end
  h.mouseY = 0
  m:mouseMove(0, 4)
  t.eq(h.mouseY, -2, "Y upwards")
  m:mouseDown(1)
  t.eq(h.mouseB, 0xEF)
  m:mouseDown(2)
  t.eq(h.mouseB, 0xCF)
  m:mouseUp(1)
  m:mouseUp(2)
  t.eq(h.mouseB, 0xFF)
  m:removeDevice(a)
  t.eq(m.mouseDevice, nil)
  local mp = require(MULTI).new()
  m:addDevice(mp)
  local p = mp.handle
  t.eq(m.mouseDevice, mp)
  m:mouseMove(20, -30)
  t.eq({ p.mouseX[0], p.mouseY[0] }, { 7, -8 })
  m:mouseMove(-3, 2)
  t.eq({ p.mouseX[0], p.mouseY[0] }, { 4, -6 })
  mp.selected = 1
  m:mouseMove(-100, 100)
  t.eq({ p.mouseX[1], p.mouseY[1] }, { -8, 7 })
  m:mouseDown(2)
  t.eq(p.joy[1], 0x20)
  m:mouseUp(2)
  t.eq(p.joy[1], 0)
  -- the two gamepad configurations follow the machine's own
  local n = #m.gamepadConfigs
  t.eq({ m.gamepadConfigs[n - 1].name, m.gamepadConfigs[n].name }, { "Multiplay Port #1", "Multiplay Port #2" })
  local cfg = m.gamepadConfigs[n]
  for _, c in ipairs({ { "up", 0x01 }, { "down", 0x02 }, { "left", 0x04 }, { "right", 0x08 }, { "fire1", 0x10 },
    { "fire2", 0x20 }, { "fire3", 0x40 }, { "fire4", 0x10 } }) do
    cfg[c[1]](1)
    t.eq(p.joy[1], c[2], c[1])
    cfg[c[1]](0)
    t.eq(p.joy[1], 0)
  end
  -- the machine reads them on its ports
  m.gamepadConfigs[n - 1].right(1)
  t.eq(z(m)["in"](z(m), 0xF990), 0x08)
  m:initialize()
  t.eq(#m.gamepadConfigs, n, "configured again without doubles")
  m:removeDevice(mp)
  t.eq(#m.gamepadConfigs, n - 2)
end)

t.case("romba command: clear, flash at an offset with a hard reset, save read back; missing file, offset past the image", function()
  local shell = require("shelltest")
  local m, r = rig()
  local Romba = require(ROMBA)
  local d = Romba.new { controller = m.controller }
  m:addDevice(d)
  t.ok(m.commands.romba, "the device registers its command")
  local sh = shell.new { machine = m, handle = r.handle }
  local dir = t.tmpdir()
  local h = d.handle
  local src = dir .. "/part.bin"
  assert(File.save(src, "ROMBA!"))
  local resets = 0
  local reset = m.reset
  m.reset = function(self, hard)
    if hard then resets = resets + 1 end
    return reset(self, hard)
  end
  sh:exec("romba -f " .. src .. " #20001")
  t.eq(ffi.string(h.rom + 0x20001, 6), "ROMBA!")
  t.eq(resets, 1, "a hard reset follows")
  t.eq(sh.controller.locks, 0)
  h.rom[Romba.SIZE - 1] = 0x7E
  local out = dir .. "/image.bin"
  sh:exec("romba -s " .. out)
  local back = File.load(out)
  t.ok(back and back.sz == Romba.SIZE, "the whole image")
  t.eq(ffi.string(back.bytes, Romba.SIZE), ffi.string(h.rom, Romba.SIZE))
  sh:exec("romba -c")
  t.eq({ h.rom[0x20001], h.rom[Romba.SIZE - 1] }, { 0, 0 })
  sh:clear()
  sh:exec("romba -f " .. dir .. "/missing.bin")
  t.ok(sh:text():find("Error loading file", 1, true), sh:text())
  sh:clear()
  sh:exec("romba -f " .. src .. " #800000")
  t.ok(sh:text():find("past the image", 1, true), sh:text())
  sh:clear()
  sh:exec("romba -f " .. src .. " #7FFFFE")
  t.ok(sh:text():find("do not fit", 1, true), sh:text())
  t.eq(resets, 1, "failures reset nothing")
  m:removeDevice(d)
  t.eq(m.commands.romba, nil)
end)

t.case("X-Mem: an SNA snapshot and a saved state loaded over the board keep its paging", function()
  require("kvo.interfaces.machine.amstradcpc.snapshots.sna")
  local Sna = require("kvo.machine.amstradcpc.snapshots.sna")
  local m, x = withDevice(XMEM)
  local h = x.handle
  h.flash.mem[7 * PAGE] = 0x99
  x:setControlBit(1, true)                -- Boot + ROM Enabled: the flash firmware in the lower ROM
  -- a version 1 SNA of 64K with the lower ROM enabled (gate array 0x89)
  local hdr = ffi.new("kvoAmstradSNAHeader")
  ffi.copy(hdr.sig, "MV - SNA", 8)
  hdr.version, hdr.gaMulti, hdr.size, hdr.sp, hdr.pc, hdr.ppiControl = 1, 0x89, 64, 0xBFF0, 0x4000, 0x82
  local head = ffi.string(hdr, ffi.sizeof(hdr))
  local file = head .. string.rep("\0", 256 - #head) .. string.rep("\0", 65536)
  t.eq({ Sna.load(Data.new(file), m) }, { true })
  t.eq(rd(m, 0), 0x99, "the board's firmware after the SNA")
  local st = m:state()
  x:setControlBit(4, false)
  t.eq(rd(m, 0), m.handle.firmware[0])
  x:setControlBit(4, true)
  m:applyState(st)
  t.eq(rd(m, 0), 0x99, "the board's firmware after the state")
end)
