-- The Magic AY: one AY-3-8912 on the 128K's AY ports for the 48K-class Spectrums, on three mixer channels of its
-- own (A left, B centre, C right).
--
--   machine:addDevice(MagicAy.new())
local AyCard = require("kvo.machine.zxspectrum.devices.audio.aycard")

local MagicAy = AyCard:derive("kvo.machine.zxspectrum.devices.audio.magicay")
local I = MagicAy.instances

I.name = "Magic AY"
I.icon = "kvo_devices_zxspectrum_aymagic"
I._prefix = "zxMagicAy"
I._chips = { { "ay", "AY-8912" } }

return MagicAy
