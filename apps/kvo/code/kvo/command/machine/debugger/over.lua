-- over: steps over a CALL or an RST (the machine runs until it is held again: by the one-shot breakpoint behind
-- the instruction, another breakpoint or stop), any other instruction as step. The wait yields to the event loop,
-- so the interface and Ctrl+C stay alive; Ctrl+C leaves the machine running and the one-shot set.
local Loop = require("lumo.loop")
local Step = require("kvo.command.machine.debugger.step")

local Over = require("kvo.command"):derive("kvo.command.machine.debugger.over")

Over.name = "over"
Over.abr = "n"
Over.shortDescription = "Step over one instruction."

function Over:action(cmdM)
  local ctl, m = cmdM.controller, cmdM.machine
  local ok, b = pcall(m.getBlock, m, "cpu")
  if not (ok and b) then error("No cpu block in this machine", 0) end
  if not ctl:stepO() then error("Machine running", 0) end
  while not ctl:debug() do
    if not ctl:power() then error("Machine running", 0) end
    Loop.yield()
  end
  if ctl.checkBreak then ctl:checkBreak() end
  Step.state(cmdM)
  return true
end

function Over:continue(cmdM) return self:action(cmdM) end

return Over
