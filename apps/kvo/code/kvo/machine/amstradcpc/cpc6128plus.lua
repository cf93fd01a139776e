-- The Amstrad CPC 6128 Plus: the 464 Plus with 128 KB of RAM and the 6128's floppy drives (their disk save
-- job, sounds, mounting and front panel); cartridges are "cpr" files only.
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Cpc664 = require("kvo.machine.amstradcpc.cpc664")
local Cpc6128 = require("kvo.machine.amstradcpc.cpc6128")
local Plus = require("kvo.machine.amstradcpc.cpc464plus")
local Drives = require("kvo.machine.diskDrives")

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

I.diskDecoders = Cpc664.instances.diskDecoders
Drives.mixin(I, { base = Plus.instances, units = 2 })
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

return Plus6128
