-- The Toshiba HX-10D: the HX-10 on NTSC timing (60 frames a second) with the Japanese C-BIOS or the vault's
-- "hx-10d" firmware. Everything else is the HX-10's (kvo.machine.msx.hx10).
local Hx10 = require("kvo.machine.msx.hx10")
require("kvo.interfaces.machine.msx.hx10d")

local Hx10D = Hx10:derive("kvo.machine.msx.hx10d")
local I = Hx10D.instances

I.icon = "kvo_icon_machine_hx10d"
I.description = "Toshiba Hx-10d Ntsc"
I.command = "hx10d"
I.flag = "jp"
I._defaultOptions = { w = 278, h = 240 }
I._image = "kvo_machines_toshiba_hx10d"
I._name = "MSX1- Toshiba HX-10d"
I._prefix = "kvoMSXHx10D"
I._vault = "hx-10d"
I._cbios = "kvo_rom_msx_cbios"
I._romTitle = "Firmware for HX-10D/S not available"
I._framesSec = 60
I._lastLine = 260
I._visY1, I._frameFree = 255, 295

return Hx10D
