-- The Master System 2 NTSC: the second-generation video chip (the 224-line mode) and the slot behind a door.
local Sms = require("kvo.machine.sega.smsntsc")

local Sms2 = Sms:derive("kvo.machine.sega.sms2ntsc")
local I = Sms2.instances

I.description = "SEGA MASTER SYSTEM 2 NTSC"
I.command = "sms2ntsc"
I.flag = "us"
I.icon = "kvo_icon_machine_sms2"
I._name = "Sega Master System 2 NTSC"
I._image = "kvo_machines_sms2"
I._prefix = "kvoSMS2NTSC"
I._cartPanel = "kvo.layers.panels.device.sms2.cart"
-- (sx and sy come from the Master System NTSC)
I._defaultOptions = { w = 282, h = 240, audioFrec = 223721, audioWant = 2238 }

return Sms2
