-- test PATTERN...: the files and folders the patterns reach, folders walked down (a check of the wildcards).
local Test = require("kvo.command"):derive("kvo.command.test")

Test.name = "test"
Test.abr = "test"
Test.shortDescription = "Lists the files and folders the patterns reach"

function Test:action(cmdM, opt, param)
  local t = cmdM.terminal
  local files, dirs = cmdM.io:recursiveWildcard(param)
  for _, f in ipairs(files) do t:lime("%s %s\n", f.npath, f.rpath) end
  for _, d in ipairs(dirs) do t:gold("%s %s\n", d.npath, d.rpath) end
end

return Test
