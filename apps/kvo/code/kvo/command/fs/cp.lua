-- cp [-y] source destination: copies files and folders (wildcards, folders with their contents); asks before
-- overwriting unless -y. A file is never copied onto itself.
local ask = require("kvo.command.util.ask")

local Cp = require("kvo.command"):derive("kvo.command.fs.cp")

Cp.name = "cp"
Cp.abr = "cp"
Cp.shortDescription = "Copy files"

function Cp:args() return { y = 0 } end

function Cp:help()
  return "#Copy files\n\n  ##Options\n\n  -- cp [-y] <<source_path>> <<destination_path>>: Copy files from " ..
    "__source_path__ to __destination_path__\n     If the '-y' switch is specified, cp copies all the files without " ..
    "ask for overwrite\n  "
end

function Cp:action(cmdM, opt, param)
  local io, t = cmdM.io, cmdM.terminal
  local src, dest = param[1], param[2]
  if not src then error("File  not found", 0) end
  local files, dirs = io:recursiveWildcard(src)
  if #files == 0 and #dirs == 0 then error("File " .. src .. " not found", 0) end
  if not dest then error("Invalid destination ''", 0) end
  local all = opt.y ~= nil
  local function report(from, to)
    t:positive("%s", tostring(from)):normal(" -> "):negative("%s\n", tostring(to))
  end
  local function overwrite(path)
    if all then return true end
    local name = tostring(path)
    if #name > 30 then name = "..." .. name:sub(-30) end
    local a = ask(cmdM, { { "white", 'Overwrite "' .. name .. '"? (' }, { "lime", "yes" }, { "white", "/" },
      { "red", "no" }, { "white", "/" }, { "steelBlue", "all" }, { "white", "): " } })
    if a == "all" then all = true end
    return a ~= "no"
  end
  local function skip(msg) t:warning("%s\n", msg) end
  local ok, err = pcall(io.copy, io, src, dest, report, overwrite, skip)
  io:saveDirty()
  if not ok then error(tostring(err), 0) end
end

return Cp
