-- cd [path]: changes the shell's current drive and directory (the home folder of "sys" without a path).
local Path = require("lumo.path")
local Pwd = require("kvo.command.fs.pwd")

local Cd = require("kvo.command"):derive("kvo.command.fs.cd")

Cd.name = "cd"
Cd.abr = "cd"
Cd.shortDescription = "Change the current directory"

function Cd:help()
  return "#Change the current directory\n\n  ##Options\n\n  -- cd <<path>>: Change the current directory to __path__\n\n" ..
    "  For an explanation of the syntax of the paths see  __help ls__\n  "
end

function Cd:action(cmdM, opt, param)
  local path = param[1]
  if not path then
    local home = Path.home()
    path = "sys@" .. (home and home.path or "/")
  end
  local kind = cmdM.io:exist(path)
  if kind == nil then error(string.format('Invalid path "%s"', path), 0) end
  if kind == 1 then error("Is not a directory.", 0) end
  cmdM:changePath(path)
  Pwd.show(cmdM)
end

return Cd
