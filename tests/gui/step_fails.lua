-- A check that fails inside the frame loop's steps, just after a window's first frames (while the GL driver's
-- warm-up of the window's programs may still run), must end the host with status 1 and nothing else reported:
-- checked by the test's wrapper.
local gui = require("guitest")
local Window = require("brx.window")
local Layer = require("brx.view.layer")

local ctl = {}
function ctl:init(win)
  self.win = win
  win:add(Layer.new { left = 0, top = 0, right = 0, bottom = 0 })
end
gui.driveController(ctl)
Window.new(ctl, "failing step", 320, 200, 0, 0)

gui.steps(function()
  gui.frames(2)
  error("deliberate failure")
end)
