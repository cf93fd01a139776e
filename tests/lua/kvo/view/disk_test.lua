-- The floppy drive panels without a window: the new-disk chooser's images read back with libdsk-utils and
-- cpmtools, the two-drive panel over a real uPD765 with a counting lock and a recording audio device, the
-- four-drive panel with a fake delegate and its save rounds, and real images from ../shared.
local t = require("testing")
t.stubViews()
local ffi = require("ffi")
local fx = require("fatfixtures")
local iofx = require("iofixtures")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local Layer = require("brx.view.layer")
local New = require("kvo.layers.panels.device.disk.new")
local Panel = require("kvo.layers.panels.device.disk.cpc664")
local Generic = require("kvo.layers.panels.device.disk.generic")
require("kvo.interfaces.devices.storage.disk.upd765")
local C = ffi.C

local dirs = {}
t.cleanup(function()
  for _, d in ipairs(dirs) do t.removeTree(d) end
  -- the drive sounds the panels made
  local Sample = require("brx.audio.sample")
  for _, s in pairs(Panel.SOUNDS) do
    local made = Sample.named(s[1], "float", s[2], s[3])
    if made then made:free() end
  end
end)
local function home()
  local h = iofx.home()
  dirs[#dirs + 1] = h
  return h
end

local DECODERS = { name = "Disk files", ext = { "hfe", "dsk", "trd" },
  decoders = { hfe = "kvo.devices.storage.disk.decoder.hfe", dsk = "kvo.devices.storage.disk.decoder.dsk",
    trd = "kvo.devices.storage.disk.decoder.trd" } }

-- A controller with a fake machine holding a real uPD765, a lock that counts and an audio device that records.
local function rig()
  local u = ffi.gc(C.kvoUpd765Create(), C.kvoUpd765Free)
  u.power = 1
  local ctl = { held = false, changes = 0, played = {}, messages = {} }
  ctl.load = function(_, path) return IO.load(path) end
  ctl.audio = { playSample = function(_, s, mode)
    if ctl.held then error("a sound started under the lock", 2) end
    ctl.played[#ctl.played + 1] = mode
  end }
  function ctl:message(m) self.messages[#self.messages + 1] = m end
  local m = { upd765 = u }
  m.io = IO.new(false, { machine = nil, controller = ctl })
  function m:diskDecoders() return DECODERS end
  ctl.machine = m
  local layer = Layer.new { w = 1800, h = 900 }
  return ctl, m, u, layer
end

local function countingLock(ctl)
  return function(_, f, ...)
    ctl.held = true
    ctl.changes = ctl.changes + 1
    local r = { pcall(f, ...) }
    ctl.held = false
    if not r[1] then error(r[2], 0) end
    return unpack(r, 2, table.maxn(r))
  end
end

local function newDisk(dir, name, button, format, size)
  local n = New.new {}
  n.format, n.size = New.FORMATS[format or 2], New.SIZES[size or 2]
  return n:createDisk(dir .. "/" .. name, button)
end

local function button(title)
  for _, b in ipairs(New.BUTTONS) do
    if b[1] == title then return b end
  end
end

t.case("new-disk chooser: every formatting button on EDSK reads back with libdsk and cpmtools", function()
  fx.need("dsktrans", "cpmls")
  local dir = home()
  local Dsk = require("kvo.devices.storage.disk.decoder.dsk")
  -- libdsk's own formats where one matches, and cpmtools' disk definitions of the CP/M formats
  local libdsk = { ["CPC-Data 178k"] = "cpcdata", ["CPC-System 169k"] = "cpcsys", ["CPC-IBM 154k"] = "ibm160",
    ["+3DOS CF2 173k"] = "pcw180", ["CPC-Romdos D1 716k"] = "pcw720", ["+3DOS CF2DD 706k"] = "pcw720" }
  local cpm = { ["CPC-Data 178k"] = "cpcdata", ["CPC-System 169k"] = "cpcsys", ["+3DOS CF2 173k"] = "pcw" }
  for i, b in ipairs(New.BUTTONS) do
    local wide = b[4] == 82
    local path = newDisk(dir, "d" .. i, b, 2, wide and 1 or 2)
    t.eq(path, dir .. "/d" .. i .. ".dsk")
    local d = Dsk.new(File.load(path), path)
    t.eq({ d.ntracks, d.nsides }, wide and { 82, 2 } or { 43, 1 }, b[1])
    if b[5] then
      -- the sector IDs of every formatted track and side, and nothing beyond
      for tr = 0, b[5] - 1, 13 do
        for side = 0, b[6] - 1 do
          t.ok(d:readSector(tr, side, b[7]) and d:readSector(tr, side, b[8]), b[1] .. " track " .. tr)
          t.ok(not d:readSector(tr, side, b[8] + 1), b[1] .. " no sector past the last")
        end
      end
      if b[6] == 1 and wide then t.ok(not d:readSector(0, 1, b[7]), b[1] .. ": one side only") end
      t.ok(not d:readSector(b[5], 0, b[7]), b[1] .. ": no track past the formatted ones")
    end
    if libdsk[b[1]] then
      local raw = path .. ".raw"
      fx.run("dsktrans -itype edsk -format " .. libdsk[b[1]] .. " -otype raw " .. fx.q(path) .. " " .. fx.q(raw))
      t.eq(File.size(raw), b[5] * b[6] * (b[8] - b[7] + 1) * 512, b[1])
      os.remove(raw)
    end
    if cpm[b[1]] then
      local out, ok = fx.sh("cpmls -f " .. cpm[b[1]] .. " -T edsk " .. fx.q(path))
      t.ok(ok, b[1] .. ": " .. out)
      t.eq(out:gsub("%s", ""), "", b[1])
    end
  end
  -- an unformatted disk
  local path = newDisk(dir, "blank", button("Unformated"), 2, 1)
  local d = Dsk.new(File.load(path), path)
  t.eq({ d.ntracks, d.nsides }, { 82, 2 })
  t.eq(d:readSector(0, 0, 1), nil)
end)

t.case("new-disk chooser: specifications, sizes and the enabled buttons", function()
  local spec = New.specOf(button("+3DOS XCF2DD 784k"))
  t.eq({ spec[0][1], spec[0][2], spec[79][2], spec[80], spec.xdpb[1] }, { { s = 1, e = 10 }, { s = 1, e = 10 },
    { s = 1, e = 10 }, nil, 3 })
  t.eq(New.specOf(button("Unformated")), nil)
  t.eq(New.specOf(button("CPC-Data 178k"))[39][1], { s = 193, e = 201 })
  local n = New.new {}
  n:enableFor(43)
  for _, b in ipairs(n.buttons) do t.eq(b.enabled, b.row[4] ~= 82, b.row[1]) end
  n:enableFor(82)
  for _, b in ipairs(n.buttons) do t.ok(b.enabled, b.row[1]) end
  -- HFE: the extension added, the disk reads back with its sectors
  local dir = home()
  local path = newDisk(dir, "h", button("CPC-System 169k"), 1, 2)
  t.eq(path, dir .. "/h.hfe")
  local Hfe = require("kvo.devices.storage.disk.decoder.hfe")
  local d = Hfe.new(File.load(path), path)
  t.ok(d:readSector(0, 0, 65) and d:readSector(39, 0, 73) and not d:readSector(0, 0, 74), "sectors 65 to 73")
end)

t.case("two-drive panel: insert, protect, eject, power, under the lock with the sounds after it", function()
  local dir = home()
  local ctl, m, u, layer = rig()
  local panel = Panel.new { controller = ctl, left = 0, top = 0, right = 0, bottom = 0 }
  panel.withLock = countingLock(ctl)
  layer:add(panel)
  local a = newDisk(dir, "a", button("CPC-Data 178k"))
  local b = newDisk(dir, "b", button("CPC-System 169k"), 1)
  -- a disk from the dialog is write-protected; one loaded writable is not
  t.eq(panel:loadDisk(a, false, 0), true)
  t.eq(panel:loadDisk(b, true, 1), true)
  t.ok(ctl.changes >= 2, "native changes under the lock")
  t.eq({ panel.disk[0].handle.wp, panel.disk[1].handle.wp }, { 1, 0 })
  t.ok(u.disk[0] == panel.disk[0].handle and u.disk[1] == panel.disk[1].handle, "the controller has both disks")
  t.eq({ panel.diskLome[0].visible, panel.diskLome[1].text, ctl.played }, { true, "b", { "mono", "mono" } })
  -- the pop-up: drive A's read-only disk hides the switch; the switch toggles wp under the lock
  panel.disk[0].ro = true
  panel:openMenu(0)
  t.eq(panel.menu.switch.visible, false)
  panel:openMenu(1)
  t.eq({ panel.menu.switch.visible, panel.menu.switch.state, panel.menu.eject.enabled }, { true, true, true })
  local before = ctl.changes
  panel.menu.switch:mouseDown()
  t.eq({ panel.disk[1].handle.wp, ctl.changes, panel.menu.switch.state }, { 1, before + 1, false })
  -- power B: bit 1 of power
  t.eq(panel:togglePowerB(), true)
  t.eq(bit.band(u.power, 2), 2)
  t.eq(panel:togglePowerB(), false)
  t.eq(bit.band(u.power, 2), 0)
  t.eq(ctl.played[#ctl.played], "stereo")
  -- lights follow the led bits
  u.led = 2
  t.eq({ panel.ledA:check(), panel.ledB:check() }, { false, true })
  -- eject B: A stays mounted, the controller sees B empty
  panel:eject(1)
  t.ok(u.disk[1] == nil and u.disk[0] ~= nil, "B empty")
  t.ok(m.io.drives.a ~= nil and m.io.drives.b == nil, "drive a mounted, b not")
  panel:openMenu(1)
  t.eq({ panel.menu.diskView.visible, panel.menu.eject.enabled, panel.menu.explore.enabled }, { false, false, false })
  -- refused paths change nothing
  t.eq(panel:loadDisk(dir .. "/x.zip@:zip:@", false, 1), false)
  t.eq(panel:loadDisk(dir .. "/notes.txt", false, 1), false)
  iofx.write(dir .. "/short.dsk", "EXTENDED CPC DSK File\r\nDisk-Info\r\n")
  t.eq(panel:loadDisk(dir .. "/short.dsk", false, 1), false)
  t.ok(u.disk[1] == nil and m.io.drives.b == nil and not panel.diskLome[1].visible, "B still empty")
  t.eq(ctl.messages[#ctl.messages].text, "Disk not inserted.")
end)

t.case("a new disk from the chooser goes into the selected unit writable, its extension added", function()
  local dir = home()
  local ctl, _, u, layer = rig()
  local panel = Panel.new { controller = ctl }
  layer:add(panel)
  t.eq(panel:loadDisk(newDisk(dir, "old", button("CPC-Data 178k")), false, 1), true)
  panel.selected = 1
  local n = panel.menu.new
  n.format, n.size = New.FORMATS[1], New.SIZES[1]
  t.eq(n:createDisk(dir .. "/fresh", button("+3DOS CF2DD 706k")), dir .. "/fresh.hfe")
  t.eq({ panel.disk[1].name, panel.disk[1].handle.wp, u.disk[1] == panel.disk[1].handle }, { "fresh", 0, true })
  t.eq(n:createDisk(dir .. "/again.HFE", button("Unformated")), dir .. "/again.HFE")
end)

t.case("pop-up pictures: 42 tracks show the 40-track picture, 44 the 80-track one", function()
  local ctl, _, _, layer = rig()
  local panel = Panel.new { controller = ctl }
  layer:add(panel)
  local keep = ffi.new("kvoDisk[1]")
  local h = keep[0]
  for _, c in ipairs({ { 42, "40" }, { 44, "80" } }) do
    panel.menu:setUnit(0, { handle = h, ntracks = c[1], image = "kvo_media_disk_edsk", name = "N" }, true)
    t.eq({ panel.menu.diskView.type, panel.menu.diskView:pictureName() }, { c[2], "kvo_media_disk_edsk" .. c[2] })
  end
end)

t.case("explore: drive A empty and a disk in B opens B's volume; nothing without a disk", function()
  local dir = home()
  local ctl, m, _, layer = rig()
  local panel = Panel.new { controller = ctl }
  layer:add(panel)
  t.eq(panel:explore(), false)
  t.eq(panel:loadDisk(newDisk(dir, "b", button("CPC-Data 178k")), true, 1), true)
  t.eq(panel:explore(), true)
  t.eq({ panel.explorer.volumeB[1].title, panel.explorer.volumeB[2].visible, panel.explorer.newFolderB.visible },
    { "b@", false, false })
  local src = t.shared .. "/testdata/media/cpc-disk/ROMDump.dsk"
  if not File.size(src) then t.skip("no " .. src) end
  t.eq(panel:loadDisk(src, false, 0), true)
  t.eq(panel:explore(), true)
  local names = {}
  for _, e in ipairs(panel.explorer.data) do names[#names + 1] = e.name end
  t.eq(names, { "ROMDUMP.BAS", "ROMDUMP.BIN" })
end)

-- Both panels, each with a disk in drive B (unit 1).
local PANELS = {
  { name = "two-drive panel", make = function(ctl) return Panel.new { controller = ctl } end },
  { name = "four-drive panel",
    make = function(ctl) return Generic.new { controller = ctl, delegate = { diskDecoders = function() return DECODERS end } } end },
}

-- The file names on a disk image, read from the file itself.
local function filesOn(path)
  local io = IO.new(false, { controller = { load = function(_, p) return IO.load(p) end } })
  t.ok(io:mount(path, "x"), "the saved image mounts")
  local names = {}
  for _, e in ipairs(io:dir("x@") or {}) do names[#names + 1] = e.name end
  table.sort(names)
  io:umount("x")
  return table.concat(names, " ")
end

t.case("the switch turned back to protected over changes not saved yet: saved first, or by the job once the drive is idle", function()
  local saveJob = require("kvo.devices.storage.disk.saveJob")
  for _, p in ipairs(PANELS) do
    local dir = home()
    local ctl, m, u, layer = rig()
    local panel = p.make(ctl)
    layer:add(panel)
    local path = newDisk(dir, "work", button("CPC-Data 178k"))
    t.eq(panel:loadDisk(path, true, 1), true)
    local disk = panel.disk[1]
    for _, busy in ipairs({ false, true }) do
      local what = p.name .. (busy and ", the drive in use" or ", the drive idle")
      local name = busy and "BUSY.TXT" or "IDLE.TXT"
      -- a change the disk holds and its file does not yet
      t.eq(m.io:writeAll("b@" .. name, "kept"), true)
      t.ok(disk.handle.dirty ~= 0, what .. ": changed")
      panel:openMenu(1)
      t.eq(panel.menu.switch.state, true, what .. ": unprotected")
      u.control = busy and saveJob.HEAD_LOADED or 0
      panel.menu.switch:mouseDown()
      t.eq({ disk.handle.wp, panel.menu.switch.state }, { 1, false }, what .. ": protected")
      if busy and p.name == "two-drive panel" then
        t.ok(disk.handle.dirty ~= 0 and not filesOn(path):find(name, 1, true), what .. ": left for the job")
        u.control = 0
        local _, turn = saveJob.start(ctl, function() return u, panel.disk end)
        turn()
      end
      t.eq(disk.handle.dirty, 0, what .. ": nothing left unsaved")
      t.ok(filesOn(path):find(name, 1, true), what .. ": the file holds the change: " .. filesOn(path))
      -- unprotected again for the next round
      panel.menu.switch:mouseDown()
      t.eq(disk.handle.wp, 0)
    end
    t.eq(#ctl.messages, 0, p.name .. ": no error shown")
  end
end)

t.case("Explore is disabled, with the reason shown, for a disk with no file system the explorer reads", function()
  local cases = {
    { "CPC-Data 178k", nil },
    { "Unformated", "No file system on this disk that the explorer can read" },
  }
  for _, p in ipairs(PANELS) do
    local dir = home()
    local ctl, _, _, layer = rig()
    local panel = p.make(ctl)
    layer:add(panel)
    for i, c in ipairs(cases) do
      local what = p.name .. ", " .. c[1]
      t.eq(panel:loadDisk(newDisk(dir, "d" .. i, button(c[1])), true, 1), true, what)
      panel:openMenu(1)
      local menu = panel.menu
      t.eq({ menu.explore.enabled, menu.exploreWhy.visible, menu.exploreWhy.visible and menu.exploreWhy.text or false },
        { c[2] == nil, c[2] ~= nil, c[2] or false }, what .. ": " .. tostring(menu.explore.enabled) .. " " .. tostring(menu.exploreWhy.visible) .. " " .. tostring(menu.exploreWhy.text))
      t.eq(menu.eject.enabled, true, what .. ": Eject enabled")
    end
    -- an empty drive hides the reason
    panel:eject(1)
    panel:openMenu(1)
    t.eq({ panel.menu.explore.enabled, panel.menu.exploreWhy.visible }, { false, false }, p.name .. ": empty")
  end
end)

t.case("four-drive panel: inside an event loop a save round is a task that yields between tracks and writes off the thread", function()
  local dir = home()
  local ctl, _, _, layer = rig()
  local panel = Generic.new { controller = ctl, delegate = { diskDecoders = function() return DECODERS end } }
  layer:add(panel)
  local path = newDisk(dir, "a", button("CPC-Data 178k"))
  t.eq(panel:loadDisk(path, true, 0), true)
  local h = panel.disk[0].handle
  local saves, realSave = 0, File.saveInTask
  File.saveInTask = function(...)
    saves = saves + 1
    return realSave(...)
  end
  local before = iofx.read(path)
  local slice = Generic.SLICE
  Generic.SLICE = -1 -- a yield before every track
  local Loop = require("lumo.loop")
  local seen = {}
  t.eq(panel.disk[0]:writeSector(0, 0, 0xC1, string.rep("X", 512)), true)
  local l = Loop.new(function()
    for tr = 0, h.tracks - 1 do h.index[tr].dirty = 1 end
    h.dirty = 1
    for _ = 1, 50 do panel:tick() end
    seen.task, seen.saves = panel.saving ~= nil, saves
    local turns = 0
    while panel.saving do
      turns = turns + 1
      if turns == 2 then
        for _ = 1, 50 do panel:tick() end -- no second round while one runs
      end
      Loop.yield()
    end
    seen.turns = turns
  end)
  local ok, err = pcall(l.run, l)
  File.saveInTask, Generic.SLICE = realSave, slice
  t.ok(ok, tostring(err))
  t.eq({ seen.task, seen.saves, saves, h.dirty }, { true, 0, 1, 0 })
  t.ok(iofx.read(path) ~= before and iofx.read(path):find(string.rep("X", 512), 1, true), "the image was written")
  t.ok(seen.turns >= h.tracks, "the round took " .. tostring(seen.turns) .. " turns of the loop")
end)

t.case("four-drive panel: delegate, eject C keeps B, save rounds every 50 updates, failed writes", function()
  local dir = home()
  local ctl, m, _, layer = rig()
  local told, powers = {}, 0
  local delegate = {
    diskDecoders = function() return DECODERS end,
    powerChange = function() powers = powers + 1 end,
    leds = function(_, i) return i == 2 end,
    insertDisk = function(_, unit, disk) told[#told + 1] = { unit, disk ~= nil } end,
  }
  local panel = Generic.new { controller = ctl, delegate = delegate }
  layer:add(panel)
  t.eq(powers, 1)
  t.eq({ panel.drives[0].power.s, panel.drives[1].power.s }, { true, false })
  panel:togglePower(1)
  t.eq({ powers, panel.drives[1].power.s }, { 2, true })
  t.eq({ panel.drives[2].led:check(), panel.drives[1].led:check() }, { true, false })
  local bPath = newDisk(dir, "b", button("CPC-Data 178k"))
  local cPath = newDisk(dir, "c", button("CPC-Data 178k"))
  t.eq(panel:loadDisk(bPath, true, 1), true)
  t.eq(panel:loadDisk(cPath, true, 2), true)
  panel:eject(2)
  t.eq(told, { { 1, true }, { 2, true }, { 2, false } })
  t.ok(m.io.drives.c == nil and m.io.drives.b ~= nil, "c unmounted, b kept")
  -- a changed disk: written once in 50 updates
  local disk = panel.disk[1]
  local original = iofx.read(bPath)
  local saves = 0
  local realSave = File.save
  File.save = function(...)
    saves = saves + 1
    return realSave(...)
  end
  disk.handle.dirty, disk.handle.index[0].dirty = 1, 1
  for _ = 1, 49 do panel:tick() end
  t.eq(saves, 0)
  panel:tick()
  t.eq({ saves, disk.handle.dirty }, { 1, 0 })
  for _ = 1, 100 do panel:tick() end
  t.eq(saves, 1)
  -- a failed write keeps the old file and the change mark; a write made meanwhile is saved next round
  File.save = function() saves = saves + 1; return nil, nil, "disk full (test)" end
  disk.handle.dirty, disk.handle.index[3].dirty = 1, 1
  local before = iofx.read(bPath)
  for _ = 1, 50 do panel:tick() end
  t.eq({ disk.handle.dirty, disk.handle.index[3].dirty }, { 1, 1 })
  t.eq(iofx.read(bPath), before)
  t.eq(ctl.messages[#ctl.messages].text, "Error saving disk.")
  File.save = function(...)
    saves = saves + 1
    return realSave(...)
  end
  for _ = 1, 50 do panel:tick() end
  t.eq(disk.handle.dirty, 0)
  -- a read-only disk is never written: only its mark goes
  disk.ro, disk.readOnly = true, true
  local n = saves
  disk.handle.dirty = 1
  for _ = 1, 50 do panel:tick() end
  File.save = realSave
  t.eq({ saves, disk.handle.dirty }, { n, 0 })
  t.ok(#original > 0)
end)

t.case("four-drive panel without a delegate says so on the console", function()
  local ctl, _, _, layer = rig()
  local lines = {}
  ctl.console = { print = function(_, s) lines[#lines + 1] = s end }
  local panel = Generic.new { controller = ctl }
  layer:add(panel)
  panel.decoders = Panel.decoderTable(DECODERS)
  local dir = home()
  t.eq(panel:loadDisk(newDisk(dir, "x", button("CPC-Data 178k")), false, 0), true)
  panel:eject(0)
  t.eq(lines, { "Delegate missing\n", "Delegate missing\n" })
  panel.delegate = {}
  panel:eject(0)
  t.eq(lines[3], "Delegate not implement insert disk\n")
end)

-- The third-party images (../shared/testdata/media), each skipping with a message when absent.
local function shared(rel)
  local p = t.shared .. "/testdata/media/" .. rel
  if not File.size(p) then t.skip("no " .. p .. " (see ../shared/testdata/media/SOURCES.md)") end
  return p
end

t.case("a disk from a ZIP member: read-only, listed by the explorer", function()
  local zip = shared("cpc-disk/caprice32-test1.zip")
  local ctl, m, u, layer = rig()
  local panel = Panel.new { controller = ctl }
  layer:add(panel)
  -- (the ZIP picker hands members over read-only)
  t.eq(panel:loadDisk(zip .. "@:zip:@disk/hello.dsk", false, 0, true), true)
  t.eq({ panel.disk[0].ro, panel.disk[0].name, u.disk[0].wp }, { true, "hello", 1 })
  t.eq(panel:showsSwitch(0), false)
  t.eq(panel:explore(), true)
  local names = {}
  for _, e in ipairs(panel.explorer.data) do names[#names + 1] = e.name end
  t.eq(names, { "HELLO.BAS" })
end)

t.case("malformed DSK images are refused or clamped without a crash; a refused one leaves the drive as it was", function()
  shared("spectrum-disk/klive-dsk/blank180K.dsk")
  local dir = home()
  local ctl, m, u, layer = rig()
  local panel = Panel.new { controller = ctl }
  layer:add(panel)
  local keep = newDisk(dir, "keep", button("CPC-Data 178k"))
  for _, name in ipairs({ "blank180K.dsk", "missingTrackInfo1.dsk", "missingTrackInfo2.dsk", "sideError.dsk",
    "trackError.dsk" }) do
    panel:eject(1)
    t.eq(panel:loadDisk(keep, true, 1), true)
    local before = u.disk[1]
    panel:eject(1)
    local ok = panel:loadDisk(shared("spectrum-disk/klive-dsk/" .. name), false, 1)
    if ok then
      t.ok(u.disk[1] ~= nil and panel.disk[1] ~= nil, name .. " inserted whole")
    else
      t.ok(u.disk[1] == nil and panel.disk[1] == nil and m.io.drives.b == nil, name .. ": the drive stays empty")
      t.eq(ctl.messages[#ctl.messages].text, "Disk not inserted.")
    end
    t.ok(before ~= nil)
  end
end)

t.case("a TR-DOS image in the four-drive panel: the delegate gets it, read only, bytes kept by a save", function()
  local gz = shared("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  local dir = home()
  local path = dir .. "/savetrd1.trd"
  fx.run("gunzip -c " .. fx.q(gz) .. " > " .. fx.q(path))
  local original = iofx.read(path)
  local ctl, m, _, layer = rig()
  local got = {}
  local panel = Generic.new { controller = ctl, delegate = {
    diskDecoders = function() return DECODERS end,
    insertDisk = function(_, unit, disk) got[#got + 1] = { unit, disk } end } }
  layer:add(panel)
  t.eq(panel:loadDisk(path, true, 3), true)
  t.eq({ got[1][1], got[1][2] == panel.disk[3] }, { 3, true })
  -- (the drive's volume is the disk's TR-DOS catalogue, read only: no CP/M file system)
  local v = m.io.drives.d.volumesI and m.io.drives.d.volumesI[1]
  t.eq({ v and v._className, v and v.ro }, { "kvo.fs.trdos", true }, "the TR-DOS catalogue on a TR-DOS disk")
  t.eq(#m.io:dir("d@/"), 4)
  t.eq(m.io:writeAll("d@/NEW.C", "data"), nil, "a write refused")
  panel.disk[3].handle.dirty = 1
  for _ = 1, 50 do panel:tick() end
  t.eq(panel.disk[3].handle.dirty, 0)
  t.ok(iofx.read(path) == original, "the image's bytes are unchanged")
end)
