-- The command shell behind a terminal view: splits a typed line into a command word, options and parameters,
-- finds the command class in the machine's registry and runs it as a task of the application thread's event
-- loop, printing in colour on the terminal that sent the line.
--
--   local Manager = require("kvo.commandManager")
--   local cmdM = Manager.new(controller, terminal)   -- the terminal's Enter, Tab and Ctrl+C now reach cmdM
--   Manager.new(controller, term, function(term, key) ... end)   -- and the other Ctrl keys that function
--   cmdM:copyright()                                  -- the banner
--   cmdM:parse("help", false)                          -- as if typed; true echoes it first (batch files)
--
-- States: idle (terminal writable, prompt ">> "), running (a task, terminal read-only), waiting (the task is
-- suspended in `input`, terminal writable); a continuation may be pending in any of them: each empty line then
-- runs the pending command's `continue` as a task. Actions and continuations run on one protected path: the
-- controller lock (for commands that ask for it) is released on every path and an error is printed as
-- "ERROR: %s" (an empty message is an error the command has reported itself). Ctrl+C drops the task (a pending continuation stays).
--
-- Batch files (`exec`) run their lines inside exec's own task, in order and echoed: a line answers a command
-- waiting in `input`, any other line is taken once the command before it has finished. Only the controller's
-- `lock`, `unlock` and `machine` are used; the terminal is anything with the terminal view's operations.
local Loop = require("lumo.loop")
local Color = require("lumo.color")
local Theme = require("kvo.theme")
local IO = require("kvo.io")
local parser = require("kvo.devices.cpu.z80.assembler.parser")
local minimd = require("lumo.text.minimd")
local ffi = require("ffi")

local format, concat, rep, floor = string.format, table.concat, string.rep, math.floor
local type, tostring, pcall, xpcall, select, unpack, error = type, tostring, pcall, xpcall, select, unpack, error

local Manager = require("lumo.class").new("kvo.commandManager")
local I = Manager.instances

-- How deep batch files may run one another (a file that runs itself stops here).
Manager.MAX_BATCH_DEPTH = 8
-- A command's task (a batch file's lines, a long dump) prints for this long (seconds of the application thread) per
-- frame of its terminal: once its slice is spent it gives the loop its turns until the terminal has been laid out
-- again, its next frame (at most MAX_WAIT: a hidden terminal is not laid out), so that the frame's drawing keeps its
-- time and the window stays responsive whatever the command prints.
-- A task's work that prints nothing (a listing passing over the rows its terminal's scrollback would drop) leaves the
-- frame nothing to lay out: it works for SILENT_SLICE, then gives the loop one turn (its events, a frame when due).
Manager.SLICE = 0.0004
Manager.MAX_WAIT = 0.05
Manager.SILENT_SLICE = 0.004

local PROMPT = ">> "
local INKS = { "ink0", "ink1", "ink2", "ink3", "ink4", "ink5", "ink6", "ink7", "dark", "normal", "darkest",
  "positive", "negative", "warning" }

local function trim(s) return (tostring(s or ""):gsub("^%s+", ""):gsub("%s+$", "")) end

local function pack(...) return { n = select("#", ...), ... } end

-- The class's value of an operation that may also be given as a plain value.
local function wantsLock(cmd)
  local l = cmd.lock
  if type(l) == "function" then return l(cmd) == true end
  return l == true
end

local function argsOf(cmd)
  local a = cmd.args
  if type(a) == "function" then a = a(cmd) end
  return type(a) == "table" and a or {}
end

-- Life -------------------------------------------------------------------------------------------------------------

function I:init(controller, terminal, otherCtrl)
  self.controller = controller
  self.machine = controller and controller.machine
  local mio = self.machine and self.machine.io
  if mio then
    -- the machine's drives; a current drive and directories of our own, from the home folder of "sys"
    self.io = IO.new(true, mio)
    self.io.paths = {}
    self.io.cfs = mio.fs and mio.fs.sys or mio.cfs
    -- (floppy images are read through the controller when they are mounted)
    self.io.controller = mio.controller or controller
    self.io.machine = self.machine
  else
    self.io = IO.new(false)
  end
  self.batches = {}
  self.loop = Loop.current()
  if terminal then self:setTerminal(terminal, otherCtrl) end
  return self
end

-- Terminal -----------------------------------------------------------------------------------------------------------

-- The palette's colours, made once (printing makes none).
local inks = {}
local function inkOf(name)
  local c = inks[name]
  if not c then
    c = Color.new(Theme.palette()[name])
    inks[name] = c
  end
  return c
end

local function tableLine(first, mid, last)
  return function(self, ...)
    local n = select("#", ...)
    local parts = { first }
    for i = 1, n do
      parts[#parts + 1] = rep("━", tonumber((select(i, ...))) or 0)
      parts[#parts + 1] = i < n and mid or last
    end
    if n == 0 then parts[#parts + 1] = last end
    return self:printc(inkOf("normal"), "%s\n", concat(parts))
  end
end

-- The characters of a UTF-8 text.
local function chars(text)
  local out = {}
  for ch in tostring(text):gmatch("[%z\1-\127\194-\244][\128-\191]*") do out[#out + 1] = ch end
  return out
end

-- Print operations every shell terminal gets: one per palette ink, the same prefixed with "_" taking a factor
-- first (the ink multiplied by it), table borders and the rainbow.
local function install(t)
  for _, name in ipairs(INKS) do
    t[name] = function(self, fmt, ...) return self:printc(inkOf(name), fmt, ...) end
    t["_" .. name] = function(self, factor, fmt, ...)
      local c = inkOf(name)
      local k = tonumber(factor) or 1
      return self:printc(Color.new(c.r * k, c.g * k, c.b * k, c.a), fmt, ...)
    end
  end
  t.tHeader = tableLine("┏", "┳", "┓")
  t.tSep = tableLine("┣", "╋", "┫")
  t.tFooter = tableLine("┗", "┻", "┛")
  function t:rainbow(text)
    local cs = chars(text)
    for i, ch in ipairs(cs) do self:printc(Color.fromHSV((i - 1) / #cs, 1, 1), "%s", ch) end
    return self
  end
end

-- The terminal's Enter, Tab and Ctrl+C reach the manager (unless the terminal's owner handles them itself);
-- otherCtrl(term, key), when given, gets the other Ctrl keys.
local function wire(cmdM, t, otherCtrl)
  if t.onCommand == nil then t.onCommand = function(term, text) cmdM:parse(text, false, term) end end
  if t.autocomplete == nil then
    t.autocomplete = function(term, text)
      cmdM:setTerminal(term)
      return cmdM:autocomplete(text)
    end
  end
  if t.autocompleteNext == nil then t.autocompleteNext = function(_, text) return cmdM:autocompleteNext(text) end end
  if t.onCtrl == nil then
    t.onCtrl = function(term, event)
      local key = type(event) == "table" and event.keyName or event
      if key == "C" or key == "c" then
        cmdM:setTerminal(term)
        cmdM:cancel()
      elseif otherCtrl then
        otherCtrl(term, key)
      end
    end
  end
end

-- Prints on t from now on; a terminal new to the shell gets its print operations and its keys wired to it
-- (otherCtrl: see wire).
function I:setTerminal(t, otherCtrl)
  if t == nil then return end
  if t.ink0 == nil then
    install(t)
    wire(self, t, otherCtrl)
  end
  self.terminal = t
end

local function redraw(t) if t.invalidateAll then t:invalidateAll() end end

local function setReadonly(t, state)
  t.readonly = state
  redraw(t)
end

-- The text of the terminal's prompt run.
local function promptText(t)
  local run = t.promptRun or (t.textEdit and t.textEdit.promptRun)
  if run and type(run.text) == "string" then return run.text end
  return PROMPT
end

local function echo(self, line)
  self.terminal:printc(Color.colors.gray(), "%s%s\n", promptText(self.terminal), line)
end

-- The input line's prompt back to ">> " in white.
local function restorePrompt(t)
  if t and t.tempPrompt then
    t:tempPrompt(function(run)
      run:clear()
      run:printc(Color.colors.white(), PROMPT)
    end)
  end
end

-- Running commands -----------------------------------------------------------------------------------------------

local errorText = require("kvo.errors").text

-- Calls f(cmd, self, ...) the way every action and continuation runs: under the controller lock when the
-- command asks for it (released on every path), errors caught. Returns true and f's results, or false and the
-- message.
local function protected(self, cmd, f, ...)
  local ctl = wantsLock(cmd) and self.controller or nil
  if ctl then
    ctl:lock()
    self.locked = (self.locked or 0) + 1
  end
  local r = pack(xpcall(f, errorText, cmd, self, ...))
  if ctl then
    self.locked = self.locked - 1
    ctl:unlock()
  end
  return r
end

-- Runs a command's action (or, with cont, the pending continuation) in the running coroutine, and keeps or
-- clears the continuation by what it returned.
local function execute(self, cmd, opt, param, cont)
  local r
  if cont then
    local state = self.contState or { n = 0 }
    r = protected(self, cmd, cmd.continue, unpack(state, 1, state.n))
  else
    r = protected(self, cmd, cmd.action, opt, param)
  end
  if r[1] and r[2] and type(cmd.continue) == "function" then
    self.contCommand, self.contState = cmd, { n = r.n - 1, unpack(r, 2, r.n) }
  else
    self.contCommand, self.contState = nil, nil
  end
  -- (an empty message: the command printed its own report, as the assembler's line errors do; a blank line
  -- follows it as it follows any error)
  if not r[1] then
    if r[2] == "" then self.terminal:printc("#a00", "\n") else self.terminal:printc("#a00", "ERROR: %s\n\n", r[2]) end
  end
  return r[1]
end

-- A task of the event loop running `body`; the shell is busy (terminal read-only) until it ends.
local function startTask(self, body)
  local l = self.loop or Loop.current()
  if not l then error("kvo.commandManager: no event loop to run commands on", 3) end
  self.loop = l
  setReadonly(self.terminal, true)
  local rec
  rec = l:add(function()
    body()
    if self.thread == rec then self:reset() end
  end)
  self.thread = rec
  return rec
end

-- Term splitting: the command word is the first run of non-blanks; each later term is a quoted part (blanks
-- kept, no escapes) or a run of non-blanks. A quote never closed is an ordinary character.
function Manager.split(line)
  local terms = {}
  local first, i = line:match("^[ \t]*([^ \t]+)()")
  if not first then return terms end
  terms[1] = first
  local n = #line
  while true do
    i = line:match("^[ \t]*()", i)
    if i > n then break end
    local quoted, after = line:match('^"([^"]*)"()', i)
    if quoted then
      terms[#terms + 1] = quoted
      i = after
    else
      local word, after2 = line:match("^([^ \t]+)()", i)
      terms[#terms + 1] = word
      i = after2
    end
  end
  return terms
end

-- (opt, param) of the terms after the command word, or nil and the first undeclared option term.
function Manager.options(args, terms)
  local opt, param = {}, {}
  local k, n = 2, #terms
  while k <= n do
    local term = terms[k]
    if term:sub(1, 1) == "-" then
      local name = term:sub(2)
      local count = args[name]
      if type(count) ~= "number" then return nil, term end
      local o = { name = name, args = {} }
      for j = 1, count do o.args[j] = terms[k + j] or "" end
      opt[name] = o
      k = k + 1 + count
    else
      param[#param + 1] = term
      k = k + 1
    end
  end
  return opt, param
end

-- Steps 3 to 9 of a line once it is not input for a running command. `inline`: run a command in the running
-- coroutine (a batch line) instead of a task of its own.
local function handle(self, line, doEcho, inline)
  local t = self.terminal
  if line == "" and self.contCommand then
    local cmd = self.contCommand
    if inline then
      local ok = execute(self, cmd, nil, nil, true)
      restorePrompt(self.terminal)
      return ok
    end
    startTask(self, function() execute(self, cmd, nil, nil, true) end)
    return
  end
  if doEcho then echo(self, line) end
  if line:sub(1, 1) == "=" then return self:expression(line:sub(2)) end
  local terms = Manager.split(line)
  if #terms == 0 then return end
  local m = self.machine
  local cmd = m and (m.commands[terms[1]] or m.acommands[terms[1]])
  if not cmd then
    t:printc("#b00", "Unknown command '%s'\n\n", terms[1])
    return
  end
  local opt, param = Manager.options(argsOf(cmd), terms)
  if not opt then
    t:printc("#a00", "Invalid option '%s'\n\n", param)
    return
  end
  if inline then
    -- a batch line's command ends as a typed one would: the prompt it may have replaced comes back
    local ok = execute(self, cmd, opt, param)
    restorePrompt(self.terminal)
    return ok
  end
  startTask(self, function() execute(self, cmd, opt, param) end)
end

-- The line handler: input for a running command, or a command line.
function I:parse(line, doEcho, terminal)
  if terminal then self:setTerminal(terminal) end
  line = trim(line)
  local rec = self.thread
  if rec then
    -- input for the command: kept in order until it asks for it
    rec.lines = rec.lines or {}
    rec.lines[#rec.lines + 1] = line
    if self.waiting then
      self.waiting = false
      setReadonly(self.terminal, true)
      Loop.unblock(rec)
    end
    return
  end
  handle(self, line, doEcho, false)
end

-- Only inside the running command: the next line entered (trimmed, not echoed); inside a batch file the
-- batch's next line (echoed).
function I:input()
  local rec = self.thread
  if not rec or Loop.thread() ~= rec then error("input: no command is running", 2) end
  if (self.locked or 0) > 0 then error("input: a command that locks the machine cannot wait for input", 0) end
  local b = self.batches[#self.batches]
  if b and b.pos <= #b.lines then
    local line = trim(b.lines[b.pos])
    b.pos = b.pos + 1
    echo(self, line)
    return line
  end
  local t = self.terminal
  rec.lines = rec.lines or {}
  if #rec.lines == 0 then
    self.waiting = true
    setReadonly(t, false)
    if t.focus then t:focus() end
    while #rec.lines == 0 do Loop.block(rec) end
    self.waiting = false
  end
  rec.text = table.remove(rec.lines, 1)
  return rec.text
end

-- Ctrl+C: the running command is dropped (never resumed); a pending continuation stays.
function I:cancel()
  local rec = self.thread
  if not rec then return end
  if rec.loop then rec.loop:remove(rec) end
  for _, fn in ipairs(rec.onCancel or {}) do pcall(fn) end
  self.batches = {}
  -- (a command that locks never waits: should one have, the lock is not kept for good)
  while (self.locked or 0) > 0 do
    self.locked = self.locked - 1
    self.controller:unlock()
  end
  self:reset()
  self.terminal:ink0("\n\nCommand Canceled ^C\n\n")
end

function I:reset()
  local t = self.terminal
  self.thread = nil
  self.waiting = false
  if not t then return end
  restorePrompt(t)
  setReadonly(t, false)
end

-- In a command's task: fn runs should Ctrl+C drop the task (a file being written is given up). Outside a task
-- nothing can drop the command, and fn is not kept.
function I:onCancel(fn)
  local rec = self.thread
  if not rec then return end
  rec.onCancel = rec.onCancel or {}
  rec.onCancel[#rec.onCancel + 1] = fn
end

-- Pacing -----------------------------------------------------------------------------------------------------------

-- In a command's task: the start of a printing slice (nil outside a task: then pace never waits).
function I:sliceStart()
  local l = self.loop
  if l and self.thread ~= nil and Loop.thread() ~= nil then return l:time() end
end

-- After printing in a command's task: once the slice begun at `start` is spent, waits for the terminal's next frame
-- (see SLICE) and returns the next slice's start; else returns `start`. `silent`: the work since the last call printed
-- nothing: its slice is SILENT_SLICE, then one turn of the loop.
function I:pace(start, silent)
  if not start then return nil end
  local l = self.loop
  local now = l:time()
  if silent then
    if now - start <= Manager.SILENT_SLICE then return start end
    Loop.yield()
    return l:time()
  end
  if now - start <= Manager.SLICE then return start end
  local t = self.terminal
  local seen = t and t.layouts
  local deadline = now + Manager.MAX_WAIT
  repeat Loop.yield() until seen == nil or t.layouts ~= seen or l:time() > deadline
  return l:time()
end

-- Batch files ------------------------------------------------------------------------------------------------------

-- Runs lines as if typed, one after the other, in the running command's coroutine (the exec command's task).
function I:runBatch(lines, name)
  if #self.batches >= Manager.MAX_BATCH_DEPTH then
    for _, b in ipairs(self.batches) do b.abort = true end
    error(format('Batch files nested more than %d deep ("%s")', Manager.MAX_BATCH_DEPTH, tostring(name)), 0)
  end
  local b = { lines = lines, pos = 1, name = name }
  local depth = #self.batches + 1
  self.batches[depth] = b
  local l = self.loop
  local start = l and Loop.thread() ~= nil and l:time()
  local ok, err = pcall(function()
    while b.pos <= #lines and not b.abort do
      local line = trim(lines[b.pos])
      b.pos = b.pos + 1
      handle(self, line, true, true)
      start = self:pace(start)
    end
  end)
  for k = #self.batches, depth, -1 do self.batches[k] = nil end
  if not ok then error(err, 0) end
end

-- Expressions ------------------------------------------------------------------------------------------------------

local i64 = ffi.typeof("int64_t")

-- The symbol context of the expression parser.
local Context = {}
Context.__index = Context
function Context:symbol(name) return self.cmdM:symbol(name) end

-- The value of an expression as a signed 64-bit cdata, or nil (not an expression, an undefined name, an error
-- of the evaluation) and, for a number too large for 64 bits, the message saying so.
function I:evaluate(text)
  if text == nil then return nil end
  local ctx = setmetatable({ cmdM = self }, Context)
  local ok, v = pcall(function()
    local f = parser.fexpr(ctx, trim(text))
    return f and f()
  end)
  if not ok then return nil, parser.overflows(v) and v or nil end
  if v == nil then return nil end
  if type(v) == "number" then
    if v % 1 ~= 0 then return nil end
    return i64(v)
  end
  if type(v) == "cdata" then return i64(v) end
  return nil
end

function I:parseExpr(text)
  local v = self:evaluate(text)
  if v == nil then return nil end
  return tonumber(v)
end

local function bits32(v, digits)
  local out = {}
  for k = digits - 1, 0, -1 do out[#out + 1] = bit.band(bit.rshift(v, k), 1) == 1 and "1" or "0" end
  return concat(out)
end

-- An "=" line: the value in hexadecimal, decimal and (up to 32 bits, not for negative values) base 2.
function I:expression(text)
  local t = self.terminal
  local v, why = self:evaluate(text)
  if v == nil then
    t:printc("#c00", 'Invalid expression "%s"%s\n\n', text, why and ": " .. why or "")
    return
  end
  local gray = Color.colors.gray()
  t:ink0("\n  #%04x", ffi.cast("uint64_t", v))
  t:printc(gray, " - ")
  t:ink2("%d", v)
  if v >= 0 and v <= 4294967295LL then
    local n = tonumber(v)
    local digits = n < 256 and 8 or (n < 65536 and 16 or 32)
    t:printc(gray, " - ")
    t:ink3("%s", bits32(n, digits))
  end
  t:printc(gray, "\n\n")
end

function I:symbol(name)
  local p = self.program
  if p and type(p.symbols) == "table" then return p.symbols[name] end
  return nil
end

function I:setProgram(p)
  if p == nil then return end
  self.program = p
  if p.run and self.machine then self.machine:jump(p.run) end
end

-- Files --------------------------------------------------------------------------------------------------------------

function I:getCwd()
  local p = self.io:checkPath(nil)
  return p
end

function I:changePath(path)
  local isSys, err = self.io:changePath(path)
  if isSys == nil then return nil, err end
  if isSys and self.machine and self.machine.save then self.machine:save() end
  return isSys
end

-- Completion ---------------------------------------------------------------------------------------------------------

-- Words of the line for completion: single blanks between words, a quoted word without its quotes (a quote left
-- open takes the rest of the line); two blanks end the split. A single blank at the end starts an empty word.
function Manager.completionWords(text)
  local words, quoted = {}, {}
  local i, n = (text:match("^[ \t]*()")), #text
  while i <= n do
    local q, after = text:match('^"([^"]*)"?()', i)
    if q then
      words[#words + 1], quoted[#words + 1] = q, true
      i = after
    else
      local w, after2 = text:match("^([^ \t]+)()", i)
      if not w then break end
      words[#words + 1] = w
      i = after2
    end
    if i > n then break end
    if not text:sub(i, i):match("[ \t]") then
      -- another word straight after a quoted part
    elseif text:sub(i + 1, i + 1):match("[ \t]") then
      break
    else
      i = i + 1
      if i > n then words[#words + 1] = "" end
    end
  end
  return words, quoted
end

local function hidden(name, isHidden) return not isHidden and name:sub(1, 1) ~= "." end

local function joinWords(ctx)
  local w = {}
  for k, v in ipairs(ctx.c) do w[k] = v end
  local name = ctx.d[ctx.i].name
  local last = ctx.p .. name
  if last:find(" ", 1, true) then last = '"' .. last .. '"' end
  w[#w] = last
  return concat(w, " ")
end

function I:autocomplete(text)
  self.autocompleteContext = nil
  local words = Manager.completionWords(tostring(text or ""))
  if #words == 0 then return "" end
  local word = words[#words]:gsub('^"', "")
  local p, fs, rel = self.io:checkPath(word)
  if not p then return nil end
  local drive = self.io:nameOf(fs)
  -- a word relative to the current directory keeps its own form; any other gets "drive@/absolute/path"
  local relative = not word:find("^%w+@") and (word == "" or rel ~= nil)
  local kind = self.io:exist(word)
  local items, prefix
  if kind == 0 then
    items = self.io:dir(drive .. "@" .. p.path, hidden)
    if word == "" then
      prefix = ""
    elseif relative then
      prefix = word:gsub("[/\\]+$", "") .. "/"
    else
      prefix = drive .. "@" .. (p.path == "/" and "/" or (p.path:gsub("/$", "") .. "/"))
    end
  else
    local dirpath = p.dirpath ~= "" and p.dirpath or "/"
    local W = require("kvo.command.util.wildcard").new((p.filename or "") .. "*")
    items = self.io:dir(drive .. "@" .. dirpath, function(name, h)
      return hidden(name, h) and W:match(name:lower()) ~= nil
    end)
    if relative then
      prefix = word:match("^(.*[/\\])") or ""
    else
      prefix = drive .. "@" .. (dirpath:gsub("/$", "")) .. "/"
    end
  end
  if not items then return nil end
  local list = {}
  for k, e in ipairs(items) do list[k] = e end
  local ctx = { i = 1, c = words, d = list, p = prefix }
  self.autocompleteContext = ctx
  if #list == 0 then return concat(words, " ") end
  return joinWords(ctx)
end

function I:autocompleteNext(text)
  local ctx = self.autocompleteContext
  if not ctx or #ctx.d == 0 then return nil end
  ctx.i = ctx.i % #ctx.d + 1
  return joinWords(ctx)
end

-- Printing -----------------------------------------------------------------------------------------------------------

function I:ink(name) return Theme.palette()[name] end

function I:centered(n, text)
  text = tostring(text)
  local len = #text
  if len >= n then return text end
  local left = floor((n - len) / 2)
  return rep(" ", left) .. text .. rep(" ", n - len - left)
end

-- Help texts: the mini-markdown's pieces, each in its ink.
function I:minimd(text)
  local t = self.terminal
  local inItem = false
  local inks = { title = "normal", en1 = "ink6", en2 = "ink1", param = "ink3", optional = "ink5", switch = "ink4" }
  minimd.parse(tostring(text or ""))(function(kind, value)
    if kind == "lis" then
      inItem = true
      t:printc(inkOf("ink2"), "%s", value)
    elseif kind == "lise" then
      inItem = false
      t:printc(inkOf("dark"), "%s", value)
    elseif inks[kind] then
      t:printc(inkOf(inks[kind]), "%s", value)
    else
      t:printc(inkOf(inItem and "ink2" or "dark"), "%s", value)
    end
  end)
  t:printc(Color.colors.white(), "\n\n")
  return t
end

function I:copyright()
  local t = self.terminal
  local v = rawget(_G, "__version")
  if type(v) ~= "table" then v = require("kvo.startup").version() end
  t:rainbow("Kestova")
  t:ink4(" v%d.%d.%d ", v.major or 0, v.minor or 0, v.revision or 0)
  t:ink1("%s\n", v.tag or "")
  t:ink7("%s %s ", jit.os == "OSX" and "MacOs" or jit.os, jit.arch)
  t:ink6("Build: %d ", v.build or 0)
  t:ink7("-")
  t:ink6(" (%s UTC)\n", v.date or "")
  t:ink4("Type ")
  t:ink6("help")
  t:ink4(" for help\n\n")
end

return Manager
