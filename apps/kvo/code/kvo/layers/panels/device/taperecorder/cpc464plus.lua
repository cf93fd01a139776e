-- The CPC 464 Plus's built-in tape deck: the CPC 464's deck on the Plus's case, without a counter.
local Cpc = require("kvo.layers.panels.device.taperecorder.cpc464")

local Plus = Cpc:derive("kvo.layers.panels.device.taperecorder.cpc464plus")

-- (the picture's top 500 rows are transparent: the case is its lower part)
Plus.CHASIS = { image = "kvo_devices_amstradcpc_plus_tape_chasis", w = 1281, h = 964, top = 500 }
Plus.DOOR = { w = 355, h = 229, right = 40, bottom = 160 }
Plus.TAPE = { right = 52, bottom = 172, w = 330, h = 208 }
Plus.KEY = { w = 61, h = 75, bottom = 61 }
Plus.KEYS = { { "recButton", "recKey", 362 }, { "playButton", "playKey", 311 }, { "rewButton", "rewKey", 260 },
  { "fwdButton", "fwdKey", 209 }, { "stopButton", "stopKey", 158 }, { "pauseButton", "pauseKey", 107 } }
Plus.COUNTER = false

return Plus
