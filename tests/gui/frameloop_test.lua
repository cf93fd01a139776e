-- The application thread's frame loop: at most eight window messages are handled per frame (nine queued ones
-- take two frames), and the global `fps` changes only when a full second has passed on the loop's clock (here
-- a controlled one: every frame lasts 0.3 s).
local gui = require("guitest")
local Queue = require("brx.thread.queue")
local Window = require("brx.window")
local Layer = require("brx.view.layer")
local Timer = require("brx.timer")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local ctl = { handled = 0 }
function ctl:init(win)
  self.win = win
  win:add(Layer.new { left = 0, top = 0, right = 0, bottom = 0 })
end
function ctl:cmdAction() self.handled = self.handled + 1 end
gui.driveController(ctl)
local win = Window.new(ctl, "frame loop", 120, 80, 0, 0)

gui.steps(function()
  gui.frames(10)
  check(type(__basepath) == "string" and io.open(__basepath .. "/code/__boot.lua") ~= nil,
    "__basepath is the source folder (%s)", tostring(__basepath))
  -- nine messages queued at once: eight in the next frame, the ninth in the one after
  local q = Queue.new(__in)
  for _ = 1, 9 do q:push("cmdAction", "x", win.handle.id) end
  gui.frames(1)
  check(ctl.handled == 8, "eight handled in the first frame, got %d", ctl.handled)
  gui.frames(1)
  check(ctl.handled == 9, "the ninth in the next frame, got %d", ctl.handled)

  -- fps under a clock of 0.3 s frames: it holds between changes, which come every third or fourth frame
  local tick = Timer.instances.tick
  Timer.instances.tick = function(self) return 0.3, 0 end
  local seen = {}
  for i = 1, 24 do
    gui.frames(1)
    seen[i] = fps
  end
  Timer.instances.tick = tick
  local changes = {}
  for i = 2, #seen do
    if seen[i] ~= seen[i - 1] then changes[#changes + 1] = i end
  end
  check(#changes >= 2, "fps changed under the 0.3 s clock: %s", table.concat(seen, " "))
  for k = 2, #changes do
    local gap = changes[k] - changes[k - 1]
    check(gap >= 3, "fps held for at least three 0.3 s frames between changes: %s", table.concat(seen, " "))
  end
  check(seen[#seen] >= 3 and seen[#seen] <= 4, "a second of 0.3 s frames draws 3 or 4 frames: %s",
    table.concat(seen, " "))
  gui.finish()
end)
