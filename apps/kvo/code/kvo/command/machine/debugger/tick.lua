-- tick: one tick of the machine's native stepping entry (inside an instruction), then the processor state; each
-- empty line advances one more tick.
local Step = require("kvo.command.machine.debugger.step")

local Tick = require("kvo.command"):derive("kvo.command.machine.debugger.tick")

Tick.name = "tick"
Tick.abr = "t"
Tick.shortDescription = "Step the emulation one tick."

function Tick:action(cmdM)
  if not cmdM.controller:stepT() then error("Machine running", 0) end
  Step.state(cmdM)
  return true
end

function Tick:continue(cmdM) return self:action(cmdM) end

return Tick
