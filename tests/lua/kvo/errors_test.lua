-- What the user is told of a damaged machine file: the reader's syntax errors said as the line and what was
-- expected there, in words, whatever the text around the place holds; other errors as they are.
local t = require("testing")
local Machine = require("kvo.machine")
local errors = require("kvo.errors")

local function decodeError(text)
  local ok, err = pcall(Machine.decode, text, "/home/u/box.kvo", "machine")
  t.ok(not ok, "decoded: " .. text)
  return err
end

t.case("LSON syntax errors in a machine file: the line and what was expected, in words", function()
  local cases = {
    { "{ a = 'x", "line 1: the end of a string (') expected" },
    { '{\n  a = "x', 'line 2: the end of a string (") expected' },
    { "{\n  class = 'x',\n  ram = <QUJD", "line 3: the end of a data block (>) expected" },
    { "{\n  a = 1\n  b = 2 }", "line 3: a comma or the end of a table (}) expected" },
    { " { a = 1 }", "line 1: a table or a value expected at the start of the text" },
    { "{ a = 'x\\q' }", "line 1: an unknown escape (\\q) in a string" },
    { "{\n\n a = <QUJ> }", "line 3: a data block that is not Base64" },
    -- (the text at the place holds what a message holds: brackets, a blank, a quote)
    { "{ a = 1\n) ) } expected.", "line 2: a comma or the end of a table (}) expected" },
  }
  for _, c in ipairs(cases) do
    local err = decodeError(c[1])
    t.eq(err, "/home/u/box.kvo: " .. c[2], c[1])
    t.eq(errors.text(err), err, "said once: " .. c[1])
  end
  -- The reader's raw message reaching a message box is said the same way.
  local raw = select(2, pcall(require("lumo.data.lson").decode, "{\n\n\n\n\n\n\n\n\n\n\n\n a = <AAAA"))
  t.eq(errors.text(raw), "line 13: the end of a data block (>) expected")
end)

t.case("other errors of a machine file are left as they are", function()
  for _, text in ipairs({
    "more than 32 levels of nested tables, the most a machine file may hold",
    "Unknown reference a.b",
    'Unknown device class "kvo.x"',
    "Error: the file is wrong",
    "Error: (1,2,x) something else",
  }) do
    t.eq(errors.text(text), text)
  end
  local err = decodeError("{" .. ("{"):rep(40))
  t.ok(err:find("more than 32 levels", 1, true), err)
end)

t.run()
