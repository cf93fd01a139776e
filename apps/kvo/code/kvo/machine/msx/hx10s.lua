-- The Toshiba HX-10S: the HX-10D with 16 KB of RAM (in slot 0 at 0xC000), whose snapshots carry those 16 KB.
local Hx10 = require("kvo.machine.msx.hx10")
local Hx10D = require("kvo.machine.msx.hx10d")
require("kvo.interfaces.machine.msx.hx10s")

local Hx10S = Hx10D:derive("kvo.machine.msx.hx10s")
local I = Hx10S.instances

I.icon = "kvo_icon_machine_hx10s"
I.description = "Toshiba Hx-10s Ntsc"
I.command = "hx10s"
I._image = "kvo_machines_toshiba_hx10s"
I._name = "MSX1- Toshiba HX-10s"
I._prefix = "kvoMSXHx10S"
I._ramSize = 16384
I.mblocks = Hx10.blocks(16384)

return Hx10S
