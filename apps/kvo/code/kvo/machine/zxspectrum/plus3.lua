-- The ZX Spectrum +3: the +2A with the uPD765 floppy controller and drives A and B. Disks go into the drives
-- from the disk panel (where this build has one), the media button, drops and the machine file; changed disks
-- are written back by the disk save job. The drive handling is the CPC 664's (the same controller record).
local ffi = require("ffi")
local bit = require("bit")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Plus2a = require("kvo.machine.zxspectrum.plus2a")
local Cpc464 = require("kvo.machine.amstradcpc.cpc464")
local Cpc664 = require("kvo.machine.amstradcpc.cpc664")
local Machine = require("kvo.machine")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.devices.storage.disk.upd765")
require("kvo.interfaces.machine.zxspectrum128")
local C = ffi.C

local format, type, tostring, error, ipairs = string.format, type, tostring, error, ipairs

local Plus3 = Plus2a:derive("kvo.machine.zxspectrum.plus3")
Spectrum.describe(Plus3, {
  description = "Zx Spectrum +3", command = "zx+3", icon = "plus3", image = "kvo_machine_plus3",
  label = { w = 40, h = 16, text = "v4.0" },
})
local I = Plus3.instances
local P2 = Plus2a.instances
local CI = Cpc664.instances
I._prefix = "plus3"
I._mapper = "plus3Mapper"

-- The tape deck panel of this line.
I.tapePanelModule = "kvo.layers.panels.device.taperecorder"

local DISK_DECODERS = { name = "Disk files", ext = { "hfe", "dsk" },
  decoders = { hfe = "kvo.devices.storage.disk.decoder.hfe", dsk = "kvo.devices.storage.disk.decoder.dsk" } }
Plus3.DISK_DECODERS = DISK_DECODERS

function I:diskDecoders() return DISK_DECODERS end

function I:init(options)
  self.disks = {}
  return P2.init(self, options)
end

-- The drives' motor and seek sounds (in a window with an audio device).
I.hasAudio = Cpc464.instances.hasAudio
I.sound = Cpc464.instances.sound
I.configureDiskSound = CI.configureDiskSound

function I:configure()
  P2.configure(self)
  self:configureDiskSound()
end

-- Drives and disks, as the CPC 664 (drive A = 0, B = 1).
I.drives = CI.drives
I.setDisk = CI.setDisk
I.insertDisk = CI.insertDisk
I.ejectDisk = CI.ejectDisk
I.doMountMedia = CI.doMountMedia
I.initJobs = CI.initJobs
I.lcd = CI.lcd
I.createDiskPanel = CI.createDiskPanel
I.configureDiskPanel = CI.configureDiskPanel
I.diskPanelModule = "kvo.layers.panels.device.zxspectrum.plus3.fdd"

-- Reads a disk image (a host file or a ZIP member) through its format class: the disk, or nil and the message.
function I:readDisk(path)
  local ext, member = Spectrum.extension(path)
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

function I:configurePanels()
  P2.configurePanels(self)
  self:configureDiskPanel()
end

-- The base's open (a tape or snapshot), else the path into drive A.
function I:open(path, run)
  if Machine.instances.open(self, path, run) then return true end
  local ext = Spectrum.extension(path)
  if ext and DISK_DECODERS.decoders[ext] then return self:insertDisk(path, 0, false) end
  return false
end

-- Tapes and snapshots as the +2A; "dsk" and "hfe" into drive options.unit (default A), write-protected with
-- options.ro.
function I:loadMedia(path, options)
  local ext = Spectrum.extension(path)
  if ext and DISK_DECODERS.decoders[ext] then
    local o = type(options) == "table" and options or {}
    return self:insertDisk(path, o.unit == 1 and 1 or 0, o.ro, o.quiet)
  end
  return P2.loadMedia(self, path, options)
end

function I:saveMedia()
  local out = P2.saveMedia(self)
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
      Cpc464.notify(self, format("No disk file %s", host), { icon = "floppy", color = "#a00" })
      return
    end
    return self:insertDisk(s.path, s.unit == 1 and 1 or 0, s.ro == true, true)
  end
  return P2.loadMediaSnap(self, s)
end

-- State: the controller's timing registers (the restored controller is idle); the controller's clock follows
-- the restored `time`.
-- (the largest values Specify gives, in controller steps)
local UPD765_FIELDS = { { "hut", 240000 }, { "srt", 8000 }, { "hlt", 128000 } }

function I:saveSnapshot()
  return withLock(self.controller, function()
    local s = P2.saveSnapshot(self)
    local u = self.handle.upd765
    s.upd765 = {}
    for _, f in ipairs(UPD765_FIELDS) do s.upd765[f[1]] = tonumber(u[f[1]]) end
    return s
  end)
end

function I:checkSnapshot(s)
  local ready = P2.checkSnapshot(self, s)
  local u = s.upd765
  if u ~= nil then
    if type(u) ~= "table" then error("upd765: not a table", 0) end
    for _, f in ipairs(UPD765_FIELDS) do
      local v = u[f[1]]
      if v ~= nil and (type(v) ~= "number" or v ~= v or v < 0 or v > f[2] or v % 1 ~= 0) then
        error(format("upd765.%s: out of range", f[1]), 0)
      end
    end
  end
  return ready
end

function I:loadSnapshot(s)
  withLock(self.controller, function()
    P2.loadSnapshot(self, s)
    local h = self.handle
    local u = h.upd765
    C.kvoUpd765Reset(u)
    C.kvoUpd765Motor(u, bit.band(bit.rshift(h.memory1f, 3), 1))
    if type(s.upd765) == "table" then
      for _, f in ipairs(UPD765_FIELDS) do
        if s.upd765[f[1]] ~= nil then u[f[1]] = s.upd765[f[1]] end
      end
    end
    C.plus3DiskClock(h)
  end)
end

return Plus3
