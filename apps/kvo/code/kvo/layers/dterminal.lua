-- The drop-down terminal of an emulation window: a translucent layer along the bottom of the window with a
-- terminal view wired to the window's command shell (the controller's `cmdM`). toggleState cycles hidden,
-- small (200), large (500) and full height, the terminal's top never above the window's bar (a short window's large
-- terminal as high as the room under the bar: no line of its text under the bar's buttons); while its input line
-- has the keyboard focus the window's key commands and the chrome's auto-hide stand still (controller:commandLock).
--
--   local dt = require("kvo.layers.dterminal").new { controller = ctl, visible = false }
--   background:add(dt)
--   dt:toggleState()            -- shown, 200 high, typing into it
--
-- The views and the command manager are made the first time the terminal is shown (or the shell is asked
-- for with `build`), not with the window: a window that never opens its terminal pays nothing for it.
-- Ctrl+C cancels the running command; Ctrl with a keypad digit sets the background's transparency.
local Layer = require("brx.view.layer")
local Color = require("lumo.color")

local DTerminal = Layer:derive("kvo.layers.dterminal")
local I = DTerminal.instances

DTerminal._defaultOptions = { h = 400, left = 0, right = 0, bottom = 0 }

-- Heights of the states 1 and 2; state 3 reaches the window's bar.
DTerminal.HEIGHTS = { 200, 500 }

-- The height of the controller's bar, which the terminal stays under.
local function barHeight(self)
  local ctl = self.controller
  local chrome = type(ctl) == "table" and ctl.chrome
  return chrome and chrome.h or 0
end

function I:layout(w, h)
  local s, bar = self.state, barHeight(self)
  if s == 3 then
    self.top = bar
  elseif s == 1 or s == 2 then
    self.h = math.max(0, math.min(DTerminal.HEIGHTS[s], h - bar))
  end
  Layer.instances.layout(self, w, h)
end

-- Background alphas (top, bottom colour) by keypad digit: Ctrl+"Keypad 0" opaque ... Ctrl+"Keypad 9" almost clear.
DTerminal.ALPHAS = {
  [0] = { 1, 1 }, { 0.9, 1 }, { 0.8, 1 }, { 0.7, 0.9 }, { 0.6, 0.8 }, { 0.5, 0.7 }, { 0.4, 0.6 }, { 0.3, 0.5 },
  { 0.2, 0.4 }, { 0.1, 0.1 },
}
DTerminal.START_ALPHA = 3

-- The two background colours for keypad digit d.
function DTerminal.colors(d)
  local a = DTerminal.ALPHAS[d]
  return Color.new(0, 0, 0.31, a[1]), Color.new(0, 0, 0.125, a[2])
end

function I:init(options)
  Layer.instances.init(self, options)
  self.state = 0
  return self
end

-- Makes the background, the terminal view and the shell (once); returns the command manager.
function I:build()
  if self.cmdM then return self.cmdM end
  local Background = require("brx.view.background")
  local Terminal = require("brx.view.terminal")
  local Manager = require("kvo.commandManager")
  local c1, c2 = DTerminal.colors(DTerminal.START_ALPHA)
  self.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = c1, color2 = c2 }
  local term = Terminal.new { left = 2, right = 2, top = 2, bottom = 5, size = 22, color1 = "#00000000",
    color2 = "#00000000", hasBackground = false }
  self.terminal = term
  self.background:add(term)
  self:add(self.background)
  local me = self
  -- the input line holds the window's key commands while it has the keyboard
  local edit = term.textEdit
  local getFocus = edit.getFocus
  function edit:getFocus(...)
    local ctl = me.controller
    if ctl and ctl.commandLock then ctl:commandLock(true) end
    return getFocus(self, ...)
  end
  function edit:onLostFocus()
    local ctl = me.controller
    if ctl and ctl.commandLock then ctl:commandLock(false) end
  end
  -- Enter, Tab and Ctrl+C reach the shell; Ctrl with a keypad digit sets the background's transparency
  local cmdM = Manager.new(self.controller, term, function(_, k)
    local d = tonumber(tostring(k):match("^Keypad (%d)$"))
    if d then me.background:setColors(DTerminal.colors(d)) end
  end)
  self.cmdM = cmdM
  if self.controller then self.controller.cmdM = cmdM end
  cmdM:copyright()
  return cmdM
end

function I:focus()
  if self.terminal then self.terminal:focus() end
end

-- hidden -> 200 -> 500 -> full height -> hidden.
function I:toggleState()
  self.state = (self.state + 1) % 4
  local s = self.state
  if s == 0 then
    self.visible = false
    self.top = nil
    local ctl = self.controller
    if ctl and ctl.commandLock then ctl:commandLock(false) end
    if ctl and ctl.focus then ctl:focus() end
  elseif s == 3 then
    self.top = barHeight(self)
  else
    self:build()
    self.visible = true
    self.h = DTerminal.HEIGHTS[s]
    if s == 1 then self:focus() end
  end
  self:invalidateLayout()
  self:invalidateAll()
  return s
end

return DTerminal
