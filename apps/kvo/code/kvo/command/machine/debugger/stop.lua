-- stop: holds the emulation in the debugger at the next instruction.
local Stop = require("kvo.command"):derive("kvo.command.machine.debugger.stop")

Stop.name = "stop"
Stop.abr = "st"
Stop.shortDescription = "Stops the emulation execution"

function Stop:help()
  return "#Stop the emulation\n\n  ##Options\n\n  -- stop: Stops the emulation execution\n  "
end

function Stop:action(cmdM)
  local ctl, t = cmdM.controller, cmdM.terminal
  if ctl:debug() then
    t:negative("\n  The emulation is already stopped.\n\n")
    return
  end
  ctl:debug(true)
  ctl:step()
  t:positive("\n  Emulation stopped.\n\n")
end

return Stop
