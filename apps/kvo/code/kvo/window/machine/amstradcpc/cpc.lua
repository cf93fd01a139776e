-- The "CPC" debug window: the CRTC's sixteen registers (editable at any time), its counters and output signals,
-- the gate array's video address, selected pen, control register and mode, the sixteen pens and the border
-- (colours chosen in the CPC palette pop-up), HEX/DEC, stop / play / stepT and steps by CRTC units: "CHAR",
-- "LINE", "CHAR LINE" and "FRAME". The CPC machine class makes it on the first press of its "CPC" button.
--
--   local w = require("kvo.window.machine.amstradcpc.cpc").window(machine, controller)
--   w:crtcStep("LINE")       -- true, or false when the counters did not get there within two frames
--
-- Register edits go straight into the machine record without the controller lock (see kvo.view.register). The
-- CRTC steps are bounded: with registers under which the counters never reach the target (R0 = 0 keeps HCC at
-- 0) a step stops after two frames' worth of T-states and the window says so.
local class = require("lumo.class")
local bit = require("bit")

local format, band, bor = string.format, bit.band, bit.bor

local Cpc = class.new("kvo.window.device.machine.amstradcpc.cpc")
local I = Cpc.instances

Cpc.TITLE = "CPC"
Cpc.W, Cpc.H = 430, 600
-- A CPC frame: 312 lines of 64 microseconds at 4 T-states each; a CRTC step gives up after two.
Cpc.FRAME_T = 312 * 64 * 4
Cpc.STEP_LIMIT = 2 * Cpc.FRAME_T

-- The CRTC steps: a start (what to read at the start, and a first phase to leave it) and the target.
-- Each is a function of the CRTC record and the values at the start.
Cpc.STEPS = {
  CHAR = { done = function(c, s) return c.hcc ~= s.hcc end },
  LINE = { leave = function(c) return c.hcc ~= 0 end, done = function(c) return c.hcc == 0 end },
  ["CHAR LINE"] = { done = function(c, s) return c.vcc ~= s.vcc end },
  FRAME = { leave = function(c) return c.hcc ~= 0 end,
    done = function(c) return c.hcc == 0 and c.vlc == 0 and c.vcc == 0 end },
}

-- Runs CRTC step `name` on a machine record's CRTC with step() as one T-state, at most `limit` T-states. True
-- when the target was reached; false, and the T-states run, when the limit came first.
function Cpc.runStep(name, crtc, step, limit)
  local def = Cpc.STEPS[name]
  limit = limit or Cpc.STEP_LIMIT
  local start = { hcc = crtc.hcc, vcc = crtc.vcc, vlc = crtc.vlc }
  local n = 0
  if def.leave and crtc.hcc == 0 then
    while not def.leave(crtc, start) do
      if n >= limit then return false, n end
      step()
      n = n + 1
    end
  end
  while not def.done(crtc, start) do
    if n >= limit then return false, n end
    step()
    n = n + 1
  end
  return true, n
end

function Cpc.window(machine, controller)
  local Window = require("brx.window")
  local self = Cpc.create()
  self.machine, self.controller = machine, controller
  Window.new(self, Cpc.TITLE, Cpc.W, Cpc.H, "random", nil, 1, true)
  return self
end

local function imageButton(name, w, h)
  local Button = require("brx.view.button")
  local Image = require("brx.render.image")
  return Button.new { w = 30, h = 30, title = "", image = Image.named("kvo_image_debugger_" .. name), imageW = w,
    imageH = h, imageType = "center", normalColor = "#666", overColor = "#999", textColor = "#ccc" }
end

local function section(title, top, h)
  local Background = require("brx.view.background")
  local Label = require("brx.view.label")
  local View = require("brx.view")
  local bg = Background.new { left = 5, right = 5, top = top, h = h, color1 = "#3000", color2 = "#4000" }
  bg:add(Label.new { left = 0, right = 0, top = 2, h = 38, size = 28, align = "center", textColor = "#ccc",
    autoHeight = false, font = View.fixedFont, text = title })
  return bg
end

local function column(left, w)
  local Stack = require("brx.view.stack")
  return Stack.new { orientation = "vertical", left = left, w = w, top = 40, bottom = 5, padding = { b = 5 } }
end

function I:init(win)
  self.window = win
  win:setMinSize(Cpc.W, Cpc.H)
  local th = require("kvo.theme")
  local View = require("brx.view")
  local Background = require("brx.view.background")
  local Segmented = require("brx.view.segmented")
  local Label = require("brx.view.label")
  local Register = require("kvo.view.register")
  local Palette = require("kvo.view.popup.cpcPalette")
  local me, ctl, h = self, self.controller, self.machine.handle
  local crtc = h.crtc
  self.ul, self.mode, self.time, self.debugState = {}, "hex", nil, nil
  self.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#272727", color2 = "#4c4c4c" }
  self.bar = th.appBar("auxiliar", { backgroundColor = "#111" })
  self.modeSelector = Segmented.new { top = 5, left = 5, h = 30, font = View.fixedFont, size = 14,
    data = { { name = "HEX", w = 30, size = 14, selected = true }, { name = "DEC", w = 30, size = 14 } } }
  function self.modeSelector:onSelect(i) me:setMode(i == 1 and "hex" or "dec") end
  self.stop, self.play, self.stepT = imageButton("stop", 18, 17), imageButton("play", 14, 13),
    imageButton("stepT", 16, 13)
  function self.stop.click() ctl:debug(true) end
  function self.play.click() ctl:debug(false) end
  function self.stepT.click() ctl:stepT() end
  self.steps = {}
  for _, b in ipairs({ { "CHAR", 45 }, { "LINE", 45 }, { "CHAR LINE", 80 }, { "FRAME", 60 } }) do
    local btn = th.button("normal", { title = b[1], w = b[2], h = 30, size = 14, font = View.fixedFont })
    function btn.click() me:crtcStep(b[1]) end
    self.steps[b[1]] = btn
  end
  self.bar:addLeft(self.modeSelector, self.stop, self.play, self.stepT, self.steps.CHAR, self.steps.LINE,
    self.steps["CHAR LINE"], self.steps.FRAME)
  self.bar.leftStack:changePadding(0, 1, 0, 0)

  local function register(struct, field, prompt, w, bits, mask, edit)
    local r = Register.new { struct = struct, field = field, prompt = prompt, w = w, h = 24, size = 16,
      type = bits, mask = mask or (bits == 16 and 65535 or 255), mode = self.mode, editMode = edit,
      controller = ctl }
    local onEnter = r.onTextEnter
    function r:onTextEnter(text)
      onEnter(self, text)
      me:updateValues(true)
    end
    self.ul[#self.ul + 1] = r
    return r
  end

  -- CRTC
  self.crtcSection = section("CRTC", 45, 260)
  local cols = {}
  for i, left in ipairs({ 2, 104, 208, 312 }) do
    cols[i] = column(left, 100)
    self.crtcSection:add(cols[i])
  end
  self.regs = {}
  for n = 0, 15 do
    local r = register(crtc.regs, n, format("%3s", "r" .. n), 90, 8, 255, "live")
    self.regs[n] = r
    cols[n % 4 + 1]:add(r)
  end
  for i = 1, 4 do cols[i]:add(View.new { w = 120, h = 20 }) end
  cols[1]:add(register(crtc, "vcc", "VCC", 100, 8, nil, "noEdit"))
  cols[2]:add(register(crtc, "hcc", "HCC", 100, 8, nil, "noEdit"))
  cols[1]:add(register(crtc, "vlc", "VLC", 100, 8, nil, "noEdit"))
  cols[3]:add(register(crtc, "ma", "MA", 100, 16, nil, "noEdit"))
  cols[3]:add(register(crtc, "ra", "RA", 100, 8, nil, "noEdit"))
  self.signals = Label.new { left = 5, bottom = 5, w = 240, h = 24, size = 16, font = View.fixedFont, text = "" }
  self.crtcSection:add(self.signals)

  -- Gate array
  self.gaSection = section("Gate Array", 320, 200)
  local g0, g1 = column(2, 240), column(248, 240)
  self.gaSection:add(g0, g1)
  self.videoAddress = register(h, "ma", "Video address", 240, 16, nil, "noEdit")
  self.penSelected = register(h, "penS", "Pen Selected", 150, 8, 63, "live")
  self.control = register(h, "gateArray", "Control", 115, 8, 63, "live")
  self.videoMode = register(h, "videoMode", "Mode", 120, 8, nil, "noEdit")
  g0:add(self.videoAddress, self.videoMode)
  g1:add(self.penSelected, self.control)
  local Stack = require("brx.view.stack")
  local pens = Stack.new { orientation = "vertical", left = 5, right = 5, top = 100, h = 100 }
  local labels = Stack.new { h = 24, padding = { r = 6 } }
  local buttons = Stack.new { h = 30 }
  for i = 0, 15 do
    labels:add(Label.new { w = 20, h = 26, size = 16, align = "center", textColor = "#ccc", autoHeight = false,
      text = tostring(i) })
  end
  self.penButtons = {}
  local Button = require("brx.view.button")
  for i = 0, 15 do
    local b = Button.new { w = 26, h = 26, title = "" }
    function b.click() me:chooseColour(i) end
    self.penButtons[i] = b
    buttons:add(b)
  end
  local borderRow = Stack.new { h = 30, padding = { r = 6 } }
  self.borderButton = Button.new { w = 26, h = 26, title = "" }
  function self.borderButton.click() me:chooseColour("border") end
  borderRow:add(Label.new { w = 70, h = 30, size = 16, textColor = "#ccc", autoHeight = false, text = "Border:" },
    self.borderButton)
  pens:add(labels, buttons, borderRow)
  self.gaSection:add(pens)

  self.message = Label.new { left = 10, right = 10, top = 528, h = 24, size = 14, textColor = "lightCoral",
    font = View.fixedFont, text = "" }
  self.palette = Palette.new { top = 260, h = 150, w = 275 }
  self.background:add(self.bar, self.crtcSection, self.gaSection, self.message, self.palette)
  win:add(self.background)
  self:updateValues(true)
end

function I:setMode(mode)
  self.mode = mode
  for _, r in ipairs(self.ul) do r.mode = mode end
  self:updateValues(true)
end

local function opaque(px) return bor(px, 0xFF000000) end

local function colourOf(px)
  local Color = require("lumo.color")
  px = tonumber(px)
  return Color.new(px % 256 / 255, math.floor(px / 256) % 256 / 255, math.floor(px / 65536) % 256 / 255, 1)
end

local function paint(button, px)
  local c = colourOf(opaque(px))
  local hover = c * 1.2
  button:setColors(c, hover, hover)
end

function I:machineTime() return tonumber(self.machine.handle.machine.time) end

function I:updateValues(force)
  local t = self:machineTime()
  if not force and t == self.time then return end
  self.time = t
  for _, r in ipairs(self.ul) do r:updateValue(force) end
  local h = self.machine.handle
  local out = tonumber(h.crtc.output)
  if out ~= self.signalsShown then
    self.signalsShown = out
    local l = self.signals
    l:clear()
    l:printc("#ccc", "Signals: ")
    l:printc(band(out, 0x10) ~= 0 and "yellow" or "blue", "DE ")
    l:printc(band(out, 0x01) ~= 0 and "yellow" or "blue", "HSync ")
    l:printc(band(out, 0x04) ~= 0 and "yellow" or "blue", "VSync")
  end
  self.pensShown = self.pensShown or {}
  for i = 0, 15 do
    local px = tonumber(h.palette[i])
    if px ~= self.pensShown[i] then
      self.pensShown[i] = px
      paint(self.penButtons[i], px)
    end
  end
  local b = tonumber(h.border)
  if b ~= self.borderShown then
    self.borderShown = b
    paint(self.borderButton, b)
  end
  self.window:invalidate()
end

-- A pen (0-15) or "border": the palette pop-up's choice is written into the machine.
function I:chooseColour(which)
  local me = self
  self.palette.callback = function(px) me:setColour(which, px) end
  self.palette:open()
end

function I:setColour(which, px)
  local h = self.machine.handle
  if which == "border" then h.border = px else h.palette[which] = px end
  self:updateValues(true)
  self.controller:forceDebugUpdate()
end

-- One CRTC step by name (Cpc.STEPS) over the controller's stepT; false when it stopped at its bound.
function I:crtcStep(name)
  local ctl = self.controller
  if not ctl:debug() then return false end
  local ok = Cpc.runStep(name, self.machine.handle.crtc, function() ctl:stepT() end)
  if ok then
    self.message:setText("")
  else
    self.message:setText(format("%s not reached within two frames (%d T-states)", name, Cpc.STEP_LIMIT))
  end
  self:updateValues(true)
  return ok
end

function I:update()
  self:updateValues(false)
  local stopped = self.controller:debug()
  if stopped ~= self.debugState then
    self.debugState = stopped
    local color = require("brx.view.colors")
    self.stop.imageColor = color(stopped and "lightCoral" or "white")
    self.play.imageColor = color(stopped and "white" or "paleGreen")
    self.stepT:setEnabled(stopped)
    for _, b in pairs(self.steps) do b:setEnabled(stopped) end
    self.window:invalidate()
  end
  return true
end

require("kvo.window.debugger").into(I)

return Cpc
