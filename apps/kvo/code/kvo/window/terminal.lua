-- The "Debugger terminal" window: a terminal of its own on the emulation window's shell (the controller's
-- cmdM, shared with the drop-down terminal), with two text-size segments and CLEAR in its bar. Every line
-- typed here names this window's view, so the answer is printed here whichever terminal the shell used last.
--
--   local w = require("kvo.window.terminal").window(controller)   -- opened once, kept by the controller
--   w:show()
--
-- Closing the window hides it and detaches it from the controller; controller:terminalWindow shows it again.
local class = require("lumo.class")
local Color = require("lumo.color")

local TerminalWindow = class.new("kvo.window.terminal")
local I = TerminalWindow.instances

TerminalWindow.TITLE = "Debugger terminal"
TerminalWindow.W, TerminalWindow.H = 1000, 600
TerminalWindow.MIN_SIZE, TerminalWindow.MAX_SIZE = 10, 64

-- Text size after a press of segment i: 1 smaller (x 0.95, at least 10), 2 larger (x 1.05, at most 64).
function TerminalWindow.nextSize(size, i)
  if i == 1 then
    local s = size * 0.95
    return s <= TerminalWindow.MIN_SIZE and TerminalWindow.MIN_SIZE or s
  end
  local s = size * 1.05
  return s >= TerminalWindow.MAX_SIZE and TerminalWindow.MAX_SIZE or s
end

function TerminalWindow.window(controller)
  local Window = require("brx.window")
  local self = TerminalWindow.create()
  self.controller = controller
  Window.new(self, TerminalWindow.TITLE, TerminalWindow.W, TerminalWindow.H, "random", nil, 1, true)
  return self
end

function I:init(win)
  self.window = win
  local th = require("kvo.theme")
  local View = require("brx.view")
  local Terminal = require("brx.view.terminal")
  local Segmented = require("brx.view.segmented")
  self.layer = require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0,
    color1 = "#000040", color2 = "#000020" }
  self.bar = th.appBar("auxiliar", { h = 40, verticalAlign = "none" })
  -- (the bar leaves its row unaligned: the margins put both 5 below its top edge)
  self.seg = Segmented.new { type = "click", h = 30, margin = { t = 5, r = 5 },
    data = { { name = "A", w = 30, size = 14 }, { name = "A", w = 30, size = 20 } } }
  self.clearB = th.button("cancel", { title = "CLEAR", w = 80, h = 30, margin = { t = 5 }, size = 14,
    font = View.fixedFont })
  local term = Terminal.new { top = 40, left = 10, right = 0, bottom = 0, color1 = "#0000", color2 = "#0000",
    hasBackground = false }
  self.terminal = term
  local me = self
  function self.seg:onSelect(i)
    if i == 1 or i == 2 then term:setTextSize(TerminalWindow.nextSize(term.textSize, i)) end
  end
  function self.clearB.click() me:clear() end
  self.bar:addLeft(self.seg, self.clearB)
  self.layer:add(term, self.bar)
  win:add(self.layer)
  -- the shell is the drop-down terminal's (made now if that was never shown)
  local ctl = self.controller
  local dt = ctl and ctl.terminal
  if dt and dt.build then dt:build() end
  self.cmdM = ctl and ctl.cmdM or require("kvo.commandManager").new(ctl, term)
  if ctl and not ctl.cmdM then ctl.cmdM = self.cmdM end
  self.cmdM:setTerminal(term)
  self:clear()
  term:focus()
end

-- The window's banner on a cleared view.
function I:clear()
  local t = self.terminal
  local c = Color.colors
  t:clear()
  local letters = { "dodgerBlue", "blue", "magenta", "orange", "red" }
  local name = "Kestova"
  for i = 1, #name do t:printc(c[letters[i] or "gray"](), name:sub(i, i)) end
  t:printc(c.gray(), " ")
  local v = rawget(_G, "__version")
  if type(v) ~= "table" then v = require("kvo.startup").version() end
  t:printc(c.paleGreen(), "v%d.%d.%d ", v.major or 0, v.minor or 0, v.revision or 0)
  t:printc(c.orangeRed(), "%s\n", v.tag or "")
  t:printc(c.paleGreen(), "%s %s ", jit.os == "OSX" and "MacOs" or jit.os, jit.arch)
  t:printc(c.plum(), "Build: %d ", v.build or 0)
  t:printc(c.white(), "-")
  t:printc(c.pink(), " (%s UTC)\n", v.date or "")
  t:printc(c.paleGreen(), "Type ")
  t:printc(c.cyan(), "help")
  t:printc(c.paleGreen(), " for help\n\n")
  self.window:invalidate()
end

-- Called with no argument by the controller (show it again), with the window by the window itself.
function I:show(win)
  if win == nil then
    self.window:show()
    self.terminal:focus()
  end
end

function I:update() return true end

require("kvo.window.debugger").into(I, { "hide", "close" })

return TerminalWindow
