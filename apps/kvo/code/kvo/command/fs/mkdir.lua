-- mkdir [-p] directory: makes one directory, or with -p every missing one of the path.
local Mkdir = require("kvo.command"):derive("kvo.command.fs.mkdir")

Mkdir.name = "mkdir"
Mkdir.abr = "md"
Mkdir.shortDescription = "Create directories"

function Mkdir:args() return { p = 0 } end

function Mkdir:help()
  return "#Makes a new directory\n\n  ##Options\n\n  -- mkdir [-p] <<directory>>: Creates a new directory\n  If __-p__ " ..
    "is specified all the path is created.\n  \n  "
end

local function fail(path, reason) error(string.format('ERROR: mkdir "%s" %s.', tostring(path or ""), reason), 0) end

function Mkdir:action(cmdM, opt, param)
  local io, path = cmdM.io, param[1]
  if not path then fail(path, "Invalid Path") end
  if opt.p then
    local made, err = io:makeDirIfNotExist(path)
    if made == nil then fail(path, err or "Invalid Path") end
    if io:exist(path) ~= 0 then fail(path, made == false and "Already exist." or "Invalid Path") end
  else
    local ok, err = io:makeDir(path)
    if not ok then fail(path, err) end
  end
  io:saveDirty()
end

return Mkdir
