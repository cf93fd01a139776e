-- reset [-h]: a soft or (-h) hard reset of the machine (the machine's reset takes the controller lock).
local Reset = require("kvo.command"):derive("kvo.command.machine.reset")

Reset.name = "reset"
Reset.abr = "re"
Reset.shortDescription = "Reset the machine"

function Reset:args() return { h = 0 } end

function Reset:help()
  return "#reset the emulation\n\n  ##Options\n\n  -- reset [-h] ;Reset the machine\n     if [-h] is specified, " ..
    "performs a hard reset.\n  "
end

function Reset:action(cmdM, opt)
  local t = cmdM.terminal
  if opt.h then
    t:positive("\n  Machine hard reseted.\n\n")
    cmdM.machine:reset(true)
  else
    t:positive("\n  Machine reseted\n\n")
    cmdM.machine:reset()
  end
end

return Reset
