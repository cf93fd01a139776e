-- exec FILE: runs the lines of a batch file as if typed, each echoed (see kvo.commandManager:runBatch).
local Exec = require("kvo.command"):derive("kvo.command.exec")

Exec.name = "exec"
Exec.abr = "e"
Exec.shortDescription = "exec a batch file of debugger commands"

function Exec:help()
  return "#Executes a batch file of debugger commands\n\n  ##Commands\n\n" ..
    "  -- exec: Exec __file__: Executes __file__ as a batch file of debugger commands\n  "
end

-- The lines of a text: split at line feeds, empty lines kept; the line feed ending the last line starts none.
function Exec.lines(text)
  local lines = {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
  if text:sub(-1) == "\n" then lines[#lines] = nil end
  return lines
end

function Exec:action(cmdM, opt, param)
  local name = param[1]
  if not name then error("Syntax error", 0) end
  local ok, d, why = pcall(cmdM.io.readAll, cmdM.io, name)
  if not ok or d == nil then error(require("kvo.io").loadError(name, ok and why or d), 0) end
  cmdM:runBatch(Exec.lines(tostring(d)), name)
end

return Exec
