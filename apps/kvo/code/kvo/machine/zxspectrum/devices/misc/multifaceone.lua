-- The Multiface One freeze interface: its firmware (the vault's "multiface one", supplied by the user) and 8 KB of RAM paged
-- over 0000-3FFF by the NMI key (Home). What it shares with the other Multifaces is in
-- kvo.machine.zxspectrum.devices.misc.multiface.
local Multiface = require("kvo.machine.zxspectrum.devices.misc.multiface")

local M = Multiface:derive("kvo.machine.zxspectrum.devices.misc.multifaceone")
local I = M.instances

M.romName = "multiface one"
I.name = "Multiface One"
I.icon = "kvo_devices_zxspectrum_multiface1"
I._prefix = "kvoMultiface1"
I._controlMask = 0x01

return M
