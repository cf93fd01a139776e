-- The Amstrad CPC 6128 Plus: the 464 Plus with 128 KB of RAM and the 6128's floppy drives (their disk save
-- job, sounds, mounting and front panel); cartridges are "cpr" files only.
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Cpc664 = require("kvo.machine.amstradcpc.cpc664")
local Cpc6128 = require("kvo.machine.amstradcpc.cpc6128")
local Plus = require("kvo.machine.amstradcpc.cpc464plus")
local Machine = require("kvo.machine")

local Plus6128 = Plus:derive("kvo.machine.amstradcpc.cpc6128plus")
local I = Plus6128.instances

Cpc.describe(Plus6128, {
  description = "Amstrad CPC 6128 Plus", command = "cpc6128plus", icon = "cpc6128_plus", image = "cpc6128_plus",
  name = "Amstrad CPC 6128+",
})
I._prefix = "amstradCPC6128plus"
I._fdc = true
I._interface = "kvo.interfaces.machine.amstradcpc.cpc6128plus"
I._ramPages = 8
I._cartExt = { cpr = true }
I.tapePanelModule = "kvo.layers.panels.device.taperecorder"
I.diskPanelModule = "kvo.layers.panels.device.disk.cpc6128plus"

local C664 = Cpc664.instances
for _, name in ipairs({ "initJobs", "configureDiskSound", "diskDecoders", "doMountMedia", "lcd", "drives",
  "readDisk", "setDisk", "insertDisk", "ejectDisk", "createDiskPanel", "configureDiskPanel" }) do
  I[name] = C664[name]
end
I.ramPages = Cpc6128.instances.ramPages
I.mblocks = {}
for k, v in pairs(Cpc6128.instances.mblocks) do I.mblocks[k] = v end
I.mblocks.rom7, I.mblocks.rom0 = nil, nil

function I:create()
  Plus.instances.create(self)
  self.disks = {}
end

function I:configureSounds()
  Plus.instances.configureSounds(self)
  self:configureDiskSound()
end

function I:mediaExtensions()
  return { self:tapeDecoders(), self:diskDecoders(), self:snapDecoders(), { name = "Cartridge cpc plus", ext = { "cpr" } } }
end

-- The tape deck's and the cartridge's panels and buttons, then the disk drives'.
function I:configurePanels()
  Plus.instances.configurePanels(self)
  self:configureDiskPanel()
end

function I:open(path, run)
  if Machine.instances.open(self, path, run) then return true end
  local ext = Cpc.extension(path)
  if ext and Cpc664.DISK_DECODERS.decoders[ext] then return self:insertDisk(path, 0, false) end
  return Plus.instances.open(self, path, run)
end

-- "cpr" into the cartridge slot with a hard reset; disks into the drives; tapes and "sna" as the 464.
function I:loadMedia(path, options)
  local ext = Cpc.extension(path)
  if ext and Cpc664.DISK_DECODERS.decoders[ext] then return C664.loadMedia(self, path, options) end
  return Plus.instances.loadMedia(self, path, options)
end

function I:saveMedia()
  local out = Plus.instances.saveMedia(self)
  for unit = 0, 1 do
    local d = self.disks[unit]
    if d and d.path then out[#out + 1] = { type = "disk", unit = unit, path = d.path, ro = d.handle.wp ~= 0 } end
  end
  return out
end

function I:loadMediaSnap(s)
  if type(s) == "table" and s.type == "disk" then return C664.loadMediaSnap(self, s) end
  return Plus.instances.loadMediaSnap(self, s)
end

return Plus6128
