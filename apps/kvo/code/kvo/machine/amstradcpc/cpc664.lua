-- The Amstrad CPC 664: the 464 with AMSDOS in upper ROM 7 and a floppy controller with drives A and B. Disks
-- go into the drives from the disk panel (where this build has one), the media button, drops and the machine
-- file; changed disks are written back by the disk save job.
local ffi = require("ffi")
local bit = require("bit")
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Machine = require("kvo.machine")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local classes = require("kvo.classes")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.devices.storage.disk.upd765")
local C = ffi.C

local format, type, ipairs, tostring = string.format, type, ipairs, tostring
local notify = Cpc.notify

local Cpc664 = Cpc:derive("kvo.machine.amstradcpc.cpc664")
local I = Cpc664.instances

Cpc.describe(Cpc664, {
  description = "Amstrad CPC 664", command = "cpc664", icon = "cpc664", image = "cpc664",
  roms = { lower = "kvo_rom_amstradcpc_cpc664_f",
    upper = { "kvo_rom_amstradcpc_cpc664_0", "kvo_rom_amstradcpc_amsdos_0_5" } },
})
I._prefix = "amstradCPC664"
I._fdc = true                      -- the state holds the floppy controller's timing registers
I._interface = "kvo.interfaces.machine.amstradcpc.cpc664"
I.mblocks = {}
for k, v in pairs(Cpc.instances.mblocks) do I.mblocks[k] = v end
I.mblocks.rom7 = { name = "rom7", size = Cpc.PAGE, get = Machine.getMBlock("rom", 1, Cpc.PAGE),
  set = Machine.setMBlock("rom", 1, Cpc.PAGE) }

function I:create()
  Cpc.instances.create(self)
  self.disks = {}
end

function I:configureSounds()
  Cpc.instances.configureSounds(self)
  self:configureDiskSound()
end

-- The drives' motor and seek sounds (in a window with an audio device).
function I:configureDiskSound()
  if not self:hasAudio() then return end
  local u = self.handle.upd765
  local motor = self:sound("kvo_audio_devices_diskdrive_motor")
  local seek = self:sound("kvo_audio_devices_diskdrive_seek")
  if motor then u.motorS = motor.handle end
  if seek then u.seekS = seek.handle end
end

-- Drives and disks -------------------------------------------------------------------------------------------

local DISK_DECODERS = { name = "Disk files", ext = { "hfe", "dsk", "trd" },
  decoders = { hfe = "kvo.devices.storage.disk.decoder.hfe", dsk = "kvo.devices.storage.disk.decoder.dsk",
    trd = "kvo.devices.storage.disk.decoder.trd" } }
Cpc664.DISK_DECODERS = DISK_DECODERS

function I:diskDecoders() return DISK_DECODERS end

function I:mediaExtensions() return { self:tapeDecoders(), self:diskDecoders(), self:snapDecoders() } end

-- The disks by drive (0 = A, 1 = B).
function I:drives() return self.handle.upd765, self.disks end

-- Reads a disk image (a host file or a ZIP member) through its format class: the disk, or nil and the message.
function I:readDisk(path)
  local ext, member = Cpc.extension(path)
  local mod = ext and DISK_DECODERS.decoders[ext]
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
  unit = (unit == 1) and 1 or 0
  local old = self.disks[unit]
  if old then saveJob.saveDrive(self.controller, self.handle.upd765, old) end
  withLock(self.controller, function()
    local u = self.handle.upd765
    if disk then disk.handle.wp = (ro or disk.noWrite) and 1 or 0 end
    C.kvoUpd765InsertDisk(u, disk and disk.handle or nil, unit)
    u.power = bit.bor(u.power, bit.lshift(1, unit))
    self.disks[unit] = disk
  end)
  if self.diskPanel and self.diskPanel.updateData then self.diskPanel:updateData() end
end

-- Reads and inserts a disk into drive `unit` (0 or 1), write-protected with `ro`. A disk its reader refuses
-- leaves the drive as it was. True, or false and the message.
function I:insertDisk(path, unit, ro, quiet)
  local disk, err = self:readDisk(path)
  if not disk then
    notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
    return false, err
  end
  self:setDisk(unit, disk, ro)
  if not quiet then notify(self, "Disk Inserted.", { icon = "floppy", color = "#08c" }) end
  return true
end

function I:ejectDisk(unit)
  self:setDisk(unit, nil)
  notify(self, "Disk Ejected.", { icon = "floppy", color = "#08c" })
  return true
end

-- The panels ------------------------------------------------------------------------------------------------------

I.diskPanelModule = "kvo.layers.panels.device.disk.cpc664"
Cpc664.TWO_DRIVES = "kvo.layers.panels.device.disk.cpc664"   -- the two-drive panel, while a model has no skin

function I:createDiskPanel()
  local ctl = self.controller
  if type(ctl) ~= "table" then return nil end
  local module = self.diskPanelModule
  if not classes.found(module) then module = Cpc664.TWO_DRIVES end
  if not classes.found(module) then return nil end
  local ok, panel = pcall(function()
    return require(module).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, delegate = self }
  end)
  return ok and panel or nil
end

-- The "disk" media button shows the disk panel where this build has one; else it opens the file dialog for
-- drive A.
function I:configurePanels()
  Cpc.instances.configurePanels(self)
  self:configureDiskPanel()
end

function I:configureDiskPanel()
  local ctl = self.controller
  if not (ctl and ctl.addMediaButton) then return end
  local panel = self:createDiskPanel()
  self.diskPanel = panel
  ctl:addMediaButton({ icon = "floppy", tooltip = "Disk drives", normalColor = "#bbb", w = 20, h = 36, size = 24 },
    "disk", function()
      if panel then return ctl:transition(panel, false) end
      local d = self:diskDecoders()
      local group = { name = d.name }
      for _, e in ipairs(d.ext) do group[#group + 1] = e end
      group[#group + 1] = "zip"
      if ctl.window and ctl.window.openPanel then
        ctl.window:openPanel({ group }, function(path)
          if tostring(path):lower():sub(-4) == ".zip" then return ctl:zipSelect(path, group) end
          self:insertDisk(path, 0, false)
        end)
      end
    end)
end

function I:initJobs()
  self.saveJob = saveJob.start(self.controller, function() return self:drives() end)
end

-- The base's open (a tape), else the path into drive A.
function I:open(path, run)
  if Machine.instances.open(self, path, run) then return true end
  local ext = Cpc.extension(path)
  if ext and DISK_DECODERS.decoders[ext] then return self:insertDisk(path, 0, false) end
  return false
end

-- Drive "a" or "b": a path loads into it (write allowed), none ejects it.
function I:doMountMedia(name, path)
  local unit = ({ a = 0, b = 1 })[tostring(name):lower()]
  if not unit then return false end
  if path == nil or path == "" then return self:ejectDisk(unit) end
  return self:insertDisk(path, unit, false)
end

-- Tapes and "sna" as the 464; "dsk", "hfe" (and "trd") into drive options.unit (default A), write-protected
-- with options.ro.
function I:loadMedia(path, options)
  local ext = Cpc.extension(path)
  if ext and DISK_DECODERS.decoders[ext] then
    local o = type(options) == "table" and options or {}
    return self:insertDisk(path, o.unit == 1 and 1 or 0, o.ro, o.quiet)
  end
  return Cpc.instances.loadMedia(self, path, options)
end

function I:saveMedia()
  local out = Cpc.instances.saveMedia(self)
  for unit = 0, 1 do
    local d = self.disks[unit]
    if d and d.path then
      out[#out + 1] = { type = "disk", unit = unit, path = d.path, ro = d.handle.wp ~= 0 }
    end
  end
  return out
end

function I:loadMediaSnap(s)
  if type(s) == "table" and s.type == "disk" then
    if type(s.path) ~= "string" then return end
    local host = s.path:match("^(.-)@:zip:@") or s.path
    if File.type(host) ~= 1 then
      notify(self, format("No disk file %s", host), { icon = "floppy", color = "#a00" })
      return
    end
    return self:insertDisk(s.path, s.unit == 1 and 1 or 0, s.ro == true, true)
  end
  return Cpc.instances.loadMediaSnap(self, s)
end

-- Memory map and front panel -------------------------------------------------------------------------------------

function I:upperRomName()
  return bit.band(self.handle.romSelect, 0xFF) == 7 and "Rom7" or "Rom0"
end

-- "A TRACK nn" or "A NO DISK", the same for B, then the tape line.
function I:lcd(t1, t2)
  if t1 and t1.printc then
    local u = self.handle.upd765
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

return Cpc664
