-- The +3's disk glue on the script side: the controller's timing registers in saved states (checked before the
-- machine changes), the controller's clock after a state load, and disks through loadMedia.
local t = require("testing")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local zxt = require("zxspectrum")
local z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.devices.storage.disk.upd765")

local function running()
  local rig = zxt.rig("plus3")
  local m = rig.machine
  m:reset(true)
  m:runFrames(3)
  return rig, m
end

t.case("state: hut, srt and hlt round trip; the clock follows the restored time; bad fields refused", function()
  local rigA, a = running()
  local u = a.handle.upd765
  u.hut, u.srt, u.hlt = 48000, 6000, 3000
  a:runFrames(20)
  local saved = a:saveSnapshot()
  t.eq(saved.upd765, { hut = 48000, srt = 6000, hlt = 3000 })
  local rigB, b = running()
  b:loadSnapshot(lson.decode(lson.encode(saved)))
  local ub = b.handle.upd765
  t.eq({ ub.hut, ub.srt, ub.hlt }, { 48000, 6000, 3000 })
  local time = tonumber(b.handle.machine.time)
  t.eq(time > 0, true)
  t.eq(b.handle.ddtime, time, "the next step at the restored time")
  b:runFrames(1)
  t.eq(b.handle.ddtime >= tonumber(b.handle.machine.time), true)
  t.eq(b.handle.ddtime < tonumber(b.handle.machine.time) + 14.3, true)

  local function with(f)
    local s = lson.decode(lson.encode(saved))
    f(s)
    return s
  end
  local bad = {
    { "hut above range", function(s) s.upd765.hut = 240001 end },
    { "srt negative", function(s) s.upd765.srt = -1 end },
    { "hlt fraction", function(s) s.upd765.hlt = 1.5 end },
    { "hlt a string", function(s) s.upd765.hlt = "9" end },
    { "upd765 not a table", function(s) s.upd765 = 3 end },
  }
  for _, c in ipairs(bad) do
    ub.hut, ub.srt, ub.hlt = 1, 2, 3
    local cpu = z80.saveSnapshot(b.handle.z80)
    local ram = ffi.string(b.handle.ram[5], 16384)
    t.raises(function() b:loadSnapshot(with(c[2])) end)
    t.eq({ ub.hut, ub.srt, ub.hlt }, { 1, 2, 3 }, c[1])
    t.eq(z80.saveSnapshot(b.handle.z80), cpu, c[1])
    t.eq(ffi.string(b.handle.ram[5], 16384) == ram, true, c[1])
  end
  rigA:close()
  rigB:close()
end)

t.case("disks: loadMedia puts a DSK in drive A or B; a file the decoder refuses leaves the drive as it was", function()
  local dir = t.tmpdir()
  local dsk = dir .. "/data.dsk"
  if os.execute(string.format("dskform -format pcw180 -type edsk '%s' >/dev/null 2>&1", dsk)) ~= 0 then
    t.skip("dskform (cpmtools) is not installed")
  end
  local rig, m = running()
  local u = m.handle.upd765
  t.eq(m:loadMedia(dsk, { quiet = true }), true)
  t.eq(u.disk[0] ~= nil, true)
  t.eq(m:loadMedia(dsk, { unit = 1, ro = true, quiet = true }), true)
  t.eq(u.disk[1] ~= nil and u.disk[1].wp ~= 0, true)
  local before = u.disk[0]
  local junk = dir .. "/junk.dsk"
  local f = assert(io.open(junk, "wb"))
  f:write("not a disk image")
  f:close()
  t.eq(m:loadMedia(junk, { quiet = true }), false)
  t.eq(u.disk[0] == before, true)
  local exts = table.concat(m:mediaExtensions(), " ")
  t.eq(exts:find("dsk") ~= nil and exts:find("hfe") ~= nil, true, exts)
  rig:close()
  t.removeTree(dir)
end)
