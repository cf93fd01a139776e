-- The CPC debug window over a CPC 6128 in its emulation window (null audio), opened through the class's "CPC"
-- button: a value entered into r1 while the machine runs changes the register at once, r1 keeps eight bits and
-- "Pen Selected" and "Control" six; the step buttons follow the run state; "LINE" at HCC 0 runs one whole line,
-- "FRAME" at a frame start one whole frame, and with R0 = 0 "LINE" stops at its bound and says so; the machine
-- stopped between two T-states stays there while the window's periodic saves come and go; a pen colour
-- chosen in the palette pop-up lands in the palette and makes an open monitor redraw; the CRTC monitor shows a
-- bounded picture with R9 = 0xFF, and its "Custom" sheet takes R12 = 0x30, R13 = 0 as base address #c000.
-- Reference picture of the window on the stopped machine; the CPU window's chip marked with the CPC's 4 MHz.
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end

local home = gui.home("cpcwindow")
noShader = true

require("kvo.architectures")
local classes = require("kvo.classes")
local cls = assert(classes.get("machine", "kvo.machine.amstradcpc.cpc6128"))
local m = cls.new { path = home .. "/cpc6128.lson" }
local Emulation = require("kvo.controller.emulation")
local Palette = require("kvo.view.popup.cpcPalette")
local CpcWindow = require("kvo.window.machine.amstradcpc.cpc")

Emulation.SAVE_PERIOD = 1   -- (the machine file's periodic write, every second instead of every thirty)
local win = Emulation.window(m, nil, nil, 800)
local ctl = gui.stepInUpdate(win.controller)

local function compare(img, name)
  gui.save(img, gui.out .. "/" .. name .. ".png")
  gui.matches(img, name, { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.002) })
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 20 end)
  local h = m.handle
  local crtc = h.crtc

  local spec = m:configureDebugger()
  local w = spec.click()
  check(w and m.debugWindow == w and spec.click() == w, "the CPC window is made once")
  check(ctl.debuggerWindows[w], "and attached to the controller")
  gui.frameWait("the CPC window shown", function() return w.window.visible end)
  check(w.window.titleText == "CPC", "its title")

  -- Edits while running, masked to their widths.
  local r0 = crtc.regs[1]
  w.regs[1]:onTextEnter("#30")
  check(crtc.regs[1] == 0x30, "r1 written at once: %d", crtc.regs[1])
  w.regs[1]:onTextEnter("#1ff")
  check(crtc.regs[1] == 0xFF, "r1 keeps eight bits: %x", crtc.regs[1])
  crtc.regs[1] = r0

  -- Running: steps disabled; stopped: enabled, stop tinted.
  gui.frames(2)
  check(not w.steps.LINE.enabled and not w.stepT.enabled, "steps disabled while running")
  ctl:debug(true)
  gui.frames(2)
  check(w.steps.LINE.enabled and w.steps.FRAME.enabled and w.stepT.enabled, "steps enabled while stopped")
  -- (the firmware rewrites these two while it runs: checked on the stopped machine)
  local pen, control = h.penS, h.gateArray
  w.penSelected:onTextEnter("#ff")
  w.control:onTextEnter("#c1")
  check(h.penS == 0x3F and h.gateArray == 0x01, "Pen Selected and Control keep six bits: %x %x", h.penS, h.gateArray)
  h.penS, h.gateArray = pen, control

  -- LINE at HCC 0: one whole line; FRAME at a frame start: one whole frame.
  local R = crtc.regs
  local lineT = (R[0] + 1) * 4
  local frameT = ((R[4] + 1) * (R[9] + 1) + R[5]) * lineT
  for _ = 1, 100000 do
    if crtc.hcc == 0 then break end
    ctl:stepT()
  end
  check(crtc.hcc == 0, "at HCC 0")
  local t0 = tonumber(h.machine.time)
  check(w:crtcStep("LINE"), "LINE reached")
  check(tonumber(h.machine.time) - t0 == lineT, "LINE ran %d T-states, a line is %d", tonumber(h.machine.time) - t0,
    lineT)
  check(w:crtcStep("FRAME"), "FRAME reached the next frame start")
  check(crtc.hcc == 0 and crtc.vcc == 0 and crtc.vlc == 0, "at a frame start")
  t0 = tonumber(h.machine.time)
  check(w:crtcStep("FRAME"), "FRAME reached")
  check(tonumber(h.machine.time) - t0 == frameT, "FRAME ran %d T-states, a frame is %d",
    tonumber(h.machine.time) - t0, frameT)
  check(w.message.text == "", "no message after steps that got there")
  t0 = tonumber(h.machine.time)
  local vcc = crtc.vcc
  check(w:crtcStep("CHAR LINE") and crtc.vcc ~= vcc, "CHAR LINE moves to the next character row")

  -- R0 = 0 keeps HCC at 0: LINE stops at its bound and says so.
  local saved0 = R[0]
  R[0] = 0
  check(w:crtcStep("LINE"), "the line under way ends at the R0 latched at its start")
  t0 = tonumber(h.machine.time)
  check(w:crtcStep("LINE") == false, "LINE with R0 = 0 does not get there")
  check(tonumber(h.machine.time) - t0 == CpcWindow.STEP_LIMIT, "stopped at the bound")
  check(w.message.text:find("LINE not reached", 1, true), "the window says so: %s", w.message.text)
  R[0] = saved0
  check(w:crtcStep("FRAME"), "FRAME again with R0 restored")

  -- Stopped inside an instruction, the machine stays put through the periodic saves (a state is taken at an
  -- instruction boundary: taking it would finish the instruction).
  local z = ctl:cpu()
  local function between() return not (z.T == 0 and z.uops[0] == nil) end
  for _ = 1, 8 do
    if between() then break end
    ctl:stepT()
  end
  check(between(), "stopped inside an instruction")
  local saves, t1, hcc = 0, tonumber(h.machine.time), crtc.hcc
  for _, j in ipairs(ctl.jobs) do
    if j and j.p == Emulation.SAVE_PERIOD then
      local save = j.f
      j.f = function()
        saves = saves + 1
        return save()
      end
    end
  end
  gui.frameWait("two periodic saves", function() return saves >= 2 end)
  check(tonumber(h.machine.time) == t1 and crtc.hcc == hcc and between(),
    "the stopped machine moved on by %d T-states over the saves", tonumber(h.machine.time) - t1)
  check(w:crtcStep("FRAME"), "FRAME after the saves")

  -- A monitor showing the CRTC view; a pen colour chosen in the pop-up forces it to redraw.
  local MonitorLayer = require("kvo.layers.emulation.debugMonitor")
  local mw = ctl:debugMonitor(MonitorLayer.viewList(m))
  local layer = mw.monitor
  gui.frameWait("the monitor window shown", function() return mw.window.visible end)
  local crtcIndex = #layer.dviewsv
  check(layer.dviews[crtcIndex].name == "CRTC Inmediate", "the CPC's view is listed")
  layer:select(crtcIndex)
  gui.frames(3)
  local view = layer.actual
  check(layer.options.enabled, "options enabled for the CRTC view")
  check(view.ww == (R[1]) * 16 and view.hh == R[6] * (R[9] + 1), "CRTC picture %dx%d", view.ww, view.hh)
  local uploads = 0
  local update = view.updateView
  function view:updateView(...)
    uploads = uploads + 1
    return update(self, ...)
  end
  gui.frames(3)
  check(uploads == 0, "a stopped machine's monitor is not redrawn")
  w:chooseColour(3)
  gui.frameWait("the palette pop-up", function() return w.palette.visible end)
  local b = w.palette.buttons[7]
  b.click()
  check(tonumber(h.palette[3]) == b.value, "the chosen colour in palette[3]")
  gui.frameWait("the monitor's redraw after the colour edit", function() return uploads > 0 end)
  gui.frames(3)
  check(uploads == 1, "the colour edit made the monitor redraw once: %d", uploads)
  w:chooseColour("border")
  w.palette.buttons[2].click()
  check(tonumber(h.border) == w.palette.buttons[2].value, "the border colour")

  -- R9 = 0xFF: a bounded picture.
  local saved9 = R[9]
  R[9] = 0xFF
  view.forceUpdate = true
  local n = uploads
  gui.frameWait("the monitor's redraw with R9 = 0xFF", function() return uploads > n end)
  check(view.ww <= 832 and view.hh <= 362 and view.hh > 0, "bounded picture %dx%d", view.ww, view.hh)
  R[9] = saved9

  -- The Custom sheet: R12 = 0x30, R13 = 0 is base address #c000 (CRTC address 0x3000).
  local saved12, saved13 = R[12], R[13]
  R[12], R[13] = 0x30, 0
  view:setMode("custom")
  check(view.rdata.ba == 0xC000 and view.boxes[4].text == "#c000", "base address %s", view.boxes[4].text)
  check(view.registerPanel.visible, "the custom values shown")
  n = uploads
  gui.frameWait("the monitor's redraw in mode custom", function() return uploads > n end)
  check(view.ww == R[1] * 16 and view.hh == R[6] * (R[9] + 1), "custom picture %dx%d", view.ww, view.hh)
  view:setMode("crtc")
  check(not view.registerPanel.visible, "and hidden in mode crtc")
  R[12], R[13] = saved12, saved13
  mw.window:hide()

  h.palette[14], h.palette[15] = h.palette[1], h.palette[1]   -- (the firmware flashes these two)
  w:setMode("hex")
  for _, r in ipairs(w.ul) do   -- every value in the unchanged colour, whatever changed last
    r:updateValue()
    r:updateValue()
  end
  gui.frames(2)
  compare(gui.present(w.window), "cpc_window")

  ctl:debug(false)
  gui.frames(2)
  check(not w.steps.LINE.enabled, "steps disabled again after play")
  w.window:hide()

  -- The CPU window's chip is marked with the CPC's own clock.
  local zw = ctl:z80Window()
  gui.frameWait("the CPU window shown", function() return zw.window.visible end)
  check(zw.marking.text == "8-BIT 4 MHz", "the chip's marking: %s", zw.marking.text)
  gui.finish()
end)
