-- mv source destination: renames on one drive; an existing directory receives the source under its own name.
local Mv = require("kvo.command"):derive("kvo.command.fs.mv")

Mv.name = "mv"
Mv.abr = "mv"
Mv.shortDescription = "Move files"

function Mv:help() return "#Move files\n\n  ##Options\n\n  -- mv <<src>> <<dst>>: Move files between __src__ and __dst__\n  " end

function Mv:action(cmdM, opt, param)
  if not param[1] then error("Invalid source", 0) end
  if not param[2] then error("Invalid destination", 0) end
  local ok, err = cmdM.io:rename(param[1], param[2])
  if not ok then error(tostring(err or "Invalid destination"), 0) end
  cmdM.io:saveDirty()
end

return Mv
