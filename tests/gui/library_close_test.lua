-- A library window closed as a window manager closes it (WM_DELETE_WINDOW, kvo_wmclose) while it opens stays
-- closed, whichever step of the opening the close meets: asked for as the click's opening returns (mostly handled
-- before the frame loop shows the window), while the window manager holds the window's map back (the window shown
-- as far as the program knows, not yet on the screen), at its first frame, and once the machine runs. The window
-- manager is kvo_fakewm, started once the library is up: it maps what asks to be mapped, holding a map back while
-- its hold file exists, and withdraws what its client withdraws; a second one maps a held window whatever the
-- client did meanwhile and ignores the withdrawal. Each case waits until every map the manager was asked for is
-- done and the window is off the screen, then for the frame loop to rest over the still library, and checks again
-- that it is off the screen; the held window's tile then opens it again.
local gui = require("guitest")
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

if not tm:romAvailable() then
  print("SKIPPED: no firmware " .. tm.ROM)
  gui.outq:push("quit", "77")
  return
end

local home = gui.home("close")
local startup = require("kvo.startup")
startup.globals()
noShader = true
local Main = require("kvo.controller.main")
local Emulation = require("kvo.controller.emulation")
local Window = require("brx.window")
local arch = require("kvo.architectures")

local wmclose = os.getenv("KVO_WMCLOSE") or "./kvo_wmclose"
local fakewm = os.getenv("KVO_FAKEWM") or "./kvo_fakewm"
local hold, wmlog = home .. "/wm.hold", home .. "/wm.log"

local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)

local function sh(cmd)
  local ok = os.execute(cmd)
  return ok == 0 or ok == true
end

local function lines(path)
  local t, f = {}, io.open(path)
  if not f then return t end
  for l in f:lines() do t[#t + 1] = l end
  f:close()
  return t
end

-- How many times the manager logged `what` ("request", "mapped", "withdrawn") for X window xid (all windows
-- without it).
local function logged(what, xid)
  local n = 0
  for _, l in ipairs(lines(wmlog)) do
    local w, id = l:match("^(%a+) ?(%d*)$")
    if w == what and (xid == nil or id == xid) then n = n + 1 end
  end
  return n
end

-- The manager, by pid (started in the background; a second one only once the first has gone).
local wmPid
local function startWM(mode)
  os.remove(wmlog)
  local pidFile = home .. "/wm.pid"
  check(sh(string.format("'%s' '%s' '%s' %s >/dev/null 2>&1 & echo $! > '%s'", fakewm, hold, wmlog, mode or "",
    pidFile)), "cannot start %s", fakewm)
  wmPid = lines(pidFile)[1]
  gui.frameWait("the window manager ready", function() return logged("ready") > 0 end)
end
local function stopWM()
  if not wmPid then return end
  sh("kill " .. wmPid)
  gui.frameWait("the window manager's end", function() return not sh("kill -0 " .. wmPid .. " 2>/dev/null") end)
  wmPid = nil
end

local function viewable(xid) return sh("xwininfo -id " .. xid .. " 2>/dev/null | grep -q 'Map State: IsViewable'") end

-- The X window titled `title` (each case's machine has a title of its own), looked for until the main thread has
-- titled it. Called from inside the opening, too: it blocks the application thread meanwhile.
local function xwindow(title)
  local t0 = os.time()
  repeat
    local p = io.popen("xdotool search --name '^" .. title .. "$'")
    local id = p:read("*l")
    p:close()
    if id then return id end
  until os.time() - t0 > gui.timeout
  error("no X window titled " .. title, 2)
end

-- The windows the frame loop still draws (a time-out's message).
local function drawing()
  local t = {}
  for id, x in pairs(Window.windows) do
    if x.visible and (x.dirty or x:warmingUp()) then t[#t + 1] = string.format("%d %s", id, x.titleText) end
  end
  return #t > 0 and table.concat(t, ", ") or "none dirty"
end

-- Waits until the main thread has served every window request the program made so far (the close's): one more,
-- a title, is seen on the X window; the case's title is put back.
local function served(w, case)
  local marker = case.name .. " closed"
  w:title(marker)
  gui.frameWait(case.name .. ": the window's requests served", function()
    local p = io.popen("xdotool search --name '^" .. marker .. "$'")
    local id = p:read("*l")
    p:close()
    return id == case.xid
  end)
  w:title(case.name)
end

-- Every window's controller that was closed (the controllers are made inside the opening).
local closed = {}
local close = Emulation.instances.close
function Emulation.instances:close(...)
  closed[self] = true
  return close(self, ...)
end

-- The close asked for from inside a step of the opening (`hook`), or by the script once the window got that far
-- (`when`, then `hold`: the manager holds the window's map until the close has been handled).
local cases = {
  { name = "Made", hook = "open" },
  { name = "Held", hold = true, when = function(w) return w.visible end },
  { name = "HeldDeaf", hold = true, wm = "deaf", when = function(w) return w.visible end },
  { name = "FirstFrame", hook = "draw" },
  { name = "Running", when = function(w, m)
    return w.controller.handle ~= nil and w.controller:running() and tonumber(m:frame()) > 100 end },
}

gui.steps(function()
  now = 5
  gui.frameWait("the opening's end", function() return ctl.animLayer.parent == nil end)
  local xdo = gui.xdotool("Kestova")
  local layer = ctl.mainLayer

  -- One 48K per case, its window titled with the case's name; small tiles, all on the screen.
  function win:savePanel(_, cb) cb(self.nextPath) end
  local _, leaf = arch.find("zx48k")
  for _, case in ipairs(cases) do
    win.nextPath = string.format("%s/%s.kvo", home, case.name)
    ctl:selector(leaf)
    case.tile = layer.grid.views[#layer.grid.views]
    check(Main.retitle(case.tile.machine, case.name), "%s: the title kept", case.name)
  end
  layer.scaleSlider:setValue(0.4)
  layer:setIconScale(0.4)
  gui.frames(10)
  local function click(tile)
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, tile, tile.w / 2, 40)))
  end

  -- The hooks: the close asked for as the click's opening returns, or as the window's first frame is drawn.
  local hooked
  local function closeFrom(case)
    hooked = nil
    case.xid = xwindow(case.name)
    check(sh(wmclose .. " " .. case.xid), "%s: %s failed", case.name, wmclose)
    case.asked = true
  end
  local open = layer.open
  function layer.open(l, m)
    local w = open(l, m)
    local case = hooked
    if case and case.hook == "open" and m == case.tile.machine then
      closeFrom(case)
      -- (the frame loop handles the messages waiting before it shows the window: the close among them once the main
      -- thread has passed it on, mostly at once)
      local t0 = os.time()
      while not Window.inQueue:pending() and os.time() - t0 < gui.timeout do Window.sleep(1) end
    end
    return w
  end
  local draw = Window.instances.draw
  function Window.instances.draw(w)
    local case = hooked
    if case and case.hook == "draw" and (w.frames or 0) == 0 and w.controller.machine == case.tile.machine then
      closeFrom(case)
    end
    return draw(w)
  end

  for _, case in ipairs(cases) do
    local m = case.tile.machine
    startWM(case.wm)
    if case.hold then
      local f = io.open(hold, "w")
      check(f, "cannot make %s", hold)
      f:close()
    end
    hooked = case
    click(case.tile)
    gui.frameWait(case.name .. ": the window", function() return layer.emuwindows[m] ~= nil end)
    local w = layer.emuwindows[m]
    if case.when then
      gui.frameWait(case.name .. ": the opening's step", function() return case.when(w, m) end)
      if case.hold then
        gui.frameWait(case.name .. ": the map asked for", function()
          case.xid = case.xid or xwindow(case.name)
          return logged("request", case.xid) > 0
        end)
        check(not viewable(case.xid), "%s: the window on the screen while its map is held", case.name)
      end
      closeFrom(case)
    end
    gui.frameWait(case.name .. ": the close asked for", function() return case.asked end)
    gui.frameWait(case.name .. ": the close handled", function() return closed[w.controller] end)
    served(w, case)
    os.remove(hold)
    -- Every map asked for done, and the window off the screen (it came back on the screen before).
    gui.frameWait(case.name .. ": every map done and the window off the screen", function()
      return logged("mapped", case.xid) == logged("request", case.xid) and not viewable(case.xid)
    end)
    check(gui.waitUpTo(60, function() return rawget(_G, "fps") == 0 end),
      "%s: the frame loop never at rest over the still library (%s)", case.name, drawing())
    check(not viewable(case.xid) and not w.visible and not w.mustShow, "%s: the window came back", case.name)
    check(logged("mapped", case.xid) == logged("request", case.xid), "%s: a map asked for after the close",
      case.name)
    stopWM()
  end

  -- The tile of a window closed while its map was held opens it again, running the machine.
  local case = cases[2]
  click(case.tile)
  local m = case.tile.machine
  gui.frameWait("the held window opened again", function()
    local w = layer.emuwindows[m]
    local c = w and w.controller
    return c and c.handle ~= nil and viewable(case.xid) and c:running() and tonumber(m:frame()) > 100
  end)
  check(sh(wmclose .. " " .. case.xid), "%s failed", wmclose)
  gui.frameWait("the window closed again", function() return not viewable(case.xid) end)
  gui.finish()
end)
