-- The Multiface 128 freeze interface: its firmware (the vault's "multiface 128", supplied by the user) and 8 KB of RAM paged
-- over 0000-3FFF by the NMI key (Home). What it shares with the other Multifaces is in
-- kvo.machine.zxspectrum.devices.misc.multiface.
local Multiface = require("kvo.machine.zxspectrum.devices.misc.multiface")

local M = Multiface:derive("kvo.machine.zxspectrum.devices.misc.multiface128")
local I = M.instances

M.romName = "multiface 128"
I.name = "Multiface 128"
I.icon = "kvo_devices_zxspectrum_multiface128"
I._prefix = "kvoMultiface128"
I._controlMask = 0x83

return M
