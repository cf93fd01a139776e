-- pwd: the shell's current drive and directory.
local Pwd = require("kvo.command"):derive("kvo.command.fs.pwd")

Pwd.name = "pwd"
Pwd.abr = "pwd"
Pwd.shortDescription = "Prints the current directory path"

function Pwd:help() return "#Prints the current directory path\n  " end

function Pwd.show(cmdM)
  local io = cmdM.io
  cmdM.terminal:ink4(" Current directory: "):ink1("%s@%s\n\n", io:nameOf(io.cfs), cmdM:getCwd().path)
end

function Pwd:action(cmdM) Pwd.show(cmdM) end

return Pwd
