-- The debugger panel over the running test machine (the native 48K on the shared 48K ROM, null audio) in the
-- emulation window with developer mode on: Alt+D does nothing without developer mode and shows it with it; stop
-- and play tinted by the run state
-- (pixel probes), the steps enabled only while stopped, flipping within one frame of a stop; "2" twice does not
-- move, "1" hides the second monitor; CPU, DIS, MEM, BRK, ">_" and "+" open their windows, registered among the
-- controller's debugger windows and hidden and shown together.
-- Last, the program ends with the tool windows open and the machine running.
local gui = require("guitest")
local ffi = require("ffi")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local check = gui.check

if not tm:romAvailable() then return gui.skip("no firmware " .. tm.ROM) end

local home = gui.home("debugpanel")
noShader = true
-- the banners' version fixed for the reference pictures
__version = { major = 2, minor = 1, revision = 2, tag = "test", build = 1234, date = "2026/01/02 03:04:05" }

local Emulation = require("kvo.controller.emulation")
local Debugger2 = require("kvo.layers.panels.debugger2")
local lson = require("lumo.data.lson")
local classes = require("kvo.classes")

local m = tm.new { mode = "boot" }
function m:debugEnabled() return true end
local win = Emulation.window(m, function(ctl)
  ctl.noreset = true
  m:bootFast()
end, nil, 800)
local ctl = gui.stepInUpdate(win.controller)
local TITLE = Emulation.TITLE

local function click(view, x, y, title)
  local sx, sy = view:screenCoords(x, y)
  local s = view:getWindow():scale()
  local xdo = gui.xdotool(title or TITLE)
  xdo("windowraise WIN")
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(sx * s), math.floor(sy * s)))
end

local function center(view) click(view, view.w / 2, view.h / 2) end

local function pointerAway() os.execute("xdotool mousemove 1279 719") end

-- A wait of up to 30 seconds (the panel's first frames build and draw every monitor view).
local function slowWait(what, pred)
  for _ = 1, 2 do
    if pcall(gui.frameWait, what, pred) then return end
  end
  gui.frameWait(what, pred)
end

local function countWindows()
  local n = 0
  for _ in pairs(ctl.debuggerWindows) do n = n + 1 end
  return n
end

-- The pixel of a view's local point on a window picture.
local function probeAt(img, view, x, y, rgba, tol)
  local sx, sy = view:screenCoords(x, y)
  local s = view:getWindow():scale()
  gui.probe(img, math.floor(sx * s), math.floor(sy * s), rgba, tol)
end

local function entryNamed(name)
  for _, e in ipairs(m:debuggerPanels()) do
    if e.name == name then return e end
  end
  error("no panel entry " .. name)
end

local function paneOf(panel)
  for _, v in ipairs(panel.views) do
    if v.isPane then return v end
  end
end

local function compare(img, name)
  gui.save(img, gui.out .. "/" .. name .. ".png")
  gui.matches(img, name, { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.002) })
end

-- Registers fixed for the pictures (PC kept): saved first, put back by the returned function.
local function fixRegisters()
  local cpu = ctl:cpu()
  local saved = ffi.new("regs")
  ffi.copy(saved, cpu.r, ffi.sizeof("regs"))
  local pc = cpu.r.pc
  for k, v in pairs({ af = 0x1234, bc = 0x5678, de = 0x9abc, hl = 0xdef0, afp = 0x0102, bcp = 0x0304, dep = 0x0506,
    hlp = 0x0708, ix = 0x1122, iy = 0x3344, sp = 0x3d00, ir = 0x3f00 }) do cpu.r[k] = v end
  cpu.r.pc = pc
  return function() ffi.copy(cpu.r, saved, ffi.sizeof("regs")) end
end

gui.steps(function()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 260 end)
  check(ctl.developerMode and ctl:debugEnabled(), "developer mode (boot)")
  local xdo = gui.xdotool(TITLE)

  -- Debugger panel ------------------------------------------------------------------------------------------
  -- without developer mode Alt+D does nothing
  ctl.developerMode = false
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("key --window WIN alt+d")
  gui.frames(15)
  check(ctl.debuggerPanel == nil and ctl.panel == nil, "no debugger panel without developer mode")
  ctl.developerMode = true
  xdo("key --window WIN alt+d")
  slowWait("the debugger panel", function() return ctl.debuggerPanel and ctl.panel == ctl.debuggerPanel end)
  local p = ctl.debuggerPanel
  slowWait("the panel faded in", function() return p.color.a == 1 end)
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

