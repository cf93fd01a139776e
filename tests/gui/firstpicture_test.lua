-- A machine window's first frame put on the window by the X server before GL draws it: in the real frame loop, a
-- monitor layer over a gradient background whose ground it draws (`groundBy`), over a frame buffer chain this
-- script fills as a machine does. What the window shows right after the put (read from the X server, not from
-- GL) must be the frame GL then presents: the same with the plain picture standing in for the shaded one (the
-- same textures, nearest), and the same up to the gradient's dither without shaders; the ground's colours and
-- the picture's place and crop (overscan, a 4:3 picture in a wider window) included. A first frame that draws
-- anything no picture was offered for is left to GL.
local gui = require("guitest")
local ffi = require("ffi")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Monitor = require("kvo.layers.emulation.monitor")

local check, C = gui.check, ffi.C

-- (the chain's sides are not powers of two, as a Spectrum's 352 x 296 frame)
local W, H = 66, 50
local chain, machineCtl, frame = gui.machineChain(W, H)
-- a picture whose every pixel differs from its neighbours, so that a row or column sampled one off shows
local function picture()
  local b = chain.handle.buf
  for y = 0, H - 1 do
    for x = 0, W - 1 do b[y * W + x] = 0xFF000000 + (x * 3) * 0x10000 + (y * 5) * 0x100 + ((x + y) % 2) * 0xFF end
  end
  chain:swap()
end
-- (the chain's reading side takes every finished frame now: the windows' first frames show the picture)
chain:swap()
picture()
while C.brxBufferChainSelect(chain.handle) ~= 0 do end

-- A window as the emulation window stacks it; its first frame as the X server showed it after the put, and as GL
-- presented it.
local function open(title, extraDraw)
  local ctl, shots = { draw = extraDraw }, {}
  function ctl:init(win)
    self.win = win
    self.bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#103050", color2 = "#c0a070" }
    self.monitor = Monitor.new { left = 0, top = 0, right = 0, bottom = 0, controller = machineCtl }
    self.monitor.view:setChain(chain)
    self.bg:add(self.monitor)
    self.bg.groundBy = self.monitor.view
    win:add(self.bg)
  end
  gui.driveController(ctl, true)
  local win = Window.new(ctl, title, 240, 120, 0, 0)
  local function image(read)
    local w, h = win.handle.width, win.handle.height
    local img = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4) }
    return read(img) and img
  end
  local put = win.putEarly
  win.putEarly = function(self, early)
    put(self, early)
    shots.early = self.earlyPut and image(function(img) return C.kvoTestWindowImage(self.handle, img.w, img.h, img.data) ~= 0 end)
  end
  local r = win.render
  r.present = function(self)
    shots.gl = image(function(img)
      C.kvoTestScreenshot(img.w, img.h, img.data)
      return true
    end)
    shots.standIn = win.standIn
    self.present = nil
    return getmetatable(self).__index.present(self)
  end
  return win, ctl, shots
end

local function compare(name, shots, tolerance)
  gui.frameWait(name .. ": the first frame presented", function() return shots.gl ~= nil end)
  check(shots.early, "%s: the first picture was put on the window", name)
  gui.save(shots.early, gui.out .. "/firstpicture_" .. name .. "_x.png")
  gui.save(shots.gl, gui.out .. "/firstpicture_" .. name .. "_gl.png")
  -- the ground's top left, the picture's middle: not black
  local r, g, b = gui.pixel(shots.early, 2, 2)
  check(r + g + b > 0, "%s: the ground shows in the first picture", name)
  local worst, x, y = gui.maxDiff(shots.early, shots.gl)
  check(worst <= tolerance, "%s: the first picture is GL's first frame: %d at %d, %d", name, worst, x, y)
end

-- without shaders: the plain picture over the gradient's program (dithered: 1/128 either way and the rounding)
noShader = true
local _, ctl, shots = open("first picture plain")

gui.steps(function()
  compare("plain", shots, 3)
  check(not shots.standIn, "without shaders the first frame is the plain picture itself")

  -- with shaders: the stand-in frame, the ground from the gradient's texture
  noShader = false
  local _, ctl2, shots2 = open("first picture stand-in")
  compare("standin", shots2, 0)
  check(shots2.standIn, "with shaders the first frame is a stand-in")
  -- a first frame with a draw no picture was offered for is left to GL
  local _, ctl3, shots3 = open("first picture not whole", function(_, r) r:clear() end)
  gui.frameWait("the first frame presented", function() return shots3.gl ~= nil end)
  check(shots3.early == nil and not ctl3.win.earlyPut, "a first frame with a draw not offered is not put")
  noShader = true
  for _, c in ipairs({ ctl, ctl2, ctl3 }) do
    c.win:hide()
    c.monitor.view.chain = nil
  end
  chain:free()
  gui.finish()
end)
