-- The Pentagon's disk glue on the script side: `trrom` and the controller's registers in saved states (checked
-- before the machine changes; the restored controller idle), the TR-DOS paging after a state load, disks through
-- loadMedia, and the four-drive panel's delegate operations.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local lson = require("lumo.data.lson")
local zxt = require("zxspectrum")
local z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.machine.zxspectrum128")

local function running()
  local rig = zxt.rig("pentagon")
  local m = rig.machine
  m:reset(true)
  m:runFrames(3)
  return rig, m
end

local function copy(s) return lson.decode(lson.encode(s)) end

t.case("state: trrom and the WD1793 registers round trip; TR-DOS stays paged; bad fields refused", function()
  local rigA, a = running()
  local h = a.handle
  h.memory7f = 0x10
  h.trrom = 1
  a:remap()
  local fdd = h.fdd
  fdd.track, fdd.sector, fdd.data, fdd.status, fdd.diskS, fdd.side = 12, 5, 0xA5, 0x21, 2, 1
  fdd.control = bit.bor(fdd.control, 6)
  local saved = a:saveSnapshot()
  t.eq(saved.trrom, 1)
  t.eq(saved.fdd, { track = 12, sector = 5, data = 0xA5, status = 0x21, diskS = 2, side = 1, control = 6 })

  local rigB, b = running()
  local hb = b.handle
  hb.fdd.state = 3   -- a command in progress
  b:loadSnapshot(copy(saved))
  t.eq(hb.trrom, 1)
  t.eq(hb.bank[0] == hb.rom[2], true, "the TR-DOS ROM is paged back in")
  local f = hb.fdd
  t.eq({ f.track, f.sector, f.data, f.diskS, f.side }, { 12, 5, 0xA5, 2, 1 })
  t.eq(bit.band(f.status, 0xFC), 0x20, "status kept but for busy and data request")
  t.eq(bit.band(f.control, 6), 6)
  t.eq(f.state, 0, "the restored controller is idle")

  local bad = {
    { "trrom 2", function(s) s.trrom = 2 end },
    { "diskS 4", function(s) s.fdd.diskS = 4 end },
    { "diskS 7", function(s) s.fdd.diskS = 7 end },
    { "side 2", function(s) s.fdd.side = 2 end },
    { "track 256", function(s) s.fdd.track = 256 end },
    { "control bit 0", function(s) s.fdd.control = 1 end },
    { "status a string", function(s) s.fdd.status = "1" end },
    { "fdd not a table", function(s) s.fdd = 3 end },
  }
  for _, c in ipairs(bad) do
    hb.trrom, hb.fdd.track, hb.fdd.diskS = 0, 40, 1
    b:remap()
    local cpu = z80.saveSnapshot(hb.z80)
    local ram = ffi.string(hb.ram[5], 16384)
    local s = copy(saved)
    c[2](s)
    t.raises(function() b:loadSnapshot(s) end)
    t.eq({ tonumber(hb.trrom), hb.fdd.track, hb.fdd.diskS }, { 0, 40, 1 }, c[1])
    t.eq(z80.saveSnapshot(hb.z80), cpu, c[1])
    t.eq(ffi.string(hb.ram[5], 16384) == ram, true, c[1])
  end
  rigA:close()
  rigB:close()
end)

-- An unpacked TRD from the shared samples, or a skip.
local function trdFile(dir)
  local gz = t.shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz"
  if not io.open(gz, "rb") then t.skip("no TRD sample at " .. gz) end
  local trd = dir .. "/savetrd1.trd"
  t.sh(string.format("gzip -dc '%s' > '%s'", gz, trd))
  return trd
end

t.case("disks: loadMedia puts a TRD in drives A to D; a refused file leaves the drive; the delegate operations",
  function()
  local dir = t.tmpdir()
  local trd = trdFile(dir)
  local rig, m = running()
  local fdd = m.handle.fdd
  t.eq(m:loadMedia(trd, { quiet = true }), true)
  t.eq(fdd.disk[0] ~= nil, true)
  t.eq(m:loadMedia(trd, { unit = 3, ro = true, quiet = true }), true)
  t.eq(fdd.disk[3] ~= nil and fdd.disk[3].wp ~= 0, true)
  t.eq(bit.band(fdd.control, 0x9000), 0x9000, "drives A and D switched on")
  local before = fdd.disk[0]
  local junk = dir .. "/junk.trd"
  local f = assert(io.open(junk, "wb"))
  f:write("short")
  f:close()
  t.eq(m:loadMedia(junk, { quiet = true }), false)
  t.eq(fdd.disk[0] == before, true)
  local media = m:saveMedia()
  local units = {}
  for _, e in ipairs(media) do if e.type == "disk" then units[#units + 1] = e.unit end end
  t.eq(units, { 0, 3 })
  local exts = table.concat(m:mediaExtensions(), " ")
  for _, e in ipairs({ "trd", "scl", "dsk", "hfe" }) do t.eq(exts:find(e) ~= nil, true, e) end

  -- The panel's delegate: insertDisk, powerChange and leds.
  m:insertDisk(1, nil)
  t.eq(fdd.disk[1] == nil, true)
  m:insertDisk(1, m.disks[0])
  t.eq(fdd.disk[1] == m.disks[0].handle, true)
  local panel = { drives = { [0] = { power = { s = false } }, { power = { s = true } }, { power = { s = true } },
    { power = { s = false } } } }
  m:powerChange(panel)
  t.eq(bit.band(fdd.control, 0xF000), 0x6000)
  fdd.diskS, fdd.status, fdd.seekV = 1, 1, nil
  t.eq({ m:leds(0), m:leds(1) }, { false, true })
  fdd.status = 0
  t.eq(m:leds(1), false)
  rig:close()
  t.removeTree(dir)
end)
