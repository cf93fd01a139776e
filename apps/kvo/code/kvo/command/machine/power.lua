-- power on|off: switches the machine on (any word but "off") or off.
local Power = require("kvo.command"):derive("kvo.command.machine.power")

Power.name = "power"
Power.abr = "pow"
Power.shortDescription = "Changes the power state of the machine"

function Power:help()
  return "#power the emulation\n\n  ##Options\n\n  -- power on|off ;power on off the machine\n  "
end

function Power:action(cmdM, opt, param)
  local word = param[1] and param[1]:gsub("^%s+", ""):gsub("%s+$", ""):lower()
  if not word or word == "" then error("Syntax error: power on|off", 0) end
  local t, ctl = cmdM.terminal, cmdM.controller
  if word == "off" then
    t:negative("\n  Machine power off.\n\n")
    ctl:powerOff()
  else
    t:positive("\n  Machine power on.\n\n")
    ctl:start()
  end
end

return Power
