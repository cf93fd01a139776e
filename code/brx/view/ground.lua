-- The ground of what floats over other controls (pop-ups, sheets, drop-down lists, menus, message boxes): its colour
-- with the opacity raised to `Ground.ALPHA`, so that the controls behind it do not show through the text drawn on it.
--
--   local Ground = require("brx.view.ground")
--   program = Painted.solid(Ground.of("#d555"))      -- "#d555" at the ground's opacity
local Color = require("lumo.color")
local color = require("brx.view.colors")

local Ground = {}

-- The least opacity of a ground: opaque. (At 98% the fiftieth of what lay behind still read through a dark or
-- light ground: the machine's text under the explorer, a panel's switches and buttons under the pop-ups.)
Ground.ALPHA = 1

-- The colour c (a colour option) as a ground: its own when already as opaque; a fully clear colour stays clear (a
-- ground asked to be none).
function Ground.of(c)
  local v = color(c)
  if type(v) ~= "table" or v.a >= Ground.ALPHA or v.a <= 0 then return v end
  return Color.new(v.r, v.g, v.b, Ground.ALPHA)
end

return Ground
