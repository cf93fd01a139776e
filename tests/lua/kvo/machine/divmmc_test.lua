-- The DivMMC device class on the Spectrum classes: machine-file and state round trips, firmware copies, refused
-- records, the memory map and blocks, cards mounted as "sd"/"sdb", and the +3E leaf that carries it.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local zxt = require("zxspectrum")
local fx = require("fatfixtures")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local architectures = require("kvo.architectures")
local Divmmc = require("kvo.machine.zxspectrum.devices.storage.divmmc")

local NAME = "kvo.machine.zxspectrum.devices.storage.divmmc"

-- A 48K in a rig with a DivMMC added (options for the device).
local function rigWith(options)
  local rig = zxt.rig("spectrum48k")
  local m = rig.machine
  local o = { controller = rig.controller, io = m.io }
  for k, v in pairs(options or {}) do o[k] = v end
  local d = Divmmc.new(o)
  m:addDevice(d)
  t.cleanup(function() rig:close() end)
  return rig, m, d
end

-- A FAT volume image of `mb` megabytes with a file in it.
local function cardImage(dir, name, mb)
  fx.need("mkfs.fat", "mcopy")
  local path = dir .. "/" .. name
  fx.run(string.format("rm -f %s && mkfs.fat -F 16 -C -n KVOCARD %s %d", fx.q(path), fx.q(path), mb * 1024))
  fx.run(string.format("printf hello > %s/hello.txt && MTOOLS_SKIP_CHECK=1 mcopy -i %s %s/hello.txt ::/HELLO.TXT",
    fx.q(dir), fx.q(path), fx.q(dir)))
  return path
end

local function bytes(p, n) return ffi.string(p, n) end

t.case("firmware: a short custom image, then 0xFF; romSHA; no firmware boots the machine's own ROM", function()
  local _, m, d = rigWith()
  t.eq(bit.band(d.handle.status, 0x80), 0, "without firmware the ROM starts disabled")
  t.eq(d:romSHA(), Data.sha1str(string.rep("\255", 8192)))
  local img = string.rep("\x3E", 100)
  t.eq(d:flashMMCRom(img), 100)
  t.eq(bytes(d.handle.rom[0], 8192), img .. string.rep("\255", 8092))
  t.eq(d:romSHA(), Data.sha1str(img .. string.rep("\255", 8092)))
  t.eq(d:flashMMCRom(string.rep("A", 9000)), 8192, "only the first 8192 bytes of a longer file")
  t.eq(m.divmmc, d)
end)

t.case("machine file round trip: firmware, status and both cards", function()
  local dir = t.tmpdir()
  local a, b = cardImage(dir, "a.img", 16), cardImage(dir, "b.img", 16)
  local rig, m, d = rigWith()
  d:flashMMCRom(string.rep("\1\2\3", 1000))
  d.handle.status = 0xC0
  t.ok(d:insertCard(a, 0))
  t.ok(d:insertCard(b, 1))
  t.eq(tostring(m.io:readAll("sd@/HELLO.TXT")), "hello")
  t.eq(tostring(m.io:readAll("sdb@/HELLO.TXT")), "hello")
  local file = lson.decode(lson.encode(m:saveMachine()))
  local rec = file.devices[1]
  t.eq(rec.class, NAME)
  local rig2 = zxt.rig("spectrum48k")
  t.cleanup(function() rig2:close() end)
  local m2 = rig2.machine
  m2.devices = file.devices
  m2:load()
  local d2 = m2.divmmc
  t.ok(d2, "the device came back")
  t.eq(d2.handle.status, 0xC0)
  t.eq(d2:romSHA(), d:romSHA())
  t.eq({ d2.cards[0].path, d2.cards[1].path }, { a, b })
  t.eq(d2.handle.cards[1] == d2.cards[1].handle, true)
  t.eq(tostring(m2.io:readAll("sdb@/HELLO.TXT")), "hello")
  -- eject: detached from the record, unmounted
  t.eq(d2:ejectCard(1), true)
  t.eq(d2.handle.cards[1] == nil, true)
  t.eq(m2.io.drives.sdb, nil)
  t.eq(d2:ejectCard(1), false)
  -- a saved card that cannot be opened leaves its slot empty
  rec.cards[0].path = dir .. "/gone.img"
  local d3 = Divmmc.new { rom = rec.rom, status = rec.status, cards = rec.cards }
  t.eq({ d3.cards[0] == nil, d3.cards[1] ~= nil }, { true, true })
  -- a missing image is refused by insertCard with the slot as it was
  local none, err = d3:insertCard(dir .. "/nothing.img", 1)
  t.eq(none, nil)
  t.ok(err)
  t.eq(d3.cards[1].path, b)
end)

t.case("state round trip: control, mappedBank and the RAM; refused snapshots change nothing", function()
  local _, m, d = rigWith()
  local h = d.handle
  for b = 0, 15 do ffi.fill(h.ram[b], 8192, b * 7) end
  local z = h.machine.z80
  z.outL(z, 0xE3, 0x45)
  local s = lson.decode(lson.encode(d:saveSnapshot()))
  t.eq({ s.control, s.mappedBank }, { 0x45, 5 })
  -- change everything, then restore
  z.outL(z, 0xE3, 0x01)
  m:reset(true)
  t.eq({ h.control, h.ram[9][0] }, { 0, 0 })
  t.ok(d:loadSnapshot(s))
  t.eq({ h.control, h.mappedBank, h.ram[9][0], h.ram[15][8191] }, { 0x45, 5, 63, 105 })
  t.eq(h.bank[1] == h.ram[5], true, "bank[1] follows mappedBank")
  t.eq(h.bank[0] == h.ram[3], true, "MAPRAM without CONMEM: RAM 3 at 0000")
  -- refusals: a bank out of range, a short RAM blob, a ROM of 4000 bytes; nothing changes
  local before = bytes(h.ram[0], 8192)
  local bad = {
    { { control = 0, mappedBank = 200, ram = s.ram }, "mappedBank" },
    { { control = 0, mappedBank = 1, ram = Data.new(string.rep("x", 1000)):z() }, "DivMMC RAM" },
    { { control = 300, mappedBank = 1, ram = s.ram }, "control" },
  }
  for _, c in ipairs(bad) do
    t.raises(function() d:loadSnapshot(c[1]) end, c[2])
    t.eq({ h.control, h.mappedBank, bytes(h.ram[0], 8192) }, { 0x45, 5, before })
  end
  t.raises(function() Divmmc.new { rom = Data.new(string.rep("r", 4000)):z() } end, "holds 4000 bytes")
  t.raises(function() Divmmc.new { rom = Data.new("not zlib") } end, "does not inflate")
  t.raises(function() Divmmc.new { snapshot = { control = 0, mappedBank = 200, ram = s.ram } } end, "mappedBank")
end)

t.case("memory map and blocks while mapped", function()
  local _, m, d = rigWith()
  local h = d.handle
  local z = h.machine.z80
  local function names()
    local out = {}
    for _, r in ipairs(m:doMemMap()) do out[#out + 1] = { r.read.origin, r.read.name, r.write.name } end
    return out
  end
  h.status = 0x80
  t.eq(names()[1], { 0, "rom", "NULL" }, "not mapped: the machine's map")
  z.outL(z, 0xE3, 0x83)
  t.eq({ names()[1], names()[2] }, { { 0, "mmcrom", "NULL" }, { 0x2000, "mmcram03", "mmcram03" } })
  h.status = 0xC0
  t.eq(names()[1], { 0, "mmcrom", "mmcrom" }, "write enabled with CONMEM: the EEPROM takes writes")
  z.outL(z, 0xE3, 0x43)
  h.status = 0xC4
  t.eq({ names()[1], names()[2] }, { { 0, "mmcram03", "NULL" }, { 0x2000, "mmcram03", "NULL" } })
  t.eq(names()[3][1], 0x4000)
  -- blocks: the device's "cpu" reads as the CPU sees it, its pages by name
  ffi.fill(h.ram[3], 8192, 0x33)
  t.eq(m:getM(0x0010), 0x33)
  t.eq(m:getM(0x0010, "mmcram03"), 0x33)
  m:setM(0x0011, 0x44, "mmcrom")
  t.eq(h.rom[0][0x11], 0x44)
  h.status = 0x40
  t.eq(m:getM(0x0010), m.handle.rom[0][0x10], "unmapped: the Spectrum ROM")
end)

t.case("the +3E leaf carries the DivMMC with status 64, and its card mounts as sd", function()
  local cls, entry = architectures.find("zx+3e")
  if not cls then t.skip("no zx+3e class in the catalogue") end
  local dir = t.tmpdir()
  local img = cardImage(dir, "p3e.img", 16)
  local m = architectures.newMachine(entry)
  t.eq(m.devices[1].class, NAME)
  t.eq(m.devices[1].options.status, 64)
  m:load()
  local d = m.divmmc
  t.ok(d)
  t.eq(d.handle.status, 64)
  t.ok(d:insertCard(img))
  t.eq(tostring(m.io:readAll("sd@/HELLO.TXT")), "hello")
end)

t.case("state files keep the DivMMC's control, bank and RAM; a bad DivMMC record refuses the whole state", function()
  local _, m, d = rigWith()
  local h = d.handle
  local z = h.machine.z80
  for b = 0, 15 do ffi.fill(h.ram[b], 8192, b + 1) end
  z.outL(z, 0xE3, 0x47)
  m.handle.ram[0][0] = 0x5A
  local path = t.tmpdir() .. "/s.kvostate"
  t.ok(m:saveState(path))
  z.outL(z, 0xE3, 0x02)
  ffi.fill(h.ram[7], 8192, 0)
  m.handle.ram[0][0] = 0
  t.ok(m:loadState(path))
  t.eq({ h.control, h.mappedBank, h.ram[7][100], h.ram[15][0], m.handle.ram[0][0] }, { 0x47, 7, 8, 16, 0x5A })
  t.eq(h.bank[1] == h.ram[7], true, "the bank follows the restored control")
  -- the same state with mappedBank 200 in the device's record: refused, nothing of the machine or device changes
  local st = lson.decode(tostring(Data.new(io.open(path, "rb"):read("*a")):uz()))
  st.snap.addons[NAME].mappedBank = 200
  local bad = t.tmpdir() .. "/bad.kvostate"
  local f = io.open(bad, "wb")
  f:write(lson.encode(st))
  f:close()
  z.outL(z, 0xE3, 0x01)
  m.handle.ram[0][0] = 0x11
  local ok, title, why = m:loadState(bad)
  t.eq(ok, nil)
  t.eq(title, "Invalid state file")
  t.ok(why:find("mappedBank 200", 1, true), why)
  t.eq({ h.control, h.mappedBank, h.ram[7][100], m.handle.ram[0][0] }, { 0x41, 1, 8, 0x11 }, "MAPRAM stays set")
  -- a state saved before the device was added loads; the device is left as the hard reset leaves it
  st.snap.addons = nil
  f = io.open(bad, "wb")
  f:write(lson.encode(st))
  f:close()
  t.ok(m:loadState(bad))
  t.eq({ h.control, h.mappedBank, h.ram[7][100], m.handle.ram[0][0] }, { 0, 0, 0, 0x5A })
end)

t.case("a machine file whose DivMMC record is refused does not load, and says why", function()
  local _, _, d = rigWith()
  local rec = lson.decode(lson.encode(d:save(true)))
  rec.snapshot.mappedBank = 200
  local rig2 = zxt.rig("spectrum48k")
  t.cleanup(function() rig2:close() end)
  local m2 = rig2.machine
  m2.devices = { rec }
  t.raises(function() m2:load() end, "DivMMC state refused: mappedBank 200")
end)
