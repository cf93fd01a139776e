-- The ColecoVision PAL: 288 rows at 50 frames a second; the processor clock and the cartridge rules of the NTSC
-- model.
local ffi = require("ffi")
local Coleco = require("kvo.machine.colecovision.colecovisionntsc")

local ColecoPal = Coleco:derive("kvo.machine.colecovision.colecovisionpal")
local I = ColecoPal.instances

I.description = "Colecovision PAL"
I.command = "colecovisionpal"
I.flag = "eu"
I._name = "Colecovision PAL"
I._prefix = "kvoColecovisionPAL"
I._framesSec = 50
I._beam = { width = 278, visY1 = 303, frameFree = 346, lastLine = 311 }
I._defaultOptions = { w = 278, h = 288 }

function I:insertRom(image, mask) ffi.C.kvoColecovisionPALInsertRom(self.handle, image.bytes, mask) end

return ColecoPal
