-- The native 48K test machine (tests/lua/testmachine.lua on the shared 48K ROM, null audio) booted fast in its
-- emulation window, and the pointer and picture helpers that the GUI tests of the debugger's windows share.
--
--   local tw = require("testwindow")
--   local t = tw.open("z80", { debug = true })
--   if not t then return gui.skip(tw.skipped) end
--   local m, win, ctl = t.m, t.win, t.ctl
local gui = require("guitest")
local ffi = require("ffi")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local M = { here = here, tm = tm }

-- The machine in its window with the home folder `name` (gui.home) and no screen shader. opts.debug turns the
-- machine's debugger on (developer mode); opts.version fixes the banners' version for reference pictures.
-- Returns { m, win, ctl, home }, or nil with M.skipped set when the firmware is absent.
function M.open(name, opts)
  opts = opts or {}
  if not tm:romAvailable() then
    M.skipped = "no firmware " .. tm.ROM
    return nil
  end
  local home = gui.home(name)
  noShader = true
  if opts.version then
    __version = { major = 2, minor = 1, revision = 2, tag = "test", build = 1234, date = "2026/01/02 03:04:05" }
  end
  local Emulation = require("kvo.controller.emulation")
  local m = tm.new { mode = "boot" }
  if opts.debug then function m:debugEnabled() return true end end
  local win = Emulation.window(m, function(ctl)
    ctl.noreset = true
    m:bootFast()
  end, nil, 800)
  return { m = m, win = win, ctl = gui.stepInUpdate(win.controller), home = home, title = Emulation.TITLE }
end

-- Waits until the machine runs past its boot (frame `after`, 260 unless given).
function M.running(t, after)
  gui.frameWait("the machine running", function() return t.ctl:running() and tonumber(t.m:frame()) > (after or 260) end)
end

-- A click at a view's local point in the window titled `title`.
function M.click(title, view, x, y)
  local sx, sy = view:screenCoords(x, y)
  local s = view:getWindow():scale()
  local xdo = gui.xdotool(title)
  xdo("windowraise WIN")
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(sx * s), math.floor(sy * s)))
end

-- The pointer off every window of the test display.
function M.pointerAway() os.execute("xdotool mousemove 1279 719") end

-- Saves a picture under gui-out and compares it with its reference (a little rasteriser noise allowed).
function M.compare(img, name)
  gui.save(img, gui.out .. "/" .. name .. ".png")
  gui.matches(img, name, { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.002) })
end

-- The pixel of a view's local point on a window picture.
function M.probeAt(img, view, x, y, rgba, tol)
  local sx, sy = view:screenCoords(x, y)
  local s = view:getWindow():scale()
  gui.probe(img, math.floor(sx * s), math.floor(sy * s), rgba, tol)
end

-- Registers fixed for the pictures (PC kept): saved first, put back by the returned function.
function M.fixRegisters(ctl)
  local cpu = ctl:cpu()
  local saved = ffi.new("regs")
  ffi.copy(saved, cpu.r, ffi.sizeof("regs"))
  local pc = cpu.r.pc
  for k, v in pairs({ af = 0x1234, bc = 0x5678, de = 0x9abc, hl = 0xdef0, afp = 0x0102, bcp = 0x0304, dep = 0x0506,
    hlp = 0x0708, ix = 0x1122, iy = 0x3344, sp = 0x3d00, ir = 0x3f00 }) do cpu.r[k] = v end
  cpu.r.pc = pc
  return function() ffi.copy(cpu.r, saved, ffi.sizeof("regs")) end
end

-- The number of debugger windows the controller has registered.
function M.countWindows(ctl)
  local n = 0
  for _ in pairs(ctl.debuggerWindows) do n = n + 1 end
  return n
end

-- The machine's debugger panel entry of that name.
function M.entryNamed(m, name)
  for _, e in ipairs(m:debuggerPanels()) do
    if e.name == name then return e end
  end
  error("no panel entry " .. name)
end

-- The pane among a workspace panel's views.
function M.paneOf(panel)
  for _, v in ipairs(panel.views) do
    if v.isPane then return v end
  end
end

return M
