-- The +3's disk glue on the script side: the controller's timing registers in saved states (checked before the
-- machine changes), the controller's clock after a state load, and disks through loadMedia.
local t = require("testing")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local zxt = require("zxspectrum")
local z80 = require("kvo.devices.cpu.z80")
local saveJob = require("kvo.devices.storage.disk.saveJob")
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

-- Runs until a line of the screen matches `pattern` (at most `limit` frames): the line, or nil.
local function waitFor(m, pattern, limit)
  for _ = 1, limit / 10 do
    m:runFrames(10)
    for _, l in ipairs(zxt.screenText(m)) do
      if l:match(pattern) then return l end
    end
  end
  return nil
end

t.case("+3 BASIC: CAT lists a CP/M disk's file; SAVE \"T\" reaches the file through the save job", function()
  local dir = t.tmpdir()
  local dsk, txt = dir .. "/work.dsk", dir .. "/hello.txt"
  local f = assert(io.open(txt, "wb"))
  f:write("Hello from the disk\r\n")
  f:close()
  if os.execute(string.format("dskform -format pcw180 -type edsk '%s' >/dev/null 2>&1 && cpmcp -f pcw '%s' '%s' " ..
    "0:HELLO.TXT >/dev/null 2>&1", dsk, dsk, txt)) ~= 0 then
    t.skip("dskform and cpmcp (cpmtools) are not installed")
  end
  local rig = zxt.rig("plus3")
  local m = rig.machine
  if m:romAvailable() == "ok" then
    m:loadRoms()
  else
    for p = 0, 3 do
      local rom = io.open(t.shared .. "/firmware/spectrum/plus3-" .. p .. ".rom", "rb")
      if not rom then
        rig:close()
        t.skip("no +3 firmware built in or in the shared firmware")
      end
      m:setRom(p + 1, rom:read("*a"))
      rom:close()
    end
  end
  m:reset(true)
  local _, turn = saveJob.start(rig.controller, function() return m:drives() end)
  t.eq(m:loadMedia(dsk, { quiet = true }), true)
  m:runFrames(150)
  m:typeCommand("\\d\\n")   -- cursor down to "+3 BASIC", Enter
  m:runFrames(30)
  m:typeCommand("cat\\n")
  t.ok(waitFor(m, "HELLO%s*%.TXT", 600), table.concat(zxt.screenText(m), "\n"))
  t.ok(waitFor(m, "0 OK, 0:1", 600), table.concat(zxt.screenText(m), "\n"))
  m:typeCommand("\\n")   -- (the first key after a listing clears it)
  m:runFrames(30)
  m:typeCommand('save "T"\\n')
  m:runFrames(20)
  t.ok(waitFor(m, "0 OK, 0:1", 600), table.concat(zxt.screenText(m), "\n"))
  m:runFrames(100)   -- the head unloads
  t.eq(m.disks[0].handle.dirty ~= 0, true, "the disk was written")
  turn()
  t.eq(m.disks[0].handle.dirty, 0)
  local ls = io.popen(string.format("cpmls -f pcw '%s' 2>&1", dsk))
  local listing = ls:read("*a")
  ls:close()
  t.ok(listing:lower():find("\nt%s*\n") or listing:lower():match("^t%s") or listing:lower():find("%st%s"), listing)
  local out = dir .. "/t.bin"
  t.sh(string.format("cpmcp -f pcw '%s' 0:T '%s'", dsk, out))
  local saved = t.readFile(out)
  t.eq(saved:sub(1, 8), "PLUS3DOS", "the +3DOS header")
  rig:close()
  t.removeTree(dir)
end)
