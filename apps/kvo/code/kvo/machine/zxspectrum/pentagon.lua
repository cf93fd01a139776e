-- The Pentagon 128: a 128K clone without contention, with the TR-DOS ROM as its third page and the Beta disk
-- interface's WD1793 with drives A to D. Its class defaults win over the options it is given. Disks go into
-- the drives from the four-drive panel (the machine is its delegate), the media button, drops and the machine
-- file; the panel writes changed disks back.
local ffi = require("ffi")
local bit = require("bit")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local S128 = require("kvo.machine.zxspectrum.spectrum128k")
local Cpc464 = require("kvo.machine.amstradcpc.cpc464")
local Machine = require("kvo.machine")
local Drives = require("kvo.machine.diskDrives")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum128")
local C = ffi.C

local band, bor, bnot, lshift = bit.band, bit.bor, bit.bnot, bit.lshift
local type, error, ipairs = type, error, ipairs

local Pentagon = S128:derive("kvo.machine.zxspectrum.pentagon")
Spectrum.describe(Pentagon, {
  description = "Zx Spectrum Pentagon 128", name = "Pentagon 128", command = "pentagon128", flag = "ru",
  icon = "pentagon", image = "kvo_machines_pentagon",
  roms = { { "pentagon0", "Pentagon ROM-0" }, { "pentagon1", "Pentagon ROM-1" }, { "pentagontr", "TRDOS" } },
})
local I = Pentagon.instances
local S = S128.instances
I._defaultOptions = { w = 364, h = 288, sx = 3, sy = 3, audioFrec = 109375, audioWant = 1288.4375 }
I._prefix = "pentagon"
I._mapper = "pentagonMapper"
I._mixer = { 71680, 50, 44100 }
I._fixedRoms = true
I._timing = { lineT = 224, lines = 320, lineFree = 464, frameFree = 345 }
I._romLabels = { "ROM-0:", "ROM-1:", "TRDOS:" }
I._stateFields = { { "memory7f", 0xFF }, { "aySelect", 15 }, { "trrom", 1 } }
I.mblocks = S128.blocks(2, { romD = { name = "romD", size = 16384, get = Machine.getMBlockRom("rom", 2, 16384),
  set = Machine.setMBlock("rom", 2, 16384) } }, 1)

function I:init(options)
  local o = {}
  for k, v in pairs(type(options) == "table" and options or {}) do o[k] = v end
  for k, v in pairs(I._defaultOptions) do o[k] = v end
  self.disks = {}
  return S.init(self, o)
end

-- The drives' motor and seek sounds (in a window with an audio device).
I.hasAudio = Cpc464.instances.hasAudio
I.sound = Cpc464.instances.sound

function I:configure()
  S.configure(self)
  self.handle.fdd.tag = ffi.cast("void *", self.handle)
  self:configureDiskSound()
end

-- Drives and disks ------------------------------------------------------------------------------------------------

-- (new disks: TR-DOS's own first)
local DISK_DECODERS = { name = "Disk files", ext = { "hfe", "dsk", "trd", "scl" },
  decoders = { hfe = "kvo.devices.storage.disk.decoder.hfe", dsk = "kvo.devices.storage.disk.decoder.dsk",
    trd = "kvo.devices.storage.disk.decoder.trd", scl = "kvo.devices.storage.disk.decoder.scl" },
  new = { "trd", "hfe", "dsk" } }
Pentagon.DISK_DECODERS = DISK_DECODERS

function I:diskDecoders() return DISK_DECODERS end

Drives.mixin(I, { base = S, units = 4 })
I.diskPanelModule = "kvo.layers.panels.device.disk.generic"
-- (its button answers to a key of its own, not the "disk" media key: the controller keys every button's action)
I.diskButton = { w = 16, media = "betadisk" }

-- The WD1793 has no head-loaded bit the save job could read: a changed disk is written whenever it is due.
local IDLE = { control = 0 }

function I:driveRecord() return self.handle.fdd end

function I:drives() return IDLE, self.disks end

-- A disk (nil: none) into a drive, switched on; under the lock.
function I:driveInsert(unit, handle)
  local fdd = self.handle.fdd
  fdd.disk[unit] = handle
  fdd.control = bor(fdd.control, lshift(0x1000, unit))
end

-- With a window the panel mounts the disk (and later writes it back); without one it goes straight in.
local plainLoad = I.placeDisk
function I:placeDisk(path, unit, ro, quiet)
  local panel = self.diskPanel
  if panel and panel.loadDisk then
    if panel:loadDisk(path, not ro, unit or 0, ro) then return true end
    return false, "Disk not inserted."
  end
  return plainLoad(self, path, unit, ro, quiet)
end

-- The four-drive panel's delegate: a disk put in a drive (nil: ejected), called under the lock.
function I:insertDisk(unit, disk)
  self.disks[unit] = disk
  self.handle.fdd.disk[unit] = disk and disk.handle or nil
end

-- A drive's light: it is selected and a command or a seek runs.
function I:leds(unit)
  local fdd = self.handle.fdd
  return fdd.diskS == unit and (band(fdd.status, 1) ~= 0 or fdd.seekV ~= nil)
end

-- The panel's power switches become the drives' enable bits (`control` bits 12-15).
function I:powerChange(panel)
  local on = 0
  for i = 0, 3 do
    local d = panel.drives and panel.drives[i]
    if d and d.power and d.power.s then on = bor(on, lshift(0x1000, i)) end
  end
  withLock(self.controller, function()
    local fdd = self.handle.fdd
    fdd.control = bor(band(fdd.control, bnot(0xF000)), on)
  end)
end

function I:configurePanels()
  S.configurePanels(self)
  self:configureDiskPanel()
end

-- The panel saves the disks.
function I:initJobs() end

-- "A nn B -- C -- D --": the track under each drive's head, or "--" in red without a disk; then the tape line.
function I:lcd(t1, t2)
  if t1 and t1.printc then
    local fdd = self.handle.fdd
    for unit = 0, 3 do
      t1:printc("#08c", "%s ", string.char(65 + unit))
      local d = fdd.disk[unit]
      if d ~= nil then t1:printc("#fff", "%02d ", d.t) else t1:printc("#900", "-- ") end
    end
  end
  return self:tapeLCDInfo(t2)
end

-- State: `trrom` (above) and the controller's registers as software sees them; the restored controller is idle.
-- {name, max}; `control` keeps only the system register's bits 1 and 2.
local FDD_FIELDS = { { "track", 0xFF }, { "sector", 0xFF }, { "data", 0xFF }, { "status", 0x7FF }, { "diskS", 3 },
  { "side", 1 }, { "control", 6 } }
local SYSTEM_BITS = 6
local BUSY = 3   -- status bits of a command in progress (busy, data request)

function I:saveSnapshot()
  return withLock(self.controller, function()
    local s = S.saveSnapshot(self)
    s.fdd = Spectrum.recordState(self.handle.fdd, FDD_FIELDS)
    s.fdd.control = band(s.fdd.control, SYSTEM_BITS)
    return s
  end)
end

function I:checkSnapshot(s)
  local ready = S.checkSnapshot(self, s)
  Spectrum.checkRecordState(s.fdd, FDD_FIELDS, "fdd")
  if s.fdd and s.fdd.control ~= nil and band(s.fdd.control, bnot(SYSTEM_BITS)) ~= 0 then
    error("fdd.control: out of range", 0)
  end
  return ready
end

function I:loadSnapshot(s)
  withLock(self.controller, function()
    S.loadSnapshot(self, s)
    local fdd = self.handle.fdd
    C.kvoWD1793Reset(fdd)
    if type(s.fdd) == "table" then
      for _, f in ipairs(FDD_FIELDS) do
        local v = s.fdd[f[1]]
        if v ~= nil then
          if f[1] == "control" then
            fdd.control = bor(band(fdd.control, bnot(SYSTEM_BITS)), v)
          elseif f[1] == "status" then
            fdd.status = band(v, bnot(BUSY))
          else
            fdd[f[1]] = v
          end
        end
      end
    end
  end)
end

return Pentagon
