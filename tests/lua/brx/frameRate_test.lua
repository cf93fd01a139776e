-- The frame loop's frames-per-second figure under a controlled clock: it holds its value until a full second has
-- passed, then counts the drawn frames of that second.
local t = require("testing")
local FrameRate = require("brx.frameRate")

t.case("fps holds until a full second has passed, then counts the drawn frames", function()
  local r = FrameRate.new()
  local seen = {}
  -- 0.25 s frames, every other one drawn: no change until the accumulated time passes 1 s
  for i = 1, 12 do
    seen[i] = r:tick(0.25)
    if i % 2 == 1 then r:drawn() end
  end
  -- after 1.25 s (frame 5): frames 1 and 3 drawn; after 2.25 s (frame 9): 5 and 7; exactly 1.0 s is not past
  t.eq(seen, { 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2 })
  -- a long frame sets it at once, leaving the rest of the second counted
  r = FrameRate.new()
  r:drawn()
  r:drawn()
  t.eq(r:tick(1.7), 2)
  r:drawn()
  t.eq(r:tick(0.2), 2)
  t.eq(r:tick(0.2), 1, "0.7 + 0.4 passes the second")
end)
