-- The floppy drives of a machine class with a disk controller (the CPC 664 line, the 6128 Plus, the Spectrum +3
-- on a uPD765; the Pentagon on a WD1793): reading images through the class's disk decoders, putting disks in
-- the drives under the controller's lock, the disk media button and panel, the drive sounds, disks in the
-- machine file's media list and in loadMedia, open and mountMedia, and the job writing changed disks back.
--
--   local Drives = require("kvo.machine.diskDrives")
--   Drives.mixin(I, { base = Parent.instances, units = 2 })
--
-- Options: `base`, the parent class's instances (loadMedia, saveMedia, loadMediaSnap and open fall through to
-- it); `units`, the number of drives (2 or 4). The class gives `diskDecoders()` and `self.disks` (the disk
-- objects by drive, from 0); it may replace `driveRecord()` (the controller record, default the uPD765 of
-- `handle.upd765`), `drives()` (that record as the save job sees it, and the disks) and
-- `driveInsert(unit, handle)` (puts a native disk, or nil, in a drive; runs under the
-- lock). Every path a user gives goes through `loadDiskPath(path, unit, ro, quiet)`, which the uPD765 classes
-- also know as `insertDisk` and which remembers the path as chosen; a path from a machine or state file goes
-- through `placeDisk` (a class with a disk panel may replace it) and is written only when the user chose it.
local ffi = require("ffi")
local bit = require("bit")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local Machine = require("kvo.machine")
local classes = require("kvo.classes")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local ChosenMedia = require("kvo.chosenMedia")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.devices.storage.disk.upd765")
local C = ffi.C

local format, type, ipairs, tostring = string.format, type, ipairs, tostring

local Drives = {}

Drives.TWO_DRIVES = "kvo.layers.panels.device.disk.cpc664"   -- the two-drive panel, while a model has no skin

local notify = Machine.notify

-- The notice for a disk that went in write-protected because of its file (read-only, or held by another machine).
function Drives.protectedNotice(machine, why)
  notify(machine, "Disk write-protected", { subtext = tostring(why), icon = "floppy", color = "#f80" })
end

function Drives.mixin(I, o)
  local base = o.base
  local units = o.units or 2
  I.diskUnits = units

  -- A drive number as given (a whole number below `units`), else drive A.
  local function unitOf(u)
    if type(u) == "number" and u >= 0 and u < units and u % 1 == 0 then return u end
    return 0
  end

  local function decoderOf(self, path)
    local ext, member = Machine.extension(path)
    local d = self:diskDecoders()
    return ext and d and d.decoders[ext], member
  end

  -- The controller record the drives hang on.
  function I:driveRecord() return self.handle.upd765 end

  -- The controller record and the disks by drive (the save job's view: its `control` bit 1 set while a
  -- command uses the disk).
  function I:drives()
    self.disks = self.disks or {}
    return self:driveRecord(), self.disks
  end

  -- A native disk (nil: none) into a drive, powered; called under the lock.
  function I:driveInsert(unit, handle)
    local u = self.handle.upd765
    C.kvoUpd765InsertDisk(u, handle, unit)
    u.power = bit.bor(u.power, bit.lshift(1, unit))
  end

  -- Reads a disk image (a host file or a ZIP member) through its format class: the disk, or nil and the message.
  function I:readDisk(path)
    local mod, member = decoderOf(self, path)
    if not mod then return nil, format("Not a disk file: %s", member) end
    local Dec = require(mod)
    local d, err = IO.load(path, Dec.MAX_FILE)
    if not d then return nil, err or format("Empty file: %s", member) end
    local ok, disk = pcall(Dec.new, d, tostring(path))
    if not ok then return nil, tostring(disk) end
    if member ~= tostring(path) then disk.noWrite = "the disk is a member of a ZIP archive" end
    return disk
  end

  -- Puts a disk object (nil: none) in drive `unit` under the lock; the disk it replaces is saved first when it
  -- has unsaved changes.
  function I:setDisk(unit, disk, ro)
    unit = unitOf(unit)
    local record, disks = self:drives()
    local old = disks[unit]
    if old then saveJob.saveDrive(self.controller, record, old) end
    -- (the disk leaving the drive gives up its file first: the same file may be coming back in)
    if old and old ~= disk and old.releaseFile then old:releaseFile() end
    local why = disk and disk.holdFile and disk:holdFile()
    withLock(self.controller, function()
      -- (a disk whose file is never written goes in write-protected)
      if disk then disk.handle.wp = (ro or disk.noWrite or disk:fileRefusal()) and 1 or 0 end
      self:driveInsert(unit, disk and disk.handle or nil)
      disks[unit] = disk
    end)
    if why then Drives.protectedNotice(self, why) end
    if self.diskPanel and self.diskPanel.updateData then self.diskPanel:updateData() end
  end

  -- Gives up the files of every disk in the drives (the machine is let go).
  function I:releaseDiskFiles()
    local _, disks = self:drives()
    for unit = 0, units - 1 do
      local d = disks[unit]
      if d and d.releaseFile then d:releaseFile() end
    end
  end

  -- A disk image mounted in the machine's file system as drive "a", "b"... (as the drive panel's insert does), so
  -- that it can be explored and listed: the drive's disk, or nil (no file system, or the file system refuses it:
  -- the disk is then read alone).
  local function mountDisk(self, path, unit)
    local io = self.io
    if not (io and io.mount and decoderOf(self, path)) then return nil end
    local letter = string.char(97 + unitOf(unit))
    local ok, drive = pcall(io.mount, io, tostring(path), letter)
    if not (ok and drive) then return nil end
    local disk = drive.dec
    if not disk or disk.handle == nil then
      io:umount(letter)
      return nil
    end
    local _, member = Machine.extension(path)
    if member ~= tostring(path) then disk.noWrite = "the disk is a member of a ZIP archive" end
    return disk
  end

  -- Reads and inserts a disk into drive `unit`, write-protected with `ro`: the same disk as the file system's drive
  -- of that letter (a disk restored from the machine file, dropped or loaded by a command is explored as one
  -- inserted from the panel). A disk its reader refuses leaves the drive as it was. True, or false and the message.
  function I:placeDisk(path, unit, ro, quiet)
    local disk, err = mountDisk(self, path, unit)
    if not disk then disk, err = self:readDisk(path) end
    if not disk then
      notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
      return false, err
    end
    self:setDisk(unit, disk, ro)
    if not quiet then notify(self, "Disk Inserted.", { icon = "floppy", color = "#08c" }) end
    return true
  end

  -- A disk the user chose (a dialog, a dropped file, a command): placed, and its path remembered
  -- (kvo.chosenMedia) so that the machine file brings it back writable.
  function I:loadDiskPath(path, unit, ro, quiet)
    local ok, err = self:placeDisk(path, unit, ro, quiet)
    if ok then ChosenMedia.remember(path) end
    return ok, err
  end
  I.insertDisk = I.loadDiskPath

  function I:ejectDisk(unit)
    self:setDisk(unit, nil)
    notify(self, "Disk Ejected.", { icon = "floppy", color = "#08c" })
    return true
  end

  function I:isDiskPath(path) return decoderOf(self, path) ~= nil end

  -- A disk path into drive A, anything else to the base's open.
  function I:open(path, run)
    if self:isDiskPath(path) then return self:loadDiskPath(path, 0, false) end
    return base.open(self, path, run)
  end

  -- Drive "a", "b"...: a path loads into it (write allowed), none ejects it.
  function I:doMountMedia(name, path)
    local n = tostring(name):lower()
    local unit = #n == 1 and n:byte() - 97 or -1
    if unit < 0 or unit >= units then return base.doMountMedia(self, name, path) end
    if path == nil or path == "" then return self:ejectDisk(unit) end
    return self:loadDiskPath(path, unit, false)
  end

  -- Disk paths into drive options.unit (default A), write-protected with options.ro; anything else as the base.
  function I:loadMedia(path, options)
    if self:isDiskPath(path) then
      local opt = type(options) == "table" and options or {}
      return self:loadDiskPath(path, unitOf(opt.unit), opt.ro, opt.quiet)
    end
    return base.loadMedia(self, path, options)
  end

  function I:saveMedia()
    local out = base.saveMedia(self)
    local _, disks = self:drives()
    for unit = 0, units - 1 do
      local d = disks[unit]
      if d and d.path then
        -- (protection that the file itself gave, read-only or held by another machine, is not the user's choice)
        out[#out + 1] = { type = "disk", unit = unit, path = d.path, ro = d.handle.wp ~= 0 and not d.protectedByFile }
      end
    end
    return out
  end

  -- A saved disk comes back from its path without a message (write-protected as it was); a path that names no
  -- file leaves the drive empty and says so. The path comes from a file, not from the user: unless the user chose
  -- that disk on this computer (kvo.chosenMedia) it goes in write-protected, it is never written back, and a
  -- notice says so.
  function I:loadMediaSnap(s)
    if type(s) == "table" and s.type == "disk" then
      if type(s.path) ~= "string" then return end
      local host = s.path:match("^(.-)@:zip:@") or s.path
      if File.type(host) ~= 1 then
        notify(self, format("No disk file %s", host), { icon = "floppy", color = "#a00" })
        return
      end
      local unit = unitOf(s.unit)
      local writable, why = true, nil
      if host == s.path then writable, why = ChosenMedia.writable(host) end
      local ok, err = self:placeDisk(s.path, unit, s.ro == true or not writable, true)
      if ok and not writable then
        local _, disks = self:drives()
        local disk = disks[unit]
        if disk then
          disk.noWrite = disk.noWrite or why
          -- (a file never written is not held either)
          if disk.releaseFile then disk:releaseFile() end
        end
        if s.ro ~= true then ChosenMedia.notice(self, "Disk", why, "floppy") end
      end
      return ok, err
    end
    return base.loadMediaSnap(self, s)
  end

  -- The drives' motor and seek sounds (in a window with an audio device).
  function I:configureDiskSound()
    if not self:hasAudio() then return end
    local u = self:driveRecord()
    local motor = self:sound("kvo_audio_devices_diskdrive_motor")
    local seek = self:sound("kvo_audio_devices_diskdrive_seek")
    if motor then u.motorS = motor.handle end
    if seek then u.seekS = seek.handle end
  end

  -- The class's disk panel (`diskPanelModule`, else the two-drive panel), with the machine as its delegate.
  function I:createDiskPanel()
    local ctl = self.controller
    if type(ctl) ~= "table" then return nil end
    local module = self.diskPanelModule
    if not (module and classes.found(module)) then module = Drives.TWO_DRIVES end
    if not classes.found(module) then return nil end
    local ok, panel = pcall(function()
      return require(module).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, delegate = self }
    end)
    return ok and panel or nil
  end

  -- The disk media button shows the disk panel where this build has one; else it opens the file dialog for
  -- drive A. `diskButton` gives the button's width and media key.
  function I:configureDiskPanel()
    local ctl = self.controller
    if not (ctl and ctl.addMediaButton) then return end
    local panel = self:createDiskPanel()
    self.diskPanel = panel
    local b = self.diskButton or {}
    ctl:addMediaButton({ icon = "floppy", tooltip = "Disk drives", normalColor = "#bbb", w = b.w or 20, h = 36,
      size = 24 }, b.media or "disk", function()
      if panel then return ctl:transition(panel, false) end
      local d = self:diskDecoders()
      local group = { name = d.name }
      for _, e in ipairs(d.ext) do group[#group + 1] = e end
      group[#group + 1] = "zip"
      if ctl.window and ctl.window.openPanel then
        ctl.window:openPanel({ group }, function(path)
          if tostring(path):lower():sub(-4) == ".zip" then return ctl:zipSelect(path, group) end
          self:loadDiskPath(path, 0, false)
        end)
      end
    end)
  end

  -- The job writing changed disks back, once a second.
  function I:initJobs()
    self.saveJob = saveJob.start(self.controller, function() return self:drives() end)
  end

  -- "A TRACK nn" or "A NO DISK", the same for B, then the tape line (the uPD765's two drives).
  function I:lcd(t1, t2)
    if t1 and t1.printc then
      local u = self:driveRecord()
      for unit = 0, 1 do
        local letter = unit == 0 and "A" or "B"
        if u.disk[unit] ~= nil then
          t1:printc("#08c", "%s TRACK ", letter)
          t1:printc("#fff", "%02d", u.trackI[unit])
        else
          t1:printc("#08c", "%s ", letter)
          t1:printc("#900", "NO DISK ")
        end
        if unit == 0 then t1:printc("#fff", "  ") end
      end
    end
    return self:tapeLCDInfo(t2)
  end
end

return Drives
