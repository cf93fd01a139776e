-- The program ends while a machine runs with its sound (no window closed): the application thread's last step
-- stops the machine and the sound thread and releases the natives before the script state goes (ASan clean,
-- status 0).
local gui = require("guitest")
local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")
if not tm:romAvailable() then
  return gui.skip("no firmware " .. tm.ROM)
end
gui.setenv("KVO_AUDIO_DRIVER", "null")
local Emulation = require("kvo.controller.emulation")
local m = tm.new { mode = "boot" }
local win = Emulation.window(m, function() m:bootFast() end, {}, 700)
local ctl = gui.stepInUpdate(win.controller)
gui.steps(function()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 220 end)
  gui.finish()
end)
