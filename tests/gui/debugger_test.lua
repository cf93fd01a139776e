-- The debugger workspace over the running test machine (the native 48K on the shared 48K ROM, null audio) in the
-- emulation window with developer mode on: the tool bar's "Debugger" icon slides it in and its close icon out; a pane filled from its menu;
-- splitting keeps the view in the first half; the root's close icon does nothing; detach and dock of an inner
-- window; the Memory window opens wide enough for its rows, and a pane's "+" menu shows in front of it
-- (gui-out/debugger_menu_over_window.png); a layout saved in the machine file comes back equal; panels of other
-- classes are skipped.
-- Whole flow: four panels, stop, step, a breakpoint by a gutter click, run into it, step over a CALL; references
-- gui-out/debugger_breakpoint.png and debugger_stepover.png on fixed registers.
-- Last, the program ends with the CPU window open and the machine running.
local gui = require("guitest")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("debugger", { debug = true, version = true })
if not t then return gui.skip(tw.skipped) end
local Debugger2 = require("kvo.layers.panels.debugger2")
local lson = require("lumo.data.lson")
local classes = require("kvo.classes")

local m, win, ctl, home = t.m, t.win, t.ctl, t.home
local TITLE = t.title

local function click(view, x, y, title) tw.click(title or TITLE, view, x, y) end

local function center(view) click(view, view.w / 2, view.h / 2) end

-- The pointer on an inert spot of the window (no icon hovered, no tooltip), once the window has heard it there.
local function pointerAway()
  gui.movePointer(win, gui.xdotool(TITLE), 150, 570)
end

-- Equal LSON values: the same keys with equal values.
local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then return a == b end
  for k, v in pairs(a) do
    if not same(v, b[k]) then return false end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end

local function countWindows() return tw.countWindows(ctl) end
local function entryNamed(name) return tw.entryNamed(m, name) end
local paneOf, probeAt, compare = tw.paneOf, tw.probeAt, tw.compare
local function fixRegisters() return tw.fixRegisters(ctl) end

gui.steps(function()
  tw.running(t)
  check(ctl.developerMode and ctl:debugEnabled(), "developer mode (boot)")
  local xdo = gui.xdotool(TITLE)

  -- Workspace -----------------------------------------------------------------------------------------------
  local ws, stack = ctl.debugger2, ctl.layerStack
  check(ws and ws.parent == nil, "the workspace made in init and not shown")
  -- the bar held in (the pointer would show it for two seconds)
  ctl.barPin = true
  ctl:animateIn()
  gui.frameWait("the chrome", function() return ctl.chrome.visible and ctl.chrome.top == 0 end)
  check(ctl.chrome.debugger.visible, "the Debugger icon shown in developer mode")
  center(ctl.chrome.debugger)
  gui.frameWait("the workspace in", function() return ws.parent == stack and not stack:busy() end)
  ctl.barPin = false
  check(ws.left == 0 and not ctl.background.visible, "the workspace covers the window")

  -- a pane filled from its menu
  local root = ws.panel
  local pane = paneOf(root)
  center(pane.plus)
  gui.frameWait("the pane menu", function() return ws.menu.modal and ws.menu.alpha == 1 end)
  -- the first entry, Z80 Registers, chosen by one press (not taken for the second of a double click with the
  -- press on "+" that opened the menu, however soon it comes)
  click(ws.menu, 60, 10)
  gui.frameWait("the panel in the pane", function() return pane.payload ~= nil end)
  check(pane.payload.panelClass == "kvo.layers.panels.debugger.z80regs", "Z80 Registers hosted: %s",
    tostring(pane.payload.panelClass))
  local regs = pane.payload
  center(pane.splitH)
  gui.frameWait("split", function() return root.splitted end)
  check(root.mode == "horizontal" and pane.parent == root.one and pane.payload == regs, "the view in the first half")
  local second = paneOf(root.two)
  check(second and second ~= pane and second.payload == nil and second.plus, "a fresh pane in the second half")
  gui.frames(2)
  center(second.unsplitb)
  gui.frameWait("the second half closed", function() return not root.splitted end)
  check(paneOf(root) == pane and pane.payload == regs, "the first half kept")
  local ups = gui.countCalls(ctl, "mouseUp")
  center(pane.unsplitb)
  gui.frameWait("the click on the root's close icon", function() return ups() > 0 end)
  gui.frames(2)
  check(not root.splitted and paneOf(root) == pane and pane.payload == regs, "the root's close icon does nothing")

  -- an inner window detached to a tool window and docked back
  local iw = ws:openInner(entryNamed("Memory"))
  check(iw.x == 150 and iw.y == 150, "the inner window at 150, 150")
  iw.w, iw.h = 700, 420
  iw:resized()
  gui.frames(3)
  local s = win:scale()
  local _, _, hx, hy = win:getPosition()
  local sx, sy = iw:screenCoords(0, 0)
  local tool, tw = ws:detach(iw)
  check(iw.parent == nil and ctl.debuggerWindows[tool], "detached: the inner window gone, the tool window registered")
  gui.frameWait("the tool window shown", function() return tw.visible end)
  local w, h, x, y = tw:getPosition()
  check(math.abs(w - 700 * s) <= 1 and math.abs(h - 420 * s) <= 1, "tool window size %dx%d", w, h)
  check(math.abs(x - (hx + sx * s)) <= 2 and math.abs(y - (hy + sy * s)) <= 2, "tool window at %d, %d (expected %d, %d)",
    x, y, hx + sx * s, hy + sy * s)
  local docked = ws:dock(tool)
  check(docked.parent == ws and docked.x == 150 and docked.y == 150, "docked at 150, 150")
  check(math.abs(docked.w - tw.w) < 1 and math.abs(docked.h - tw.h) < 1, "docked with the tool window's size")
  check(not tw.visible and not ctl.debuggerWindows[tool], "the tool window hidden and detached")
  ws:closeInner(docked)

  -- the Panels menu: each entry opens its panel in an inner window (nothing else is listed)
  local names = {}
  for i, d in ipairs(ws.panelsMenu.data) do names[i] = d.name end
  check(table.concat(names, ",") == "Memory,Disassembly", "the Panels menu: %s", table.concat(names, ","))
  local want = { "kvo.layers.panels.debugger.mem", "kvo.layers.panels.debugger.dis" }
  for i, cls in ipairs(want) do
    local function opened()
      for _, v in ipairs(ws.views) do
        if v.payload and v.payload.panelClass == cls then return v end
      end
    end
    center(ws.ipanels)
    gui.frameWait("the Panels menu", function() return ws.panelsMenu.modal and ws.panelsMenu.alpha == 1 end)
    -- (the first choice's menu fades out slowly: the next press on the icon comes while it still shows, and
    -- must reach the icon beneath it)
    local fade = ws.panelsMenu.duration
    if i == 1 then ws.panelsMenu.duration = 600 end
    click(ws.panelsMenu, 60, 10 + 20 * (i - 1))
    gui.frameWait(names[i] .. " opened from the Panels menu", function() return opened() ~= nil end)
    ws.panelsMenu.duration = fade
    if names[i] == "Memory" then
      -- the Memory window opens wide enough for the 16 byte columns and the characters of its rows
      local inner = opened()
      local ed = inner.payload.editor
      local need = require("kvo.view.hexedit.item").widthFor(ed.size)
      gui.frameWait("the Memory window laid out", function() return ed.w > 0 end)
      check(ed.w >= need, "the Memory window's rows %d wide, %d needed", ed.w, need)
      -- the pane's "+" menu, where the inner window lies over the pane, drawn in front of it
      center(pane.plus)
      gui.frameWait("the pane menu over the inner window", function() return ws.menu.modal and ws.menu.alpha == 1 end)
      gui.frames(3)
      local img = gui.present(win)
      gui.save(img, gui.out .. "/debugger_menu_over_window.png")
      -- (a point of the menu's right end on the inner window's header, above the window's own views)
      local mx, my = ws.menu:screenCoords(ws.menu.w - 10, 0)
      local my1 = select(2, ws.menu:screenCoords(0, ws.menu.h))
      local ix, iy = inner:screenCoords(0, 0)
      my = iy + 8
      check(mx > ix and my < my1, "the menu over the inner window's header: %d,%d (window at %d,%d)", mx, my, ix, iy)
      local s = win:scale()
      local px, py = math.floor(mx * s), math.floor(my * s)
      local r, g, b = gui.pixel(img, px, py)
      check(math.abs(b - r) < 40, "the menu drawn at %d,%d, not the inner window: %d,%d,%d", px, py, r, g, b)
      ws.menu:hideModal()
      gui.frameWait("the pane menu gone", function() return not ws.menu.modal end)
    end
    ws:closeInner(opened())
  end

  -- a saved layout comes back from the machine file
  ws:clearPanels()
  local monitorClass = "kvo.layers.panels.debugger.monitor"
  ws:splitPane(pane, "horizontal")
  gui.frames(2)
  local right = paneOf(root.two)
  ws:fillPane(right, entryNamed("Memory"))
  right.payload:addressEntered("#5c00")
  ws:splitPane(right, "vertical")
  if classes.found(monitorClass) then
    ws:fillPane(paneOf(root.two.two), entryNamed("Monitor Raster & Previous"))
  else
    print("NOTE: no monitor panel in this build; the saved layout holds no monitor")
    ws:fillPane(paneOf(root.two.two), entryNamed("Terminal"))
  end
  gui.frames(3)
  local saved = ws:save()
  check(saved.splitted and saved.two.splitted and saved.one.class == "kvo.layers.panels.debugger.z80regs",
    "the saved tree: %s", lson.encode(saved))
  if classes.found(monitorClass) then
    check(saved.two.two.data and saved.two.two.data.monitorView == "previous", "the monitor's view saved")
  end
  m.path = home .. "/machine.kvo"
  local f = assert(io.open(m.path, "w"))
  f:write(lson.encode(m:saveMachine()))
  f:close()
  f = assert(io.open(m.path))
  local file = lson.decode(f:read("*a"))
  f:close()
  ws:clearPanels()
  ws:load(file.debuggerSnap)
  gui.frames(3)
  check(same(ws:save(), saved), "the same tree back:\n%s\n%s", lson.encode(ws:save()), lson.encode(saved))

  -- panels of other classes are skipped with a message
  ws.loadMessages = nil
  ws:load { splitted = true, mode = "horizontal", point = 0.5, one = { class = "os" },
    two = { class = "kvo.no.such.module" } }
  gui.frames(2)
  check(ws.loadMessages and #ws.loadMessages == 2 and ws.loadMessages[1]:find('"os"', 1, true),
    "both skipped: %s", table.concat(ws.loadMessages or {}, "; "))
  check(root.splitted and paneOf(root.one).payload == nil and paneOf(root.two).payload == nil, "empty panes")
  check(ctl.msg and ctl.msg.text == "Debugger layout", "the message shown")
  ws:load { splitted = true, mode = "diagonal", point = 2, one = { class = "kvo.layers.panels.debugger.mem" } }
  gui.frames(2)
  check(not root.splitted and paneOf(root).payload and paneOf(root).payload.panelClass == "kvo.layers.panels.debugger.mem",
    "a bad split keeps its first half")

  -- Whole flow ----------------------------------------------------------------------------------------------
  ws:clearPanels()
  pane = paneOf(root)
  ws:fillPane(pane, entryNamed("Z80 Registers"))
  ws:splitPane(pane, "horizontal")
  gui.frames(2)
  root.point = 300
  local dpane = paneOf(root.two)
  ws:fillPane(dpane, entryNamed("Z80 Disassembly"))
  ws:splitPane(dpane, "vertical")
  gui.frames(2)
  local mpane = paneOf(root.two.two)
  ws:fillPane(mpane, entryNamed("Memory"))
  ws:splitPane(mpane, "horizontal")
  ws:fillPane(paneOf(root.two.two.two), entryNamed("Terminal"))
  gui.frames(3)
  local dis = dpane.payload
  -- stop, step
  center(ws.stop)
  gui.frameWait("stopped", function() return ctl:debug() end)
  gui.frames(2)
  check(ws.stepi.enabled and ws.play.visible and not ws.stop.visible, "the workspace's stopped state")
  local cpu = ctl:cpu()
  local t0 = tonumber(m:kvoMachine().time)
  center(ws.stepi)
  gui.frameWait("one step by the icon", function() return tonumber(m:kvoMachine().time) ~= t0 end)
  local seen = {}
  for _ = 1, 300 do
    local pc = tonumber(cpu.ipc)
    seen[pc] = (seen[pc] or 0) + 1
    ctl:step()
  end
  -- an address of the loop the machine waits in (outside the interrupt and keyboard routines)
  local bp
  for a, n in pairs(seen) do
    if n > 1 and (a < 0x0038 or a > 0x0400) and (not bp or a < bp) then bp = a end
  end
  check(bp, "a loop address")
  -- step until the loop address is on the listing, then click its gutter
  local function listedRow()
    for _, r in pairs(dis.list.bound) do
      -- (a whole row, not the last one cut by the panel's edge)
      if r.data and r.data.pc == bp and r.visible and r.y + r.h < dis.list.h - 10 then return r end
    end
  end
  local bpSet = function() return m:getBlock("cpu").getD(m, bp) % 2 == 1 end
  for attempt = 1, 3 do
    gui.frameWait("the breakpoint address listed", function()
      if listedRow() then return true end
      ctl:step()
      return false
    end)
    -- (the listing follows the last step in a later frame: click the row where it has settled)
    gui.frames(3)
    local row = listedRow()
    if row then
      click(row, 8, 10)
      gui.waitUpTo(3, bpSet)
    end
    if bpSet() or attempt == 3 then break end
  end
  check(bpSet(), "the breakpoint set by the gutter click")
  ctl:step()
  center(ws.play)
  gui.frameWait("stopped at the breakpoint", function() return ctl:debug() and tonumber(cpu.ipc) == bp end)
  local restore = fixRegisters()
  pointerAway()
  gui.frames(6)
  compare(gui.present(win), "debugger_breakpoint")
  restore()
  -- step over a CALL
  m:getBlock("cpu").setD(m, bp, 0)
  ctl.breakpointsT = {}
  local get = m:getBlock("cpu").get
  local callAt
  for _ = 1, 20000 do
    local pc = tonumber(cpu.ipc)
    if get(m, pc) == 0xCD then
      callAt = pc
      break
    end
    ctl:step()
  end
  check(callAt, "a CALL reached")
  center(ws.stepo)
  gui.frameWait("stepped over the CALL", function() return ctl:debug() and tonumber(cpu.ipc) == (callAt + 3) % 65536 end)
  restore = fixRegisters()
  pointerAway()
  gui.frames(6)
  compare(gui.present(win), "debugger_stepover")
  restore()

  -- the workspace's close icon slides it out
  center(ws.exit)
  gui.frameWait("the workspace out", function() return ws.parent == nil and not stack:busy() end)
  check(ctl.background.visible, "the window's layers back")

  -- the program ends with the CPU window open and the machine running
  ctl:debug(false)
  local zw = ctl:z80Window()
  gui.frameWait("the CPU window", function() return zw.window.visible and ctl:running() and not ctl:debug() end)
  gui.frames(10)
  gui.finish()
end)
