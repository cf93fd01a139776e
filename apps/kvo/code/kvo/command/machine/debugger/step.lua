-- step: one whole instruction of a machine held in the debugger, then the processor state; each empty line
-- steps once more.
local Step = require("kvo.command"):derive("kvo.command.machine.debugger.step")

Step.name = "step"
Step.abr = "s"
Step.shortDescription = "Step forward one instruction."

-- The processor state table after a step (the z80 command without parameters).
function Step.state(cmdM)
  require("kvo.command.device.cpu.z80.z80"):action(cmdM, {}, {})
end

function Step:action(cmdM)
  if not cmdM.controller:step() then error("Machine running", 0) end
  Step.state(cmdM)
  return true
end

function Step:continue(cmdM) return self:action(cmdM) end

return Step
