-- A write-protected floppy stays as it is for every writer: on the CPC 6128 and the Spectrum +3, a disk named by
-- a machine file the user never chose, one the user put in with protection on, and one taken from a ZIP archive
-- (named by a machine file, or handed over by the ZIP picker) refuse the shell's `cp` into drive A and its other
-- changes with "Disk write-protected" and the reason, leave the disk in the drive unchanged, and keep the host
-- files byte for byte (no file appears beside the archive). The emulated controller's SAVE is refused by the
-- drive; with the switch turned to unprotected it writes into the drive, and the save job then refuses to write
-- a disk whose file is never written, naming why.
local t = require("testing")
local cpc = require("cpc")
local zxt = require("zxspectrum")
local shelltest = require("shelltest")
local Data = require("lumo.data")
local ZipWriter = require("lumo.io.zipwriter")
local mf = require("mediafixtures")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local settings = require("kvo.settings")
local withLock = require("kvo.controller.lock").withLock

-- The machines: a rig with the firmware running, the disk format its DOS writes, the screen text and how to
-- reach a BASIC that saves to drive A.
local MACHINES = {
  { name = "CPC 6128", format = "CPC-Data 178k", screen = cpc.screenText,
    rig = function() return cpc.rig("cpc6128") end,
    basic = function(m) m:runFrames(100) end,
    save = 'cls:save "kvo"\\n', done = "^ready$" },
  { name = "Spectrum +3", format = "+3DOS CF2 173k", screen = zxt.screenText,
    rig = function()
      local rig = zxt.rig("plus3")
      if rig.machine:romAvailable() ~= "ok" then
        rig:close()
        t.skip("no built-in +3 firmware")
      end
      rig.machine:loadRoms()
      rig.machine:reset(true)
      return rig
    end,
    basic = function(m)
      m:runFrames(150)
      m:typeCommand("\\d\\n")   -- cursor down to "+3 BASIC", Enter
      m:runFrames(30)
    end,
    save = 'save "T"\\n', done = "0 ok" },
}

-- The ways a disk reaches drive A without the user letting anything write to its file: the disk's path, and
-- whether the switch may make it writable for the emulated machine (the file is still never written).
local CASES = {
  { name = "named by a machine file never chosen here", fileNever = "was not chosen on this computer",
    put = function(m, f)
      m.media = { { type = "disk", unit = 0, path = f.dsk } }
      m:load()
    end },
  { name = "a ZIP member named by a machine file", fileNever = "the disk is a member of a ZIP archive",
    put = function(m, f)
      m.media = { { type = "disk", unit = 0, path = f.member, ro = false } }
      m:load()
    end },
  { name = "a ZIP member from the ZIP picker", fileNever = "the disk is a member of a ZIP archive",
    put = function(m, f) t.eq(m:loadMedia(f.member, { ro = true }), true) end },
  { name = "put in by the user with protection on",
    put = function(m, f) t.eq(m:loadMedia(f.dsk, { ro = true }), true) end },
}

-- The folder's files and their bytes.
local function snapshot(dir)
  local out = {}
  local p = io.popen("ls -A '" .. dir .. "'")
  for name in p:lines() do out[name] = t.readFile(dir .. "/" .. name) end
  p:close()
  return out
end

local function names(s)
  local list = {}
  for k in pairs(s) do list[#list + 1] = k end
  table.sort(list)
  return list
end

-- A machine's rig, closed once at the latest when the case ends.
local function rigOf(mc) return mf.closeOnce(mc.rig()) end

-- The messages a rig's controller shows, whole; the controller made as the window's is for the shell.
local keep = mf.keepMessages

local function waitFor(m, screen, pattern, limit)
  for _ = 1, limit / 10 do
    m:runFrames(10)
    for _, l in ipairs(screen(m)) do
      if l:lower():match(pattern) then return l end
    end
  end
  return nil
end

for _, mc in ipairs(MACHINES) do
  t.case(mc.name .. ": a write-protected disk refuses the shell, the drive and the save job",
    function()
      t.textViews()
      local dir = t.tmpdir()
      t.cleanup(function() t.removeTree(dir) end)
      local host = dir .. "/hostname"
      t.ok(require("lumo.io.file").save(host, "kestova-host\n"))
      -- the disk, made by the new-disk chooser's writer, and a copy of it inside an archive
      local dsk = mf.newDisk(dir .. "/work", mc.format)
      local zip = dir .. "/d.zip"
      local w = assert(ZipWriter.new(zip))
      w:compress("zd.dsk", Data.new(t.readFile(dsk)))
      assert(w:close())
      local files = { dsk = dsk, member = zip .. "@:zip:@zd.dsk" }
      local before = snapshot(dir)
      for _, c in ipairs(CASES) do
        os.remove(assert(settings.folder()).media)
        local rig = rigOf(mc)
        local m = rig.machine
        keep(rig)
        mc.basic(m)
        c.put(m, files)
        local disk = m.disks[0]
        t.ok(disk and m.handle.upd765.disk[0] == disk.handle and disk.handle.wp == 1,
          c.name .. ": in drive A, protected")
        local says = "Disk write-protected" .. (c.fileNever and ": " or "")
        local function refused(text, what)
          t.ok(text and text:find(says, 1, true) and (not c.fileNever or text:find(c.fileNever, 1, true)),
            string.format("%s: %s refused: %s", c.name, what, tostring(text)))
        end
        -- the shell, as typed
        local sh = shelltest.new { machine = m, controller = rig.controller }
        sh:exec("cp -y sys@" .. host .. " a@HOST.TXT")
        sh:exec("touch a@NEW.TXT")
        sh:exec("ls a@")
        local text = sh:text()
        refused(text:match("ERROR: ([^\n]*)"), "cp")
        local listing = text:match("Directory: a@/(.*)$") or ""
        t.ok(not listing:find("HOST", 1, true) and not listing:find("NEW", 1, true), c.name .. ": " .. text)
        t.eq(disk.handle.dirty, 0, c.name .. ": the disk in the drive unchanged")
        -- the machine's DOS: the drive refuses the write
        m:typeCommand(mc.save)
        t.ok(waitFor(m, mc.screen, "write protect", 600), table.concat(mc.screen(m), "\n"))
        t.eq(disk.handle.dirty, 0, c.name .. ": nothing written by the drive")
        -- with the switch on "Unprotected" the machine writes into the drive; a file that is never written is
        -- refused by the save job, which says why
        if c.fileNever then
          rig:close()
          rig = rigOf(mc)
          m = rig.machine
          local shown = keep(rig)
          mc.basic(m)
          c.put(m, files)
          disk = m.disks[0]
          withLock(rig.controller, function() disk.handle.wp = 0 end)
          local _, turn = saveJob.start(rig.controller, function() return m:drives() end)
          m:typeCommand(mc.save)
          t.ok(waitFor(m, mc.screen, mc.done, 900), table.concat(mc.screen(m), "\n"))
          t.ok(disk.handle.dirty ~= 0, c.name .. ": written into the drive")
          m:runFrames(100)   -- the head unloads
          turn()
          local msg = shown[#shown]
          t.eq(msg and msg.text, "Error saving disk.", c.name)
          refused(msg and msg.subtext, "the save job")
          t.eq(disk.handle.dirty, 0, c.name .. ": nothing left to save")
        end
        rig:close()
        local after = snapshot(dir)
        t.eq(names(after), names(before), c.name .. ": no file made beside the disk or the archive")
        for name, bytes in pairs(before) do
          t.ok(after[name] == bytes, c.name .. ": " .. name .. " unchanged")
        end
      end
    end)
end
