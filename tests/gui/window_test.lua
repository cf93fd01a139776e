-- brx.window through the real frame loop: a window with a layer of anchored coloured views, checked by pixel
-- probes (also after a resize, and at the server's display scale), xdotool clicks and moves reaching the
-- views in their local coordinates, keys reaching the focus view, a drop reaching the top drop target, two
-- windows sharing the fonts and the atlas, the demo layer against its reference, and closing the window
-- ending the program with status 0.
--
-- The steps run in a coroutine resumed by the controller's update, one step per frame.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local Color = require("lumo.color")
local Queue = require("brx.thread.queue")
local Window = require("brx.window")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")
require("lumo.interfaces.array")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

-- A filled rectangle that records the pointer in its own local space.
local Box = View:derive("test.box")
function Box.instances:render(r)
  if not self.mesh or self.mw ~= self.w or self.mh ~= self.h then
    self.mesh = Mesh.newQuad(self.w, self.h)
    self.mesh.program = Painted.solid(self.fill)
    self.mw, self.mh = self.w, self.h
  end
  r:draw(self.mesh)
end
function Box.instances:mouseDown(b, x, y)
  self.down = { x - self.x, y - self.y }
  return true
end
function Box.instances:mouseEnter() self.enters = (self.enters or 0) + 1 end
function Box.instances:mouseLeave() self.leaves = (self.leaves or 0) + 1 end
function Box.instances:keyDown(e) self.key = e.keyName; return true end

-- A text label with the shared font and a 9-patch from the interface atlas behind it.
local Tag = View:derive("test.tag")
function Tag.instances:render(r)
  if not self.bg then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "button", self.w, self.h)
    self.bg.program = require("brx.render.program.textured").new()
    self.text = TextRun.new(self.font, 16, self.w, "center")
    self.text.program = TexturedBrush.solidDistanceField("#203040", 6 / 16)
    self.text:print(self.label)
  end
  r:draw(self.bg)
  r:push()
  r:translate(0, 6)
  r:draw(self.text)
  r:pop()
end

local boxes = {}
local ctl = {}

function ctl:init(win)
  self.win = win
  local layer = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  boxes.red = Box.new { left = 10, top = 10, w = 60, h = 40, fill = "#ff0000" }
  boxes.green = Box.new { left = 100, right = 10, top = 10, h = 40, fill = "#00ff00" }
  boxes.blue = Box.new { centerHorizontal = true, bottom = 10, w = 80, h = 30, fill = "#0000ff" }
  boxes.yellow = Box.new { pleft = 0.5, ptop = 0.5, left = -20, top = -20, w = 40, h = 40, fill = "#ffff00" }
  boxes.tag = Tag.new { left = 10, bottom = 10, w = 90, h = 30, label = "Views" }
  layer:add(boxes.red, boxes.green, boxes.blue, boxes.yellow, boxes.tag)
  win:add(layer)
  self.drops = {}
  win:pushDropTarget({ dropFiles = function() error("a drop reached the lower target") end })
  win:pushDropTarget({ dropFiles = function(_, list) self.drops[#self.drops + 1] = list end })
end

function ctl:draw(r)
  r:clear(Color.new("#202830"))
end

gui.driveController(ctl)

local win = Window.new(ctl, "brx.window test", 320, 200, 0, 0, 0, true) -- size in points
local handle = win.handle

-- The centre of a view in device pixels.
local function centre(v)
  local s = win:scale()
  return math.floor((v.x + v.w / 2) * s), math.floor((v.y + v.h / 2) * s)
end

local colours = { red = { 255, 0, 0, 255 }, green = { 0, 255, 0, 255 }, blue = { 0, 0, 255, 255 },
  yellow = { 255, 255, 0, 255 } }

local function probeAll(img, label)
  for name, rgba in pairs(colours) do
    local x, y = centre(boxes[name])
    gui.probe(img, x, y, rgba, 2)
  end
  local x, y = centre(boxes.red)
  gui.probe(img, x + math.floor(40 * win:scale()), y, { 0x20, 0x28, 0x30, 255 }, 2) -- background between
  gui.save(img, gui.out .. "/window_" .. label .. ".png")
end

gui.steps(function()
  local s = win:scale()
  gui.frameWait("the window at its size", function()
    return handle.width == math.floor(320 * s + 0.5) and handle.height == math.floor(200 * s + 0.5)
  end)
  check(handle.width == math.floor(320 * s + 0.5) and handle.height == math.floor(200 * s + 0.5),
    "opened at %dx%d (scale %g)", handle.width, handle.height, s)
  check(boxes.green.x == 100 and boxes.green.w == 210, "green laid out at %g, w %g", boxes.green.x, boxes.green.w)
  check(boxes.blue.x == 120 and boxes.blue.y == 160, "blue at %g, %g", boxes.blue.x, boxes.blue.y)
  check(boxes.yellow.x == 140 and boxes.yellow.y == 80, "yellow at %g, %g", boxes.yellow.x, boxes.yellow.y)
  local img = gui.present(win)
  probeAll(img, "open_" .. s)
  if s == 1 then gui.matches(img, "window_demo", { tolerance = 8, maxDiff = 40 }) end

  -- pointer: clicks in local coordinates, enter and leave
  local xdo = gui.xdotool("brx.window test")
  local yx, yy = centre(boxes.yellow)
  xdo(string.format("mousemove --window WIN %d %d click 1", yx + 5, yy - 3))
  gui.frameWait("a click on the yellow view", function() return boxes.yellow.down end)
  local d = boxes.yellow.down
  check(math.abs(d[1] - (20 + 5 / s)) < 1 and math.abs(d[2] - (20 - 3 / s)) < 1, "click at %g, %g", d[1], d[2])
  check(boxes.yellow.enters == 1, "one mouseEnter (%s)", tostring(boxes.yellow.enters))
  local rx, ry = centre(boxes.red)
  xdo(string.format("mousemove --window WIN %d %d", rx, ry))
  gui.frameWait("leaving the yellow view", function() return boxes.yellow.leaves end)
  gui.frameWait("entering the red view", function() return boxes.red.enters end)
  check(boxes.yellow.leaves == 1 and boxes.red.enters == 1, "one mouseLeave, then enter red")
  check(boxes.red.down == nil and boxes.green.down == nil, "no other view pressed")

  -- keys reach the focus view
  boxes.yellow:focus()
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("key --window WIN b")
  gui.frameWait("a key", function() return boxes.yellow.key end)
  check(boxes.yellow.key == "B", "key %s", tostring(boxes.yellow.key))

  -- a drop reaches the top drop target, as local paths
  local arr = C.lumoArrayNew(1, ffi.sizeof("char*"))
  local text = "file:///tmp/a%20b.tap"
  local p = ffi.cast("char*", C.lumoAlloc(#text + 1))
  ffi.copy(p, text)
  C.lumoArrayAdd(arr, ffi.new("char*[1]", p))
  Queue.new(__in):push("filesDrop", nil, handle.id, arr)
  gui.frameWait("the drop", function() return ctl.drops[1] end)
  check(ctl.drops[1][1] == "/tmp/a b.tap", "dropped %s", ctl.drops[1][1])

  -- resize: anchors follow the new size
  win:setSize(400, 260)
  gui.frameWait("the resize", function() return win.w == 400 and win.h == 260 end)
  gui.frameWait("the views laid out again", function() return boxes.green.w ~= 210 end)
  check(boxes.green.w == 290 and boxes.blue.y == 220 and boxes.yellow.x == 180, "after the resize")
  probeAll(gui.present(win), "resized_" .. s)

  -- a second window shares the fonts and the atlas
  local atlas, font = View.atlas, View.proportionalFont
  local second = {}
  function second:init(w2)
    local l = Layer.new()
    self.box = Box.new { left = 5, top = 5, w = 20, h = 20, fill = "#ffffff" }
    l:add(self.box)
    w2:add(l)
  end
  local w2 = Window.new(second, "second", 100, 60, 400, 0)
  gui.frameWait("the second window shown", function() return w2.visible end)
  check(View.atlas == atlas and View.proportionalFont == font and second.box.font == font,
    "one set of fonts and one atlas")
  check(w2.visible, "the second window is shown")
  w2:close()
  gui.frames(1)

  -- closing the window ends the program (status 0)
  Queue.new(__in):push("close", nil, handle.id)
  gui.frameWait("the program to end after the close", function() return false end)
end)
