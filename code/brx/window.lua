-- The application thread's side of a top-level window: the native record, its render context, a stack of
-- layers (roots of view trees, index 1 at the bottom) and a controller object from the application.
--
--   local win = Window.new(controller, "Title", 800, 600, "center")   -- controller:init(win) runs inside
--   win:add(layer)                                                      -- the frame loop shows and draws it
--
-- Window messages posted by the main thread arrive on the thread's in-queue (__in) and are handled one per
-- doEvent; requests to the main thread leave on the out-queue (__out) as (name, sub-message, slot, handle,
-- pointer). Only the application thread may load this module.
if not rawget(_G, "__in") or not rawget(_G, "__out") then
  error("brx.window can only be loaded in a app thread.\n" .. debug.traceback(), 2)
end

local ffi = require("ffi")
local class = require("lumo.class")
local Path = require("lumo.path")
local Queue = require("brx.thread.queue")
local Render = require("brx.render")
local Loop = require("lumo.loop")
local Timer = require("brx.timer")
require("lumo.interfaces.array")
require("brx.interfaces.window")
require("brx.interfaces.timer")
require("brx.interfaces.input")

local Window = class.new("brx.window")
local I = Window.instances

-- The natives, the sleep and the render-context class are fields so that tests can stand in for the main
-- thread and the GL context.
Window.C = ffi.C
Window.Render = Render
Window.sleep = function(ms) ffi.C.brxTimerSleep(ms) end
Window.windows = {}
Window.inQueue = Queue.new(__in)
Window.outQueue = Queue.new(__out)
Window.captureWindow = nil
Window.inputManager = nil
Window.brk, Window.brkC = false, 0

local cursors = { none = 0, arrow = 1, horizontal = 2, vertical = 3, cross = 4, resize = 5, hand = 6 }
local HIDDEN, SHOWN = 8, 16

local keyNames, scancodeNames = {}, {}

local function cachedName(cache, fn, code)
  local n = cache[code]
  if n == nil then
    local p = fn(code)
    n = p ~= nil and ffi.string(p) or false
    cache[code] = n
  end
  return n or nil
end

local function request(name, submsg, slot, handle, ptr)
  Window.outQueue:push(name, submsg, slot, handle, ptr)
end

local function free(p)
  if p ~= nil then Window.C.lumoFree(p) end
end

-- random(n): an integer from 1 to n; an area smaller than the window puts it at the area's origin.
local function random(n)
  if n < 1 then return 0 end
  return math.random(n)
end

-- Class functions -------------------------------------------------------------------------------------------

function Window.desktopSize()
  local w, h = ffi.new("u32[1]"), ffi.new("u32[1]")
  local x, y = ffi.new("i32[1]"), ffi.new("i32[1]")
  Window.C.brxWindowGetDesktopSize(w, h, x, y)
  return tonumber(w[0]), tonumber(h[0]), tonumber(x[0]), tonumber(y[0])
end

-- The part of the screen windows may cover (the window manager's work area, else the whole screen): x, y, w, h.
function Window.workArea()
  local x, y = ffi.new("i32[1]"), ffi.new("i32[1]")
  local w, h = ffi.new("u32[1]"), ffi.new("u32[1]")
  Window.C.brxWindowGetWorkArea(x, y, w, h)
  return tonumber(x[0]), tonumber(y[0]), tonumber(w[0]), tonumber(h[0])
end

-- The frame a window manager puts around a window (as it put one around a window of the program's before; zeros
-- before that): left, right, top, bottom.
function Window.frameExtents()
  local l, r, t, b = ffi.new("i32[1]"), ffi.new("i32[1]"), ffi.new("i32[1]"), ffi.new("i32[1]")
  Window.C.brxWindowGetFrameExtents(l, r, t, b)
  return tonumber(l[0]), tonumber(r[0]), tonumber(t[0]), tonumber(b[0])
end

-- The room for a new window's inside that "center" and "random" place it in, its frame kept inside the work area
-- (else the desktop): w, h, x, y (the frame's top-left corner goes at x, y); zeros without a display.
function Window.placingArea()
  local ax, ay, aw, ah = Window.workArea()
  if not (aw > 0 and ah > 0) then aw, ah, ax, ay = Window.desktopSize() end
  if not (aw > 0 and ah > 0) then return 0, 0, 0, 0 end
  local l, r, t, b = Window.frameExtents()
  return math.max(aw - l - r, 1), math.max(ah - t - b, 1), ax, ay
end

function Window.allClosed()
  for _, w in pairs(Window.windows) do
    if w.visible then return false end
  end
  return true
end

function Window.url(u) return Window.C.brxWindowOpenURL(u) end

local emptyController = { init = function() end }

function I:init(controller, title, w, h, x, y, typ, dpi)
  local C = Window.C
  local handle = C.brxWindowCreateStruct()
  handle.thread = rawget(_G, "__thread") or nil
  self.handle = handle
  self.captureStack = {}
  local dw, dh, dx, dy = Window.placingArea()
  self.titleText = title or "Brevix window"
  handle.title = self.titleText
  local width = tonumber(w) or 800
  local height = tonumber(h) or 600
  handle.width, handle.height = width, height
  handle.dpi = dpi == true and 1 or 0
  handle.type = tonumber(typ) or 0
  if x == "center" then
    x, y = (dw - width) / 2 + dx, (dh - height) / 2 + dy
  elseif x == "random" then
    x, y = random(dw - width) + dx, random(dh - height) + dy
  end
  x, y = tonumber(x), tonumber(y)
  handle.x = x or random(dw)
  handle.y = y or random(dh)
  self.programCache = {}
  local trace = Timer.trace
  request("createWindow", nil, 0, handle)
  -- (meanwhile the views' work and the controller's `prepare` (win), which need no GL: the first window waits here
  -- for the GL driver to load)
  require("brx.view").prepareShared()
  trace("views' shared pictures and glyphs prepared")
  self.controller = controller or emptyController
  if self.controller.prepare then self.controller:prepare(self) end
  while handle.id == 0 do Window.sleep(1) end
  trace("window seen made")
  self.render = Window.Render.new(self, handle.scale)
  trace("render context made")
  self.layers = {}
  Window.windows[tonumber(handle.id)] = self
  local s = self:scale()
  self.w, self.h = handle.width / s, handle.height / s
  self.fullscreenState = false
  self.render:use()
  trace("window's buffers cleared, first program made")
  self.dropStack = {}
  self.controller:init(self)
  trace("controller made")
  self:layout()
  self.render:release()
  trace("window laid out")
  self.dirty, self.mustShow = true, true
  self.delayed = {}
  self.deferredT, self.deferred = {}, false
  return self
end

function I:scale()
  local s = tonumber(self.handle.scale) or 1
  return s > 0 and s or 1
end

-- Layers ------------------------------------------------------------------------------------------------------

function I:add(...)
  for i = 1, select("#", ...) do
    local layer = select(i, ...)
    self.layers[#self.layers + 1] = layer
    layer.parent = self
  end
  self.mustLayout = true
  return self
end

function I:remove(layer)
  for i, l in ipairs(self.layers) do
    if l == layer then
      table.remove(self.layers, i)
      layer.parent = nil
      break
    end
  end
  return self
end

function I:insert(layer, pos)
  table.insert(self.layers, pos, layer)
  layer.parent = self
  self.dirty, self.mustLayout = true, true
  return self
end

function I:acceptAnchor() return true end
function I:getWindow() return self end
function I:screenCoords(x, y) return x, y end

function I:layout()
  for _, l in ipairs(self.layers) do l:layout(self.w, self.h) end
end

-- Render trace: when Window.brk is set, the next 100 draws run under the profiler.
local function traceStart()
  if not Window.brk then return false end
  if Window.brkC == 0 then
    print("Render trace")
    print(string.rep("-", 36))
    Window.brkC = 100
    require("lumo.profiler").start()
  end
  return true
end

local function traceEnd()
  Window.brkC = Window.brkC - 1
  if Window.brkC <= 0 then
    require("lumo.profiler").stopAndDump()
    Window.brk, Window.brkC = false, 0
  end
end

local drawsSoFar, fontsWarm, viewsAhead = 0, false, false

-- Whether the window has made the views' draws noted ahead, every step taken so far (brx.view's aheadSerial).
local function aheadMade(self, Views) return self.aheadDone and self.aheadSerial == Views.aheadSerial end

function I:draw()
  local tracing = traceStart()
  local r = self.render
  r:use()
  self.standIn = nil -- (set by a view that draws a stand-in this frame, see kvo.view.emulation)
  -- once the views' common draws are noted ahead, each window makes them in its own context, one a frame from
  -- its thirtieth (not in the first ones, which show it), so that a panel opened in it later does not wait for
  -- the driver to compile them (see brx.view)
  self.frames = (self.frames or 0) + 1
  -- (the warm-ups below take their steps in frames no task of the loop is busy in, a copy say)
  local idle = not Loop.othersBusy()
  -- (a step added to the views' warm-up since it ended, by a machine's window say, is taken as well, and each
  -- window makes the draws it noted)
  local Views = viewsAhead and package.loaded["brx.view"]
  if Views and Views.warmAheadPending() then viewsAhead = false end
  if idle and viewsAhead and self.frames > 30 and r.warmAhead and not aheadMade(self, Views) then
    self.aheadSerial = Views.aheadSerial
    self.aheadDone = not r:warmAhead()
  end
  local s = self:scale()
  local nw, nh = self.handle.width / s, self.handle.height / s
  -- labels whose text changed lay it out in place (which may ask for the whole layout after all)
  local texts = self.textsChanged
  if texts then
    self.textsChanged = nil
    if not self.mustLayout then
      for v in pairs(texts) do v:layoutText(self) end
    end
  end
  if self.mustLayout or nw ~= self.w or nh ~= self.h then
    if tracing then print("Doing Layout") end
    self.w, self.h = nw, nh
    self:layout()
    self.mustLayout = false
  end
  local drawn, targets = {}, {}
  local target
  for i = #self.layers, 1, -1 do
    local l = self.layers[i]
    local continue, fb = l:preDraw()
    drawn[#drawn + 1], targets[#drawn + 1] = l, target or false
    if fb then target = fb end
    if not continue then break end
  end
  -- The window's first frame: when the pictures its views offer (`offerEarly`) are the whole frame (a picture
  -- for each draw), they are put on the window at once by the X server, before the driver generates the code of
  -- the frame's draws (with its shader cache empty, tens of milliseconds); GL's frame replaces them at its present.
  local asked = r.asked or 0
  if self.frames == 1 then self.early = {} end
  if self.controller.draw then self.controller:draw(r) end
  -- The layers' views are drawn grouped by program and texture where they do not overlap (see brx.render).
  r:beginBatch()
  for i = #drawn, 1, -1 do
    r:useFramebuffer(targets[i] or nil)
    drawn[i]:draw(r)
  end
  local early = self.early
  if early then
    self.early = nil
    if #early > 0 and #early == (r.asked or 0) - asked then self:putEarly(early) end
  end
  r:endBatch()
  r:useFramebuffer(nil)
  local delayed = self.delayed
  self.delayed = {}
  for _, f in ipairs(delayed) do f(r) end
  self.dirty = false
  -- from a few frames in, the views' common draws are noted ahead for the warm-up, a step a frame (see brx.view)
  local View = idle and drawsSoFar >= 10 and not viewsAhead and r.warmAhead and package.loaded["brx.view"]
  if View then viewsAhead = not View.warmAhead() end
  -- (the launch trace: the first two frames, and the first one after stand-ins)
  local traced = Timer.tracing and (self.frames <= 2 or self.standInSeen and not self.standIn)
  if traced then
    Timer.trace(string.format("frame %d drawn%s, presenting", self.frames, self.standIn and " (a stand-in)" or ""))
  end
  if self.standIn then self.standInSeen = true elseif self.frames > 2 then self.standInSeen = nil end
  r:present()
  if traced then Timer.trace(string.format("frame %d presented", self.frames)) end
  -- draws a view only noted in this frame are compiled in the window's context by a thread; the window is not
  -- drawn until it is done. The view's function warmAfterFrame runs at the next update (the default context
  -- current), meanwhile if the thread started.
  local meanwhile = self.warmAfterFrame
  if meanwhile then
    self.warmAfterFrame = nil
    self.warmingContext = Window.C.brxRenderWarmWindow(self.handle) ~= 0
    self.whileWarming = meanwhile
  end
  -- about a second into drawing, the fonts' glyphs left for later are made a few at a time (a frame rasterises or
  -- packs four, see Font.warmSome), so that the first text in a font the first frames did not use (a debugger
  -- panel's) does not wait for them
  drawsSoFar = drawsSoFar + 1
  local Font = idle and drawsSoFar > 60 and package.loaded["brx.render.font"]
  if Font and not fontsWarm then fontsWarm = not Font.warmSome(4) end
  if tracing then traceEnd() end
end

-- Whether render context r is drawing the window's first frame, when its views offer pictures (`offerEarly`).
function I:drawingEarly(r) return self.early ~= nil and self.render == r end

-- While the window's first frame is drawn, a view offers a picture of what it draws there: an RGBA8 picture of
-- tw x th pixels (rows from the top; kept alive by the caller until the frame ends) drawn over x0..x1, y0..y1 in
-- the window's pixels with texture coordinates u0..u1, v0..v1, nearest, opaque; offers go over each other in
-- order. False (nothing kept) outside the first frame, and for a draw into a framebuffer or clipped.
function I:offerEarly(pixels, tw, th, x0, y0, x1, y1, u0, u1, v0, v1)
  local early, r = self.early, self.render
  if not early or r.framebuffer or r.clipBox then return false end
  early[#early + 1] = { pixels, tw, th, x0, y0, x1, y1, u0, u1, v0, v1 }
  return true
end

function I:putEarly(early)
  local q = ffi.new("brxWindowQuad[?]", #early)
  for i, e in ipairs(early) do
    local d = q[i - 1]
    d.pixels, d.tw, d.th = ffi.cast("const u8 *", e[1]), e[2], e[3]
    d.x0, d.y0, d.x1, d.y1 = e[4], e[5], e[6], e[7]
    d.u0, d.u1, d.v0, d.v1 = e[8], e[9], e[10], e[11]
  end
  self.earlyPut = Window.C.brxWindowPutQuads(self.handle, q, #early) ~= 0
end

-- Whether the draws noted ahead (see `draw`) are still to be made in this window. They are made a step a drawn
-- frame from its thirtieth, and a window whose picture is still draws few: until they are made (about forty
-- frames), it is drawn at each refresh, or the first panel opened a few seconds into a still picture would wait
-- for the driver to compile them. (The fonts' warm-up goes on in whatever frames are drawn.)
function I:warmingUp()
  local r = self.render
  local Views = package.loaded["brx.view"]
  return r ~= nil and r.warmAhead ~= nil and Views ~= nil
    and not (viewsAhead and aheadMade(self, Views))
end

function I:update(dt, fps)
  local meanwhile = self.whileWarming
  if meanwhile then
    self.whileWarming = nil
    meanwhile()
  end
  local c = self.controller
  if not self.dirty and self.visible and self:warmingUp() then self.dirty = true end
  -- (a picture standing still presents nothing: the spare context for the next window is warmed from here then;
  -- see brxRenderWarmIdle)
  if not self.dirty then Window.C.brxRenderWarmIdle() end
  if c.update and not c:update(dt, fps) then return end
  for _, l in ipairs(self.layers) do
    if l.update and not l:update(dt) then return end
  end
end

function I:invalidate() self.dirty = true end

-- A view that lays itself out again in place before the next draw (view:layoutText(window)), not the whole window:
-- a label whose text changed, a pop-up shown again at its parent's last layout.
function I:relayoutText(view)
  local t = self.textsChanged
  if not t then
    t = {}
    self.textsChanged = t
  end
  t[view] = true
  self.dirty = true
end

function I:canDraw()
  if self.warmingContext then
    if Window.C.brxRenderWarming(self.handle) ~= 0 then return false end
    self.warmingContext = false
  end
  if self:gone() then return false end
  return self.visible
end

-- Focus and pointer capture ---------------------------------------------------------------------------------

function I:focus(view)
  local old = self.focusView
  if old and old.lostFocus then old:lostFocus() end
  -- (the focus shows: cached views above either are drawn again)
  local Cache = require("brx.view.cache")
  Cache.stale(old)
  Cache.stale(view)
  self.focusView = view
  if view and view.getFocus then view:getFocus() end
end

function I:capture(view, exclusive)
  if self.captureLayer == view then return end
  self.captureStack[#self.captureStack + 1] = self.captureLayer or false
  self.captureLayer = view
  request(exclusive and "captureMouseEx" or "captureMouse", nil, 1, self.handle)
  Window.captureWindow = self
end

function I:releaseCapture()
  local n = #self.captureStack
  self.captureLayer = n > 0 and self.captureStack[n] or nil
  if n > 0 then self.captureStack[n] = nil end
  request("releaseMouse", nil, 1, self.handle)
  Window.captureWindow = nil
end

function I:exclusiveMouse(view)
  if view then
    self.captureStack[#self.captureStack + 1] = self.captureLayer or false
    self.captureLayer = view
  else
    local n = #self.captureStack
    self.captureLayer = n > 0 and self.captureStack[n] or nil
    if n > 0 then self.captureStack[n] = nil end
  end
  for i = #self.layers, 1, -1 do
    local l = self.layers[i]
    if l.mouseMove and l:mouseMove(0, -math.huge, -math.huge, 0, 0, 0) then break end
  end
end

-- Drops -----------------------------------------------------------------------------------------------------

function I:registerDropFiles() request("registerDropFiles", nil, 1, self.handle) end

function I:pushDropTarget(t) self.dropStack[#self.dropStack + 1] = t end

function I:popDropTarget()
  local n = #self.dropStack
  if n == 0 then error("Dropstack empty", 2) end
  local t = self.dropStack[n]
  self.dropStack[n] = nil
  return t
end

-- Size, position and state ----------------------------------------------------------------------------------

function I:setSize(w, h)
  local s = self:scale()
  w = (tonumber(w) or self.handle.width / s) * s
  h = (tonumber(h) or self.handle.height / s) * s
  Window.C.brxWindowResize(self.handle, w, h)
end

local function point(x, y)
  local p = ffi.cast("brxWindowPoint*", Window.C.lumoAlloc(ffi.sizeof("brxWindowPoint")))
  p.x, p.y = x, y
  return p
end

-- The smallest and largest sizes the window manager may give the window, in points like setSize (the hints
-- themselves are in pixels: at display scale 2 a minimum of 640 x 480 is 1280 x 960 pixels); a side left out
-- keeps its current hint.
local function sizeHint(self, kind, w, h, ow, oh)
  local s = self:scale()
  w = tonumber(w) and tonumber(w) * s or ow
  h = tonumber(h) and tonumber(h) * s or oh
  request(kind, nil, 0, self.handle, point(w, h))
end

function I:setMinSize(w, h) sizeHint(self, "minSize", w, h, self.handle.mw, self.handle.mh) end

function I:setMaxSize(w, h) sizeHint(self, "maxSize", w, h, self.handle.MW, self.handle.MH) end

function I:title(t) request("title", t, 0, self.handle) end

function I:fullscreen()
  self.fullscreenState = not self.fullscreenState
  local before = self.handle.flags
  request("fullscreen", nil, 1, self.handle)
  while self.handle.flags == before do Window.sleep(10) end
end

function I:isFullScreen() return self.fullscreenState == true end

-- There is no native maximise toggle that changes the flags, so this does not wait for one.
function I:maximize()
  self.maximizedState = not self.maximizedState
  request("maximize", nil, 1, self.handle)
end

function I:minimize() request("minimize", nil, 1, self.handle) end
function I:beginDrag() request("beginDrag", nil, 1, self.handle) end

-- Whether the X window was destroyed from outside (`xdotool windowclose`, a window manager, a killed session): such
-- a window can never be shown or drawn again. Its owner forgets it and makes a new one.
function I:gone() return Window.C.brxWindowCanDraw(self.handle) == 0 end

-- Shows the window; false (the window left hidden) when its X window is gone.
function I:show()
  local h = self.handle
  if self:gone() then return false end
  h.flags = bit.band(h.flags, bit.bnot(HIDDEN + SHOWN))
  request("show", nil, 1, h)
  while bit.band(h.flags, SHOWN) == 0 do
    if self:gone() then
      h.flags = bit.bor(h.flags, HIDDEN)
      return false
    end
    Window.sleep(1)
  end
  Window.windows[tonumber(h.id)] = self
  Timer.trace("window seen shown")
  if self.controller.show then self.controller:show(self) end
  self.visible, self.dirty = true, true
  return true
end

function I:hide(soft)
  local h = self.handle
  self.mustShow = false
  request("hide", nil, 1, h)
  h.flags = bit.bor(h.flags, HIDDEN)
  self.isHidding = soft
  if self.controller.hide then self.controller:hide(self) end
  self.visible = false
end

function I:close()
  local h = self.handle
  -- (a window closed before the frame loop first showed it stays hidden)
  self.mustShow = false
  Window.C.brxWindowClose(h)
  h.flags = bit.bor(h.flags, HIDDEN)
  if self.controller.close then self.controller:close() end
  if Window.allClosed() then request("quit", nil, 1, h) end
  self.visible = false
end

function I:release() Window.windows[tonumber(self.handle.id)] = nil end

-- The program ends: controllers that run something outside this thread (a machine, its sound) stop it, through
-- their `quit`, before the script state goes. The application thread's boot calls it last.
function Window.quitAll()
  for _, w in pairs(Window.windows) do
    local c = w.controller
    if c and c.quit then c:quit() end
  end
end

function I:setKeyboardHook(context, down, up)
  Window.C.brxWindowSetKeyboardHook(self.handle, context, down, up)
end

function I:getPosition()
  local p = Window.C.brxWindowGetSize(self.handle)
  return tonumber(p.w), tonumber(p.h), tonumber(p.x), tonumber(p.y)
end

function I:cursor(name) Window.C.brxWindowCursor(self.handle, cursors[name] or 1) end

function I:mousePos()
  local x, y = ffi.new("i32[1]"), ffi.new("i32[1]")
  Window.C.brxWindowMousePos(self.handle, x, y)
  local s = self:scale()
  return x[0] / s, y[0] / s
end

function I:DpiScale() return Window.C.brxWindowScale(self.handle) end

function I:setIcon(i32, i48, i128)
  if ffi.os == "Linux" then
    Window.C.brxWindowSetIcon(self.handle, i32.handle.data, i48.handle.data, i128.handle.data)
  end
end

-- Delayed drawing and deferred jobs -------------------------------------------------------------------------

function I:addDelayedRender(f) self.delayed[#self.delayed + 1] = f end
function I:clearDelayed() self.delayed = {} end

function I:registerDeferred(f, ctx, err)
  self.deferredT[#self.deferredT + 1] = { func = f, ctx = ctx, error = err }
  self.deferred = true
end

function I:resetDeferred()
  self.deferredT, self.deferred = {}, false
end

function I:doDeferred()
  local list = self.deferredT
  self:resetDeferred()
  for _, e in ipairs(list) do
    if e.func then e.func(e.ctx) end
  end
end

function I:errorDeferred(...)
  for _, e in ipairs(self.deferredT) do
    if e.error then e.error(e.ctx, ...) end
  end
end

-- File dialogs ----------------------------------------------------------------------------------------------

local function stringArray(list)
  local a = Window.C.lumoArrayNew(#list, ffi.sizeof("char*"))
  local keep = {}
  for _, s in ipairs(list) do
    local cs = ffi.new("char[?]", #s + 1, s)
    keep[#keep + 1] = cs
    local slot = ffi.new("const char*[1]", cs)
    Window.C.lumoArrayAdd(a, slot)
  end
  return ffi.gc(a, Window.C.lumoArrayFree), keep
end

local function lastFolder()
  local mc = rawget(_G, "_mainController")
  return mc and mc.options and mc.options.lastFolder or nil
end

-- extensions: {{name = "Tapes", "tap", "tzx"}, ...}. The window keeps the request and everything it points
-- to until its answer comes back, so the main thread can read them while the dialog is open; a second request
-- made before the main thread took the first (a key repeated while the dialog comes up) keeps both.
local function dialogRequest(self, extensions)
  local keep = {}
  local groups = Window.C.lumoArrayNew(#(extensions or {}), ffi.sizeof("brxOpenExtensions"))
  keep.groups = ffi.gc(groups, Window.C.lumoArrayFree)
  for _, g in ipairs(extensions or {}) do
    local e = ffi.new("brxOpenExtensions[1]")
    local name = ffi.new("char[?]", #(g.name or "") + 1, g.name or "")
    local list, strings = stringArray(g)
    keep[#keep + 1] = { name, list, strings }
    e[0].name, e[0].extensions = name, list
    Window.C.lumoArrayAdd(groups, e)
  end
  local d = ffi.new("brxDialogS[1]")
  local folder = lastFolder()
  if folder then
    keep.folder = ffi.new("char[?]", #folder + 1, folder)
    d[0].lastFolder = keep.folder
  end
  d[0].ext = groups
  keep.request = d
  self.dialogs = self.dialogs or {}
  self.dialogs[#self.dialogs + 1] = keep
  return d
end

local function panel(self, name, extensions, callback, cancel)
  self.ignoreAll = true
  self.dialogCallback, self.dialogCancel = callback, cancel
  request(name, nil, 0, self.handle, dialogRequest(self, extensions))
end

function I:savePanel(extensions, callback, cancel) panel(self, "savePanel", extensions, callback, cancel) end
function I:openPanel(extensions, callback, cancel) panel(self, "openPanel", extensions, callback, cancel) end

function I:selectFolderPanel(callback)
  self.folderCallback = callback
  request("selectFolderPanel", nil, 0, self.handle)
end

local function response(self, p)
  self.ignoreAll = false
  -- the main thread answers the requests in the order they were made
  if self.dialogs then table.remove(self.dialogs, 1) end
  if p then
    if self.dialogCallback then self.dialogCallback(p) end
    local mc = rawget(_G, "_mainController")
    if mc and mc.options then
      mc.options.lastFolder = p:match("^(.*)/[^/]*$") or p
      if mc.saveOptions then mc:saveOptions() end
    end
  elseif self.dialogCancel then
    self.dialogCancel(false)
  end
end

I.saveResponse = response
I.openResponse = response

function I:selectFolderResponse(p)
  self.ignoreAll = false
  if p and self.folderCallback then self.folderCallback(p) end
end

-- Event handling ----------------------------------------------------------------------------------------------

local pointerNames = {
  mouseMove = true, mouseDown = true, mouseUp = true, mouseWheel = true,
  mouseLeaveWindow = true, mouseEnterWindow = true,
}

-- Window point -> the space of view's parent: each ancestor's inverse matrix, then its scroll offset.
local function toParentSpace(view, x, y)
  local chain = {}
  local p = view.parent
  while p and p.imatrix do
    chain[#chain + 1] = p
    p = p.parent
  end
  for i = #chain, 1, -1 do
    local a = chain[i]
    x, y = a.imatrix:apply(x, y)
    local c = a.content
    if c and not c.relative and not view.fixed then x, y = x + c.x, y + c.y end
  end
  return x, y
end

local function pointer(win, e, data)
  if Window.captureWindow and Window.captureWindow ~= win then return end
  local ev = ffi.cast("brxMouseEvent*", data)
  local s = win:scale()
  ev.x, ev.y = ev.x / s, ev.y / s
  local b, x, y, sx, sy, clicks, dx, dy = ev.button, ev.x, ev.y, ev.sx, ev.sy, ev.clicks, ev.dx, ev.dy
  local c = win.controller
  if c[e] and c[e](c, b, x, y, sx, sy, clicks, dx, dy) then return end
  local layers = win.layers
  if e == "mouseLeaveWindow" then
    -- every view the pointer was over hears it leave (hover looks and tooltips end)
    for i = #layers, 1, -1 do
      local l = layers[i]
      if l.mouseLeave then l:mouseLeave(x, y) end
    end
    return
  end
  local cap = win.captureLayer
  if cap then
    if cap[e] then
      local px, py = toParentSpace(cap, x, y)
      cap[e](cap, b, px, py, sx, sy, clicks, dx, dy)
    end
    return
  end
  for i = #layers, 1, -1 do
    local l = layers[i]
    if l[e] and l[e](l, b, x, y, sx, sy, clicks) then return end
  end
end

local function keyEvent(data)
  local k = ffi.cast("brxKeyboardEvent*", data)
  local C = Window.C
  return {
    scancode = k.scancode, keycode = k.keycode, isRepeat = k["repeat"] ~= 0, magic = k.magic, flags = k.flags,
    keyName = cachedName(keyNames, C.brxWindowKeyName, k.keycode),
    scancodeName = cachedName(scancodeNames, C.brxWindowScancodeName, k.scancode),
  }
end

local function dropList(data)
  local a = ffi.cast("lumoArrayS*", data)
  local n = a.i / a.d
  local items = ffi.cast("char**", a.data)
  local list = {}
  for i = 0, n - 1 do
    local s = ffi.string(items[i])
    free(items[i])
    s = s:gsub("^file://", "")
    list[#list + 1] = Path.uri2local(s)
  end
  Window.C.lumoArrayFree(a)
  return list
end

local function filePath(data)
  if data == nil then return false end
  local ev = ffi.cast("brxFileEvent*", data)
  local p = false
  if ev.path ~= nil then
    p = ffi.string(ev.path)
    free(ev.path)
  end
  free(data)
  return p
end

local fileResponses = { savePath = "saveResponse", openPath = "openResponse", selectFolderPath = "selectFolderResponse" }

-- After "quit": the messages still queued (keys typed or the pointer moved while the program ended) are dropped
-- and their payloads released.
function Window.dropEvents()
  require("brx.window.events").drain(Window.inQueue)
end

-- Handles at most one window message: false after "quit", else true and whether more are pending.
function Window.doEvent()
  local q = Window.inQueue
  local e, sub, wid, data, data2 = q:pop()
  if not e then return true, q:pending() end
  if e == "quit" then
    request("quit", nil, 0)
    Window.dropEvents()
    return false
  end
  local win = Window.windows[wid]
  local c = win and win.controller
  -- Whatever reaches a window may change what it shows: it is drawn again (no sooner than the display refreshes).
  if win then win.dirty = true end
  if e == "cmdAction" then
    if c and c.cmdAction then c:cmdAction(sub) end
  elseif e == "filesDrop" then
    local list = data ~= nil and dropList(data) or {}
    local top = win and win.dropStack[#win.dropStack]
    if top and top.dropFiles then top:dropFiles(list) end
  elseif fileResponses[e] then
    local p = filePath(data)
    if win then win[fileResponses[e]](win, p) end
  elseif e == "keyDown" or e == "keyUp" then
    local ev = keyEvent(data)
    free(data)
    if win then
      local done = false
      -- (Escape goes first to the modal view holding the pointer, a sheet, when it takes it)
      local modal = win.captureLayer
      if e == "keyDown" and modal and modal.escape and ev.keyName == "Escape" then
        modal:escape()
        done = true
      end
      if not done and e == "keyDown" and ev.magic ~= 0 and c.keyCommand then done = c:keyCommand(ev) end
      if not done and c[e] then done = c[e](c, ev) end
      local f = win.focusView
      if not done and f and f[e] then f[e](f, ev) end
    end
  elseif e == "text" then
    local t = ffi.cast("brxTextEvent*", data)
    local text = t.text ~= nil and ffi.string(t.text) or ""
    free(t.text)
    free(data)
    local f = win and win.focusView
    if f and f.textInput then f:textInput({ text = text }) end
  elseif e == "close" then
    if win then
      if win.isHidding then
        win.isHidding = false
      else
        win:close()
      end
    end
  elseif e == "repaint" then
    if win then win.mustLayout, win.dirty = true, true end
  elseif e == "gameDeviceAttach" or e == "gameDeviceDettach" then
    local key = tonumber(ffi.cast("uintptr_t", data))
    local m = Window.inputManager
    if m and m[e] then m[e](m, key) end
    if c and c[e] then c[e](c, key) end
  elseif e == "gameDeviceMsg" then
    local g = ffi.cast("brxGameDeviceMsg*", data2)
    local id, value, device = g.id, g.value, g.device
    free(data2)
    local m = Window.inputManager
    if m and m.gameDeviceMsg then m:gameDeviceMsg(id, value, device, win) end
    if c and c.gameDeviceMsg then c:gameDeviceMsg(id, value, device) end
  elseif pointerNames[e] then
    -- The payload is freed when its dispatch ends, whether consumed, ignored or dropped.
    if win and not win.ignoreAll and data ~= nil then pointer(win, e, data) end
    free(data)
  elseif win and not win.ignoreAll then
    if c[e] and c[e](c, data) then free(data) end
  end
  return true, q:pending()
end

return Window
