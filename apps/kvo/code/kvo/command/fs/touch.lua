-- touch file...: creates each file empty (an existing file is truncated).
local Touch = require("kvo.command"):derive("kvo.command.fs.touch")

Touch.name = "touch"
Touch.abr = "to"
Touch.shortDescription = "Create empty files"

function Touch:help()
  return "#Creates empty files\n\n  ##Options\n\n  -- touch <<file1>> [<<file2> ... <<fileN>>]: Creates empty files\n  "
end

function Touch:action(cmdM, opt, param)
  local io, t = cmdM.io, cmdM.terminal
  if #param == 0 then error("Invalid filename", 0) end
  t:ink3("\nCreating files:\n\n")
  for _, name in ipairs(param) do
    local f, err = io:open(name, "w")
    if not f then error(string.format('"%s" %s\n', name, tostring(err)), 0) end
    local ok, cerr = f:close()
    if ok == nil and cerr ~= nil then error(string.format('"%s" %s\n', name, tostring(cerr)), 0) end
    io:saveDirty()
    t:ink4(" File created: "):ink6("%s\n", name)
  end
  t:normal("\n")
end

return Touch
