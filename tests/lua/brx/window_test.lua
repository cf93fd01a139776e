-- brx.window without a display: the main thread and the GL context are stood in for. A fake sleep serves the
-- requests (creation sets the id, "show" sets flag bit 4) and records them; a fake render context records
-- what the frame does; every payload goes through a counting lumoFree.
local t = require("testing")
local ffi = require("ffi")
local Queue = require("brx.thread.queue")

-- Loaded before the thread globals exist (cases run after the file's body).
local loadedOutside, loadError = pcall(require, "brx.window")
package.loaded["brx.window"] = nil
t.case("loading outside the application thread fails with a traceback", function()
  t.eq(loadedOutside, false)
  t.ok(tostring(loadError):find("^brx.window can only be loaded in a app thread.\nstack traceback"), loadError)
end)

-- The application thread's queues: the test posts window messages on `events` and reads requests on `requests`.
local events, requests = Queue.new(), Queue.new()
__in, __out = events.pt, requests.pt
local Window = require("brx.window")
local View = require("brx.view")
local Layer = require("brx.view.layer")
t.stubViews()

local log, freed, allocated = {}, 0, {}
local nextId = 0
local desktop = { 1920, 1080, 0, 0 }
local workArea = { 0, 0, 0, 0 }  -- x, y, w, h (zeros: none known)
local frame = { 0, 0, 0, 0 }     -- the window manager's frame: left, right, top, bottom
local real = ffi.C
local records = {} -- window records live as long as the test (the program never frees them either)
local fake = setmetatable({
  brxWindowCreateStruct = function()
    local r = ffi.new("brxWindow[1]")
    records[#records + 1] = r
    return r + 0
  end,
  brxWindowGetDesktopSize = function(w, h, x, y) w[0], h[0], x[0], y[0] = unpack(desktop) end,
  brxWindowGetWorkArea = function(x, y, w, h) x[0], y[0], w[0], h[0] = unpack(workArea) end,
  brxWindowGetFrameExtents = function(l, r, t, b) l[0], r[0], t[0], b[0] = unpack(frame) end,
  brxWindowClose = function() log[#log + 1] = "native close" end,
  brxWindowCanDraw = function() return 1 end,
  lumoFree = function(p)
    freed = freed + 1
    allocated[tostring(ffi.cast("uintptr_t", p))] = nil
    real.lumoFree(p)
  end,
}, { __index = real })
Window.C = fake

local function alloc(ctype)
  local p = ffi.cast(ctype .. "*", real.lumoAlloc(ffi.sizeof(ctype)))
  allocated[tostring(ffi.cast("uintptr_t", p))] = true
  return p
end

-- Serves every pending request like the main thread would.
local function serve()
  while true do
    local name, sub, slot, handle, ptr = requests:pop()
    if not name then return end
    log[#log + 1] = name
    local h = ffi.cast("brxWindow*", handle)
    if name == "createWindow" then
      nextId = nextId + 1
      h.id, h.scale = nextId, 1
    elseif name == "show" then
      h.flags = bit.bor(h.flags, 16)
    elseif (name == "minSize" or name == "maxSize") and ptr ~= nil then
      local p = ffi.cast("brxWindowPoint*", ptr)
      log[#log + 1] = string.format("%s %d %d", name, p.x, p.y)
      real.lumoFree(ptr)
    end
  end
end
Window.sleep = serve

local FakeRender = { instances = {} }
FakeRender.instances.__index = FakeRender.instances
function FakeRender.new(win) return setmetatable({ win = win }, FakeRender.instances) end
local R = FakeRender.instances
function R:use() log[#log + 1] = "use" end
function R:release() log[#log + 1] = "release" end
function R:present() log[#log + 1] = "present" end
function R:useFramebuffer(fb) log[#log + 1] = "fb " .. tostring(fb and fb.name) end
function R:pushColor() end
function R:popColor() end
function R:push() end
function R:pop() end
function R:beginBatch() end
function R:endBatch() end
Window.Render = FakeRender

local function reset()
  serve()
  while events:pop() do end
  for k in pairs(log) do log[k] = nil end
  for k, w in pairs(Window.windows) do
    w.visible = false
    Window.windows[k] = nil
  end
  Window.captureWindow = nil
end

local function count(name)
  local n = 0
  for _, e in ipairs(log) do
    if e == name then n = n + 1 end
  end
  return n
end

local function open(controller, ...)
  local w = Window.new(controller, "test", ...)
  w:show()
  serve()
  return w
end

local function mouse(name, w, b, x, y)
  local e = alloc("brxMouseEvent")
  e.button, e.x, e.y, e.clicks = b, x, y, 1
  events:push(name, nil, w.handle.id, e)
end

local function drain()
  repeat
    local more, pending = Window.doEvent()
  until not more or not pending
end

-- A view that records the pointer events it gets, in its parent's space.
local Probe = View:derive("test.probe")
function Probe.instances:mouseDown(b, x, y) self.got = { x, y }; return true end
function Probe.instances:mouseUp(b, x, y) self.got = { x, y }; return true end
function Probe.instances:keyDown(e) self.key = e; return true end
function Probe.instances:textInput(e) self.text = e.text end

t.case("creation: position, size, id and the controller's init inside the context", function()
  local cases = {
    { "center", nil, 800, 600, 560, 240 },
    { 10, 20, 300, 200, 10, 20 },
    { "random", nil, 2000, 1200, 0, 0 },  -- wider and taller than the desktop: its origin
  }
  for _, c in ipairs(cases) do
    reset()
    local seen
    local ctl = { init = function(self, win) seen = { win, log[#log] } end }
    local w = Window.new(ctl, "t", c[3], c[4], c[1], c[2])
    t.eq({ w.handle.x, w.handle.y }, { c[5], c[6] }, tostring(c[1]))
    t.eq({ w.w, w.h, w.dirty, w.mustShow }, { c[3], c[4], true, true })
    t.ok(seen[1] == w and seen[2] == "use", "init runs with the context current")
    t.ok(Window.windows[tonumber(w.handle.id)] == w)
  end
  reset()
  local w = Window.new(nil, nil)
  t.eq({ ffi.string(w.handle.title), w.w, w.h }, { "Brevix window", 800, 600 })
  desktop = { 1920, 1080, 100, 50 }
  local r = Window.new(nil, "r", 100, 80, "random")
  t.ok(r.handle.x >= 101 and r.handle.x <= 1920 and r.handle.y >= 51 and r.handle.y <= 1050)
  desktop = { 1920, 1080, 0, 0 }
  -- with a work area (a panel at the left, one at the top) "center" and "random" place the window inside it, with
  -- the frame a window manager puts around it (its top-left corner at the place asked)
  workArea = { 100, 30, 1820, 1050 }
  local cases2 = {
    { "center", 800, 600, nil, function(x, y) return x == 610 and y == 255 end },
    { "random", 800, 600, nil, function(x, y) return x >= 101 and x <= 1120 and y >= 31 and y <= 480 end },
    { "random", 2000, 1200, nil, function(x, y) return x == 100 and y == 30 end },
    { "center", 800, 600, { 2, 2, 30, 2 }, function(x, y) return x == 608 and y == 239 end },
    { "random", 1816, 1018, { 2, 2, 30, 2 }, function(x, y) return x == 100 and y == 30 end },
  }
  for _, c in ipairs(cases2) do
    frame = c[4] or { 0, 0, 0, 0 }
    local p = Window.new(nil, "p", c[2], c[3], c[1])
    t.ok(c[5](p.handle.x, p.handle.y), string.format("%s %dx%d at %d,%d", c[1], c[2], c[3], p.handle.x, p.handle.y))
  end
  workArea, frame = { 0, 0, 0, 0 }, { 0, 0, 0, 0 }
end)

t.case("draw: layers from the top through preDraw, framebuffers handed down, controller draw, delayed", function()
  reset()
  local order = {}
  local ctl = { init = function() end, draw = function() order[#order + 1] = "controller" end }
  local w = open(ctl, 200, 100, 0, 0)
  local function layer(name, cont, fb)
    local l = Layer.new()
    l.preDraw = function() return cont, fb end
    l.draw = function() order[#order + 1] = name end
    return l
  end
  w:add(layer("bottom", true), layer("hidden", true), layer("opaque", false, { name = "FB" }), layer("top", true))
  w:addDelayedRender(function() order[#order + 1] = "delayed" end)
  for k in pairs(log) do log[k] = nil end
  w:draw()
  t.eq(order, { "controller", "opaque", "top", "delayed" })
  t.eq(log, { "use", "fb nil", "fb nil", "fb nil", "present" })
  t.eq(w.dirty, false)
  -- a framebuffer from a layer goes to the layers beneath it
  order = {}
  w.layers = {}
  w:add(layer("below", true), layer("above", true, { name = "FB" }))
  for k in pairs(log) do log[k] = nil end
  w:draw()
  t.eq(log, { "use", "fb FB", "fb nil", "fb nil", "present" })
  t.eq(order, { "controller", "below", "above" })
  t.eq(order, { "controller", "below", "above" }, "delayed functions run once")
end)

t.case("pointer dispatch: capture, other windows' capture, scale, payloads freed", function()
  reset()
  local w = open({ init = function() end }, 400, 300, 0, 0)
  local layer = Layer.new()
  local a = Probe.new { x = 100, y = 50, w = 20, h = 20 }
  local b = Probe.new { x = 10, y = 10, w = 20, h = 20 }
  layer:add(a, b)
  w:add(layer)
  w:layout()
  freed = 0
  mouse("mouseDown", w, 1, 105, 55)
  drain()
  t.eq(a.got, { 105, 55 }, "a press reaches the view under it")
  -- a capturing view gets presses outside it, in its parent's coordinates
  local inner = Layer.new { x = 50, y = 40, w = 200, h = 200 }
  local c = Probe.new { x = 0, y = 0, w = 10, h = 10 }
  inner:add(c)
  layer:add(inner)
  w:layout()
  c:capture()
  t.ok(Window.captureWindow == w)
  mouse("mouseDown", w, 1, 300, 250)
  drain()
  t.eq(c.got, { 250, 210 })
  c:releaseCapture()
  serve()
  t.eq(count("captureMouse"), 1)
  t.eq(count("releaseMouse"), 1)
  -- another window holds the capture: ignored here
  local other = open(nil, 100, 100, 0, 0)
  Window.captureWindow = other
  a.got = nil
  mouse("mouseDown", w, 1, 105, 55)
  mouse("mouseMove", w, 0, 105, 55)
  drain()
  t.eq(a.got, nil)
  Window.captureWindow = nil
  -- display scale 2: coordinates arrive in device pixels
  w.handle.scale = 2
  mouse("mouseUp", w, 1, 210, 110)
  drain()
  t.eq(a.got, { 105, 55 })
  w.handle.scale = 1
  -- unconsumed moves and moves dropped while a dialog is open are freed too
  mouse("mouseMove", w, 0, 390, 290)
  w.ignoreAll = true
  mouse("mouseMove", w, 0, 5, 5)
  drain()
  w.ignoreAll = false
  mouse("mouseMove", 99 and { handle = { id = 99 } }, 0, 5, 5) -- no such window
  drain()
  t.eq(next(allocated), nil, "every pointer payload freed")
  t.eq(freed, 8)
end)

t.case("keys, text, drops and file responses", function()
  reset()
  local cmds = {}
  local ctl = { init = function() end, keyCommand = function(_, e) cmds[#cmds + 1] = e.keyName; return e.keycode == 4 end }
  local w = open(ctl, 400, 300, 0, 0)
  local layer = Layer.new()
  local f = Probe.new { w = 10, h = 10 }
  layer:add(f)
  w:add(layer)
  f:focus()
  t.ok(f:hasFocus())
  local function key(name, code, magic)
    local k = alloc("brxKeyboardEvent")
    k.keycode, k.scancode, k.magic = code, code, magic
    events:push(name, nil, w.handle.id, k)
  end
  key("keyDown", 4, 8)   -- "A" with Alt: the controller's keyCommand takes it
  key("keyDown", 5, 0)   -- "B": reaches the focus view
  drain()
  t.eq(cmds, { "A" })
  t.eq({ f.key.keyName, f.key.keycode, f.key.isRepeat }, { "B", 5, false })
  local te = alloc("brxTextEvent")
  local text = "é!"
  te.text = ffi.cast("char*", real.lumoAlloc(#text + 1))
  ffi.copy(te.text, text)
  events:push("text", nil, w.handle.id, te)
  drain()
  t.eq(f.text, "é!")
  -- drops reach the top drop target as local paths
  local got
  w:pushDropTarget({ dropFiles = function() error("not the top one") end })
  w:pushDropTarget({ dropFiles = function(_, list) got = list end })
  local arr = real.lumoArrayNew(2, ffi.sizeof("char*"))
  for _, s in ipairs({ "file:///tmp/a%20b", "/x/y" }) do
    local p = ffi.cast("char*", real.lumoAlloc(#s + 1))
    ffi.copy(p, s)
    real.lumoArrayAdd(arr, ffi.new("char*[1]", p))
  end
  events:push("filesDrop", nil, w.handle.id, arr)
  drain()
  t.eq(got, { "/tmp/a b", "/x/y" })
  w:popDropTarget()
  w:popDropTarget()
  t.raises(function() w:popDropTarget() end, "Dropstack empty")
  -- a cancelled dialog calls the cancel callback with false; a chosen path the callback
  local results = {}
  w:openPanel({ { name = "Tapes", "tap", "tzx" } }, function(p) results[#results + 1] = p end,
    function(v) results[#results + 1] = v end)
  t.eq(w.ignoreAll, true)
  serve()
  t.eq(count("openPanel"), 1)
  local fe = alloc("brxFileEvent")
  events:push("openPath", nil, w.handle.id, fe)
  drain()
  t.eq(results, { false })
  t.eq(w.ignoreAll, false)
  -- two requests before the main thread takes the first (Alt+O repeated while the dialog comes up): both stay
  -- whole until their answers, whatever the collector does meanwhile
  local asked = {}
  for i = 1, 2 do
    w:openPanel({ { name = "Group" .. i, "tap" } }, function(p) results[#results + 1] = p end)
  end
  collectgarbage()
  collectgarbage()
  for _ = 1, 2 do
    local name, _, _, _, ptr = requests:pop()
    while name ~= "openPanel" do name, _, _, _, ptr = requests:pop() end
    local d = ffi.cast("brxDialogS*", ptr)
    local g = ffi.cast("brxOpenExtensions*", real.lumoArrayItem(d.ext, 0))
    local ext = ffi.cast("const char**", real.lumoArrayItem(g.extensions, 0))[0]
    asked[#asked + 1] = ffi.string(g.name) .. ":" .. ffi.string(ext)
    events:push("openPath", nil, w.handle.id, alloc("brxFileEvent"))
    drain()
    collectgarbage()
  end
  t.eq(asked, { "Group1:tap", "Group2:tap" })
  t.eq({ #w.dialogs, w.ignoreAll }, { 0, false })
  _mainController = { options = {}, saveOptions = function(self) self.saved = true end }
  w:savePanel({}, function(p) results[#results + 1] = p end)
  fe = alloc("brxFileEvent")
  local path = "/home/u/game.tap"
  fe.path = ffi.cast("char*", real.lumoAlloc(#path + 1))
  ffi.copy(fe.path, path)
  events:push("savePath", nil, w.handle.id, fe)
  drain()
  t.eq(results, { false, "/home/u/game.tap" })
  t.eq({ _mainController.options.lastFolder, _mainController.saved }, { "/home/u", true })
  _mainController = nil
  t.eq(next(allocated), nil, "every payload freed")
end)

t.case("close, hide and quit", function()
  reset()
  -- controllers hide their window when told of the close: that makes the last close end the program
  local closes, win = 0
  local ctl = { init = function(_, w) win = w end, close = function() closes = closes + 1; win:hide() end }
  local w = open(ctl, 100, 100, 0, 0)
  local w2 = open(nil, 100, 100, 0, 0)
  w2:hide()
  serve()
  t.eq(count("quit"), 0, "hiding does not quit")
  w:hide(true)
  events:push("close", nil, w.handle.id)
  drain()
  serve()
  t.eq({ closes, count("native close"), w.isHidding }, { 0, 0, false }, "a close after a soft hide is ignored")
  w:show()
  events:push("close", nil, w.handle.id)
  drain()
  serve()
  t.eq({ closes, count("native close"), count("quit"), w.visible }, { 1, 1, 1, false })
  t.ok(Window.allClosed())
  events:push("quit")
  t.eq(Window.doEvent(), false)
  serve()
  t.eq(count("quit"), 2)
end)

t.case("requests: sizes, title, cursor table, deferred jobs", function()
  reset()
  local w = open(nil, 100, 100, 0, 0)
  w:setMinSize(50)
  w:setMaxSize(300, 200)
  w:title("hello")
  serve()
  t.ok(count("minSize 50 0") == 1 and count("maxSize 300 200") == 1 and count("title") == 1)
  -- sizes are in points: at display scale 2 the hints are twice as many pixels (a side left out keeps its hint)
  w.handle.scale = 2
  w:setMinSize(640, 480)
  w:setMaxSize(150)
  serve()
  t.ok(count("minSize 1280 960") == 1 and count("maxSize 300 0") == 1)
  local got = {}
  w:registerDeferred(function(ctx) got[#got + 1] = ctx end, "a", function(ctx, e) got[#got + 1] = ctx .. e end)
  w:registerDeferred(nil, "b", function(ctx, e) got[#got + 1] = ctx .. e end)
  t.ok(w.deferred)
  w:errorDeferred("!")
  w:doDeferred()
  t.eq(got, { "a!", "b!", "a" })
  t.eq({ w.deferred, #w.deferredT }, { false, 0 })
  -- update stops at the controller's false and at the first layer's false
  local n = 0
  local l1, l2 = Layer.new(), Layer.new()
  l1.update = function() n = n + 1; return false end
  l2.update = function() n = n + 10; return true end
  w:add(l1, l2)
  w:update(0.1, 60)
  t.eq(n, 1)
  w.controller = { update = function() return false end }
  w:update(0.1, 60)
  t.eq(n, 1)
end)

-- A window whose picture stands still presents nothing, and the spare context for the next window is warmed
-- after presents: a turn that will draw no frame lets it warm instead.
t.case("a turn that draws no frame lets the spare context warm", function()
  reset()
  local w = open(nil, 100, 100, 0, 0)
  serve()
  local calls = 0
  fake.brxRenderWarmIdle = function() calls = calls + 1 end
  w.warmingUp = function() return false end
  w.dirty = true
  w:update(0.1, 60)
  t.eq(calls, 0)
  w.dirty = false
  w:update(0.1, 60)
  t.eq(calls, 1)
  fake.brxRenderWarmIdle = nil
end)

-- A request without a handler is dropped by the main thread, and its payload leaks: `move` was one.
t.case("every request the window sends has a handler on the main thread", function()
  local handlers = require("brx.window.requests")
  local f = assert(io.open(t.root .. "/code/brx/window.lua"))
  local source = f:read("*a")
  f:close()
  local names = {}
  for name in source:gmatch('request%("(%w+)"') do
    if name ~= "quit" then names[#names + 1] = name end   -- (the boot loop's own)
  end
  t.ok(#names > 10, "requests found: " .. #names)
  for _, name in ipairs(names) do t.eq(type(handlers[name]), "function", name) end
end)

t.case("labels: a changed text is laid out in place, a changed height lays the window out", function()
  reset()
  t.textViews()
  local Label = require("brx.view.label")
  local w = open(nil, 300, 200, 0, 0)
  local layouts = 0
  local l = Layer.new()
  local layout = l.layout
  function l:layout(...)
    layouts = layouts + 1
    return layout(self, ...)
  end
  local fixed = Label.new { left = 0, top = 0, w = 200, h = 40, autoHeight = false, valign = "middle", text = "one" }
  local auto = Label.new { left = 0, top = 50, w = 200, text = "one" }
  -- (nothing drawn: this window has no GL)
  fixed.render, auto.render = function() end, function() end
  l:add(fixed, auto)
  w:add(l)
  w:draw()
  t.eq({ layouts, w.mustLayout, fixed.laidOut }, { 1, false, true })
  local autoH = auto.h
  -- same height: each run laid out again, no window layout
  fixed:setText("two lines\nof text")
  auto:clear():printc("#fff", "three")
  t.eq({ w.mustLayout, w.dirty }, { false, true })
  w:draw()
  t.eq({ layouts, fixed.run.dirty, fixed.run.text, auto.run.dirty, auto.h }, { 1, false, "two lines\nof text", false, autoH })
  t.ok(math.abs(fixed.offsetY - (40 - fixed.run.h) / 2) < 1e-9, "placed in the middle")
  -- a second line: the auto-height label grows through the window's layout
  auto:printc("#fff", "\nfour")
  w:draw()
  t.eq({ layouts, auto.h > autoH, auto.h }, { 2, true, auto.run.h })
  -- a label taken out before the frame is left alone
  fixed:setText("gone")
  l:remove(fixed)
  w:draw()
  t.eq(fixed.run.dirty, true)
end)

t.case("lists: a list scrolled by placeRows, the wheel or its bar lays out alone at its next draw", function()
  reset()
  t.textViews()
  local List = require("brx.view.list")
  local Label = require("brx.view.label")
  local Item = require("brx.view.list.item")
  local w = open(nil, 300, 200, 0, 0)
  local layouts = 0
  local l = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  local layout = l.layout
  function l:layout(...)
    layouts = layouts + 1
    return layout(self, ...)
  end
  local data = {}
  for i = 1, 1000 do data[i] = { name = "row " .. i } end
  local list = List.new { left = 0, right = 0, top = 0, bottom = 0, data = data }
  l:add(list)
  w:add(l)
  -- (nothing drawn: this window has no GL)
  local ScrollBar, Background = require("brx.view.scrollBar"), require("brx.view.background")
  local kept = { Label.instances.render, Item.instances.preRender, ScrollBar.instances.render,
    Background.instances.preRender }
  local none = function() end
  Label.instances.render, Item.instances.preRender, ScrollBar.instances.render = none, none, none
  Background.instances.preRender = none
  w.render.pushMask = w.render.pushMask or function() end
  w.render.popMask = w.render.popMask or function() end
  local ok, err = pcall(function()
    w:draw()
    -- half a row down first: the nine rows the list ever shows are made (new rows lay the window out once)
    list.content.y = 12
    list:placeRows()
    w:draw()
    local before = layouts
    local bar = list.scrollBar
    local moves = {
      { "placeRows", function() list.content.y = 2500; list:placeRows() end, 2500 },
      { "wheel", function() list:mouseWheel(0, 10, 10, 0, 50) end, 2550 },
      { "bar", function() bar.ts.p = 0; bar:updateView() end, 0 },
    }
    for _, m in ipairs(moves) do
      m[2]()
      t.eq({ w.mustLayout, w.dirty }, { false, true }, m[1])
      w:draw()
      local y = list.content.y
      t.ok(math.abs(y - m[3]) < 1e-6, m[1] .. ": offset " .. y)
      t.eq({ layouts, list.laidY }, { before, y }, m[1])
      local first = math.floor(y / 25) + 1
      for _, v in ipairs(list.views) do
        if v.data then
          t.eq({ v.y, v.label.text, v.label.run.dirty }, { (v.index - 1) * 25 - y, "row " .. v.index, false },
            m[1] .. ": row " .. v.index)
          t.ok(v.index >= first and v.index < first + 9, m[1])
        end
      end
    end
  end)
  Label.instances.render, Item.instances.preRender, ScrollBar.instances.render = kept[1], kept[2], kept[3]
  Background.instances.preRender = kept[4]
  if not ok then error(err, 0) end
end)

t.case("render trace: the next 100 draws run under the profiler", function()
  reset()
  local w = open(nil, 100, 100, 0, 0)
  local out = {}
  local realPrint = print
  print = function(...) out[#out + 1] = table.concat({ ... }, " ") end
  local ok, err = pcall(function()
    Window.brk = true
    w.mustLayout = true
    w:draw()
    for _ = 1, 99 do w:draw() end
  end)
  print = realPrint
  t.ok(ok, err)
  t.eq({ out[1], out[2], out[3] }, { "Render trace", string.rep("-", 36), "Doing Layout" })
  t.eq({ Window.brk, Window.brkC }, { false, 0 })
end)

t.case("queues released", function()
  for k in pairs(Window.windows) do Window.windows[k] = nil end
  events:free()
  requests:free()
end)

return t
