-- The debugger panel over the running test machine (the native 48K on the shared 48K ROM, null audio) in the
-- emulation window with developer mode on: Alt+D does nothing without developer mode and shows it with it; stop
-- and play tinted by the run state
-- (pixel probes), the steps enabled only while stopped, flipping within one frame of a stop; "2" twice does not
-- move, "1" hides the second monitor; CPU, DIS, MEM, BRK, ">_" and "+" open their windows, registered among the
-- controller's debugger windows and hidden and shown together.
-- Last, the program ends with the tool windows open and the machine running.
local gui = require("guitest")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("debugpanel", { debug = true, version = true })
if not t then return gui.skip(tw.skipped) end
local Debugger2 = require("kvo.layers.panels.debugger2")
local lson = require("lumo.data.lson")
local classes = require("kvo.classes")

local m, win, ctl = t.m, t.win, t.ctl
local TITLE = t.title

local function click(view, x, y, title) tw.click(title or TITLE, view, x, y) end

local function center(view) click(view, view.w / 2, view.h / 2) end

local pointerAway = tw.pointerAway

local function countWindows() return tw.countWindows(ctl) end
local function entryNamed(name) return tw.entryNamed(m, name) end
local paneOf, probeAt, compare = tw.paneOf, tw.probeAt, tw.compare
local function fixRegisters() return tw.fixRegisters(ctl) end

gui.steps(function()
  tw.running(t)
  check(ctl.developerMode and ctl:debugEnabled(), "developer mode (boot)")
  local xdo = gui.xdotool(TITLE)

  -- Debugger panel ------------------------------------------------------------------------------------------
  -- without developer mode Alt+D does nothing
  local arrived = gui.countKeyCommands(ctl)
  ctl.developerMode = false
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("key --window WIN alt+d")
  gui.frameWait("the first Alt+D", function() return arrived("D") == 1 end)
  gui.frames(5)
  check(ctl.debuggerPanel == nil and ctl.panel == nil, "no debugger panel without developer mode")
  ctl.developerMode = true
  xdo("key --window WIN alt+d")
  gui.frameWait("the debugger panel", function() return ctl.debuggerPanel and ctl.panel == ctl.debuggerPanel end)
  local p = ctl.debuggerPanel
  gui.frameWait("the panel faded in", function() return p.color.a == 1 end)
  pointerAway()
  gui.frames(3)
  check(p.debugState == false, "the running state seen")
  for _, name in ipairs({ "stepI", "stepO", "stepT", "monitorLine", "monitorLine8", "monitorFrame" }) do
    check(not p[name].enabled, "%s disabled while running", name)
  end
  local img = gui.present(win)
  gui.save(img, gui.out .. "/debugger_panel_running.png")
  probeAt(img, p.stop, 15, 15, { 255, 255, 255, 255 }, 16)        -- white stop
  probeAt(img, p.play, 12, 14, { 152, 251, 152, 255 }, 16)        -- pale green play
  click(p.stop, 15, 15)
  gui.frameWait("the machine stopped", function() return ctl:debug() end)
  gui.frames(1)
  check(p.debugState == true and p.stepI.enabled and p.monitorFrame.enabled, "the stop state applied within a frame")
  pointerAway()
  img = gui.present(win)
  probeAt(img, p.stop, 15, 15, { 240, 128, 128, 255 }, 16)        -- light coral stop
  probeAt(img, p.play, 12, 14, { 255, 255, 255, 255 }, 16)        -- white play
  ctl:debug(false)
  gui.frameWait("running again", function() return p.debugState == false end)

  -- one or two monitors
  click(p.mode, 6 + 45, 15)
  gui.frameWait("two monitors", function() return p.monitor1.pleft == 0.5 and p.monitor0.pw == 0.5 end)
  p:setMonitors(2)
  for _ = 1, 5 do
    gui.frames(1)
    check(p.monitor1.pleft == 0.5 and p.monitor0.pw == 0.5, "no movement from 2 to 2: %s", tostring(p.monitor1.pleft))
  end
  gui.frames(30)
  click(p.mode, 6 + 15, 15)
  gui.frameWait("one monitor", function() return p.monitor1.pleft == 1 and not p.monitor1.visible end)
  check(p.monitor0.pw == 1, "the first monitor at full width")

  -- the tool-window buttons
  local before = countWindows()
  local buttons = { { p.cpu, "CPU" }, { p.dis, "DIS" }, { p.mem, "MEM" }, { p.brk, "BRK" }, { p.term, ">_" },
    { p.plus, "+" } }
  local opened = {}
  for i, b in ipairs(buttons) do
    local known = {}
    for w in pairs(ctl.debuggerWindows) do known[w] = true end
    center(b[1])
    if b[2] == "+" and not classes.found("kvo.window.debugMonitor") then
      print("NOTE: no monitor window in this build; \"+\" is not checked")
    else
      gui.frameWait(b[2] .. " window", function()
        for w in pairs(ctl.debuggerWindows) do
          if not known[w] then
            opened[#opened + 1] = w
            return true
          end
        end
      end)
    end
    check(countWindows() == before + #opened, "%s registered (%d windows)", b[2], countWindows())
  end
  local function shown(w) return w.window and w.window.visible end
  ctl:closeAllWindows()
  gui.frames(2)
  for _, w in ipairs(opened) do check(not shown(w), "hidden together") end
  ctl:showAllWindows()
  gui.frameWait("shown together", function()
    for _, w in ipairs(opened) do
      if not shown(w) then return false end
    end
    return true
  end)
  -- the panel closes through the same action
  xdo("windowfocus --sync WIN")
  xdo("key --window WIN alt+d")
  gui.frameWait("the panel closed", function() return ctl.panel == nil and p.parent == nil end)
  -- the user closes the window with the tool windows open and the machine running: the program ends
  check(ctl:running() and not ctl:debug(), "running at the end")
  gui.frames(10)
  win:close()
  check(require("brx.window").allClosed(), "every window closed with the emulation window")
  gui.frames(10)
end)

