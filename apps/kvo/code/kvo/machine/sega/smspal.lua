-- The Master System PAL: the NTSC class at 50 frames a second with the PAL picture.
local Sms = require("kvo.machine.sega.smsntsc")

local SmsPal = Sms:derive("kvo.machine.sega.smspal")
local I = SmsPal.instances

I.description = "SEGA MASTER SYSTEM PAL"
I.command = "smspal"
I.flag = "eu"
I._name = "Sega Master System PAL"
I._prefix = "kvoSMSPAL"
I._framesSec = 50
I._beam = { width = 276, visY1 = 303, frameFree = 346 }
I._defaultOptions = { sx = 3, sy = 1, w = 276, h = 288, audioFrec = 221681, audioWant = 2238 }

return SmsPal
