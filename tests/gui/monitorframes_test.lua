-- The emulation window's monitor layer in the real frame loop, over a frame buffer chain this script fills as a
-- machine does (whole frames of one colour, then a swap, one frame per turn of the loop): with the plain picture
-- a finished frame with the pixels already shown draws nothing, a frame that differs is drawn and shows, and a
-- change elsewhere in the window still draws it; the shaded picture, whose beam and noise move by themselves,
-- is drawn at every finished frame even when its pixels are the same.
local gui = require("guitest")
local ffi = require("ffi")
local Window = require("brx.window")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local BufferChain = require("brx.render.bufferChain")
local Monitor = require("kvo.layers.emulation.monitor")

local check = gui.check

noShader = true

local W, H = 64, 48
local chain = BufferChain.new(W, H)
-- a powered machine whose run state the monitor does not follow (no status)
local machineCtl = { handle = true }
function machineCtl:power() return true end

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
function ctl:update()
  gui.step()
  return true
end
function ctl:close() self.win:hide() end
local win = Window.new(ctl, "monitor frames", 160, 120, 0, 0)
local draws = gui.countCalls(win, "draw")

-- One finished frame of colour `px` (0xAABBGGRR), as the machine makes it: drawn into `buf`, then swapped.
local function machineFrame(px)
  if chain.handle.buf == nil then chain:swap() end
  local b = chain.handle.buf
  for i = 0, W * H - 1 do b[i] = px end
  chain:swap()
end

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

  -- The shaded picture moves by itself: every frame is drawn, the same pixels or not (up to one frame lost to
  -- the pacing of the presents).
  noShader = false
  drawsOver(4, BLUE)
  local n = drawsOver(8, BLUE)
  check(n >= 7, "the shaded picture: %d draws over 8 frames of the same pixels", n)
  img = gui.present(win)
  gui.save(img, gui.out .. "/monitorframes_shaded.png")
  noShader = true
  -- (the view lets go of the chain before it is freed)
  ctl.monitor.view.chain = nil
  chain:free()
  gui.finish()
end)
