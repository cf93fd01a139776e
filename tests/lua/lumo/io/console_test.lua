local t = require("testing")
local ffi = require("ffi")

require("lumo.color")  -- the build always has it: a missing module fails the file

-- A driver instance whose output is collected instead of written.
local function capture(driver)
  local out = {}
  driver.write = function(self, s)
    out[#out + 1] = s or ""
    return self
  end
  return out
end

local ESC = "\27"

t.case("each driver writes its escape sequences", function()
  local drivers = {
    ansi = require("lumo.io.console.drivers.ansi"),
    ansi256 = require("lumo.io.console.drivers.ansi256"),
    trueColor = require("lumo.io.console.drivers.ansiTrueColor"),
    none = require("lumo.io.console.drivers.none"),
  }
  local color = require("lumo.color")
  local grey = color.fromRGB(127, 127, 127)
  local cases = {
    -- driver, operation, arguments, output
    { "ansi", "ink", { "#f00", "x" }, ESC .. "[91mx" },
    { "ansi", "ink", { grey, "g" }, ESC .. "[37mg" },
    { "ansi", "paper", { "#008", "" }, ESC .. "[44m" },
    { "ansi", "reset", {}, ESC .. "[0m" },
    { "ansi", "at", { 3, 4 }, ESC .. "[04;03H" },
    { "ansi", "at", { 120, 40 }, ESC .. "[40;120H" },
    { "ansi", "clsTop", {}, ESC .. "[1J" },
    { "ansi", "clsBottom", {}, ESC .. "[0J" },
    { "ansi", "cls", {}, ESC .. "[H" .. ESC .. "[2J" },
    { "ansi", "clear", { "t" }, ESC .. "[H" .. ESC .. "[2Jt" },
    { "ansi", "beep", {}, "\7" },
    { "ansi", "column", { 4 }, ESC .. "[5G" },
    { "ansi", "clearEndLine", {}, ESC .. "[0K" },
    { "ansi", "alt", { true, false }, ESC .. "[?1049h" .. ESC .. "[?7l" },
    { "ansi", "alt", { false, true }, ESC .. "[?1049l" .. ESC .. "[?7h" },
    { "ansi", "clsLine", {}, "" },
    { "ansi256", "ink", { "#f00", "x" }, ESC .. "[38;05;196mx" },
    { "ansi256", "paper", { "#000", "" }, ESC .. "[48;05;16m" },
    { "ansi256", "ink", { color.new(0.5, 0.5, 0.5), "" }, ESC .. "[38;05;244m" },
    { "ansi256", "reset", {}, ESC .. "[0m" },
    { "trueColor", "ink", { "#f00", "x" }, ESC .. "[38;2;255;00;00mx" },
    { "trueColor", "paper", { color.new(0, 0.5, 1), "" }, ESC .. "[48;2;00;127;255m" },
    { "none", "ink", { "#f00", "x" }, "x" },
    { "none", "paper", { "#f00", "y" }, "y" },
    { "none", "reset", {}, "" },  -- no colour, so nothing to reset
  }
  for _, c in ipairs(cases) do
    local d = drivers[c[1]].new(1)
    local out = capture(d)
    d[c[2]](d, unpack(c[3], 1, 2))
    t.eq(table.concat(out), c[4], c[1] .. " " .. c[2])
  end
  local names, counts = {}, {}
  for _, k in ipairs({ "ansi", "ansi256", "trueColor", "none" }) do
    local d = drivers[k].new(1)
    names[#names + 1], counts[#counts + 1] = d:name(), d:colors()
  end
  t.eq(names, { "Ansi", "Ansi256", "AnsiTrueColor", "None" })
  t.eq(counts, { 16, 256, 16777216, 16 })
end)

t.case("the console formats, chains and colours through its driver", function()
  local console = require("lumo.io.console")
  local saved = console.driver
  if os.getenv("TERM_PROGRAM") == nil then
    console.setDriver()
    t.eq(console.driver._className, "lumo.io.console.drivers.ansiTrueColor")
  end
  console.setDriver(require("lumo.io.console.drivers.ansiTrueColor"))
  local out = capture(console.driver)
  t.eq(console:red("x"), console)
  console("%d-%s", 1, "a"):print(5):print():print("100%")
  console.bgBlue("b"):reset("\n"):at(1, 2, "%s", "here"):column(0, "c")
  t.eq(table.concat(out), ESC .. "[38;2;255;00;00mx" .. "1-a" .. "5" .. "100%" .. ESC .. "[48;2;00;00;255mb" ..
    ESC .. "[0m\n" .. ESC .. "[02;01Hhere" .. ESC .. "[1Gc")
  t.raises(function() console.setDriver(require("lumo.class").new("not.a.driver")) end, "Cannot set a ")
  t.raises(function() console.setDriver("ansi") end, "Cannot set a string as a console driver")
  console.driver = saved
end)

-- Feeds `chunks` to the prompt as successive reads; returns the prompt's result and the console output.
local function prompted(chunks, ctx, text)
  local console = require("lumo.io.console")
  local Data = require("lumo.data")
  local savedRead, savedDriver = console.read, console.driver
  console.setDriver(require("lumo.io.console.drivers.none"))
  local out = capture(console.driver)
  local i = 0
  console.read = function()
    i = i + 1
    return chunks[i] and Data.new(chunks[i]) or nil
  end
  local ok, line = pcall(console.prompt, text or "> ", ctx or {})
  console.read, console.driver = savedRead, savedDriver
  if not ok then error(line, 0) end
  return line, table.concat(out)
end

t.case("the prompt edits a line", function()
  local cases = {
    { { "abc\r" }, "abc" },
    { { "ab\27[Dc\r" }, "acb" },
    { { "ab\27[D\27[C\27[Cc\r" }, "abc" },
    { { "abc\2\2\4\r" }, "ac" },
    { { "ab\127c\8\r" }, "a" },
    { { "ab\2\2\27[3~\r" }, "b" },
    { { "ab\6\6\2x\r" }, "axb" },
    { { "a\27[5~b\27OPc\27[1;d\r" }, "abcd" }, -- other sequences consume their bytes only
    { { "a\1\5\t\r" }, "a" },
    { { "\195\169\226\130\172\r" }, "\195\169\226\130\172" },
    { { "a\240\159\152\128b\27[D\27[D\127\r" }, "\240\159\152\128b" }, -- a 4-byte character is one character
    { { "a\27", "[", "D", "b\r" }, "ba" }, -- a sequence split across reads
    { { "\195", "\169\r" }, "\195\169" },
    { { "abc\3" }, nil },
    { { "abc" }, nil }, -- the input ended
  }
  for _, c in ipairs(cases) do
    local line = prompted(c[1])
    t.eq(line, c[2], ("%q"):format(table.concat(c[1])))
  end
  local console = require("lumo.io.console")
  t.eq(console.__locked, false)
  t.eq(ffi.C.lumoTtyIsRaw(), 0)
end)

t.case("the prompt walks and keeps the history", function()
  local cases = {
    { { "\27[A\r" }, "two" },
    { { "\27[A\27[A\r" }, "one" },
    { { "\27[A\27[A\27[A\r" }, "one" },
    { { "\16\16\14\r" }, "two" },
    { { "\27[A\27[B\r" }, "" },
    { { "x\27[A\27[Bz\r" }, "z" },
  }
  for _, c in ipairs(cases) do
    local ctx = { history = { "one", "two" } }
    t.eq(prompted(c[1], ctx), c[2], ("%q"):format(c[1][1]))
    t.eq(#ctx.history, c[2] == "" and 2 or 3, "an empty line is not kept")
  end
  local ctx = { history = { "a", "b" }, historyLength = 2 }
  prompted({ "c\r" }, ctx)
  t.eq(ctx.history, { "b", "c" })
  ctx = { trim = true }
  t.eq(prompted({ "  x  \r" }, ctx), "  x  ")
  t.eq(ctx.history, { "x" })
end)

t.case("the prompt shows the visible part of a long line", function()
  local _, out = prompted({ ("x"):rep(100) .. "\r" }, {}, "> ")
  local last = out:match(".*" .. ESC .. "%[0K(.-)" .. ESC .. "%[%d+G") -- the final redraw
  t.eq(last, "> " .. ("x"):rep(77), "80 columns when descriptor 1 is not a terminal")
end)

t.case("a failing read still unlocks the console and restores the terminal", function()
  local console = require("lumo.io.console")
  local savedRead, savedDriver = console.read, console.driver
  console.setDriver(require("lumo.io.console.drivers.none"))
  capture(console.driver)
  console.read = function() error("read failed") end
  local ok, err = pcall(console.prompt, "> ", {})
  console.read, console.driver = savedRead, savedDriver
  t.eq(ok, false)
  t.ok(tostring(err):find("read failed", 1, true), err)
  t.eq(console.__locked, false)
  t.eq(ffi.C.lumoTtyIsRaw(), 0)
end)

t.case("prompts with callbacks run one after the other in the loop", function()
  local console = require("lumo.io.console")
  local loop = require("lumo.loop")
  local Data = require("lumo.data")
  local savedRead, savedDriver = console.read, console.driver
  console.setDriver(require("lumo.io.console.drivers.none"))
  capture(console.driver)
  local inputs = { "first\r", "second\r" }
  local lines = {}
  console.read = function()
    loop.yield()
    return Data.new(table.remove(inputs, 1))
  end
  local l = loop.new(function()
    console.prompt("a> ", function(line) lines[#lines + 1] = line end)
    console.prompt(function(line) lines[#lines + 1] = line end)
  end)
  local ok, err = pcall(l.run, l)
  console.read, console.driver = savedRead, savedDriver
  if not ok then error(err, 0) end
  t.eq(lines, { "first", "second" })
end)
