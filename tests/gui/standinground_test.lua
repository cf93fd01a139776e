-- The emulation window's ground while the plain picture stands in for the shaded one: the monitor layer over a
-- gradient background whose ground it draws (`groundBy`), in the real frame loop, over a frame buffer chain this
-- script fills as a machine does. The stand-in frames draw everything with the plain picture's program and
-- textures of one kind (the gradient from a texture), and look as the plain picture over the drawn gradient does;
-- the gradient's own program is drawn again once the shaded picture shows, and always without shaders.
local gui = require("guitest")
local ffi = require("ffi")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Monitor = require("kvo.layers.emulation.monitor")
local EmulationView = require("kvo.view.emulation")

local check = gui.check

noShader = true

-- (the chain's sides are not powers of two, as a Spectrum's 352 x 296 frame; the ground's texture follows them)
local W, H = 66, 50
local chain, machineCtl, frame = gui.machineChain(W, H)

local ctl = {}
function ctl:init(win)
  self.win = win
  -- a strong gradient, so that a ground drawn upside down or of other colours shows
  self.bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#103050", color2 = "#c0a070" }
  self.monitor = Monitor.new { left = 0, top = 0, right = 0, bottom = 0, controller = machineCtl }
  -- (square: the ground shows on both sides of the picture)
  self.monitor.view.aspect = 1
  self.monitor.view:disableOverscan()
  self.monitor.view:setChain(chain)
  self.bg:add(self.monitor)
  self.bg.groundBy = self.monitor.view
  win:add(self.bg)
end
gui.driveController(ctl, true)
local win = Window.new(ctl, "stand-in ground", 200, 120, 0, 0)

local BLUE = 0xFFFF0000
local function machineFrame() frame(BLUE) end

local function pot(n) return require("bit").band(n, n - 1) == 0 end

gui.steps(function()
  gui.frameWait("the window shown", function() return win.visible end)
  for _ = 1, 4 do
    machineFrame()
    gui.frames(1)
  end
  -- the plain picture over the gradient its program draws (no stand-in without shaders)
  local plain = gui.present(win)
  gui.save(plain, gui.out .. "/standinground_plain.png")
  local b, g = select(3, gui.pixel(plain, 2, 2)), select(2, gui.pixel(plain, 2, plain.h - 3))
  check(b > 0x40 and g > 0x90, "the gradient's ground without shaders: top blue %d, bottom green %d", b, g)

  -- Every frame presented with shaders on until the shaded picture shows: its pixels, whether it was a stand-in
  -- and the programs and textures its draws used.
  local r = win.render
  local shots, draws = {}, {}
  local plainDraw = getmetatable(r).__index.draw
  r.draw = function(self, d)
    draws[#draws + 1] = { program = d.program, texture = d.textures and d.textures[1] }
    return plainDraw(self, d)
  end
  r.present = function(self)
    local w, h = win.handle.width, win.handle.height
    local shot = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4), standIn = win.standIn, draws = draws }
    ffi.C.kvoTestScreenshot(w, h, shot.data)
    shots[#shots + 1] = shot
    draws = {}
    return getmetatable(self).__index.present(self)
  end
  noShader = false
  gui.frameWait("the shaded picture drawn", function()
    machineFrame()
    local last = shots[#shots]
    return last and not last.standIn
  end)
  -- one more frame after it
  machineFrame()
  gui.frames(2)
  r.present, r.draw = nil, nil

  check(#shots >= 3 and shots[1].standIn, "the first frames are stand-ins (%d frames)", #shots)
  local first = shots[1]
  gui.save(first, gui.out .. "/standinground_standin.png")
  local null, gradient = EmulationView.nullProgram(), ctl.bg.program
  for _, d in ipairs(first.draws) do
    check(d.program == null, "the first stand-in draws with the plain picture's program only")
    local t = d.texture
    check(t and t.filter == "nearest" and t.internal == "rgba8" and pot(t.w) == pot(W) and pot(t.h) == pot(H),
      "the first stand-in's textures are of the chain's kind: %s %s %dx%d", t and t.filter, t and t.internal,
      t and t.w or 0, t and t.h or 0)
  end
  check(#first.draws >= 2, "the first stand-in draws the ground and the picture: %d draws", #first.draws)
  -- the ground as the gradient's program draws it, up to its dither (1/128 either way: 2 levels, and the
  -- rounding), and the picture as it was
  local worst, x, y = gui.maxDiff(first, plain)
  check(worst <= 3, "the stand-in's ground is the gradient: %d at %d, %d", worst, x, y)
  for i, s in ipairs(shots) do
    if s.standIn then
      gui.save(s, gui.out .. "/standinground_standin" .. i .. ".png")
      local d, dx, dy = gui.maxDiff(s, first)
      check(d == 0, "stand-in frame %d looks as the first: %d at %d, %d", i, d, dx, dy)
    end
  end
  -- once the shaded picture shows, the layer draws its gradient itself again
  local drawn = false
  for _, d in ipairs(shots[#shots].draws) do drawn = drawn or (gradient ~= nil and d.program == gradient) end
  check(drawn, "the gradient's own program draws the ground under the shaded picture")
  noShader = true
  ctl.monitor.view.chain = nil
  chain:free()
  gui.finish()
end)
