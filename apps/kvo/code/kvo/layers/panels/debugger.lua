-- The debugger panel: a full-window layer with the run and step controls, two raster monitors side by side
-- (or one, from the 1/2 switch) and the buttons that open the debugger's tool windows. The controller makes it
-- on its first `debugger` call and shows it through its transition.
--
--   local p = DebuggerPanel.new { controller = ctl, top = 0 }
--   ctl:transition(p, false)
--
-- Every frame the panel compares the controller's stop state with the last one it saw (or a forced refresh,
-- `forceUpdate`, set by the controller's forceDebugUpdate): stop and play are tinted, the step buttons enabled
-- only while stopped and the views the monitors show redrawn. All buttons call controller operations.
local Layer = require("brx.view.layer")
local Animation = require("brx.animation")
local classes = require("kvo.classes")

local DebuggerPanel = Layer:derive("kvo.layers.panels.debug")
local I = DebuggerPanel.instances

DebuggerPanel._defaultOptions = { duration = 0.3, left = 0, top = 0, right = 0, bottom = 0 }

DebuggerPanel.MONITOR = "kvo.layers.emulation.debugMonitor"

-- The image tints of stop and play: stopped, running.
DebuggerPanel.STOP_TINT = { "lightCoral", "white" }
DebuggerPanel.PLAY_TINT = { "white", "paleGreen" }

-- The run controls: field, image, image size, controller operation.
DebuggerPanel.CONTROLS = {
  { "stop", "stop", 18, 17 },
  { "play", "play", 14, 13 },
  { "stepI", "stepI", 10, 13, "step" },
  { "stepO", "stepO", 18, 13, "stepO" },
  { "stepT", "stepT", 16, 13, "stepT" },
  { "monitorLine", "monitor1l", 16, 13, "stepMonitorLine" },
  { "monitorLine8", "monitor8l", 16, 13, "stepMonitorLine8" },
  { "monitorFrame", "monitorf", 16, 13, "stepMonitorFrame" },
}

-- The tool-window buttons: field, title, theme.
DebuggerPanel.UTIL = {
  { "dis", "DIS", "purple" },
  { "mem", "MEM", "normal" },
  { "brk", "BRK", "cancel" },
  { "term", ">_", "black" },
}

-- The controls enabled only while the machine is stopped.
DebuggerPanel.STEPS = { "stepI", "stepO", "stepT", "monitorLine", "monitorLine8", "monitorFrame" }

-- The monitor view list: the three raster views, then what the machine appends.
function DebuggerPanel.monitorViews(machine)
  local list = {
    { name = "Last Frame", class = "kvo.view.debugMonitor.last" },
    { name = "Raster", class = "kvo.view.debugMonitor" },
    { name = "Raster & Previous", class = "kvo.view.debugMonitor.previous" },
  }
  if machine and machine.addDebugViews then list = machine:addDebugViews(list) or list end
  return list
end

local function imageButton(name, w, h)
  local Button = require("brx.view.button")
  local Image = require("brx.render.image")
  return Button.new { w = 30, h = 30, title = "", image = Image.named("kvo_image_debugger_" .. name), imageW = w,
    imageH = h, imageType = "center", normalColor = "#666", overColor = "#999", clickColor = "gold",
    textColor = "#ccc" }
end

local function textButton(theme, title, extra)
  local th = require("kvo.theme")
  local o = { title = title, w = 50, h = 30, size = 14, font = require("brx.view").fixedFont }
  for k, v in pairs(extra or {}) do o[k] = v end
  return th.button(theme, o)
end

-- A monitor layer over the view list, or an empty layer with the same place when this build has none.
local function monitor(self, options)
  options.dviews, options.controller, options.machine = self.dviews, self.controller, self.controller.machine
  if classes.found(DebuggerPanel.MONITOR) then return require(DebuggerPanel.MONITOR).new(options) end
  return Layer.new(options)
end

function I:init(options)
  Layer.instances.init(self, options)
  local Stack = require("brx.view.stack")
  local Segmented = require("brx.view.segmented")
  local View = require("brx.view")
  local ctl, me = self.controller, self
  local m = ctl.machine
  self.dviews = DebuggerPanel.monitorViews(m)
  self.monitor0 = monitor(self, { pw = 1, left = 10, right = 5, top = 80, bottom = 10, default = 1 })
  self.monitor1 = monitor(self, { pw = 0.5, pleft = 1, left = 5, right = 10, top = 80, bottom = 10, default = 2,
    visible = true })
  -- the emulation picture goes under the first monitor while the panel is shown (and stays hidden there)
  self.placeHolder = View.new { left = 10, top = 80, right = 10, bottom = 10, monitorInvisible = true }

  -- (the button rows change only when hovered, pressed or tinted: drawn from a picture of them meanwhile)
  self.buttonStack = Stack.new { top = 45, h = 30, left = 0, right = 0, orientation = "horizontal",
    padding = { l = 10 }, cached = true }
  self.control = Stack.new { orientation = "horizontal", autoSize = true }
  for _, d in ipairs(DebuggerPanel.CONTROLS) do
    local b = imageButton(d[2], d[3], d[4])
    local op = d[5]
    if op then b.click = function() ctl[op](ctl) end end
    self[d[1]] = b
    self.control:add(b)
  end
  function self.stop.click() ctl:debug(true) end
  function self.play.click() ctl:debug(false) end

  self.chips = Stack.new { orientation = "horizontal", autoSize = true }
  self.cpu = textButton("purple", "CPU")
  function self.cpu.click()
    local w = ctl:z80Window()
    if w and w.show then w:show() end
  end
  self.chips:add(self.cpu)
  self.machineButtons = {}
  local added = 0
  self.addingButtons = true
  local returned = m.configureDebugger and m:configureDebugger(self)
  self.addingButtons = false
  added = #self.machineButtons
  -- a machine that returns its buttons instead of adding them
  if added == 0 and type(returned) == "table" then
    if returned.title then returned = { returned } end
    for _, spec in ipairs(returned) do self:addButton(spec) end
  end

  self.util = Stack.new { orientation = "horizontal", autoSize = true }
  for _, d in ipairs(DebuggerPanel.UTIL) do
    self[d[1]] = textButton(d[3], d[2])
    self.util:add(self[d[1]])
  end
  local Address = require("kvo.command.util.address")
  function self.dis.click() ctl:disassembleWindow(Address.new("cpu:0")) end
  function self.mem.click() ctl:memWindow(Address.new("cpu:0")) end
  function self.brk.click() ctl:breakpointWindow() end
  function self.term.click() ctl:terminalWindow() end
  self.buttonStack:add(self.control, self.chips, self.util)

  self.rightStack = Stack.new { top = 45, right = 10, h = 30, orientation = "horizontal", autoSize = true,
    padding = { r = 2 }, cached = true }
  self.plus = textButton("normal", "+", { font = View.proportionalFont })
  function self.plus.click() ctl:debugMonitor(me.dviews) end
  -- (the second monitor starts beyond the right edge: one monitor shown)
  self.mode = Segmented.new { h = 30, size = 20, data = { { name = "1", w = 30, size = 20, selected = true },
    { name = "2", w = 30, size = 20 } } }
  function self.mode:onSelect(i) me:setMonitors(i) end
  self.rightStack:add(self.plus, self.mode)

  self:add(self.monitor0, self.monitor1, self.placeHolder, self.buttonStack, self.rightStack)
  self.debugState = nil
  return self
end

-- A machine's debugger button: {title, click, font ("fixed"), size, w, theme}.
function I:addButton(spec)
  if type(spec) ~= "table" then return nil end
  local View = require("brx.view")
  local b = textButton(spec.theme or "purple", tostring(spec.title or ""), { w = tonumber(spec.w) or 50,
    size = tonumber(spec.size) or 14, font = spec.font == "fixed" and View.fixedFont or View.proportionalFont })
  local click = spec.click
  if type(click) == "function" then b.click = function() click(spec) end end
  self.machineButtons[#self.machineButtons + 1] = b
  self.chips:add(b)
  self.chips:invalidateAll()
  return b
end

-- One monitor (i 1) or two side by side (i 2), sliding from where the second one is now.
function I:setMonitors(i)
  local m0, m1 = self.monitor0, self.monitor1
  local start, target = m1.pleft or 1, i == 2 and 0.5 or 1
  local d = self.duration
  m1.visible = true
  local t = 0
  self:addAnimation(self, "debugView", {
    animate = function(_, dt)
      t = t + dt
      if t >= d then return false end
      local v = Animation.interpolate(0, d, start, target, t)
      m1.pleft, m0.pw = v, v
      self:invalidateAll()
      return true
    end,
    completed = function()
      m1.pleft, m0.pw = target, target
      if target == 1 then m1.visible = false end
      self:invalidateAll()
    end,
  })
end

local function tint(b, c) b:setImageColor(c) end

-- Applies the stop state s to the controls and redraws the monitors' views.
function I:refresh(s)
  self.forceUpdate = false
  self.debugState = s
  local k = s and 1 or 2
  tint(self.stop, DebuggerPanel.STOP_TINT[k])
  tint(self.play, DebuggerPanel.PLAY_TINT[k])
  for _, name in ipairs(DebuggerPanel.STEPS) do self[name]:setEnabled(s) end
  for _, mon in ipairs({ self.monitor0, self.monitor1 }) do
    local v = mon.actual
    if type(v) == "table" then v.forceUpdate = true end
  end
  self:invalidate()
end

function I:update(dt, ...)
  Layer.instances.update(self, dt, ...)
  local ctl = self.controller
  local s = ctl.handle ~= nil and ctl:debug() or false
  if s ~= self.debugState or self.forceUpdate then self:refresh(s) end
  return true
end

return DebuggerPanel
