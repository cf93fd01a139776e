-- run: releases the debugger hold.
local Run = require("kvo.command"):derive("kvo.command.machine.debugger.run")

Run.name = "run"
Run.abr = "r"
Run.shortDescription = "Continues emulation execution"

function Run:help()
  return "#Run the emulation\n\n  ##Options\n\n  -- run: Continues emulation execution (if it's already stoped)\n  "
end

function Run:action(cmdM)
  local ctl, t = cmdM.controller, cmdM.terminal
  if ctl:debug() then
    ctl:debug(false)
    t:positive("\n  Emulation running.\n\n")
  else
    t:negative("\n  The emulation is already running.\n\n")
  end
end

return Run
