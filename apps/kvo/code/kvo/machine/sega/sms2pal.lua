-- The Master System 2 PAL.
local Sms2 = require("kvo.machine.sega.sms2ntsc")

local Sms2Pal = Sms2:derive("kvo.machine.sega.sms2pal")
local I = Sms2Pal.instances

I.description = "SEGA MASTER SYSTEM 2 PAL"
I.command = "sms2pal"
I.flag = "eu"
I._name = "Sega Master System 2 PAL"
I._prefix = "kvoSMS2PAL"
I._framesSec = 50
I._beam = { width = 276, visY1 = 303, frameFree = 346 }
I._defaultOptions = { sx = 3, sy = 1, w = 276, h = 288, audioFrec = 221681, audioWant = 2238 }

return Sms2Pal
