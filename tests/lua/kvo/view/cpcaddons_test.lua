-- The CPC add-ons' panels without a window: ROM rows reading synthetic headers, the CRC row, files of every size
-- loaded into a slot and the erase button; the X-Mem's ROM sheet and its error line; the switches of the three
-- panels writing the boards' records; "Flash Cartridge..." flashing, resetting and reporting.
local t = require("testing")
t.textViews()
local ffi = require("ffi")
local bit = require("bit")
local cpc = require("cpc")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local Layer = require("brx.view.layer")
local RomRow = require("kvo.view.machine.amstradcpc.rom")
local Roms = require("kvo.panels.device.amstradcpc.xmem.roms")

local PAGE = 16384

local function inLayer(view)
  local layer = Layer.new { w = 1280, h = 720 }
  layer:add(view)
  layer:layoutChildren(1280, 720)
  return view
end

local function slot(bytes)
  local p = ffi.new("uint8_t[?]", PAGE)
  ffi.fill(p, PAGE, 0)
  for i, b in pairs(bytes or {}) do p[i] = b end
  return p
end

local function str(p, at, s)
  for i = 1, #s do p[at + i - 1] = s:byte(i) end
end

local function file(dir, name, size, byte)
  local path = dir .. "/" .. name
  assert(File.save(path, string.rep(string.char(byte or 0x41), size)))
  return path
end

t.case("ROM rows: titles from synthetic headers, the empty slots, the version", function()
  -- header bytes, title text at an offset, expected title and label text
  local function hdr(kind, at, text)
    local p = slot { [0] = kind, 1, 2, 3, bit.band(0xC000 + at, 0xFF), bit.rshift(0xC000 + at, 8) }
    if text then str(p, at, text) end
    return p
  end
  local cases = {
    { hdr(1, 6, "BASI\195"), "BASIC", "Rom3:BASIC 1.2.3" },                      -- bit 7 ends it
    { hdr(1, 6, "\1\2AMS\2DO\211"), "AMSDOS", "Rom3:AMSDOS 1.2.3" },           -- control bytes skipped early
    { hdr(1, 6, string.rep("X", 33) .. "\1YZ"), string.rep("X", 33), nil },   -- a control byte after 32 ends it
    { hdr(1, PAGE - 3, "END"), "END", nil },                                     -- the slot's end ends it
    { hdr(1, PAGE), "", "Rom3:--Empty-- " },                                     -- starts past the slot
    { slot { [0] = 1, 0, 0, 0, 0x00, 0x40 }, "", "Rom3:--Empty-- " },            -- starts below the window
    { hdr(255, 6, "NAM\197"), "NAME", "Rom3:--Empty-- " },                       -- type 255
  }
  for i, c in ipairs(cases) do
    t.eq(RomRow.header(c[1]).title, c[2], "case " .. i)
    local row = inLayer(RomRow.new { name = "Rom3", handle = c[1], w = 266, h = 40 })
    if c[3] then t.eq(row.label.text, c[3], "label " .. i) end
  end
  -- the CRC row: the zlib CRC-32 of the whole 16 KB
  local p = slot()
  for i = 0, PAGE - 1 do p[i] = i % 251 end
  local row = inLayer(RomRow.new { name = "firmware", kind = "crc", handle = p, w = 266, h = 40 })
  local crc = Data.new(ffi.string(p, PAGE)):crc32()
  t.eq(row.crc, crc)
  t.eq(row.label.text, string.format("firmware: 0x%08x", crc))
end)

t.case("ROM rows: a file too long, a short one padded, an exact one, unreadable, and the erase button", function()
  local dir = t.tmpdir()
  local p = slot()
  local row = inLayer(RomRow.new { name = "Rom1", handle = p, w = 266, h = 40 })
  local got = {}
  function row:flashed(kind, msg) got[#got + 1] = { kind or "none", msg } end
  p[0] = 0x77
  t.eq(row:loadFile(file(dir, "long.rom", 20000)), "error")
  t.eq(got[1], { "error", "file to long" })
  t.eq(p[0], 0x77, "the slot is kept")
  row:loadFile(dir .. "/missing.rom")
  t.eq(got[2][1], "error")
  t.eq(p[0], 0x77)
  p[PAGE - 1] = 0x55
  row:loadFile(file(dir, "short.rom", 10000, 0x42))
  t.eq(got[3], { "warning", "File is less than 0x4000 bytes padding with 0's" })
  t.eq({ p[0], p[9999], p[10000], p[PAGE - 1] }, { 0x42, 0x42, 0, 0 })
  row:loadFile(file(dir, "exact.rom", PAGE, 0x43))
  t.eq(got[4], { "none" })
  t.eq({ p[0], p[PAGE - 1] }, { 0x43, 0x43 })
  row.clearButton:click()
  t.eq(got[5], { "none" })
  t.eq({ p[0], p[PAGE - 1] }, { 0xFF, 0xFF })
  t.eq(row.label.text, "Rom1:--Empty-- ")
end)

local function xmemOn6128()
  local r = cpc.rig("cpc6128")
  t.cleanup(function() r:close() end)
  local m = r.machine
  local x = require("kvo.machine.amstradcpc.devices.mem.xmem").new { controller = m.controller }
  m:addDevice(x)
  return m, x
end

t.case("the X-Mem's ROM sheet: 31 rows and the firmware's, writes through the device, the error line", function()
  local m, x = xmemOn6128()
  local sheet = inLayer(Roms.new { device = x, controller = m.controller })
  t.eq(#sheet.rows, 32)
  t.eq(sheet.firmware.name, "firmware")
  t.eq(sheet.firmware.kind, "crc")
  t.ok(sheet.firmware.handle == x:slotPointer(7), "the firmware row is slot 7")
  local names = {}
  for _, r in ipairs(sheet.rows) do names[r.name] = r.slot end
  t.eq({ names.Rom0, names.Rom31, names.Rom7 }, { 0, 31, nil })
  -- a row's file goes into the flash under the lock, the paging runs again: slot 5 readable at 0xC000
  local dir = t.tmpdir()
  local row5
  for _, r in ipairs(sheet.rows) do
    if r.slot == 5 then row5 = r end
  end
  row5:loadFile(file(dir, "r.rom", 100, 0x3D))
  t.eq(x.handle.flash.mem[5 * PAGE], 0x3D)
  t.ok(sheet.error.visible and sheet.error.text == "Warning: File is less than 0x4000 bytes padding with 0's",
    sheet.error.text)
  local z = m.handle.z80
  z.outF(z, 0x7F00, 0x80)
  z.outF(z, 0xDF00, 5)
  t.eq(z.get(z, 0xC000), 0x3D)
  row5:loadFile(file(dir, "long.rom", 20000))
  t.eq(sheet.error.text, "ERROR: file to long")
  sheet:show()
  t.eq(sheet.error.visible, false, "showing the sheet hides the line")
  row5.clearButton:click()
  t.eq(z.get(z, 0xC000), 0xFF, "erased, and seen at once")
end)

t.case("panels: the switches write the records; Flash Cartridge... flashes, resets and reports", function()
  local m, x = xmemOn6128()
  local XPanel = require("kvo.layers.panels.device.amstradcpc.xmem")
  local p = inLayer(XPanel.new { left = 0, top = 0, right = 0, bottom = 0, device = x, controller = m.controller })
  t.eq(#p.switches, 3)
  t.eq({ p.switches[1].state, p.switches[2].state, p.switches[3].state }, { false, true, true })
  -- Boot on; ROM Lock; ROM Disabled: the firmware readable at once
  local z = m.handle.z80
  z.outF(z, 0x7F00, 0x80)
  x.handle.flash.mem[7 * PAGE] = 0x9A
  p.switches[1].onChange(true)
  t.eq(x.handle.control, 5)
  t.eq(z.get(z, 0), 0x9A)
  p.switches[2].onChange(false)
  t.eq(x.handle.control, 7)
  p.switches[3].onChange(false)
  t.eq(x.handle.control, 3)
  t.eq(z.get(z, 0), m.handle.firmware[0])
  x.handle.control = 4
  p:updateData()
  t.eq({ p.switches[1].state, p.switches[2].state, p.switches[3].state }, { false, true, true })
  t.ok(p.buttons["Manage Roms..."], "Manage Roms...")
  m:removeDevice(x)
  -- the Dandanator's panel: Boot, Boot Low/High, flashing
  local Dan = require("kvo.machine.amstradcpc.devices.cartridge.cpcdandanator")
  local d = Dan.new { controller = m.controller }
  m:addDevice(d)
  local DPanel = require("kvo.layers.panels.device.amstradcpc.cpcdandanator")
  local dp = inLayer(DPanel.new { left = 0, top = 0, right = 0, bottom = 0, device = d, controller = m.controller })
  dp.switches[1].onChange(true)
  dp.switches[2].onChange(false)
  t.eq(bit.band(d.handle.control, 0x03000000), 0x03000000)
  local resets = 0
  local reset = m.reset
  m.reset = function(self, hard)
    resets = resets + 1
    return reset(self, hard)
  end
  local dir = t.tmpdir()
  m.controller.messages = {}
  t.eq(dp:flashCartridge(file(dir, "big.rom", Dan.LIMIT + 1)), false)
  t.eq({ m.controller.messages[1], resets }, { "Error loading.", 0 })
  t.eq(dp:flashCartridge(file(dir, "game.rom", 100, 0x21)), true)
  t.eq({ m.controller.messages[2], resets, d.handle.flash.mem[0], d.handle.flash.mem[100] },
    { "Cartridge flashed.", 1, 0x21, 0 })
  -- the ROMBA's panel: the Boot switch on at creation
  m:removeDevice(d)
  local Romba = require("kvo.machine.amstradcpc.devices.cartridge.romba")
  local ro = Romba.new { controller = m.controller }
  local RPanel = require("kvo.layers.panels.device.amstradcpc.romba")
  local rp = inLayer(RPanel.new { left = 0, top = 0, right = 0, bottom = 0, device = ro, controller = m.controller })
  t.eq({ #rp.switches, rp.switches[1].state, rp.buttons["Flash Cartridge..."] ~= nil }, { 1, true, true })
end)
