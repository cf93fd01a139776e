-- Boot module of the application thread (its own script state, a loop thread). It waits for the main module's
-- name and the arguments from the main thread, then runs the main module inside the frame-loop task of a
-- framework event loop; the native thread loop calls the global doLoop over and over.
--
-- When `main` is the empty string the file named by arg[1] runs instead of a module (the GUI test host).
-- An error in the main module or file prints "ERROR IN APP" with a traceback and reaches the main thread as
-- "threadError", which ends the program with a non-zero status.
--
-- After the main module has run, every frame handles up to 8 window messages, runs the timed works, updates
-- every shown window and draws the dirty ones (a window is dirty when it has something new to show: a message
-- reached it, a view changed or animates, the machine finished a frame). A window is presented at most once per
-- refresh of its display: one that is dirty sooner waits, and the loop rests meanwhile. The global `fps` is the
-- number of frames per second in which at least one window was drawn. A test host may set the global
-- `__frameCap` (seconds) to cap the frame rate.
local ffi = require("ffi")
local Timer = require("brx.timer")
Timer.trace("application thread's script state made")
-- `dbg`, and `__basepath`: the build's source folder, where the debugger reads the built-in modules' sources.
do
  local ffi = require("ffi")
  pcall(ffi.cdef, "const char *kvoSourceDir(void);")
  local ok, dir = pcall(function() return ffi.string(ffi.C.kvoSourceDir()) end)
  require("lumo.debugger").install(ok and dir or nil)
end
local Loop = require("lumo.loop")
local Queue = require("brx.thread.queue")
local bootArgs = require("__bootArgs")

local Window = require("brx.window")
require("brx.interfaces.render.context")
local C = ffi.C

-- The longest rest of an idle frame loop, in milliseconds.
local IDLE_REST = 4
-- How much earlier than a whole refresh period a window may be presented again, in seconds: the loop's turns
-- and sleeps are not exact, and a window that has something new at every refresh must not skip one.
local PRESENT_SLACK = 0.002

-- The shortest time between two presents of window w: its display's refresh period.
local function refreshPeriod(w)
  local p = w.refreshPeriod
  if not p then
    local hz = tonumber(C.brxRenderRefreshRate(w.handle)) or 0
    if hz < 20 or hz > 1000 then hz = 60 end
    p = 1 / hz
    w.refreshPeriod = p
  end
  return p
end

Timer.trace("application thread's boot modules loaded")

local inq = Queue.new(__in)
local outq = Queue.new(__out)

local function frameLoop()
  local msg, submsg = inq:wait()
  if msg ~= "main" then error("Boot thread dont pass main", 0) end
  main = submsg or ""
  msg, submsg = inq:wait()
  if msg ~= "arg" then error("Boot thread dont pass the arguments " .. tostring(msg), 0) end
  arg = bootArgs.explitArgs(submsg)
  Timer.trace("main module starts")

  local ok, err = xpcall(function()
    if main == "" then
      local chunk, loadErr = loadfile(arg[1])
      if not chunk then error(loadErr, 0) end
      return chunk(unpack(arg, 2))
    end
    return require(main)
  end, debug.traceback)
  if not ok then
    print("ERROR IN APP")
    print(err)
    outq:push("threadError", tostring(err))
    return
  end
  Loop.yield()
  local timer = Timer.new()
  local rate = require("brx.frameRate").new()
  fps = 0
  local lastFrame = Timer.time()
  local rest = 1
  -- the loop's clock (the sum of its frames' times), which the presents are paced by
  local clock = 0
  while true do
    -- (the render context is made current only for messages: making it current and releasing it costs more
    -- than the rest of an idle turn)
    local handled = 1
    if Window.inQueue:pending() then
      C.brxRenderDefaultContext(1)
      handled = 0
      for _ = 1, 8 do
        handled = handled + 1
        local more, pending = Window.doEvent()
        if not more then
          C.brxRenderDefaultContext(0)
          return
        end
        if not pending then break end
      end
      C.brxRenderDefaultContext(0)
    end
    local dt = timer:tick()
    clock = clock + dt
    fps = rate:tick(dt)
    Timer.doWorks(dt)
    C.brxRenderDefaultContext(1)
    local dirty = {}
    for _, w in pairs(Window.windows) do
      if w.mustShow then
        w:show()
        w.mustShow = false
      end
      -- (a window whose X window was destroyed from outside is neither updated nor drawn: it would stay dirty, and
      -- the loop would never rest, until its "close" arrives)
      if bit.band(w.handle.flags, 8) == 0 and not w:gone() then
        w:update(dt, fps)
        if w.dirty then dirty[#dirty + 1] = w end
      end
    end
    C.brxRenderDefaultContext(0)
    -- The dirty windows whose display has refreshed since their last present are drawn now; the others stay
    -- dirty until theirs has.
    local due, wait = {}, math.huge
    for _, w in ipairs(dirty) do
      local at = (w.nextPresent or -math.huge) - PRESENT_SLACK
      if clock >= at then due[#due + 1] = w else wait = math.min(wait, at - clock) end
    end
    if #due > 0 then rate:drawn() end
    -- Nothing to handle, nothing to draw now and no task busy: rest, or the idle loop keeps a core busy; a millisecond at
    -- first, doubling while the loop stays idle up to IDLE_REST (a running machine's window waits ~20 ms for
    -- its next frame: at 1 ms a turn the turns would cost more than the drawing), and no longer than the
    -- first waiting window's turn.
    -- A task that did real work in its last slice (a copy) is ready: no rest, or it would wait for the rest.
    if #due == 0 and handled == 1 and not Window.inQueue:pending() and not Loop.current():busy(Loop.thread()) then
      Timer.sleep(math.max(1, math.min(rest, math.ceil(wait * 1000))))
      rest = math.min(rest * 2, IDLE_REST)
    else
      rest = 1
    end
    for _, w in ipairs(due) do
      if w:canDraw() then
        -- the next present one period after this one's turn (kept in step while the window is drawn at every
        -- refresh, a little late or early)
        local at, period = w.nextPresent, refreshPeriod(w)
        if not at or clock - at >= period then at = clock end
        w.nextPresent = at + period
        w:draw()
      end
    end
    local cap = rawget(_G, "__frameCap")
    if cap then
      local wait = lastFrame + cap - Timer.time()
      if wait > 0 then Timer.sleep(math.ceil(wait * 1000)) end
      lastFrame = Timer.time()
    end
    Loop.yield()
  end
end

local loop = Loop.new(frameLoop)

-- After the last frame, on this thread: every window's controller stops what it runs outside the thread.
function doExit() Window.quitAll() end

function doLoop()
  local left, resumed = loop:step()
  if not resumed or resumed == 0 then Loop.sleepThread(1) end
end
