-- The audio loop of a rig's native emulation controller, run as the audio device runs it (the machine steps in
-- the callback that fills each device period), for the tests that watch machines run with their sound.
--
--   local frames = require("audioloop").frames
--   t.ok(frames(rig, 3), "the machine runs")   -- rig.handle (the native controller) and rig.machine
local ffi = require("ffi")
require("kvo.interfaces.controller.emulation")
local C = ffi.C

local M = {}

local out = ffi.new("float[?]", 480 * 2)

-- Runs the audio loop until n more frames have ended (a generous bound on the calls): whether they ended.
function M.frames(rig, n)
  local h, m = rig.handle, rig.machine
  local goal = tonumber(m:frame()) + n
  h.status = 3
  for _ = 1, 40 * n do
    C.kvoEmulationControllerAudioCallback(out, 480, h)
    if tonumber(m:frame()) >= goal then break end
  end
  h.status = 0
  return tonumber(m:frame()) >= goal
end

return M
