-- The drawing context of one window: projection, world transform and its stack, colour stack, the program in
-- use, vertex-array objects per drawable, the render target and nested stencil masks.
--
--   local r = Render.new(window)          -- window: a brx.window (its `handle`) or a brxWindow record
--   r:use(); r:clear(Color.new(0, 0, 0, 1)); r:draw(mesh); r:present()
local ffi = require("ffi")
local class = require("lumo.class")
local Color = require("lumo.color")
local Matrix = require("brx.math.matrix")
require("brx.interfaces.render")
require("brx.interfaces.render.context")
local C = ffi.C

local Render = class.new("brx.render")
local I = Render.instances

local VAO = class.new("brx.render.vao")
function VAO.instances:init(mesh)
  self.handle = ffi.gc(C.brxVAONew(mesh), C.brxVAOFree)
  return self
end

function I:init(window, scale)
  self.window = window
  self.native = type(window) == "table" and window.handle or window
  self.scale = scale or 1
  C.brxRenderInit(self.native)
  if not Render.vendor then
    C.brxRenderReset(self.native)
    Render.vendor = ffi.string(C.brxRenderVendor())
    Render.renderer = ffi.string(C.brxRenderRenderer())
    Render.version = ffi.string(C.brxRenderVersion())
    C.brxRenderRelease(self.native)
  end
  self.programHandleCache = {}
  self.vaoCache = setmetatable({}, { __mode = "k" })
  self.matrixStack, self.colorStack = {}, {}
  local s = self:displayScale()
  self.world = Matrix.identity() * Matrix.affine2d(0, 0, 0, s, s)
  self.width, self.height = 0, 0
  self.pw, self.ph = -1, -1
  self.projection = Matrix.identity()
  self.color = Color.new(1, 1, 1, 1)
  self.stencil = 0
  return self
end

-- The window's display scale (device pixels per point).
function I:displayScale()
  local s = tonumber(self.native.scale) or 1
  return s > 0 and s or 1
end

local function resetTarget(self, w, h)
  self.projection = Matrix.identity():ortho(0, w, h, 0, -1000, 1000)
  C.brxRenderResetViewport(self.native, w, h)
  C.brxRenderStencilClear()
  self.stencil = 0
end

function I:use()
  C.brxRenderReset(self.native)
  C.brxRenderDeletePending()
  self.programHandle = nil
  self.stencil = 0
  if self.framebuffer then C.brxFramebufferDisable() end -- a frame that ended on a framebuffer
  self.framebuffer = nil
  if not self.initialized then
    local Mesh = require("brx.render.mesh")
    local painted = require("brx.render.program.painted")
    self.mask = Mesh.newQuad(1, 1)
    self.mask.program = painted.solid(Color.new(0, 0, 0, 0))
    self.initialized = true
  end
  local w, h = self.native.width, self.native.height
  if w ~= self.pw or h ~= self.ph then
    self.pw, self.ph = w, h
    resetTarget(self, w, h)
    local s = self:displayScale()
    self.width, self.height = w / s, h / s
  end
end

function I:release() C.brxRenderRelease(self.native) end
function I:present() C.brxRenderPresent(self.native) end

function I:clear(c)
  c = c or Color.new(0, 0, 0, 1)
  C.brxRenderClear(c.r, c.g, c.b, c.a)
end

local scratch = Matrix.new()

function I:origin()
  local d = self.world.data
  for i = 0, 15 do d[i] = 0 end
  d[0], d[5], d[10], d[15] = 1, 1, 1, 1
  if not self.framebuffer then
    local s = self:displayScale()
    d[0], d[5] = s, s
  end
end

function I:translate(x, y) self.world:mult(self.world, scratch:affine2d(x, y)) end
function I:affine2d(...) self.world:mult(self.world, scratch:affine2d(...)) end

-- The stack keeps its matrices from push to push (`depth` of them in use), so pushing allocates nothing once
-- the stack has grown.
function I:push(m)
  local d = (self.depth or 0) + 1
  self.depth = d
  local saved = self.matrixStack[d]
  if not saved then
    saved = Matrix.new()
    self.matrixStack[d] = saved
  end
  ffi.copy(saved.data, self.world.data, 64)
  if m then self.world:mult(self.world, m) end
end

function I:pop()
  local d = self.depth or 0
  if d == 0 then return end
  ffi.copy(self.world.data, self.matrixStack[d].data, 64)
  self.depth = d - 1
end

-- Like the matrix stack, the colour stack keeps its entries (`colorDepth` of them in use) and `color` is
-- multiplied in place: pushing and popping allocate nothing once the stack has grown.
local colorClass = Color.metatable

function I:pushColor(c)
  if type(c) ~= "table" or getmetatable(c) ~= colorClass then c = Color.new(c) end
  local d = (self.colorDepth or 0) + 1
  self.colorDepth = d
  local saved = self.colorStack[d]
  if not saved then
    saved = Color.new(1, 1, 1, 1)
    self.colorStack[d] = saved
  end
  local cur = self.color
  saved.r, saved.g, saved.b, saved.a = cur.r, cur.g, cur.b, cur.a
  cur.r, cur.g, cur.b, cur.a = cur.r * c.r, cur.g * c.g, cur.b * c.b, cur.a * c.a
end

function I:popColor()
  local d = self.colorDepth or 0
  if d == 0 then error("color stack underflow", 2) end
  local saved, cur = self.colorStack[d], self.color
  cur.r, cur.g, cur.b, cur.a = saved.r, saved.g, saved.b, saved.a
  self.colorDepth = d - 1
end

function I:useProgram(p)
  if p.handle == nil then
    local h, err = p:compile()
    if not h then error(err, 2) end
  end
  if self.programHandle ~= p.handle then
    C.brxProgramUse(p.handle)
    self.programHandle = p.handle
  end
  self.program = p
  p:use(self)
  p:setMatrix("projection", self.projection)
  p:setColor("globalColor", self.color)
end

function I:setUniformFloat(name, v) return self.program:setFloat(name, v) end
function I:setUniformColor(name, c) return self.program:setColor(name, c) end
function I:setUniformColorHSV(name, c) return self.program:setColorHSV(name, c) end
function I:setUniformMatrix(name, m) return self.program:setMatrix(name, m) end
function I:setUniformInteger(name, v) return self.program:setInteger(name, v) end
function I:setUniformVector2(name, x, y) return self.program:setVector2(name, x, y) end

function I:draw(d)
  if d.program then self:useProgram(d.program) end
  local vao = self.vaoCache[d]
  if not vao then
    vao = VAO.new(d.handle)
    self.vaoCache[d] = vao
  end
  if d.textures then
    for i, t in ipairs(d.textures) do t:use(i - 1) end
  end
  if d.colors then
    for i, c in ipairs(d.colors) do self:setUniformColor("color" .. (i - 1), c) end
  end
  if self.program then self.program:setMatrix("world", self.world) end
  d:use()
  C.brxVAODraw(vao.handle)
end

function I:useFramebuffer(fb)
  if fb == self.framebuffer then return end
  if fb then
    self.projection:ortho(0, fb.texture.w, fb.texture.h, 0, -1000, 1000)
    C.brxRenderViewport(fb.w, fb.h)
    C.brxRenderStencilClear()
    self.stencil = 0
    fb:use()
  else
    self.projection:ortho(0, self.native.width, self.native.height, 0, -1000, 1000)
    C.brxRenderResetViewport(self.native, self.native.width, self.native.height)
    C.brxRenderStencilClear()
    self.stencil = 0
    C.brxFramebufferDisable()
  end
  self.framebuffer = fb
end

local function maskShape(self, x, y, w, h)
  self:push()
  if type(x) == "function" then
    x(self)
  else
    self:push(Matrix.affine2d(x, y, 0, w, h))
    self:draw(self.mask)
    self:pop()
  end
  self:pop()
end

-- Clips later drawing to the shape, inside any mask already pushed.
function I:pushMask(x, y, w, h)
  self.stencil = self.stencil + 1
  C.brxRenderStencilWrite(1)
  maskShape(self, x, y, w, h)
  C.brxRenderStencilGreater(self.stencil)
end

function I:popMask(x, y, w, h)
  self.stencil = math.max(self.stencil - 1, 0)
  C.brxRenderStencilWrite(0)
  maskShape(self, x, y, w, h)
  C.brxRenderStencilGreater(self.stencil)
end

return Render
