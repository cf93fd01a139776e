-- The emulation window's monitor layer in the real frame loop, over a frame buffer chain this script fills as a
-- machine does (whole frames of one colour, then a swap, one frame per turn of the loop): with the plain picture
-- a finished frame with the pixels already shown draws nothing, a frame that differs is drawn and shows, and a
-- change elsewhere in the window still draws it; the shaded picture's first frames show the plain picture while
-- its programs are made ready in the window's context (the window waits meanwhile), then the shaded picture;
-- the shaded picture, whose beam and noise move by themselves, is drawn at every finished frame with noise on,
-- and with its effects at rest at every few frames of the same pixels (its flicker held), a frame that differs
-- at once.
local gui = require("guitest")
local ffi = require("ffi")
local Window = require("brx.window")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Monitor = require("kvo.layers.emulation.monitor")

local check = gui.check

noShader = true

local W, H = 64, 48
local chain, machineCtl, machineFrame = gui.machineChain(W, H)

local ctl = {}
function ctl:init(win)
  self.win = win
  self.monitor = Monitor.new { left = 0, top = 0, right = 0, bottom = 0, controller = machineCtl }
  self.monitor.view.aspect = 4 / 3
  self.monitor.view:disableOverscan()
  self.monitor.view:setChain(chain)
  -- a small view in a layer above the picture, standing for the chrome and the panels
  self.badge = View.new { left = 0, top = 0, w = 8, h = 8 }
  local top = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  top:add(self.badge)
  win:add(self.monitor, top)
end
gui.driveController(ctl, true)
local win = Window.new(ctl, "monitor frames", 160, 120, 0, 0)
local draws = gui.countCalls(win, "draw")

-- The window's draws while the machine makes `n` frames of colour px, one a turn, and a few turns after.
local function drawsOver(n, px, between)
  local d0 = draws()
  for i = 1, n do
    machineFrame(px)
    if between then between(i) end
    gui.frames(1)
  end
  gui.frames(3)
  return draws() - d0
end

local RED, BLUE = 0xFF0000FF, 0xFFFF0000

local function centre(img, want, what)
  local r, g, b = gui.pixel(img, math.floor(img.w / 2), math.floor(img.h / 2))
  check(r == want[1] and g == want[2] and b == want[3], "%s: the picture's centre %d %d %d", what, r, g, b)
end

gui.steps(function()
  gui.frameWait("the window shown", function() return win.visible end)
  -- a new window is drawn at each refresh until the draws noted ahead are made in it, a still picture or not
  local d0 = draws()
  gui.frameWait("the window's warm-up draws made", function() return not win:warmingUp() end)
  check(draws() - d0 >= 20, "the warm-up: %d draws", draws() - d0)
  -- red frames until the picture shows red, and red before it (what a still picture settles to)
  drawsOver(8, RED)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/monitorframes_red.png")
  centre(img, { 255, 0, 0 }, "red frames")

  local cases = {
    { what = "the same red frames", px = RED, min = 0, max = 0 },
    -- (the first blue frame, then one more that passes the blue on as the previous frame, then none)
    { what = "blue frames after red", px = BLUE, min = 1, max = 2 },
    { what = "the same blue frames", px = BLUE, min = 0, max = 0 },
    { what = "the same blue frames with the badge changed at the third", px = BLUE, min = 1, max = 1,
      between = function(i) if i == 3 then ctl.badge:invalidate() end end },
  }
  for _, c in ipairs(cases) do
    local n = drawsOver(8, c.px, c.between)
    check(n >= c.min and n <= c.max, "%s: %d draws of the window (%d to %d)", c.what, n, c.min, c.max)
  end
  img = gui.present(win)
  gui.save(img, gui.out .. "/monitorframes_blue.png")
  centre(img, { 0, 0, 255 }, "blue frames")

  -- The shaded picture: the plain picture stands in until its programs are ready, then it shows. Every frame
  -- presented is taken, with whether it was a stand-in and whether the window's context was being warmed.
  local plain = img
  local shots, warmed = {}, false
  local r = win.render
  r.present = function(self)
    local w, h = win.handle.width, win.handle.height
    local p1 = ctl.monitor.view.programs.crtP1Program
    local shot = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4), standIn = win.standIn,
      linked = p1 ~= nil and p1.handle ~= nil }
    ffi.C.kvoTestScreenshot(w, h, shot.data)
    shots[#shots + 1] = shot
    return getmetatable(self).__index.present(self)
  end
  noShader = false
  gui.frameWait("the shaded picture drawn", function()
    machineFrame(BLUE)
    warmed = warmed or ffi.C.brxRenderWarming(win.handle) ~= 0
    local last = shots[#shots]
    return last and not last.standIn
  end)
  r.present = nil
  check(#shots >= 2 and shots[1].standIn, "the shaded picture's first frame is a stand-in (%d frames)", #shots)
  check(warmed, "the window's context was warmed while the stand-in showed")
  check(not shots[1].linked, "the first frame was presented before the picture's programs were compiled")
  check(gui.maxDiff(shots[1], plain) == 0, "the stand-in is the plain picture: %d", gui.maxDiff(shots[1], plain))
  gui.save(shots[1], gui.out .. "/monitorframes_standin.png")
  gui.save(shots[#shots], gui.out .. "/monitorframes_firstshaded.png")
  local shadedFirst = shots[#shots]
  local sr, sg, sb = gui.pixel(shadedFirst, 2, 2)
  check(not (sr == 0 and sg == 0 and sb == 255), "the shaded picture's monitor shows at the corner: %d %d %d", sr, sg, sb)
  -- The shaded picture moves by itself: with noise on every frame is drawn, the same pixels or not (up to one
  -- frame lost to the pacing of the presents); with its effects at rest a still picture is drawn at every
  -- REST_FRAMES-th frame, its flicker held, and a frame that differs at once.
  local view, rest = ctl.monitor.view, Monitor.REST_FRAMES
  view.noise = 0.2
  drawsOver(4, BLUE)
  local n = drawsOver(8, BLUE)
  check(n >= 7 and not view.resting, "the shaded picture with noise: %d draws over 8 frames of the same pixels", n)
  view.noise = 0
  drawsOver(4, BLUE)
  n = drawsOver(4 * rest, BLUE)
  check(view.resting and n >= 3 and n <= 5, "the shaded picture at rest: %d draws over %d frames of the same pixels",
    n, 4 * rest)
  local held = view:program("crtP3Program").values
  check(held.vigRnd == 0 and held.vigAmp == view.vigAmp + view.vigRnd / 2, "the flicker held at its mean: %g %g",
    held.vigAmp, held.vigRnd)
  n = drawsOver(1, RED)
  check(n >= 1 and view.resting, "a frame that differs is drawn at once, the picture still at rest: %d draws", n)
  drawsOver(2 * Monitor.WAKE_FRAMES, function() return math.random(0, 0xFFFFFF) + 0xFF000000 end)
  check(not view.resting, "frames that differ in a row wake the picture")
  img = gui.present(win)
  gui.save(img, gui.out .. "/monitorframes_shaded.png")
  noShader = true
  -- (the view lets go of the chain before it is freed)
  ctl.monitor.view.chain = nil
  chain:free()
  gui.finish()
end)
