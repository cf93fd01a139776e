local t = require("testing")
local ffi = require("ffi")
local Loop = require("lumo.loop")
local Theme = require("kvo.theme")
local shelltest = require("shelltest")
local tm = require("testmachine")
local C = ffi.C

ffi.cdef("int usleep(unsigned int usec);")

local hex = shelltest.hex
local INK = {}
for name, v in pairs(Theme.palette()) do INK[name] = hex(v) end

-- A shell whose "ls", "break" and "poke" record what they were given.
local function recording()
  local sh = shelltest.new()
  local got = {}
  local function rec(self, cmdM, opt, param) got[#got + 1] = { name = self.name, opt = opt, param = param } end
  sh:command { name = "ls", abr = "ls", action = rec }
  sh:command { name = "break", abr = "b", action = rec, args = function() return { r = 1 } end }
  sh:command { name = "poke", abr = "p", action = rec, args = function() return { q = 0 } end }
  return sh, got
end

t.case("terms, quoted parts, options and abbreviations", function()
  local cases = {
    { 'ls  "my dir"', { name = "ls", opt = {}, param = { "my dir" } } },
    { 'ls "my dir"x', { name = "ls", opt = {}, param = { "my dir", "x" } } },
    { 'ls "my dir', { name = "ls", opt = {}, param = { '"my', "dir" } } },
    { "break -r 3", { name = "break", opt = { r = { name = "r", args = { "3" } } }, param = {} } },
    { "break -r", { name = "break", opt = { r = { name = "r", args = { "" } } }, param = {} } },
    { "b 1 -r -x 2", { name = "break", opt = { r = { name = "r", args = { "-x" } } }, param = { "1", "2" } } },
    { "  p   #4000  -q  ", { name = "poke", opt = { q = { name = "q", args = {} } }, param = { "#4000" } } },
  }
  for _, c in ipairs(cases) do
    local sh, got = recording()
    sh:exec(c[1])
    t.eq(got, { c[2] }, c[1])
    t.eq(sh:text(), "", c[1] .. ": typed lines are not echoed")
  end
end)

t.case("unknown words and undeclared options run nothing", function()
  local cases = {
    { "poke #4000 -5", "Invalid option '-5'\n\n", "#aa0000" },
    { 'ls "-l"', "Invalid option '-l'\n\n", "#aa0000" },
    { "nosuch 1 2", "Unknown command 'nosuch'\n\n", "#bb0000" },
    { "LS", "Unknown command 'LS'\n\n", "#bb0000" },
  }
  for _, c in ipairs(cases) do
    local sh, got = recording()
    sh:type(c[1])
    t.eq(sh.cmdM.thread, nil, c[1] .. ": no task")
    t.eq(#got, 0, c[1])
    t.eq(sh:text(), c[2], c[1])
    t.eq(sh:runs()[1][1], c[3], c[1])
  end
  local sh, got = recording()
  sh:exec("")
  t.eq({ sh:text(), #got, sh.cmdM.thread }, { "", 0, nil }, "an empty line does nothing")
end)

t.case("expression lines: hexadecimal, decimal and base 2 up to 32 bits; errors answer invalid", function()
  local cases = {
    { "=255", "\n  #00ff - 255 - 11111111\n\n" },
    { "=256", "\n  #0100 - 256 - 0000000100000000\n\n" },
    { "= 65536", "\n  #10000 - 65536 - 00000000000000010000000000000000\n\n" },
    { "=4294967295", "\n  #ffffffff - 4294967295 - 11111111111111111111111111111111\n\n" },
    { "=4294967296", "\n  #100000000 - 4294967296\n\n" },
    { "=-1", "\n  #ffffffffffffffff - -1\n\n" },
    { "=(#f<<4) & #c0", "\n  #00c0 - 192 - 11000000\n\n" },
    { "=-foo", 'Invalid expression "-foo"\n\n' },
    -- a division or remainder by zero: the expression language's value, as the assembler has it
    { "=1/0", "\n  #8000000000000000 - -9223372036854775808\n\n" },
    { "=7%0", "\n  #8000000000000000 - -9223372036854775808\n\n" },
    { "=7 mod 0", "\n  #8000000000000000 - -9223372036854775808\n\n" },
    { "=$", 'Invalid expression "$"\n\n' },
    { "=", 'Invalid expression ""\n\n' },
    { "=2+", 'Invalid expression "2+"\n\n' },
    -- number literals: decimal up to the largest signed 64-bit value, hexadecimal and binary up to 64 bits;
    -- a larger one overflows, wherever it stands
    { "=9223372036854775807", "\n  #7fffffffffffffff - 9223372036854775807\n\n" },
    { "=#ffffffffffffffff", "\n  #ffffffffffffffff - -1\n\n" },
    { "=%" .. ("1"):rep(64), "\n  #ffffffffffffffff - -1\n\n" },
    { "=99999999999999999999", 'Invalid expression "99999999999999999999": the number 99999999999999999999 ' ..
      "overflows 64 bits\n\n" },
    { "=9223372036854775808", 'Invalid expression "9223372036854775808": the number 9223372036854775808 ' ..
      "overflows 64 bits\n\n" },
    { "=1+0x10000000000000000", 'Invalid expression "1+0x10000000000000000": the number 0x10000000000000000 ' ..
      "overflows 64 bits\n\n" },
    { "=-%1" .. ("0"):rep(64), 'Invalid expression "-%1' .. ("0"):rep(64) .. '": the number %1' .. ("0"):rep(64) ..
      " overflows 64 bits\n\n" },
  }
  local sh = shelltest.new()
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
  sh:clear()
  sh:exec("=255")
  local r = sh:runs()
  t.eq({ r[1], r[2], r[3], r[4], r[5] }, { { INK.ink0, "  #00ff" }, { "#808080", " - " }, { INK.ink2, "255" },
    { "#808080", " - " }, { INK.ink3, "11111111" } })
  sh:clear()
  sh:exec("=2+")
  t.eq(sh:runs()[1][1], "#cc0000")
  -- the shell goes on
  sh:clear()
  sh:exec("=2*3")
  t.eq(sh:text(), "\n  #0006 - 6 - 00000110\n\n")
  -- symbols of the program set last
  sh.cmdM:setProgram({ symbols = { start = 0x8000 } })
  t.eq({ sh.cmdM:parseExpr("start+1"), sh.cmdM:parseExpr("nope"), sh.cmdM:parseExpr(nil) }, { 0x8001, nil, nil })
end)

-- Commands of the life-cycle tests: one that yields n times, one that asks twice, one that counts on.
local function lifeCycle()
  local sh = shelltest.new()
  local log = {}
  sh:command { name = "spin", action = function(_, cmdM, opt, param)
    for i = 1, tonumber(param[1]) or 3 do
      log[#log + 1] = "spin " .. i
      Loop.yield()
    end
    cmdM.terminal:white("spun\n")
  end }
  sh:command { name = "ask", action = function(_, cmdM)
    cmdM.terminal:tempPrompt(function(run) run:clear(); run:printc("#fff", "name? ") end)
    local a = cmdM:input()
    local b = cmdM:input()
    cmdM.terminal:white("got %s and %s\n", a, b)
  end }
  sh:command { name = "count", action = function() return 1, "x" end,
    continue = function(_, cmdM, n, tag)
      cmdM.terminal:white("%s%d\n", tag, n)
      if n < 3 then return n + 1, tag end
    end }
  sh:command { name = "boom", action = function() return 1 end,
    continue = function() error("no more", 0) end }
  return sh, log
end

t.case("tasks: running, waiting in input, and Ctrl+C while running, waiting and idle", function()
  local sh, log = lifeCycle()
  sh:type("spin 2")
  t.eq({ #log, sh.term.readonly, sh.cmdM.thread ~= nil }, { 0, true, true }, "the task starts at the next step")
  sh:step()
  t.eq(log, { "spin 1" })
  t.ok(sh:run())
  t.eq({ sh:text(), sh.term.readonly, sh.cmdM.thread }, { "spun\n", false, nil })
  t.eq(sh.term.promptRun.text, ">> ")

  -- a command word typed while a command waits is its input
  sh:clear()
  sh:type("ask")
  sh:run()
  t.eq({ sh.cmdM.waiting, sh.term.readonly, sh.term.promptRun.text }, { true, false, "name? " })
  sh:type("  help ")
  t.eq(sh.term.readonly, true)
  sh:run()
  sh:type("spin 1")
  sh:run()
  t.eq({ sh:text(), #log, sh.cmdM.thread, sh.term.promptRun.text }, { "got help and spin 1\n", 2, nil, ">> " })

  -- Ctrl+C through the terminal's own key: while running, while waiting, and idle
  local ctrlC = { keyName = "C" }
  sh:clear()
  sh:type("spin 100")
  sh:step(3)
  sh.term:onCtrl(ctrlC)
  local n = #log
  sh:step(5)
  t.eq({ #log, sh.cmdM.thread, sh.term.readonly, sh:text() }, { n, nil, false, "\n\nCommand Canceled ^C\n\n" })
  t.eq(sh:runs()[1][1], INK.ink0)
  sh:clear()
  sh:type("ask")
  sh:run()
  sh.term:onCtrl(ctrlC)
  t.eq({ sh.cmdM.thread, sh.cmdM.waiting, sh.term.promptRun.text }, { nil, false, ">> " })
  sh:exec("=1")
  t.eq(sh:text(), "\n\nCommand Canceled ^C\n\n\n  #0001 - 1 - 00000001\n\n", "the next line is a command again")
  sh:clear()
  sh.term:onCtrl(ctrlC)
  t.eq(sh:text(), "", "Ctrl+C when idle prints nothing")
end)

t.case("continuations: empty lines continue; other commands replace them; a failing one ends", function()
  local sh = lifeCycle()
  sh:exec("count")
  sh:exec("")
  t.eq(sh:text(), "x1\n")
  t.ok(sh.cmdM.contCommand ~= nil)
  -- expressions, unknown words and invalid options leave it pending; Ctrl+C during a step keeps it
  sh:exec("=1")
  sh:exec("nosuch")
  sh:exec("count -z")
  sh:clear()
  sh:exec("")
  sh:exec("")
  t.eq(sh:text(), "x2\nx3\n")
  t.eq(sh.cmdM.contCommand, nil, "ended when continue returned nothing")
  sh:exec("")
  t.eq(sh:text(), "x2\nx3\n", "an empty line with nothing pending does nothing")
  -- another command replaces it
  sh:exec("count")
  sh:exec("spin 1")
  sh:clear()
  sh:exec("")
  t.eq(sh:text(), "")
  -- a continuation that raises: reported, cleared, the shell idle
  sh:exec("boom")
  sh:type("")
  t.ok(sh.cmdM.thread ~= nil, "the continuation runs as a task")
  sh:run()
  t.eq({ sh:text(), sh.cmdM.contCommand, sh.cmdM.thread, sh.term.readonly }, { "ERROR: no more\n\n", nil, nil, false })
  t.eq(sh:runs()[1][1], "#aa0000")
end)

t.case("an error reaches the terminal in the user's terms: no source positions, runtime faults said plainly", function()
  local sh = shelltest.new()
  local lpeg = require("lpeg")
  local nested = lpeg.P({ "(" * lpeg.V(1) * ")" + "x" })
  -- what the command raises, the line shown
  local cases = {
    { function() error("plain words") end, "ERROR: plain words\n\n" },
    { function() error({ msg = "a table's words" }) end, "ERROR: a table's words\n\n" },
    { function() return nested:match(("("):rep(20000) .. "x" .. (")"):rep(20000)) end,
      "ERROR: The text is nested too deeply to be read (brackets or quotes inside one another)\n\n" },
    { function() local function deep(n) return 1 + deep(n + 1) end return deep(1) end,
      "ERROR: Nested too deeply: the work needs more levels than the program allows\n\n" },
    { function() error("In file x.asm line 3: kvo/parser.lua:12: backtrack stack overflow (current limit is 400)") end,
      "ERROR: In file x.asm line 3: The text is nested too deeply to be read (brackets or quotes inside one another)\n\n" },
  }
  for i, c in ipairs(cases) do
    sh:command { name = "fails" .. i, action = c[1] }
    sh:clear()
    sh:exec("fails" .. i)
    t.eq(sh:text(), c[2], "case " .. i)
  end
end)

t.case("a lock-taking command failing in its continuation leaves the controller lock free", function()
  local rig = tm.rig()
  local sh = shelltest.new { machine = rig.machine, handle = rig.handle }
  rig.machine:load()
  sh:command { name = "locked", lock = function() return true end,
    action = function(_, cmdM) return cmdM.controller.locks end,
    continue = function(_, cmdM, held) error(("held %d"):format(held + cmdM.controller.locks), 0) end }
  sh:command { name = "waits", lock = true, action = function(_, cmdM) cmdM:input() end }
  sh:exec("locked")
  sh:exec("")
  sh:exec("waits")
  t.eq(sh:text(), "ERROR: held 2\n\nERROR: input: a command that locks the machine cannot wait for input\n\n")
  t.eq({ sh.controller.locks, sh.controller.taken }, { 0, 3 })
  -- the audio thread runs the machine under the same lock: it runs, so the lock is free
  local frame = tonumber(rig.handle.frame)
  C.kvoEmulationControllerStart(rig.handle)
  for _ = 1, 200 do
    if tonumber(rig.handle.frame) > frame + 5 then break end
    C.usleep(10000)
  end
  C.kvoEmulationControllerPowerOff(rig.handle)
  t.ok(tonumber(rig.handle.frame) > frame + 5, "the audio thread ran the machine")
  rig:close()
end)

t.case("completion: directories, prefixes, quoting, hidden names and wrapping", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  for _, d in ipairs({ "/sub/nested", "/beta" }) do os.execute("mkdir -p '" .. dir .. d .. "'") end
  for _, f in ipairs({ "/.hidden", "/alpha.txt", "/my file.txt", "/sub/nested/deep.txt", "/sub/Note.TXT" }) do
    io.open(dir .. f, "w"):close()
  end
  local sh = shelltest.new()
  local cmdM = sh.cmdM
  cmdM.io:changePath(dir)
  local cases = {
    { "ls ", "ls alpha.txt" },
    { "ls s", "ls sub" },
    { "ls sub", "ls sub/Note.TXT" },
    { "ls sub/n", "ls sub/Note.TXT" },
    { "ls sub/nested/d", "ls sub/nested/deep.txt" },
    { 'cp "my', 'cp "my file.txt"' },
    { "cp my", 'cp "my file.txt"' },
    { "ls " .. dir .. "/al", "ls sys@" .. dir .. "/alpha.txt" },
    { "ls sys@" .. dir .. "/sub", "ls sys@" .. dir .. "/sub/Note.TXT" },
    { "ls zz", "ls zz" },
    { "", "" },
  }
  for _, c in ipairs(cases) do t.eq(cmdM:autocomplete(c[1]), c[2], c[1]) end
  t.eq(cmdM:autocomplete("ls nodir/x"), nil, "a folder that does not exist")
  t.eq(cmdM:autocompleteNext("ls x"), nil)
  cmdM:autocomplete("ls zz")
  t.eq(cmdM:autocompleteNext("ls zz"), nil, "no candidates")
  -- Tab through the terminal's input line, then the next candidates in turn, wrapping
  sh.term.textEdit:setText("ls ")
  sh.term.textEdit:autocomplete()
  local seen = { sh.term.textEdit.text }
  for _ = 1, 4 do
    sh.term.textEdit:autocompleteNext()
    seen[#seen + 1] = sh.term.textEdit.text
  end
  t.eq(seen, { "ls alpha.txt", "ls beta", 'ls "my file.txt"', "ls sub", "ls alpha.txt" })
end)

t.case("the print operations: inks, factors, table borders, rainbow, centred text, the banner", function()
  local sh = shelltest.new()
  local term = sh.term
  t.eq(term:ink5("a%d", 1), term, "chained")
  term:_ink1(0.5, "b"):tHeader(2, 1):tSep(2, 1):tFooter(2, 1)
  t.eq(sh:text(), "a1b┏━━┳━┓\n┣━━╋━┫\n┗━━┻━┛\n")
  local r = sh:runs()
  t.eq({ r[1][1], r[2][1], r[3][1] }, { INK.ink5, hex("#733f44"), INK.normal })
  t.eq({ sh.cmdM:centered(7, "ab"), sh.cmdM:centered(2, "abc"), sh.cmdM:ink("ink3") }, { "  ab   ", "abc", "#e5d988" })

  sh:clear()
  _G.__version = { major = 2, minor = 1, revision = 2, build = 19324, tag = "beta", date = "2026-12-13 10:00" }
  sh.cmdM:copyright()
  _G.__version = nil
  t.eq(sh:text(), "Kestova v2.1.2 beta\nLinux x64 Build: 19324 - (2026-12-13 10:00 UTC)\nType help for help\n\n")
  r = sh:runs()
  local hues = {}
  for i = 1, 7 do hues[i] = r[i][1] end
  t.eq(hues, { "#ff0000", "#ffdb00", "#49ff00", "#00ff92", "#0092ff", "#4900ff", "#ff00db" })
  t.eq({ r[8][1], r[9][1], r[10], r[11] }, { INK.ink4, INK.ink1, { INK.ink7, "Linux x64 " }, { INK.ink6, "Build: 19324 " } })
end)

t.case("changePath: the current drive and folder; to the host drive the machine file is saved", function()
  local sh = shelltest.new()
  local saved = 0
  sh.machine.save = function() saved = saved + 1 end
  local home = sh.cmdM:getCwd().path
  t.eq(sh.cmdM:changePath("/tmp"), true)
  t.eq({ sh.cmdM:getCwd().path, saved }, { "/tmp", 1 })
  t.eq(select(2, sh.cmdM:changePath("nodrive@/")), 'Unknown drive "nodrive"')
  t.eq(saved, 1)
  t.ok(sh.machine.io:checkPath(nil).path ~= "/tmp" or home == "/tmp", "the machine's own folder stays")
end)
