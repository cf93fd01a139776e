-- The monitor: the emulated picture of the machine's frame buffer chain, fitted at 4:3 (pillar- or
-- letter-boxed) inside the view. At every draw of a powered machine the next finished frame of the chain is
-- selected and drawn through `nullProgram` (the picture as it is); a machine that is off shows black.
--
--   local v = EmulationView.new { left = 0, top = 0, right = 0, bottom = 0, machine = m, controller = ctl }
--   v:setChain(m.chain)
--
-- While the view has the keyboard focus the window's keyboard hook is the machine's native key handlers, so host
-- keys reach the emulated keyboard on the main thread even while this thread is busy; losing the focus removes it.
local ffi = require("ffi")
local View = require("brx.view")
local Mesh = require("brx.render.mesh")
local Shader = require("brx.render.shader")
local Program = require("brx.render.program")
local Painted = require("brx.render.program.painted")

local EmulationView = View:derive("kvo.view.emulation")
local I = EmulationView.instances

EmulationView._defaultOptions = {
  saturation = 0.8, contrast = 1, brightness = 0, gamma = 1, interlaced = 0.6, noise = 0, offset = 0,
  scanlines = 0.15, maskB = 0.9, ghostOffset = 0, ghostAngle = 0, ghostIntensity = 0, blur = 0.1,
  curvature = 0.6, vigAmp = 1, vigRnd = 0.1, beamI = 0.07, beamSpeed = 0.2,
  overscan = 0.27, overscanH = 0, overscanV = 0, aspect = 4 / 3,
  background = true, overlay = false, backalpha = 1,
}

-- Where the screen and the LCD text sit inside the drawn monitor rectangle (fractions).
EmulationView.SCREEN = { x = 0.058866279069767, y = 0.068518518518519, w = 0.88372093023256, h = 0.84444444444444 }
EmulationView.LCD = { x = 0.78713662790698, y = 0.95648148148148, w = 0.18452034883721, h = 0.035185185185185 }

-- The picture as it is, alpha forced to 1 (the built-in shader "kvo_shader_null").
local NullProgram = Program:derive("kvo.view.emulation.null")
function NullProgram.instances:init()
  Program.instances.init(self, { Shader.fromResource("kvo_shader_null", "fragment") })
  return self
end
function NullProgram.instances:use(render)
  Program.instances.use(self, render)
  render:setUniformInteger("texture0", 0)
end

local nullProgram
function EmulationView.nullProgram()
  nullProgram = nullProgram or NullProgram.new()
  return nullProgram
end

-- The largest rectangle of aspect `aspect` inside w x h, centred: x, y, width, height.
function EmulationView.fit(w, h, aspect)
  local aw, ah = w, w / aspect
  if ah > h then aw, ah = h * aspect, h end
  return (w - aw) / 2, (h - ah) / 2, aw, ah
end

-- Texture coordinates of the picture with the overscan crop, as if the frame were 384 x 288 with borders of
-- 64 and 48 pixels: u0, u1, v0, v1.
function EmulationView.overscanCoords(overscan, h, v)
  return (64 - 32 * h) * overscan / 384, (384 - (64 + 32 * h) * overscan) / 384,
    (48 + 24 * v) * overscan / 288, (288 - (48 - 24 * v) * overscan) / 288
end

function I:init(options)
  View.instances.init(self, options)
  self.coords = { 0, 1, 0, 1 }
  self:resetOverscan()
  return self
end

function I:setChain(chain)
  self.chain = chain
  self.background, self.overlay = true, true
end

function I:swapTextures()
  local ch = self.chain
  if ch then ch:select() end
end

function I:updateOverscan()
  local u0, u1, v0, v1 = EmulationView.overscanCoords(self.overscan, self.overscanH, self.overscanV)
  self.coords = { u0, u1, v0, v1 }
  self.overscanOff = false
end

function I:disableOverscan()
  self.coords = { 0, 1, 0, 1 }
  self.overscanOff = true
end

function I:resetOverscan()
  self.overscan, self.overscanH, self.overscanV = 0.27, 0, 0
  self:updateOverscan()
end

local function powered(self)
  local c = self.controller
  return c and c.handle ~= nil and c:power() or false
end

-- The picture's rectangle in the view: x, y, width, height.
function I:pictureRect() return EmulationView.fit(self.w, self.h, self.aspect) end

function I:render(r)
  local on = powered(self)
  if on then
    self:swapTextures()
    if self.overscanOff then self:updateOverscan() end
  end
  local x, y, aw, ah = self:pictureRect()
  local c = self.coords
  local key = string.format("%s %g %g %g %g %g %g %g %g", tostring(on), x, y, aw, ah, c[1], c[2], c[3], c[4])
  if key ~= self.meshKey then
    local m = self.mesh or Mesh.new(4, "quads")
    m:clear()
    Mesh.quad(m, x, y, aw, ah, c[1], c[2], c[3], c[4])
    m:update()
    self.mesh, self.meshKey = m, key
  end
  local m = self.mesh
  if on and self.chain and self.chain.f then
    m.textures = { self.chain.f }
    m.program = EmulationView.nullProgram()
  else
    m.textures = nil
    self.black = self.black or Painted.solid("#000000")
    m.program = self.black
  end
  r:draw(m)
end

-- A press focuses the view and closes the open panel.
function I:mouseDown(b, x, y)
  self:focus()
  local c = self.controller
  if c and c.transition then c:transition(nil) end
  return true
end

function I:getFocus()
  local w, m = self:getWindow(), self.machine
  if not (w and m and m.handle ~= nil) then return end
  local km = m:kvoMachine()
  w:setKeyboardHook(ffi.cast("void*", m.handle), km.keyDown, km.keyUp)
  self.hooked = true
end

function I:lostFocus()
  local w = self:getWindow()
  if w and self.hooked then w:setKeyboardHook(nil, nil, nil) end
  self.hooked = false
end

return EmulationView
