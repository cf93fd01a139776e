-- The text of an error as the user is shown it (the shell's "ERROR:" lines, on-screen messages): the source
-- position a runtime error carries ("directives.lua:88: ") is the program's own detail and is left out, and the
-- faults of the runtime itself are said in the user's terms.
--
--   require("kvo.errors").text("kvo/x.lua:3: backtrack stack overflow")
--   --> "The text is nested too deeply to be read (brackets or quotes inside one another)"
local M = {}

-- Faults of the runtime (exact texts of LuaJIT and LPeg) and what they mean to the user.
M.RUNTIME = {
  ["backtrack stack overflow"] = "The text is nested too deeply to be read (brackets or quotes inside one another)",
  ["stack overflow"] = "Nested too deeply: the work needs more levels than the program allows",
  ["C stack overflow"] = "Nested too deeply: the work needs more levels than the program allows",
  ["not enough memory"] = "Not enough memory for this",
  ["too many Lua values in pattern"] = "The pattern has too many parts",
}

-- The user's text of an error value (a string, or a table with `msg`).
function M.text(e)
  if type(e) == "table" and e.msg then e = e.msg end
  local s = tostring(e)
  -- positions in the program's own script files: "path/name.lua:12: " (the files a user writes are not .lua)
  s = s:gsub("[%w_%-%./]*%.lua:%d+: ", "")
  -- a fault starts the text or follows a context ("In file x: "); what it says after it is the runtime's detail
  for fault, said in pairs(M.RUNTIME) do
    local at = s:find(fault, 1, true)
    if at and (at == 1 or s:sub(at - 2, at - 1) == ": ") then return s:sub(1, at - 1) .. said end
  end
  return s
end

return M
