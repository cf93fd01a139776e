-- The text of an error as the user is shown it (the shell's "ERROR:" lines, on-screen messages): the source
-- position a runtime error carries ("directives.lua:88: ") is the program's own detail and is left out, and the
-- faults of the runtime itself and the LSON reader's syntax errors are said in the user's terms.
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

-- What the LSON reader's syntax errors ("Error: (line,column,text) message") expected, in words.
M.LSON = {
  ["' expected"] = "the end of a string (') expected",
  ['" expected'] = 'the end of a string (") expected',
  ["> expected."] = "the end of a data block (>) expected",
  ["} expected."] = "a comma or the end of a table (}) expected",
  ["<eof> expected."] = "a table or a value expected at the start of the text",
  ["invalid Base64 blob."] = "a data block that is not Base64",
}

-- An LSON syntax error said as "line N: what was expected" (wherever it stands in the text: after a file's name,
-- say); any other text as it is.
function M.lson(s)
  s = tostring(s)
  local at, line = s:match("()Error: %((%d+),%d+,")
  if not at then return s end
  -- (the excerpt of the text between the column and the message may hold anything: the message is known by its end)
  local said
  for msg, words in pairs(M.LSON) do
    if s:sub(-#msg - 2) == ") " .. msg then said = words end
  end
  local escape = s:match("%) Unknown escape '(\\.)'%.$")
  if escape then said = "an unknown escape (" .. escape .. ") in a string" end
  if not said then return s end
  return s:sub(1, at - 1) .. "line " .. line .. ": " .. said
end

-- The user's text of an error value (a string, or a table with `msg`).
function M.text(e)
  if type(e) == "table" and e.msg then e = e.msg end
  local s = M.lson(tostring(e))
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
