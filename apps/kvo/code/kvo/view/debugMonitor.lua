-- The debugger's monitor views: a machine's video output at the moment it stands (or runs), drawn 4:3 inside
-- the view. This base class is "Raster": the part of the current frame drawn so far over a grey checkerboard.
-- Its variants (kvo.view.debugMonitor.last, .previous, .zxspectrum.ula, .zxspectrum.radas, .amstradcpc.crtc)
-- replace `updateView` and may bring their own program and texture; refresh and drawing are this class's.
--
--   local v = DebugMonitor.new { left = 0, top = 0, right = 0, bottom = 0, machine = m, controller = ctl,
--     chain = m.chain }
--   v.forceUpdate = true          -- refresh at the next update although the machine time did not change
--
-- A view refreshes (one texture upload, made at its next draw) when the machine's time changed since its last
-- refresh, or when forced: a running machine refreshes it every frame, a stopped one only after a step. The frame views read
-- the newest finished frame without taking it from the chain (brx.render.bufferChain `peek`), so a monitor
-- open beside the emulation window never costs that window a frame.
local View = require("brx.view")
local Mesh = require("brx.render.mesh")
local Matrix = require("brx.math.matrix")
local Shader = require("brx.render.shader")
local Program = require("brx.render.program")

local DebugMonitor = View:derive("kvo.view.debugMonitor")
local I = DebugMonitor.instances

DebugMonitor._defaultOptions = { aspect = 1.3333333333333333, forceUpdate = false }

-- A program of one fragment shader resource whose use step binds the samplers given (uniform name -> unit)
-- and the vectors given (uniform name -> {x, y}).
local MonitorProgram = Program:derive("kvo.view.debugMonitor.program")
DebugMonitor.Program = MonitorProgram

function MonitorProgram.instances:init(resource, samplers, vectors)
  Program.instances.init(self, { Shader.fromResource(resource, "fragment") })
  self.samplers, self.vectors = samplers or { sam = 0 }, vectors or {}
  return self
end

function MonitorProgram.instances:use(render)
  Program.instances.use(self, render)
  for name, unit in pairs(self.samplers) do render:setUniformInteger(name, unit) end
  for name, v in pairs(self.vectors) do render:setUniformVector2(name, v[1], v[2]) end
end

-- The shared program of the frame views, made once.
local shared
function DebugMonitor.program()
  shared = shared or MonitorProgram.new("kvo_shader_debug")
  return shared
end

-- The picture's size and offset inside a w x h view at the given aspect: aw, ah, mx, my.
function DebugMonitor.fit(w, h, aspect)
  if h * aspect < w then
    local aw = h * aspect
    return aw, h, (w - aw) / 2, 0
  end
  local ah = w / aspect
  return w, ah, 0, (h - ah) / 2
end

-- A unit quad (corner at the origin, texture coordinates u0..u1, v0..v1; 0..1 by default).
function DebugMonitor.quad(mesh, u0, u1, v0, v1)
  mesh = mesh or Mesh.new(4, "quads")
  mesh:clear()
  Mesh.quad(mesh, 0, 0, 1, 1, u0 or 0, u1 or 1, v0 or 0, v1 or 1)
  mesh:update()
  return mesh
end

-- A w x h picture texture (made at a draw: it needs the GL context).
function DebugMonitor.newTexture(w, h)
  local t = require("brx.render.texture").new(w, h, "nearest", "rgba8", "rgba", "u8")
  t:clamp()
  return t
end

function I:init(options)
  View.instances.init(self, options)
  if self.chain == nil and self.machine then self.chain = self.machine.chain end
  self.quadMatrix = Matrix.new()
  self.aw, self.ah, self.mx, self.my = 0, 0, 0, 0
  return self
end

-- The view's program (variants with a program of their own replace this).
function I:makeProgram() return DebugMonitor.program() end

-- The quad and its program, made at the first draw (they need the window's GL context).
function I:ensureMesh()
  if not self.mesh then
    self.mesh = DebugMonitor.quad()
    self.mesh.program = self:makeProgram()
  end
  return self.mesh
end

-- The machine's cycle counter, or nil without a machine.
function I:machineTime()
  local m = self.machine
  if not m or not m.kvoMachine then return nil end
  local k = m:kvoMachine()
  if k == nil then return nil end
  return tonumber(k.time)
end

-- Uploads a w x h pixel buffer into `texture`.
function I:updateTexture(buffer, w, h)
  self.texture:update(buffer, "rgba", "u8", w, h)
end

function I:updateView()
  if self.controller and self.controller.updateTempBuffer then self.controller:updateTempBuffer() end
  if self.chain then self.mesh.textures = { self.chain.w0 } end
end

-- The refresh rule; the refresh itself (texture uploads) runs at the next draw, with the window's GL context
-- current.
function I:update()
  local t = self:machineTime()
  if t ~= self.etime or self.forceUpdate then
    self.forceUpdate = false
    self.pending = true
    self.etime = t
    self:invalidate()
  end
  return true
end

function I:render(r)
  self:ensureMesh()
  if self.pending then
    self.pending = false
    self:updateView(r)
  end
  if not self.mesh.textures then return end
  local aw, ah, mx, my = DebugMonitor.fit(self.w, self.h, self.aspect)
  self.aw, self.ah, self.mx, self.my = aw, ah, mx, my
  self.quadMatrix:affine2d(mx, my, 0, aw, ah)
  r:push(self.quadMatrix)
  r:draw(self.mesh)
  r:pop()
end

return DebugMonitor
