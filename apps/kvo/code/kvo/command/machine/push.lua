-- push: a snapshot of the whole machine onto its state stack.
local Push = require("kvo.command"):derive("kvo.command.machine.push")

Push.name = "push"
Push.abr = "pu"
Push.shortDescription = "Push a state to the state stack"

function Push:lock() return true end

function Push:help() return "#Push a state to the state stack\n\n  ##Options\n\n  -- push\n  " end

function Push:action(cmdM)
  cmdM.machine:pushState()
  cmdM.terminal:ink5("State pushed\n")
end

return Push
