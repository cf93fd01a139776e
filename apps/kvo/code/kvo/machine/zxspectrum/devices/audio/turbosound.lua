-- The TurboSound: two AY-3-8912 chips on the 128K's AY ports (select FFFD: 0xFF picks the first chip, 0xFE the
-- second), each on three mixer channels of its own (A left, B centre, C right). On a machine with its own AY
-- the machine's channels are muted: the card's first chip answers in its place.
--
--   machine:addDevice(TurboSound.new())
local AyCard = require("kvo.machine.zxspectrum.devices.audio.aycard")

local TurboSound = AyCard:derive("kvo.machine.zxspectrum.devices.audio.turbosound")
local I = TurboSound.instances

I.name = "Turbo Sound"
I.icon = "kvo_devices_zxspectrum_turbosound"
I._prefix = "zxTurbosound"
I._chips = { { "ay0", "AY-1" }, { "ay1", "AY-2" } }
I._pans = { 0, 0.5, 1 }
I._muteMachine = true

return TurboSound
