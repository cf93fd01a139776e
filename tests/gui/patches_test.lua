-- Round panels (the distance-field 9-patch "round") white on black at three scales and sizes down to less than
-- their corners: each must come out as one convex rounded rectangle. Every row and every column of a panel
-- holds one lit run, the runs widen towards the middle and narrow after it, and the middle row and column span
-- the whole panel but for the picture's margin: a side drawn from a badly sampled band shows up as a notch.
-- Written to gui-out/patches_round.png.
local gui = require("guitest")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Round = require("brx.view.round")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local SCALES = { 1, 0.5, 0.25 }
local SIZES = { { 50, 40 }, { 40, 40 }, { 120, 37 }, { 30, 20 }, { 24, 60 }, { 200, 80 } }
local panels = {}

local ctl = {}
function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#000", color2 = "#000" }
  local y = 10
  for _, s in ipairs(SCALES) do
    local x = 10
    for _, size in ipairs(SIZES) do
      local p = Round.new { left = x, top = y, w = size[1], h = size[2], scale = s, backgroundColor = "#fff" }
      panels[#panels + 1] = { view = p, x = x, y = y, w = size[1], h = size[2], scale = s }
      bg:add(p)
      x = x + size[1] + 12
    end
    y = y + 92
  end
  win:add(bg)
end

gui.driveController(ctl)
local win = Window.new(ctl, "patches test", 560, 290, 0, 0)

local function lit(img, x, y) return (gui.pixel(img, x, y)) > 127 end

-- The lit run of one line of the panel (n pixels from (x, y) in steps of (dx, dy)): first and last index, or
-- nil when the line is dark; raises when the lit pixels are not one run.
local function run(img, p, x, y, dx, dy, n, what)
  local first, last
  for i = 0, n - 1 do
    if lit(img, x + i * dx, y + i * dy) then
      check(not last or last == i - 1, "%g x %g at scale %g: %s has a gap at %d", p.w, p.h, p.scale, what, i)
      first, last = first or i, i
    end
  end
  return first, last
end

-- The picture's clear margin around the shape, in texels.
local MARGIN = 5

-- The runs of the n lines across a panel of length len: they widen to the middle line and narrow after it,
-- and the middle line is lit from end to end but for the picture's margin, evenly on both sides.
local function convex(img, p, lines, len, line)
  local mid = math.floor(lines / 2)
  local prev
  for i = 0, lines - 1 do
    local a, b = line(i)
    local what = string.format("line %d of %d", i, lines)
    if i == mid then
      check(a and a <= MARGIN * p.scale + 1 and math.abs(a - (len - 1 - b)) <= 1,
        "%g x %g at scale %g: the middle %s is not lit across: %s..%s", p.w, p.h, p.scale, what, tostring(a),
        tostring(b))
    end
    if prev and a and prev[1] then
      local wider = i <= mid
      local ok = wider and (a <= prev[1] and b >= prev[2]) or (not wider and a >= prev[1] and b <= prev[2])
      check(ok, "%g x %g at scale %g: %s runs %d..%d after %d..%d (a notch)", p.w, p.h, p.scale, what, a, b,
        prev[1], prev[2])
    end
    prev = { a, b }
  end
end

gui.steps(function()
  gui.frames(3)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/patches_round.png")
  for _, p in ipairs(panels) do
    convex(img, p, p.h, p.w, function(i) return run(img, p, p.x, p.y + i, 1, 0, p.w, "row " .. i) end)
    convex(img, p, p.w, p.h, function(i) return run(img, p, p.x + i, p.y, 0, 1, p.h, "column " .. i) end)
  end
  gui.finish()
end)
