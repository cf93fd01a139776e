-- The +2A's built-in datacorder: as the +2's, with the +2A's case, door and one key picture for all six keys.
local Deck = require("kvo.layers.panels.device.taperecorder")
local Plus2 = require("kvo.layers.panels.device.zxspectrum.plus2.datacorder")

local Datacorder = Plus2:derive("kvo.layers.panels.device.zxspectrum.plus2a.datacorder")
local I = Datacorder.instances

Datacorder.PICTURES = "kvo_image_device_plus2a_"
Datacorder.CHASIS = { 1238, 494 }
Datacorder.DOOR = { w = 331, h = 195, right = 70.5, bottom = 197.5 }

-- One plain key picture: the symbols drawn on it as the +2's pictures draw theirs (kvo_image_device_plus2_*).
Datacorder.KEY_SYMBOLS = Deck.KEY_SYMBOLS
Datacorder.SYMBOL = { color = "#e8e8e8", rec = "#d01818", size = 0.42, y = 0.443, pushY = 0.5 }

function I:keyPictures() return "kvo_image_device_plus2a_key", "kvo_image_device_plus2a_key_on" end

return Datacorder
