-- The ZX Spectrum +3: the +2A with the uPD765 floppy controller and drives A and B. Disks go into the drives
-- from the disk panel (where this build has one), the media button, drops and the machine file; changed disks
-- are written back by the disk save job. The drive handling is the CPC 664's (kvo.machine.diskDrives).
local ffi = require("ffi")
local bit = require("bit")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Plus2a = require("kvo.machine.zxspectrum.plus2a")
local Cpc464 = require("kvo.machine.amstradcpc.cpc464")
local Drives = require("kvo.machine.diskDrives")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.devices.storage.disk.upd765")
require("kvo.interfaces.machine.zxspectrum128")
local C = ffi.C

local type, ipairs = type, ipairs

local Plus3 = Plus2a:derive("kvo.machine.zxspectrum.plus3")
Spectrum.describe(Plus3, {
  description = "Zx Spectrum +3", command = "zx+3", icon = "plus3", image = "kvo_machine_plus3",
  label = { w = 40, h = 16, text = "v4.0" },
})
local I = Plus3.instances
local P2 = Plus2a.instances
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

function I:configure()
  P2.configure(self)
  self:configureDiskSound()
end

Drives.mixin(I, { base = P2, units = 2 })
I.diskPanelModule = "kvo.layers.panels.device.zxspectrum.plus3.fdd"

function I:configurePanels()
  P2.configurePanels(self)
  self:configureDiskPanel()
end

-- State: the controller's timing registers (the restored controller is idle); the controller's clock follows
-- the restored `time`.
-- (the largest values Specify gives, in controller steps)
local UPD765_FIELDS = { { "hut", 240000 }, { "srt", 8000 }, { "hlt", 128000 } }

function I:saveSnapshot()
  return withLock(self.controller, function()
    local s = P2.saveSnapshot(self)
    s.upd765 = Spectrum.recordState(self.handle.upd765, UPD765_FIELDS)
    return s
  end)
end

function I:checkSnapshot(s)
  local ready = P2.checkSnapshot(self, s)
  Spectrum.checkRecordState(s.upd765, UPD765_FIELDS, "upd765")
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
