-- pop: the newest state of the stack, removed and loaded.
local Pop = require("kvo.command"):derive("kvo.command.machine.pop")

Pop.name = "pop"
Pop.abr = "po"
Pop.shortDescription = "Pop a state from the state stack"

function Pop:lock() return true end

function Pop:help() return "#Pop a state from the state stack\n\n  ##Syntax\n\n  -- pop \n  " end

function Pop:action(cmdM)
  if cmdM.machine:popState() then
    cmdM.terminal:ink5("State Poped\n")
  else
    cmdM.terminal:ink0("State stack is empty\n")
  end
end

return Pop
