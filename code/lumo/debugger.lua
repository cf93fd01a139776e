-- A console debugger for script code. `dbg` () anywhere is a breakpoint: the program stops when that call
-- returns and the prompt "debug>> " takes commands ("h" lists them): look at the stack, the locals, upvalues,
-- globals and varargs of any frame, evaluate expressions, dump byte buffers, list the source, step and go on.
--
--   require("lumo.debugger").install(sourceFolder)   -- sets the globals `dbg` and `__basepath`
--   dbg()                                             -- stop here
--   dbg(x > 10)                                       -- stop only when the condition holds
--
-- The debugger blocks the thread that stopped (it reads the terminal) and never raises into the inspected
-- program: commands, expressions and printed values all run protected. `Debugger.reader`, when set, is called
-- with (prompt text, debugger) instead of reading the terminal, and returns the typed line (nil: continue).
local Command = require("lumo.debugger.command")
local Source = require("lumo.debugger.source")
local Formater = require("lumo.debugger.formater")

local getinfo, getlocal, getupvalue, sethook = debug.getinfo, debug.getlocal, debug.getupvalue, debug.sethook
local format, concat, sort = string.format, table.concat, table.sort

local Debugger = require("lumo.class").new("lumo.debugger")
local I = Debugger.instances

Debugger.command = Command
Debugger.source = Source
Debugger.formater = Formater
Debugger.clearCache = Source.clearCache

local HISTORY = {}          -- one prompt history for every stop of this script state
local hinted = false        -- the help hint is shown at the first prompt only
local HOOK_MASK = "crl"
local STEP_DEPTH = 1

function I:init(offset)
  self.console = require("lumo.io.console")
  self.stack = 0
  self.offset = offset or 1
  self.formatter = Formater.new(self.console)
  self.history, self.historyLength = HISTORY, 1000
  self.last = nil
  self.mustList = false
  return self
end

---------------------------------------------------------------------------------------------------------------
-- The frames of the stopped program. The prompt is always called straight from the hook function, so the frame
-- where the program stopped is level 2 + `offset` seen from the prompt. A snapshot is taken when the prompt
-- opens: the program does not move while the prompt is open.

local function captureFrames(base)
  local frames = {}
  local level = base + 1 -- one more: this function is called by the prompt
  while true do
    local info = getinfo(level, "nSlf")
    if not info then break end
    local frame = { info = info, locals = {}, varargs = {} }
    if info.what ~= "C" then
      for i = 1, 250 do
        local name, v = getlocal(level, i)
        if name == nil then break end
        frame.locals[#frame.locals + 1] = { name = name, value = v }
      end
      for i = 1, 250 do
        local name, v = getlocal(level, -i)
        if name == nil then break end
        frame.varargs[i] = { name = "[" .. i .. "]", value = v }
      end
    end
    frames[#frames + 1] = frame
    level = level + 1
  end
  return frames
end

function I:frame(n) return self.frames and self.frames[self.stack + (n or 0) + 1] end

function I:getFunc() local f = self:frame() return f and f.info.func end

-- The locals of the selected frame, in declaration order (a later one of the same name shadows).
function I:getLocals()
  local f = self:frame()
  return f and f.locals or {}
end

function I:getVarargs()
  local f = self:frame()
  return f and f.varargs or {}
end

function I:getUpvalues()
  local out, fn = {}, self:getFunc()
  if type(fn) ~= "function" then return out end
  for i = 1, 250 do
    local name, v = getupvalue(fn, i)
    if name == nil then break end
    out[#out + 1] = { name = name, value = v }
  end
  return out
end

-- The environment of the selected frame's function.
function I:getGlobals()
  local fn = self:getFunc()
  local ok, env = pcall(getfenv, fn or 0)
  if ok and type(env) == "table" then return env end
  return _G
end

-- Globals, then upvalues, then locals: a local wins over an upvalue of the same name, which wins over a global.
-- Names beginning with "(" are left out. Reads of other names fall through to the globals.
function I:merged()
  local env = {}
  for _, list in ipairs({ self:getUpvalues(), self:getLocals() }) do
    for _, e in ipairs(list) do
      if e.name:sub(1, 1) ~= "(" then env[e.name] = e.value end
    end
  end
  return setmetatable(env, { __index = self:getGlobals() })
end

---------------------------------------------------------------------------------------------------------------
-- Output.

function I:print(name, value, level) self.formatter:print(name, value, level) end

local function printList(self, list, level)
  for _, e in ipairs(list) do
    if e.name:sub(1, 1) ~= "(" then self:print(e.name, e.value, level) end
  end
end

local function sortedNames(t)
  local names = {}
  for k in pairs(t) do
    if type(k) == "string" then names[#names + 1] = k end
  end
  sort(names)
  return names
end

local function fail(self, text) self.console:darkRed(text .. "\n") end

function I:version()
  self.console:white(format("lumo.debugger on %s\n", jit and jit.version or _VERSION))
end

function I:showStack(offset)
  local c = self.console
  local first = self.stack + (offset or 0)
  for i = first, #(self.frames or {}) - 1 do
    local info = self.frames[i + 1].info
    local selected = i == self.stack
    c[selected and "gold" or "peru"](c, format("%2d: ", i))
    c[selected and "white" or "gray"](c, format("<%s:%d>", info.short_src or "?", info.currentline or -1))
    if info.name then c[selected and "pink" or "paleVioletRed"](c, " " .. info.name) end
    c:white("\n")
  end
end

function I:list(offset)
  local f = self:frame(offset)
  if not f then return end
  local lines = Source.lines(f.info.source)
  local at = f.info.currentline
  if not lines or not at or at < 1 then return end
  local c = self.console
  for n = math.max(1, at - 2), math.min(#lines, at + 2) do
    local current = n == at
    c[current and "gold" or "peru"](c, format("%4d: ", n))
    c[current and "white" or "gray"](c, lines[n] .. "\n")
  end
end

function I:up()
  if self.stack == 0 then return fail(self, "Already at the top of the stack.") end
  self.stack = self.stack - 1
  self:showStack()
end

function I:down()
  if not self:frame(1) then return fail(self, "Already at the bottom of the stack.") end
  self.stack = self.stack + 1
  self:showStack()
end

function I:trace() self:showStack() end

---------------------------------------------------------------------------------------------------------------
-- Evaluation.

-- The values of "return <expr>" run in the merged environment: (true, values...) or (false, message, kind),
-- kind "compile" or "run".
function I:eval(expr)
  local fn, err = loadstring("return " .. expr, "=expr")
  if not fn then return false, err, "compile" end
  setfenv(fn, self:merged())
  local r = { pcall(fn) }
  if not r[1] then return false, tostring(r[2]), "run" end
  return true, unpack(r, 2, table.maxn(r))
end

local function expr(self, args)
  local text = args[1] or ""
  local r = { self:eval(text) }
  if not r[1] then return fail(self, "ERROR: " .. tostring(r[2])) end
  for i = 2, table.maxn(r) do self:print(tostring(i - 1), r[i], 3) end
end

local function blob(self, args)
  local text, length, start = args[1] or "", tonumber(args[2]) or 256, tonumber(args[3]) or 0
  local r = { self:eval(text) }
  if not r[1] then
    if r[3] == "compile" then return fail(self, "ERROR: " .. tostring(r[2])) end
    return fail(self, format("ERROR: Cannot get %s", text))
  end
  local d = r[2]
  local kind = require("lumo").type(d)
  if kind ~= "lumo.data" then
    return fail(self, format('ERROR: %s is of type "%s" not an "lumo.data"', text, kind))
  end
  local c = self.console
  local stop = math.min(d.sz, start + length)
  for line = start, stop - 1, 16 do
    local hex, chars = {}, {}
    for i = line, math.min(line + 16, stop) - 1 do
      local b = d.bytes[i]
      hex[#hex + 1] = format("%02x ", b)
      chars[#chars + 1] = (b >= 33 and b <= 127) and string.char(b) or "."
    end
    local h = concat(hex)
    c:gold(format("%08x: ", line))
    c:turquoise(h .. string.rep(" ", 48 - #h) .. "   ")
    c:pink(concat(chars))
    c:white("\n")
  end
end

---------------------------------------------------------------------------------------------------------------
-- Hooks. Each returns the hook function to install; the function calls the prompt directly when it stops.

-- Stops at the next line of the current function or of a function it calls (or of its caller once it returned).
function I:step()
  local depth = 0 -- calls of script functions since the stop, less their returns
  return function(event)
    if event == "line" then
      if depth <= STEP_DEPTH then self:prompt() end
    elseif getinfo(2, "S").what ~= "C" then
      if event == "call" then depth = depth + 1 elseif event == "return" then depth = depth - 1 end
    end
  end
end

-- Stops at the next line of the function f (not in the functions it calls), or at the first line run after it
-- returned.
function I:next(f)
  local returned = false
  return function(event)
    if event == "return" then
      if getinfo(2, "f").func == f then returned = true end
    elseif event == "line" and (returned or getinfo(2, "f").func == f) then
      self:prompt()
    end
  end
end

---------------------------------------------------------------------------------------------------------------
-- Commands.

local commands = {}
local function add(abr, name, help, action) commands[#commands + 1] = Command.new(abr, name, help, action) end

add("h", "help", "Print a list of the available commands.", function(args, d)
  d:version()
  for _, cmd in ipairs(commands) do
    d.console:pink(cmd.abr):gray(format("(%s): ", cmd.name)):white(cmd.helpM .. "\n")
  end
end)
add("l", "locals", "Print the locals variables.", function(args, d)
  printList(d, d:getLocals(), tonumber(args[1]) or 0)
end)
add("t", "trace", "Prints the call stack.", function(args, d) d:trace() end)
add("u", "up", "Go up in the stack.", function(args, d) d:up() end)
add("d", "down", "Go down in the stack.", function(args, d) d:down() end)
add("uv", "upvalues", "Print the upvalues variables.", function(args, d)
  printList(d, d:getUpvalues(), tonumber(args[1]) or 0)
end)
add("v", "varargs", "Print the varargs variables.", function(args, d)
  printList(d, d:getVarargs(), tonumber(args[1]) or 0)
end)
add("g", "globals", "Print the globals variables.", function(args, d)
  local g, level = d:getGlobals(), tonumber(args[1]) or 0
  for _, name in ipairs(sortedNames(g)) do d:print(name, rawget(g, name), level) end
end)
add("a", "all", "Print the all variables.", function(args, d)
  local all, level = {}, tonumber(args[1]) or 0
  for k, v in pairs(d:getGlobals()) do all[k] = v end
  for _, list in ipairs({ d:getUpvalues(), d:getLocals() }) do
    for _, e in ipairs(list) do all[e.name] = e.value end
  end
  for _, name in ipairs(sortedNames(all)) do
    if name:sub(1, 1) ~= "(" then d:print(name, all[name], level) end
  end
end)
add("s", "step", "Do one execution step", function(args, d) return true, "step" end)
add("n", "next", "Next line", function(args, d) return true, "next", d:getFunc() end)
add("li", "list", "List the source code.", function(args, d) d:list(tonumber(args[1]) or 0) end)
add("c", "continue", "Continue the normal execution", function() return true end)
add("=", "expr", "Evaluate an expression", function(args, d) expr(d, args) end)
add("b", "blob", "Display binary data", function(args, d) blob(d, args) end)
add("q", "quit", "Quit the program", function() os.exit(-1) end)

local byAbr = {}
for _, cmd in ipairs(commands) do
  assert(not byAbr[cmd.abr], "two debugger commands share " .. cmd.abr)
  byAbr[cmd.abr] = cmd
end

function I:getCommands() return commands end

-- (command name, arguments) of a typed line.
local function split(line)
  local rest = line:match("^%s*=(.*)$")
  if rest then return "=", { rest } end
  local words = {}
  for w in line:gmatch("[^ \t]+") do words[#words + 1] = w end
  local name = table.remove(words, 1)
  return name, words
end

local function readLine(self)
  if Debugger.reader then return Debugger.reader("debug>> ", self) end
  return self.console.prompt("debug>> ", self)
end

-- The prompt loop; called by a hook function, which is where the program stopped (see captureFrames).
function I:prompt()
  sethook()
  self.frames = captureFrames(2 + self.offset)
  self.stack = 0
  local c = self.console
  if self.mustList then
    self.mustList = false
    pcall(self.list, self, 0)
  end
  if not hinted then
    hinted = true
    c:ink("#aa9", 'Type "h" command for help\n\n')
  end
  while true do
    local ok, line = pcall(readLine, self)
    if not ok or line == nil then break end
    c:white("\n")
    if line:match("^%s*$") then line = self.last or "" end
    self.last = line
    local name, args = split(line)
    local cmd = name and byAbr[name]
    if name == nil then
      -- nothing typed and nothing to repeat
    elseif not cmd then
      c:darkRed('Unknown command "'):white(name):darkRed('"\n\n')
    else
      local r = { pcall(cmd.action, args, self) }
      if not r[1] then
        fail(self, "ERROR: " .. tostring(r[2]))
      elseif r[2] then
        local hookName = r[3]
        if hookName then
          local made, hook = pcall(self[hookName], self, unpack(r, 4, table.maxn(r)))
          if made and hook then
            self.offset = 1
            self.mustList = true
            sethook(hook, HOOK_MASK)
          end
        end
        break
      end
    end
  end
  self.frames = nil
end

---------------------------------------------------------------------------------------------------------------
-- The breakpoint.

local function dbg(cond)
  if cond ~= nil and not cond then return end
  local d = Debugger.new(2)
  local self = dbg
  sethook(function(event)
    if getinfo(2, "f").func == self then d:prompt() end
  end, "r")
end
Debugger.dbg = dbg

-- Sets the globals `dbg` and `__basepath` (the source folder the listings read, when given) of this state.
function Debugger.install(basepath)
  rawset(_G, "dbg", dbg)
  if basepath then rawset(_G, "__basepath", basepath) end
end

return Debugger
