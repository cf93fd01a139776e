-- What the library's GUI tests share (library_keep, library_addons, library_many, ...): the library window started
-- as the program starts it, a window's next picture drawn afresh, and whether an X window is on the screen.
--
--   local library = require("librarytest")
--   local now = 0
--   local win, ctl = library.start(function() return now end)
local gui = require("guitest")

local M = {}

-- The program's start (kvo.startup `run`: the globals, then the library window, made as the program makes it
-- without the opening and the update check) on the library's clock `clock` (moved past the opening by the script:
-- the pictures do not depend on the host's speed). `before`, when given, runs first in the window's making (a
-- firmware vault of the test's own). Returns the window and its controller, the script stepped in its updates.
function M.start(clock, before)
  local win
  require("kvo.startup").run({}, {
    startWindow = function()
      if before then before() end
      noShader = true
      win = require("kvo.controller.main").window { noIntro = true, noUpdateCheck = true, clock = clock }
      return win
    end,
  })
  return win, gui.stepInUpdate(win.controller)
end

-- The library's tiles made (its machine files read, once the script has moved its clock past the opening): returns
-- its main layer and the tiles' views.
function M.tiles(ctl)
  gui.frameWait("the tiles", function() return not ctl.machinesPending end)
  return ctl.mainLayer, ctl.mainLayer.grid.views
end

-- The device of class `class` attached to the machine m (made from its record), if any.
function M.attached(m, class)
  for _, d in ipairs(m.devices or {}) do
    if type(d) == "table" and d._class and d._className == class then return d end
  end
end

-- The window's next picture, drawn afresh.
function M.present(w)
  w:invalidate()
  return gui.present(w)
end

-- Whether an X window titled `name` is on the screen.
function M.shown(name)
  local p = io.popen(string.format("xdotool search --onlyvisible --name '^%s$'", name))
  local id = p:read("*l")
  p:close()
  return id ~= nil
end

return M
