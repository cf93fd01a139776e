-- The strips of an SN76489 in the audio mixer: tones "A", "B", "C" and noise "N" on four consecutive mixer
-- inputs, with the presets "Mono" and "A-BN-C".
--
--   local g = PSG.new { title = "PSG", channel = 0, delegate = mixerView, h = 220 }
local AY = require("kvo.view.audio.ay")

local PSG = AY:derive("kvo.view.audio.psg")

PSG._defaultOptions = { title = "PSG", channel = 0, w = 350, h = 220 }
PSG.STRIPS = { { "A", 0, 0 }, { "B", 1, 0.5 }, { "C", 2, 1 }, { "N", 3, 1 } }
PSG.AMP, PSG.MAX, PSG.VOLUME = 1, 0.25, 0.25
PSG.PRESETS = { { "Mono", { 0.5, 0.5, 0.5, 0.5 } }, { "A-BN-C", { 0, 0.5, 1, 0.5 } } }
PSG.DEFAULT = "A-BN-C"
PSG.STRIP_W = 70

return PSG
