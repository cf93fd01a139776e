-- The library's background: a layer filling its parent with a vertical gradient from color1 to color2.
--
--   local bg = BackgroundLayer.new {}
local Background = require("brx.view.background")

local BackgroundLayer = Background:derive("kvo.layers.backgroundLayer")

BackgroundLayer._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0, color1 = "#023", color2 = "#034" }

return BackgroundLayer
