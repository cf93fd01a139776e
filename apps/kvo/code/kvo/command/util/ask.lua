-- A question of a shell command through the input line: the prompt is replaced by coloured pieces and the next
-- line entered decides, case-insensitive with blanks trimmed: "y" or "yes", "a" or "all", anything else no.
--
--   local answer = ask(cmdM, { { "white", "Overwrite? (" }, { "lime", "yes" }, { "white", "): " } })  -- "yes", "all", "no"
local Color = require("lumo.color")
local Theme = require("kvo.theme")

local function colorOf(name)
  local p = Theme.palette()[name]
  if p then return Color.new(p) end
  local make = Color.colors[name]
  return make and make() or Color.new(name)
end

return function(cmdM, pieces)
  cmdM.terminal:tempPrompt(function(run)
    run:clear()
    for _, p in ipairs(pieces) do run:printc(colorOf(p[1]), "%s", p[2]) end
  end)
  local a = tostring(cmdM:input() or ""):gsub("^%s+", ""):gsub("%s+$", ""):lower()
  if a == "y" or a == "yes" then return "yes" end
  if a == "a" or a == "all" then return "all" end
  return "no"
end
