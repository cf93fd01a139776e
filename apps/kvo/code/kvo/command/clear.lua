-- clear: empties the terminal.
local Clear = require("kvo.command"):derive("kvo.command.clear")

Clear.name = "clear"
Clear.abr = "cls"
Clear.shortDescription = "Clear the debugger terminal"

function Clear:help()
  return "#Clear the debugger terminal\n\n  ##Commands\n\n  -- clear: Clear all messages of the debugger terminal.\n  "
end

function Clear:action(cmdM) cmdM.terminal:clear() end

return Clear
