local t = require("testing")
local Loop = require("lumo.loop")
local Theme = require("kvo.theme")
local shelltest = require("shelltest")
local tm = require("testmachine")

local hex = shelltest.hex
local INK = {}
for name, v in pairs(Theme.palette()) do INK[name] = hex(v) end

local function writeFile(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

t.case("help: every command in name order with its abbreviation and description; one command's help", function()
  local sh = shelltest.new()
  sh:command { name = "zeta", abr = "zz", shortDescription = "Last one" }
  sh:command { name = "Alpha", shortDescription = "Upper case first" }
  sh:exec("help")
  local list = sh.machine.commandList
  local lines = {}
  for line in sh:text():gmatch("[^\n]+") do lines[#lines + 1] = line end
  t.eq(lines[1], (" %d available commands:"):format(#list))
  t.eq(lines[2], "       Alpha - (nil)   : Upper case first")
  t.eq(lines[#list + 1], "        zeta - (zz)    : Last one")
  local names = {}
  for i = 2, #list + 1 do names[#names + 1] = lines[i]:match("^%s*(%S+)") end
  local sorted = { unpack(names) }
  table.sort(sorted)
  t.eq(names, sorted, "byte order")
  t.ok(sh:text():find("\n        test - (test)  : Lists the files and folders the patterns reach\n", 1, true), "test has its description")
  t.ok(sh:text():find("\n        help - (h)     : Shows help for the available commands\n", 1, true))
  t.eq({ lines[#list + 2], lines[#list + 3], lines[#list + 4], lines[#list + 5] },
    { "You can evaluate expression in the terminal with = expression", "Examples:", "=9+5*2", "=(#f<<4) & #c0" })
  t.eq({ sh:colorOf(" "), sh:colorOf("available commands:"), sh:colorOf("Examples:") }, { nil, INK.ink3, INK.ink0 })

  -- by name or abbreviation; the help text's pieces in their inks
  sh:clear()
  sh:exec("h e")
  t.eq(sh:text(), "Executes a batch file of debugger commands\n\n  Commands\n\n  -- exec: Exec file: Executes file as a " ..
    "batch file of debugger commands\n  \n\n")
  local want = { { INK.normal, "Executes a batch file of debugger commands" }, { INK.ink2, "-- exec" },
    { INK.dark, ": Exec " }, { INK.ink1, "file" } }
  local r = sh:runs()
  t.eq({ r[1], r[5], r[6], r[7] }, want)
  sh:clear()
  sh:exec("help help")
  local r2 = sh:runs()
  local byText = {}
  for _, x in ipairs(r2) do byText[x[2]] = x[1] end
  t.eq({ byText["commands"], byText["<<command>>"], byText["command"] }, { INK.ink6, INK.ink3, INK.ink1 })
  sh:clear()
  sh:exec("help test")
  sh:exec("help nosuch")
  t.eq(sh:text(), 'No help for command "test"\nUnknown command\n')
  t.eq(sh:runs()[1][1], "#ff0000")
end)

t.case("clear and test: the terminal emptied; files and folders a pattern reaches", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  os.execute("mkdir -p '" .. dir .. "/d/e'")
  for _, f in ipairs({ "/a.txt", "/b.bin", "/.hid.txt", "/d/c.txt", "/d/e/f.txt" }) do writeFile(dir .. f, "x") end
  local sh = shelltest.new()
  sh:exec("=1")
  sh:exec("cls")
  t.eq(sh:text(), "")
  sh:exec("test " .. dir .. "/*.txt " .. dir .. "/d")
  local s = "sys@" .. dir
  t.eq(sh:text(), s .. "/a.txt /a.txt\n" .. s .. "/d/c.txt /d/c.txt\n" .. s .. "/d/e/f.txt /d/e/f.txt\n" ..
    s .. "/d /d\n" .. s .. "/d/e /d/e\n")
  t.eq({ sh:runs()[3][1], sh:runs()[4][1] }, { "#00ff00", "#ffd700" })
end)

-- Commands of the batch tests: one asking for input, one yielding, one failing.
local function batchShell(options)
  local sh = shelltest.new(options)
  sh:command { name = "ask", action = function(_, cmdM)
    cmdM.terminal:tempPrompt(function(run) run:clear(); run:printc("#fff", "Sure? ") end)
    local a = cmdM:input()
    cmdM.terminal:white("answer %s\n", a)
  end }
  sh:command { name = "spin", action = function(_, cmdM)
    for _ = 1, 3 do Loop.yield() end
    cmdM.terminal:white("spun\n")
  end }
  sh:command { name = "fail", action = function() error("it broke", 0) end }
  return sh
end

t.case("exec: a batch file's lines echoed and run in order, over the running test machine", function()
  local rig = tm.rig()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  writeFile(dir .. "/run.txt", table.concat({ "=#10", "ask", "  yes  ", "spin", "fail", "", "nosuch", "spin",
    "help test", "=1" }, "\n") .. "\n")
  local sh = batchShell { machine = rig.machine, handle = rig.handle }
  sh:exec("exec " .. dir .. "/run.txt")
  t.eq(sh:text(), table.concat({
    ">> =#10",
    "",
    "  #0010 - 16 - 00010000",
    "",
    ">> ask",
    "Sure? yes",
    "answer yes",
    ">> spin",
    "spun",
    ">> fail",
    "ERROR: it broke",
    "",
    ">> ",
    ">> nosuch",
    "Unknown command 'nosuch'",
    "",
    ">> spin",
    "spun",
    ">> help test",
    'No help for command "test"',
    ">> =1",
    "",
    "  #0001 - 1 - 00000001",
    "",
    "" }, "\n"))
  t.eq({ sh:colorOf(">> =#10"), sh:colorOf("Sure? yes") }, { "#808080", "#808080" })
  t.eq({ sh.cmdM.thread, sh.term.readonly, sh.term.promptRun.text, #sh.cmdM.batches }, { nil, false, ">> ", 0 })
  rig:close()
end)

t.case("exec: input past the file's end comes from the user; no file, a missing one, a file running itself", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  writeFile(dir .. "/ask.txt", "ask")
  writeFile(dir .. "/self.txt", "=7\nexec " .. dir .. "/self.txt\n=8\n")
  local sh = batchShell()
  sh:exec("e " .. dir .. "/ask.txt")
  t.eq({ sh.cmdM.waiting, sh.term.readonly }, { true, false })
  sh:exec("typed")
  t.eq(sh:text(), ">> ask\nanswer typed\n")

  local cases = {
    { "exec", "ERROR: Syntax error\n\n" },
    { "exec " .. dir .. "/none.txt", 'ERROR: Error loading file "' .. dir .. '/none.txt": Invalid Path\n\n' },
    { "exec nodrive@/x", 'ERROR: Error loading file "nodrive@/x": Invalid Path\n\n' },
    { "exec " .. dir, 'ERROR: Error loading file "' .. dir .. '": "' .. dir .. '" is a directory\n\n' },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
  sh:clear()
  sh:exec("exec " .. dir .. "/self.txt")
  local text = sh:text()
  local _, sevens = text:gsub("#0007", "")
  local _, eights = text:gsub("#0008", "")
  t.eq({ sevens, eights }, { 8, 0 }, "each level ran its first line; nothing after the refused level")
  local _, errors = text:gsub("ERROR:", "")
  t.eq(errors, 1)
  t.ok(text:find('ERROR: Batch files nested more than 8 deep ("' .. dir .. '/self.txt")', 1, true), text)
  t.eq({ sh.cmdM.thread, #sh.cmdM.batches }, { nil, 0 })
  -- Ctrl+C in a batch waiting for the user drops the whole batch
  writeFile(dir .. "/two.txt", "ask\n")
  sh:exec("exec " .. dir .. "/two.txt")
  sh.cmdM:cancel()
  t.eq({ sh.cmdM.thread, #sh.cmdM.batches }, { nil, 0 })
end)
