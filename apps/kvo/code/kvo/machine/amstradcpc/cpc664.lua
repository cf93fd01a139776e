-- The Amstrad CPC 664: the 464 with AMSDOS in upper ROM 7 and a floppy controller with drives A and B. Disks
-- go into the drives from the disk panel (where this build has one), the media button, drops and the machine
-- file; changed disks are written back by the disk save job.
local bit = require("bit")
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Machine = require("kvo.machine")
local Drives = require("kvo.machine.diskDrives")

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

-- Drives and disks (drive A = 0, B = 1) ---------------------------------------------------------------------------

local DISK_DECODERS = { name = "Disk files", ext = { "hfe", "dsk", "trd" },
  decoders = { hfe = "kvo.devices.storage.disk.decoder.hfe", dsk = "kvo.devices.storage.disk.decoder.dsk",
    trd = "kvo.devices.storage.disk.decoder.trd" } }
Cpc664.DISK_DECODERS = DISK_DECODERS

function I:diskDecoders() return DISK_DECODERS end

function I:mediaExtensions() return { self:tapeDecoders(), self:diskDecoders(), self:snapDecoders() } end

Drives.mixin(I, { base = Cpc.instances, units = 2 })

-- The panels ------------------------------------------------------------------------------------------------------

I.diskPanelModule = "kvo.layers.panels.device.disk.cpc664"
Cpc664.TWO_DRIVES = Drives.TWO_DRIVES

-- The "disk" media button shows the disk panel where this build has one; else it opens the file dialog for
-- drive A.
function I:configurePanels()
  Cpc.instances.configurePanels(self)
  self:configureDiskPanel()
end

-- Memory map and front panel -------------------------------------------------------------------------------------

function I:upperRomName()
  return bit.band(self.handle.romSelect, 0xFF) == 7 and "Rom7" or "Rom0"
end

return Cpc664
