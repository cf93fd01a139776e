-- stack [n]: lists the state stack, or loads its n-th state (1 = the oldest), leaving the stack as it is.
local Stack = require("kvo.command"):derive("kvo.command.machine.sstack")

Stack.name = "stack"
Stack.abr = "ss"
Stack.shortDescription = "Shows the state stack contents, or load one state"

function Stack:lock() return true end

function Stack:help()
  return "#Shows the state stack contents, or load one state\n\n  ##Options\n\n  -- stack\n\n    List the states in " ..
    "the state stack\n\n  -- stack <<state_number>>\n\n    Load the <<state_number>> state\n  "
end

function Stack:action(cmdM, opt, param)
  local t, m = cmdM.terminal, cmdM.machine
  local n = param[1] and cmdM:parseExpr(param[1])
  if n then
    if m:stateLoad(n) then t:ink6("State %d loaded\n", n) else t:ink0("Unknown state\n") end
  else
    local stack = m.stateStack
    if #stack == 0 then t:ink1("State stack empty.\n") end
    for i, s in ipairs(stack) do
      t:ink3("%4d: ", i):ink1("T:"):ink6("%s\n", tostring(s.time))
    end
  end
  t:ink3("\n")
end

return Stack
