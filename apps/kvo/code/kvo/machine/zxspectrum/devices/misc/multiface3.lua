-- The Multiface 3 freeze interface: its firmware (the vault's "multiface 3", supplied by the user) and 8 KB of RAM paged
-- over 0000-3FFF by the NMI key (Home). What it shares with the other Multifaces is in
-- kvo.machine.zxspectrum.devices.misc.multiface.
local Multiface = require("kvo.machine.zxspectrum.devices.misc.multiface")

local M = Multiface:derive("kvo.machine.zxspectrum.devices.misc.multiface3")
local I = M.instances

M.romName = "multiface 3"
I.name = "Multiface 3"
I.icon = "kvo_devices_zxspectrum_multiface3"
I._prefix = "kvoMultiface3"
I._controlMask = 0x03
I._ports = true

return M
