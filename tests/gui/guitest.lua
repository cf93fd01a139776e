-- The GUI test library: scripts run by the GUI test host (kvoguihost SCRIPT.lua) on the application thread.
--
--   local gui = require("guitest")
--   local w = gui.window{ width = 64, height = 48 }        -- created by the main thread, GL context, shown
--   local img = gui.frame(w, function() C.brxRenderClear(1, 0, 0, 1) end, true)   -- true: screenshot
--   gui.probe(img, 10, 10, { 255, 0, 0, 255 })             -- per-channel tolerance (default 1)
--   gui.matches(img, "clear_red")                          -- against tests/gui/references/clear_red.png
--   gui.finish()                                           -- asks the main thread to quit: exit status 0
--
-- Tests over the application's code start with a fresh home and the null audio back end, and skip when what they
-- need is missing (exit status 77):
--   local home = gui.home("cart")                          -- HOME = /tmp/kvo-cart-XXXXXX
--   if not found then return gui.skip("no firmware ...") end
--
-- A failed check raises: the host prints "ERROR IN APP" and exits non-zero. So does a wait that passes its
-- deadline, naming what it waited for. Every wait has its own deadline: KVO_GUI_TIMEOUT seconds (60 by default:
-- CI runs beside other work, and a sanitizer build on a loaded host takes seconds where it takes milliseconds
-- alone), times KVO_TEST_TIME_SCALE (1 by default) for a slower host. Frames are capped at 60 per second, because
-- a virtual display does not pace buffer swaps.
--
-- References: KVO_UPDATE_REFERENCES=1 rewrites every reference a run compares with (see docs/testing.md, "GUI tests").
-- On a mismatch the actual image and a diff image go to KVO_GUI_OUT (the build tree's gui-out folder).
local ffi = require("ffi")
local C = require("brx.interfaces.window")
require("brx.interfaces.render.context")
require("brx.interfaces.render")
require("brx.interfaces.timer")
local Queue = require("brx.thread.queue")

ffi.cdef [[
void kvoTestScreenshot(u32 w, u32 h, u8 *out);
u32 kvoTestWindowImage(brxWindow *win, u32 w, u32 h, u8 *out);
i32 kvoTestWritePNG(const char *path, u32 w, u32 h, const u8 *rgba);
u8 *kvoTestReadPNG(const char *path, u32 *w, u32 *h);
void kvoTestFreeImage(u8 *pixels);
]]
pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
pcall(ffi.cdef, "char *mkdtemp(char *template);")
pcall(ffi.cdef, "int memcmp(const void *a, const void *b, size_t n);")

local gui = {}

gui.inq = Queue.new(__in)    -- window events from the main thread
gui.outq = Queue.new(__out)  -- requests to the main thread
gui.scale = tonumber(os.getenv("KVO_TEST_TIME_SCALE")) or 1
gui.timeout = (tonumber(os.getenv("KVO_GUI_TIMEOUT")) or 60) * gui.scale
gui.frameTimeout = (tonumber(os.getenv("KVO_GUI_FRAME_TIMEOUT")) or 60) * gui.scale
gui.references = os.getenv("KVO_GUI_REFERENCES") or "tests/gui/references"
gui.out = os.getenv("KVO_GUI_OUT") or "gui-out"
-- Made here: a test may hand the folder to another program (the harness writes its pictures there) before
-- any picture of its own is saved, and it may be the first GUI test of a fresh build tree.
os.execute("mkdir -p '" .. gui.out .. "'")
gui.update = os.getenv("KVO_UPDATE_REFERENCES") == "1"
gui.events = {}  -- window events popped while waiting, oldest first: {msg, wid, arg1}

local minFrame = 1 / 60
local lastFrame = 0

local function checkTime(what, t0)
  if C.brxTimerGetTime() - t0 > gui.timeout then
    error(string.format("time-out (%d s) while %s", gui.timeout, what), 0)
  end
end

-- Pops every pending window event into gui.events.
function gui.pump()
  while true do
    local msg, submsg, wid, arg1 = gui.inq:pop()
    if not msg then return end
    gui.events[#gui.events + 1] = { msg = msg, wid = wid, arg1 = arg1, submsg = submsg }
  end
end

-- Waits until pred() is true, pumping events and sleeping 1 ms between tries.
function gui.waitFor(what, pred)
  local t0 = C.brxTimerGetTime()
  while true do
    gui.pump()
    local v = pred()
    if v then return v end
    checkTime(what, t0)
    C.brxTimerSleep(1)
  end
end

-- Waits for the first event named msg (for window wid, when given) and removes it from gui.events.
function gui.event(msg, wid)
  return gui.waitFor("waiting for " .. msg, function()
    for i, e in ipairs(gui.events) do
      if e.msg == msg and (wid == nil or e.wid == wid) then
        table.remove(gui.events, i)
        return e
      end
    end
  end)
end

function gui.request(name, w, submsg, arg2)
  gui.outq:push(name, submsg, w.id, w, arg2)
end

-- A shown window with its GL context: opts width, height, title, x, y; context = false leaves the context to
-- the caller (brx.render makes its own).
function gui.window(opts)
  opts = opts or {}
  local w = C.brxWindowCreateStruct()
  w.width, w.height = opts.width or 64, opts.height or 48
  w.x, w.y = opts.x or 0, opts.y or 0
  gui.title = ffi.new("char[?]", #(opts.title or "guitest") + 1, opts.title or "guitest")
  w.title = gui.title
  gui.outq:push("createWindow", nil, 0, w)
  gui.waitFor("creating a window", function() return w.id ~= 0 end)
  if opts.context ~= false then C.brxRenderInit(w) end
  gui.request("show", w)
  gui.event("repaint", w.id)
  return w
end

-- One frame of window w: draw() runs with the context current; with `shot` the frame is read back before it
-- is presented and returned as an image {w, h, data}.
function gui.frame(w, draw, shot)
  local wait = lastFrame + minFrame - C.brxTimerGetTime()
  if wait > 0 then C.brxTimerSleep(math.ceil(wait * 1000)) end
  lastFrame = C.brxTimerGetTime()
  local width, height = w.width, w.height
  C.brxRenderReset(w)
  C.brxRenderResetViewport(w, width, height)
  if draw then draw() end
  local img
  if shot then
    img = { w = width, h = height, data = ffi.new("u8[?]", width * height * 4) }
    C.kvoTestScreenshot(width, height, img.data)
  end
  local t0 = C.brxTimerGetTime()
  C.brxRenderPresent(w)
  gui.pump()
  checkTime("presenting a frame", t0)
  return img
end

function gui.pixel(img, x, y)
  local i = (y * img.w + x) * 4
  local d = img.data
  return d[i], d[i + 1], d[i + 2], d[i + 3]
end

-- Raises unless the pixel at (x, y) is within tol (default 1) of rgba in every channel.
function gui.probe(img, x, y, rgba, tol)
  tol = tol or 1
  local p = { gui.pixel(img, x, y) }
  for c = 1, 4 do
    if math.abs(p[c] - rgba[c]) > tol then
      error(string.format("pixel (%d, %d) is %d %d %d %d, expected %d %d %d %d (tolerance %d)", x, y, p[1], p[2],
        p[3], p[4], rgba[1], rgba[2], rgba[3], rgba[4], tol), 2)
    end
  end
end

function gui.save(img, path)
  os.execute("mkdir -p '" .. (path:match("^(.*)/[^/]*$") or ".") .. "'")
  if C.kvoTestWritePNG(path, img.w, img.h, img.data) ~= 0 then error("cannot write " .. path, 2) end
end

-- Compares img with the reference PNG `name`: a pixel differs when any channel differs by more than
-- opts.tolerance (default 2); more than opts.maxDiff differing pixels (default 0) fails, writing the actual
-- image and a diff image (differing pixels red, the rest a faded copy) to gui.out.
function gui.matches(img, name, opts)
  opts = opts or {}
  local tol, maxDiff = opts.tolerance or 2, opts.maxDiff or 0
  local ref = gui.references .. "/" .. name .. ".png"
  if gui.update then
    gui.save(img, ref)
    return true
  end
  local pw, ph = ffi.new("u32[1]"), ffi.new("u32[1]")
  local r = C.kvoTestReadPNG(ref, pw, ph)
  if r == nil then
    error("no reference image " .. ref .. " (KVO_UPDATE_REFERENCES=1 writes it)", 2)
  end
  local ok, diffCount = true, 0
  local diff = { w = img.w, h = img.h, data = ffi.new("u8[?]", img.w * img.h * 4) }
  if pw[0] ~= img.w or ph[0] ~= img.h then
    C.kvoTestFreeImage(r)
    gui.save(img, gui.out .. "/" .. name .. ".actual.png")
    error(string.format("%s: image is %dx%d, the reference %dx%d", name, img.w, img.h, pw[0], ph[0]), 2)
  end
  local a, d = img.data, diff.data
  for i = 0, img.w * img.h * 4 - 1, 4 do
    local differs = false
    for c = 0, 3 do
      if math.abs(a[i + c] - r[i + c]) > tol then differs = true end
    end
    if differs then
      diffCount = diffCount + 1
      d[i], d[i + 1], d[i + 2], d[i + 3] = 255, 0, 0, 255
    else
      d[i], d[i + 1], d[i + 2], d[i + 3] = a[i] / 4, a[i + 1] / 4, a[i + 2] / 4, 255
    end
  end
  C.kvoTestFreeImage(r)
  if diffCount > maxDiff then
    gui.save(img, gui.out .. "/" .. name .. ".actual.png")
    gui.save(diff, gui.out .. "/" .. name .. ".diff.png")
    error(string.format("%s: %d pixels differ (at most %d allowed); see %s/%s.diff.png", name, diffCount, maxDiff,
      gui.out, name), 2)
  end
  return true
end

-- A file's whole bytes (raises when it cannot be read).
function gui.slurp(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("*a")
  f:close()
  return s
end

-- Pixels of the framebuffer in use, w x h from (0, 0), as an image with rows top-down like the screenshots.
function gui.readFramebuffer(w, h)
  local raw = ffi.new("u8[?]", w * h * 4)
  C.brxFramebufferRead(0, 0, w, h, raw)
  local img = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4) }
  for y = 0, h - 1 do ffi.copy(img.data + y * w * 4, raw + (h - 1 - y) * w * 4, w * 4) end
  return img
end

-- Draws texture t as a w x h quad with `program` into a new w x h framebuffer (cleared to `background` when
-- given) through the render context r, which must be in use; returns the picture (gui.readFramebuffer).
function gui.drawTexture(r, t, w, h, program, background)
  local Framebuffer = require("brx.render.framebuffer")
  local Mesh = require("brx.render.mesh")
  local fb = assert(Framebuffer.new(w, h, "nearest"))
  r:useFramebuffer(fb)
  r:origin()
  if background then r:clear(background) end
  local m = Mesh.fromTexture(t, w, h)
  m.program = program or require("brx.render.program.textured").new()
  r:draw(m)
  local img = gui.readFramebuffer(w, h)
  r:useFramebuffer(nil)
  return img
end

-- Scripts over brx.window windows run their checks inside the program's frame loop (they must not use
-- gui.pump, which would take the windows' messages): gui.steps(fn) makes fn a coroutine that the window
-- controller's update resumes once per frame with gui.step(); inside it gui.frames(n) lets n frames pass,
-- gui.frameWait(what, pred) waits frames until pred() holds (a time-out after KVO_GUI_FRAME_TIMEOUT seconds, 60
-- by default, times KVO_TEST_TIME_SCALE: a window opened on a busy host with a sanitizer build can take seconds
-- to its first frames) and
-- gui.present(win) returns the next frame as
-- presented (read back after every delayed render). A failure prints "ERROR IN APP" and has the host quit
-- with status 1.
function gui.steps(fn)
  __frameCap = minFrame
  gui.script = coroutine.create(fn)
end

function gui.step()
  local co = gui.script
  if not co or coroutine.status(co) == "dead" then return end
  local ok, err = coroutine.resume(co)
  if not ok then
    print("ERROR IN APP")
    print(debug.traceback(co, err))
    -- The main thread ends the program as after a finish, with status 1: it stops this thread and lets the GL
    -- driver's warm-up end before the process exits (an exit from here would tear the driver's libraries down
    -- under a warm-up thread still generating code).
    gui.outq:push("quit", "1")
  end
end

-- Makes a window controller (whose init stored its window as `win`) step the script every frame, redraw
-- every frame (not with `still`: the window draws when it is invalidated, as an application's does), and hide
-- its window when it is closed (so closing the last one ends the program).
function gui.driveController(ctl, still)
  function ctl:update()
    gui.step()
    if not still then self.win:invalidate() end
    return true
  end
  function ctl:close() self.win:hide() end
  return ctl
end

-- Makes an application's window controller step the script at the start of its every update; returns it.
function gui.stepInUpdate(ctl)
  local update = ctl.update
  function ctl:update(...)
    gui.step()
    return update(self, ...)
  end
  return ctl
end

-- Counts the key commands (Alt+key) that reach a window controller: returns a function of a key name ("D") giving
-- how many have arrived. A script that checks a key did nothing waits for the key first: on a busy host a key can
-- take longer than any fixed count of frames, and would then act after the script moved on.
function gui.countKeyCommands(ctl)
  local counts = {}
  local keyCommand = ctl.keyCommand
  ctl.keyCommand = function(self, e)
    counts[e.keyName] = (counts[e.keyName] or 0) + 1
    return keyCommand(self, e)
  end
  return function(name) return counts[name] or 0 end
end

-- Counts the calls of a method (a window controller's mouseDown, say) from now on, still calling it: returns a
-- function giving the count.
function gui.countCalls(obj, name)
  local n, f = 0, obj[name]
  obj[name] = function(...)
    n = n + 1
    if f then return f(...) end
  end
  return function() return n end
end

function gui.frames(n)
  for _ = 1, n or 1 do coroutine.yield() end
end

-- Lets frames pass until the program ends after its last window was closed (the main thread stops this one when
-- it gets to it: some frames later on a busy host); raises after the deadline.
function gui.awaitEnd()
  gui.frameWait("the program's end after the close", function() return false end)
end

-- Waits frames until pred() holds or `seconds` (times KVO_TEST_TIME_SCALE) have passed; pred()'s last answer.
function gui.waitUpTo(seconds, pred)
  local t0 = C.brxTimerGetTime()
  seconds = seconds * gui.scale
  while not pred() and C.brxTimerGetTime() - t0 < seconds do coroutine.yield() end
  return pred()
end

-- (`seconds`, times KVO_TEST_TIME_SCALE, for a wait longer than the default: a tape loading)
-- (pred() is asked before the frame's updates run: past the deadline one more frame runs, so that a single frame
-- stalled past it on a busy host still gets its animations stepped and its answers handled before the time-out)
function gui.frameWait(what, pred, seconds)
  local t0, limit = C.brxTimerGetTime(), seconds and seconds * gui.scale or gui.frameTimeout
  local late = false
  while not pred() do
    if C.brxTimerGetTime() - t0 > limit then
      if late then error(string.format("time-out (%d s) while waiting for %s", limit, what), 2) end
      late = true
    end
    coroutine.yield()
  end
end

-- (a frame in which a view drew a stand-in for a picture whose programs were not ready, the emulation view's
-- plain picture for its shaded one, is not taken; `into`, a picture no one holds any more, is filled again when
-- it has the frame's size)
function gui.present(win, into)
  local img
  local r, handle = win.render, win.handle
  win:invalidate()  -- (a window is drawn only when it has something new)
  r.present = function(self)
    if win.standIn then
      win:invalidate()
    else
      local w, h = handle.width, handle.height
      img = into and into.w == w and into.h == h and into or { w = w, h = h, data = ffi.new("u8[?]", w * h * 4) }
      C.kvoTestScreenshot(w, h, img.data)
      self.present = nil
    end
    return getmetatable(self).__index.present(self)
  end
  gui.frameWait("a screenshot", function() return img end)
  return img
end

-- The next frame of win once the picture has settled: frames are presented until two in a row are alike (an
-- opening animation, text being laid out, a panel sliding in: each ends sooner or later on a loaded host).
-- (the frames passed over are read into two pictures in turn: a new one for each cost its page faults)
function gui.presentSettled(win, what)
  local last = gui.present(win)
  local spare
  local t0 = C.brxTimerGetTime()
  while true do
    local img = gui.present(win, spare)
    if img.w == last.w and img.h == last.h and ffi.C.memcmp(img.data, last.data, img.w * img.h * 4) == 0 then
      return img
    end
    if C.brxTimerGetTime() - t0 > gui.frameTimeout then
      error(string.format("time-out (%d s) while waiting for %s to settle", gui.frameTimeout, what or "the picture"), 2)
    end
    spare, last = last, img
  end
end

-- Moves the pointer to (x, y) of win's picture (pixels, as xdotool's "mousemove --window" takes them) with xdo (a
-- gui.xdotool runner on that window) and waits until the window has heard it there: on a busy host the move
-- arrives some frames later, and a hover look it brings or ends would come after a picture taken meanwhile.
-- (The pointer must not be there already: no move would arrive.)
function gui.movePointer(win, xdo, x, y)
  local c, s, heard = win.controller, win:scale(), false
  local own, move = rawget(c, "mouseMove"), c.mouseMove
  c.mouseMove = function(self, b, px, py, ...)
    if math.abs(px * s - x) <= 1 and math.abs(py * s - y) <= 1 then heard = true end
    if move then return move(self, b, px, py, ...) end
  end
  xdo(string.format("mousemove --window WIN %d %d", x, y))
  gui.frameWait(string.format("the pointer at %d, %d", x, y), function() return heard end)
  c.mouseMove = own
end

-- The first view of window win lit as under the pointer (a button's `hovered`, an icon's `hover`), or nil.
function gui.hovered(win)
  local function find(v)
    if v.hovered or v.hover == true then return v end
    for _, c in ipairs(v.views or {}) do
      local h = find(c)
      if h then return h end
    end
  end
  for _, l in ipairs(win.layers) do
    local h = find(l)
    if h then return h end
  end
end

-- Waits until no view of win is lit as under the pointer, after the pointer was taken off the window: the
-- window hears it leave some frames later on a busy host.
function gui.pointerGone(win)
  gui.frameWait("the pointer's leaving heard in " .. tostring(win.titleText), function() return not gui.hovered(win) end)
end

-- An emulation window's file panel answered by the test: each request takes the next path of win.answers; with
-- none left nothing is chosen (and with `cancels` the panel's cancel callback runs). win.lastGroups keeps the
-- file groups asked for.
function gui.answerPanels(win, cancels)
  win.answers = {}
  function win:openPanel(groups, callback, cancel)
    self.lastGroups = groups
    local p = table.remove(self.answers, 1)
    if p then callback(p) elseif cancels and cancel then cancel() end
  end
end

-- The position on the window's picture of a view's local point.
function gui.at(win, v, x, y)
  local sx, sy = v:screenCoords(x, y)
  local s = win:scale()
  return math.floor(sx * s), math.floor(sy * s)
end

-- The largest difference of any colour channel between two pictures of one size, and where (x, y).
function gui.maxDiff(a, b)
  local worst, wx, wy = 0, 0, 0
  for y = 0, a.h - 1 do
    for x = 0, a.w - 1 do
      local p, q = { gui.pixel(a, x, y) }, { gui.pixel(b, x, y) }
      for c = 1, 3 do
        local d = math.abs(p[c] - q[c])
        if d > worst then worst, wx, wy = d, x, y end
      end
    end
  end
  return worst, wx, wy
end

-- xdotool on the X window titled `title`: returns a function running "xdotool ARGS" with WIN replaced by it. A
-- window made or titled just before is looked for until it is there (the main thread makes and titles windows
-- when it gets to the request: some frames later on a busy host), up to the deadline.
function gui.xdotool(title)
  local xid
  local t0 = C.brxTimerGetTime()
  while true do
    local p = io.popen("xdotool search --name '^" .. title .. "$'")
    xid = p:read("*l")
    p:close()
    if xid or C.brxTimerGetTime() - t0 > gui.timeout then break end
    C.brxTimerSleep(50)
  end
  if not xid then error(string.format("xdotool does not find the window %s (%d s)", title, gui.timeout), 2) end
  return function(args)
    local cmd = "xdotool " .. args:gsub("WIN", xid)
    local ok = os.execute(cmd)
    if not (ok == 0 or ok == true) then error("command failed: " .. cmd, 2) end
  end
end

-- A frame buffer chain of w x h that the script fills as a machine does, for a monitor layer over it: returns the
-- chain, a machine controller to give the monitor (powered, with no run state for it to follow) and `frame(px)`,
-- which makes one finished frame of colour px (0xAABBGGRR, or a function giving it): drawn into the buffer, then
-- swapped. (The monitor's view lets go of the chain before the script frees it.)
function gui.machineChain(w, h)
  local chain = require("brx.render.bufferChain").new(w, h)
  local machineCtl = { handle = true }
  function machineCtl:power() return true end
  local function frame(px)
    if chain.handle.buf == nil then chain:swap() end
    local b = chain.handle.buf
    if type(px) == "function" then px = px() end
    for i = 0, w * h - 1 do b[i] = px end
    chain:swap()
  end
  return chain, machineCtl, frame
end

-- Ends the test: the main thread stops the application thread and the host exits with status 0.
-- Raises msg (formatted with the rest) at the caller's line unless cond holds.
function gui.check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

-- A fresh home for a test running the application's code: a new folder /tmp/kvo-NAME-XXXXXX becomes HOME (and
-- its .local/share XDG_DATA_HOME), and sound goes to the null audio back end. Returns the folder.
function gui.home(name)
  local tmpl = ffi.new("char[?]", #name + 17, "/tmp/kvo-" .. name .. "-XXXXXX")
  local made = ffi.C.mkdtemp(tmpl)
  assert(made ~= nil, "cannot make a temporary folder")
  local home = ffi.string(made)
  gui.setenv("HOME", home)
  gui.setenv("XDG_DATA_HOME", home .. "/.local/share")
  gui.setenv("KVO_AUDIO_DRIVER", "null")
  return home
end

-- Sets an environment variable. The GL driver, opened on a thread of its own at start-up, reads the environment
-- meanwhile, and a change beside a read can crash it: the first call waits for that opening to end.
local driverOpened = false
function gui.setenv(name, value)
  if not driverOpened then
    C.brxWindowAwaitDriver()
    driverOpened = true
  end
  ffi.C.setenv(name, value, 1)
end

-- Skips the test: prints why and has the host quit with the skip status. The script returns after it.
function gui.skip(why)
  print("SKIPPED: " .. why)
  gui.outq:push("quit", "77")
end

-- Skips the test unless every machine class named (module names, "kvo.machine.zxspectrum.spectrum48k") has its
-- firmware built in. Called at the top of a script, before any machine or window is made: a machine's frame
-- chain lives until it is freed, so one made before a skip would outlive the test. Each class answers through
-- its prototype, which has no machine file to take ROMs from. True when the test goes on; after false the script
-- returns.
function gui.needFirmware(...)
  local missing = {}
  for _, name in ipairs({ ... }) do
    local answer = require(name).instances:romAvailable()
    if answer ~= "ok" and answer ~= true then missing[#missing + 1] = name:match("[^.]*$") end
  end
  if #missing == 0 then return true end
  gui.skip("no " .. table.concat(missing, "/") .. " firmware in this build (see ../shared/firmware)")
  return false
end

-- The text a brx terminal view holds, its lines joined with newlines.
function gui.terminalText(term)
  local lines = {}
  for _, line in ipairs(term.data) do
    local parts = {}
    for _, r in ipairs(line.runs or {}) do parts[#parts + 1] = tostring(r.text or r[2] or "") end
    lines[#lines + 1] = table.concat(parts)
  end
  return table.concat(lines, "\n")
end

function gui.finish()
  gui.outq:push("quit")
end

return gui
