-- Script tests' shell: a command manager over the test machine with a real terminal view (headless fonts) and
-- an event loop the test steps itself, plus readers of what the terminal holds.
--
--   local sh = require("shelltest").new()             -- the test machine without firmware, a controller counting its locks
--   sh:type("help")                    -- as if typed; sh:run() steps the loop until the shell is idle
--   sh:text()                          -- the terminal's lines joined with "\n"
local Loop = require("lumo.loop")
local Color = require("lumo.color")
local Manager = require("kvo.commandManager")
local Command = require("kvo.command")
local tm = require("testmachine")

local format = string.format

local M = {}
local S = {}
S.__index = S

-- A controller with the lock operations the shell uses; `handle` makes them the native lock of a test rig.
function M.controller(machine, handle)
  local ctl = { machine = machine, locks = 0, taken = 0 }
  -- (floppy images are read through the controller when they are mounted)
  function ctl:load(path) return require("kvo.io").load(path) end
  function ctl:lock()
    self.locks, self.taken = self.locks + 1, self.taken + 1
    if handle then require("ffi").C.kvoEmulationControllerLock(handle) end
  end
  function ctl:unlock()
    self.locks = self.locks - 1
    if handle then require("ffi").C.kvoEmulationControllerUnlock(handle) end
  end
  return ctl
end

-- options: machine (else a new test machine), controller (else the lock-counting one above), handle (a native
-- controller for that one), w (terminal width)
function M.new(options)
  options = options or {}
  local View = require("testing").textViews()
  local Terminal = require("brx.view.terminal")
  -- the plain frame chain, released with its machine
  require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
  local m = options.machine or tm.new()
  local ctl = options.controller or M.controller(m, options.handle)
  local term = Terminal.new { w = options.w or 900, h = 400, left = 0, top = 0 }
  local l = Loop.new(function() while true do Loop.yield() end end)
  local cmdM = Manager.new(ctl, term)
  cmdM.loop = l
  return setmetatable({ machine = m, controller = ctl, term = term, loop = l, cmdM = cmdM, View = View }, S)
end

-- Registers a command class made from fields (replacing a command of the same name).
function S:command(fields)
  local c = Command:derive("testcommand." .. fields.name)
  for k, v in pairs(fields) do c[k] = v end
  local old = self.machine.commands[c.name]
  if old then self.machine:unregisterCommand(old) end
  self.machine:registerCommand(c)
  return c
end

function S:type(line) self.cmdM:parse(line, false, self.term) end

function S:step(n)
  for _ = 1, n or 1 do self.loop:step() end
end

-- Steps until no command runs (at most `limit` steps); true when the shell is idle or waiting for input.
function S:run(limit)
  for _ = 1, limit or 1000 do
    if not self.cmdM.thread or self.cmdM.waiting then return true end
    self.loop:step()
  end
  return not self.cmdM.thread or self.cmdM.waiting
end

-- Types a line and runs it to the end.
function S:exec(line)
  self:type(line)
  assert(self:run(), "the command did not end")
  return self
end

function S:clear() self.term:clear() end

function S:text()
  local out = {}
  for i, line in ipairs(self.term.data) do
    local parts = {}
    for k, r in ipairs(line.runs) do parts[k] = r[2] end
    out[i] = table.concat(parts)
  end
  return table.concat(out, "\n")
end

function M.hex(c)
  if type(c) ~= "table" then c = Color.new(c) end
  local r, g, b = c:toRGB()
  return format("#%02x%02x%02x", r, g, b)
end

-- Every run as { colour "#rrggbb", text }, in order.
function S:runs()
  local out = {}
  for _, line in ipairs(self.term.data) do
    for _, r in ipairs(line.runs) do out[#out + 1] = { M.hex(r[1]), r[2] } end
  end
  return out
end

-- The colour of the first run whose text is `text` (exactly), or nil.
function S:colorOf(text)
  for _, r in ipairs(self:runs()) do
    if r[2] == text then return r[1] end
  end
end

return M
