-- The drawing context of one window: projection, world transform and its stack, colour stack, the program in
-- use, vertex-array objects per drawable, the render target and nested masks (scissor boxes and stencil shapes).
--
--   local r = Render.new(window)          -- window: a brx.window (its `handle`) or a brxWindow record
--   r:use(); r:clear(Color.new(0, 0, 0, 1)); r:draw(mesh); r:present()
local ffi = require("ffi")
local class = require("lumo.class")
local Color = require("lumo.color")
local Matrix = require("brx.math.matrix")
local Program = require("brx.render.program")
require("brx.interfaces.render")
require("brx.interfaces.render.context")
local C = ffi.C

local Render = class.new("brx.render")
local I = Render.instances
-- GL draws issued, by every context (benchmarks read it to see where a frame's time goes)
Render.draws = 0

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
  self.matrixStack, self.colorStack, self.clipStack = {}, {}, {}
  local s = self:displayScale()
  self.world = Matrix.identity() * Matrix.affine2d(0, 0, 0, s, s)
  self.width, self.height = 0, 0
  self.pw, self.ph = -1, -1
  self.projection = Matrix.identity()
  self.color = Color.new(1, 1, 1, 1)
  self.stencil = 0
  self.asked = 0 -- draws and clears asked for (a window's first frame compares it with the pictures offered)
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
  if self.batch then
    self:flush()
    self.batch.depth = 0
  end
  C.brxRenderReset(self.native)
  C.brxRenderDeletePending()
  self.blendMode, self.glBlend = 0, 0 -- (brxRenderReset's blend)
  self.programHandle, self.lastProgram, self.flushing = nil, nil, false
  self.stencil = 0
  self.clipDepth, self.clipBox = 0, nil -- (brxRenderReset turned the scissor off)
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

function I:release()
  self:flush()
  C.brxRenderRelease(self.native)
end

-- At the start of a frame (after use, before any draw): one of the draws noted ahead (brxRenderWarmAhead) that
-- this context has not made yet, covering no pixel; false when none is left.
function I:warmAhead() return C.brxRenderWarmAheadHere() ~= 0 end

function I:present()
  self:flush()
  C.brxRenderPresent(self.native)
end

-- Clears the whole target, whatever mask is pushed.
function I:clear(c)
  self.asked = (self.asked or 0) + 1
  self:flush()
  c = c or Color.new(0, 0, 0, 1)
  local e = self.clipBox
  if e then C.brxRenderScissorOff() end
  C.brxRenderClear(c.r, c.g, c.b, c.a)
  if e then C.brxRenderScissor(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0) end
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

-- The object at `i` of a list of kept objects, made by `make` the first time.
local function kept(list, i, make)
  local v = list[i]
  if not v then
    v = make()
    list[i] = v
  end
  return v
end
local function newColor() return Color.new(1, 1, 1, 1) end

-- The stack keeps its matrices from push to push (`depth` of them in use), so pushing allocates nothing once
-- the stack has grown.
function I:push(m)
  local d = (self.depth or 0) + 1
  self.depth = d
  ffi.copy(kept(self.matrixStack, d, Matrix.new).data, self.world.data, 64)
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

-- Makes p the program in use (its GL program bound) and runs its pieces' hooks.
local function bindProgram(self, p)
  self.lastProgram = nil
  if self.programHandle ~= p.handle then
    C.brxProgramUse(p.handle)
    self.programHandle = p.handle
  end
  self.program = p
  p:use(self)
end

function I:useProgram(p)
  if p.handle == nil then
    local h, err = p:compile()
    if not h then error(err, 2) end
  end
  bindProgram(self, p)
  p:setMatrix("projection", self.projection)
  p:setColor("globalColor", self.color)
end

function I:setUniformFloat(name, v) return self.program:setFloat(name, v) end
function I:setUniformColor(name, c) return self.program:setColor(name, c) end
function I:setUniformColorHSV(name, c) return self.program:setColorHSV(name, c) end
function I:setUniformMatrix(name, m) return self.program:setMatrix(name, m) end
function I:setUniformInteger(name, v) return self.program:setInteger(name, v) end
function I:setUniformVector2(name, x, y) return self.program:setVector2(name, x, y) end

-- The blend mode drawing uses (brxRenderBlend: 0 straight alpha, 1 premultiplied into a picture, 2 a premultiplied
-- picture over the target); a drawable with a `blend` of its own draws with it, and the mode comes back after it.
function I:setBlend(mode)
  self:flush()
  self.blendMode, self.glBlend = mode, mode
  C.brxRenderBlend(mode)
end

-- The names of the colour uniforms a drawable's `colors` set (made once: no string is built per draw).
local colorNames = setmetatable({}, { __index = function(t, i)
  local n = "color" .. (i - 1)
  t[i] = n
  return n
end })

-- (No loop runs for a drawable's first two textures or first colour: a loop inside every draw keeps the JIT
-- from compiling a flush's loop over the draws as one trace.)
local function drawNow(self, d, p)
  local blend = d.blend or self.blendMode
  if blend ~= self.glBlend then
    C.brxRenderBlend(blend)
    self.glBlend = blend
  end
  if p then
    if p == self.lastProgram then
      -- the program object that drew last in this flush: its hooks would set what they set then
      p:setColor("globalColor", self.color)
    else
      self:useProgram(p)
      self.lastProgram = self.flushing and p or nil
    end
  end
  local vao = self.vaoCache[d]
  if not vao then
    vao = VAO.new(d.handle)
    self.vaoCache[d] = vao
  end
  local tx = d.textures
  if tx then
    local t = tx[1]
    if t then
      t:use(0)
      t = tx[2]
      if t then
        t:use(1)
        for i = 3, #tx do tx[i]:use(i - 1) end
      end
    end
  end
  local cs = d.colors
  if cs then
    local c = cs[1]
    if c then
      self:setUniformColor("color0", c)
      for i = 2, #cs do self:setUniformColor(colorNames[i], cs[i]) end
    end
  end
  if self.program then self.program:setMatrix("world", self.world) end
  d:use()
  Render.draws = Render.draws + 1
  C.brxVAODraw(vao.handle)
  -- (a flush puts the blend mode back once, after its last draw)
  if blend ~= self.blendMode and not self.flushing then
    C.brxRenderBlend(self.blendMode)
    self.glBlend = self.blendMode
  end
end

-- Batching. Between beginBatch and endBatch, draws of meshes are recorded and drawn at the next barrier (a
-- mask, a framebuffer change, a clear, the present or endBatch) grouped by program and texture: a software GL
-- (llvmpipe) pays about as much for one change of program or texture as for several draws. A draw joins the
-- latest group of its program and first texture when nothing recorded in a later group overlaps its rectangle
-- on the target (so overlapping draws keep their order); otherwise it opens a group of its own. Each draw keeps
-- its world matrix and colour. Changing a recorded mesh, or any texture, draws what was recorded first.
local batchMargin = 1 -- pixels: drawing that merely touches counts as overlapping

local function boundsOf(d)
  if d.boundsValid then return d.bx0, d.by0, d.bx1, d.by1 end
  local n = d:count()
  local x0, y0, x1, y1 = math.huge, math.huge, -math.huge, -math.huge
  if n > 0 then
    local p = ffi.cast(d.vertices.ctype, C.lumoArrayItem(d.vertices.pt, 0))
    for i = 0, n - 1 do
      local x, y = p[i].x, p[i].y
      if x < x0 then x0 = x end
      if x > x1 then x1 = x end
      if y < y0 then y0 = y end
      if y > y1 then y1 = y end
    end
  end
  d.bx0, d.by0, d.bx1, d.by1, d.boundsValid = x0, y0, x1, y1, true
  return x0, y0, x1, y1
end

-- The rectangle of a drawable's vertices in its own space (x0 > x1 when it has none).
Render.boundsOf = boundsOf

-- The rectangle of the drawable's vertices on the target, through the world matrix.
local function targetBounds(self, d)
  local x0, y0, x1, y1 = boundsOf(d)
  if x0 > x1 then return nil end
  local m = self.world
  local ax, ay = m:apply(x0, y0)
  local bx, by = m:apply(x1, y0)
  local cx, cy = m:apply(x1, y1)
  local dx, dy = m:apply(x0, y1)
  return math.min(ax, bx, cx, dx), math.min(ay, by, cy, dy), math.max(ax, bx, cx, dx), math.max(ay, by, cy, dy)
end

local function record(self, d, p)
  d:use() -- lays out a text run: its vertices are final before they are measured
  local x0, y0, x1, y1 = targetBounds(self, d)
  if not x0 then return end -- nothing to draw
  if p.handle == nil then
    local h, err = p:compile()
    if not h then error(err, 3) end
  end
  local e = self.clipBox
  local cx0, cy0, cx1, cy1 = false, false, false, false
  if e then
    -- the box on the target's rows from the top, as the rectangle
    local fb = self.framebuffer
    local th = fb and fb.h or self.native.height
    cx0, cy0, cx1, cy1 = e.x0, e.y0, e.x1, e.y1
    local tx0, ty0, tx1, ty1 = cx0, th - cy1, cx1, th - cy0
    if x1 <= tx0 or x0 >= tx1 or y1 <= ty0 or y0 >= ty1 then return end -- nothing inside the box
    if x0 < tx0 then x0 = tx0 end
    if y0 < ty0 then y0 = ty0 end
    if x1 > tx1 then x1 = tx1 end
    if y1 > ty1 then y1 = ty1 end
  end
  local b = self.batch
  local n = b.n + 1
  b.n = n
  -- the clip box by number (0: none), draws recorded one after another in the same box sharing it
  local clip = 0
  if e then
    clip = b.nclip
    if clip == 0 or b.cx0[clip] ~= cx0 or b.cy0[clip] ~= cy0 or b.cx1[clip] ~= cx1 or b.cy1[clip] ~= cy1 then
      clip = clip + 1
      b.nclip = clip
      b.cx0[clip], b.cy0[clip], b.cx1[clip], b.cy1[clip] = cx0, cy0, cx1, cy1
    end
  end
  b.clip[n] = clip
  local tex = d.textures and d.textures[1] or false
  local groups = b.groups
  -- The latest group of this program and texture, and whether a later group overlaps this draw.
  local join
  local bx0, by0, bx1, by1 = b.x0, b.y0, b.x1, b.y1
  x0, y0, x1, y1 = x0 - batchMargin, y0 - batchMargin, x1 + batchMargin, y1 + batchMargin
  local g, overlap = b.ng, false
  while g > 0 and not overlap do
    local grp = groups[g]
    if grp.handle == p.handle and grp.texture == tex then
      join = grp
      break
    end
    local items = grp.items
    for k = 1, grp.n do
      local j = items[k]
      if x0 <= bx1[j] and bx0[j] <= x1 and y0 <= by1[j] and by0[j] <= y1 then
        overlap = true
        break
      end
    end
    g = g - 1
  end
  if not join then
    local ng = b.ng + 1
    b.ng = ng
    join = groups[ng]
    if not join then
      join = { items = {} }
      groups[ng] = join
    end
    join.handle, join.texture, join.n = p.handle, tex, 0
  end
  join.n = join.n + 1
  join.items[join.n] = n
  b.drawables[n], b.programs[n] = d, p
  bx0[n], by0[n], bx1[n], by1[n] = x0, y0, x1, y1
  ffi.copy(kept(b.worlds, n, Matrix.new).data, self.world.data, 64)
  local c, cur = kept(b.colors, n, newColor), self.color
  c.r, c.g, c.b, c.a = cur.r, cur.g, cur.b, cur.a
  d.batched = self
end

-- Merging. Inside a group, consecutive draws of meshes of independent primitives (triangles, quads) whose
-- programs have a batch variant (brx.render.program:batchVariant) are drawn as one: their vertices are copied
-- into one stream (brxBatch), and what changes from draw to draw in the vertex stage (world, globalColor,
-- solidColor, dist) goes to the variant's uniform array, a slot per draw, while the programs' hooks run as for a
-- plain draw. Anything else that would change between two merged draws draws the merged ones first: another
-- program, primitive or texture list, a change of any other uniform (Program.beforeUpload) or a texture upload.
local GL_TRIANGLES, GL_QUADS = 0x0004, 0x0007
-- Draws per merged draw at most (fewer when the GL has less vertex uniform space), and the largest mesh merged:
-- llvmpipe's vertex stage pays for the uniform array at every vertex, the more the larger the array, so for
-- meshes of many vertices (a terminal's lines) merging costs more than the draws it saves.
local mergeItems, mergeVertices = 64, 64
-- Off by default: measured on llvmpipe, the merged draws cost the application thread more than the plain draws
-- they replace (the X-Mem's ROM sheet over a running 6128: 5.8 ms per frame merged, 4.0 ms plain; the library
-- window with 50 machines: 2.35 ms merged, 1.61 ms plain). Set before a context's first batched frame.
Render.mergeDraws = false
local slotFloats = Program.batchVectors * 4

local function newMerge(self)
  local n = math.min(mergeItems, math.floor((C.brxRenderMaxVertexUniformVectors() - 16) / Program.batchVectors))
  if n < 8 then return false end
  local m = { n = n, count = 0, batch = ffi.gc(C.brxBatchNew(), C.brxBatchFree), textures = {}, nt = 0,
    data = ffi.new("float[?]", (n + 1) * slotFloats) }
  -- Draws the merged draws; the slot of the draw being set up, if any, becomes the first.
  m.drawPending = function()
    local k = m.count
    if k == 0 then return end
    m.count = 0
    local p = self.program
    Program.gl.brxProgramSetUniformVector4Array(p.handle, p:uniformLocation("batchData"), k * Program.batchVectors,
      m.data)
    if self.glBlend ~= self.blendMode then
      C.brxRenderBlend(self.blendMode)
      self.glBlend = self.blendMode
    end
    Render.draws = Render.draws + 1
    C.brxBatchDraw(m.batch)
    ffi.copy(m.data, m.data + k * slotFloats, slotFloats * 4)
    if self.merging then Program.slot = m.data end
  end
  return m
end

local function sameTextures(m, list)
  local n = list and #list or 0
  if n ~= m.nt then return false end
  local t = m.textures
  for i = 1, n do
    if t[i] ~= list[i] then return false end
  end
  return true
end

local function mergeDraw(self, m, d, p)
  local v = p:batchVariant(m.n)
  local kind = d.handle.type
  if not v or d.blend or (kind ~= GL_QUADS and kind ~= GL_TRIANGLES)
      or C.lumoArrayCount(d.handle.vertices) > mergeVertices then
    m.drawPending()
    return drawNow(self, d, p)
  end
  if m.count > 0 and (m.program ~= v.handle or m.kind ~= kind or m.count == m.n or not sameTextures(m, d.textures)) then
    m.drawPending()
  end
  if m.count == 0 then
    m.program, m.kind = v.handle, kind
    local list, t = d.textures, m.textures
    local n = list and #list or 0
    for i = 1, n do t[i] = list[i] end
    for i = n + 1, m.nt do t[i] = nil end
    m.nt = n
  end
  -- The plain draw's steps (drawNow), with what the merged draws share set up by the first of them only: the
  -- program's projection and the textures (the same for every merged draw).
  local first = m.count == 0
  local slot = m.data + m.count * slotFloats
  if not first then ffi.copy(slot, slot - slotFloats, slotFloats * 4) end
  Program.slot, Program.beforeUpload, self.merging = slot, m.drawPending, m
  bindProgram(self, v)
  if first then
    v:setMatrix("projection", self.projection)
    local list = d.textures
    if list then
      for i = 1, #list do list[i]:use(i - 1) end
    end
  end
  local c = self.color
  slot = Program.slot -- the first slot after the hooks drew the merged draws before an upload
  ffi.copy(slot, self.world.data, 64)
  slot[16], slot[17], slot[18], slot[19] = c.r, c.g, c.b, c.a
  if d.colors then
    for i, dc in ipairs(d.colors) do self:setUniformColor("color" .. (i - 1), dc) end
  end
  d:use()
  C.brxBatchAdd(m.batch, d.handle, m.count)
  m.count = m.count + 1
  Program.slot, Program.beforeUpload, self.merging = nil, nil, nil
end

-- Whether recorded box number ci (0: none) is the scissor box set.
local function sameBox(b, ci)
  if ci == 0 then return b.sx0 == false end
  return b.cx0[ci] == b.sx0 and b.cy0[ci] == b.sy0 and b.cx1[ci] == b.sx1 and b.cy1[ci] == b.sy1
end

-- Sets the scissor to recorded box number ci (0: none) unless it is set already; merged draws pending draw first.
local function scissorTo(b, ci, m)
  if sameBox(b, ci) then return end
  if m then m.drawPending() end
  if ci == 0 then
    b.sx0, b.sy0, b.sx1, b.sy1 = false, false, false, false
    C.brxRenderScissorOff()
  else
    local x0, y0, x1, y1 = b.cx0[ci], b.cy0[ci], b.cx1[ci], b.cy1[ci]
    b.sx0, b.sy0, b.sx1, b.sy1 = x0, y0, x1, y1
    C.brxRenderScissor(x0, y0, x1 - x0, y1 - y0)
  end
end

-- Runs f(...) with its draws only noted, not drawn (brxRenderNoteOnly: after the frame a thread has the driver make
-- their code in the window's context), at once rather than batched, after what was recorded before them.
function I:noteOnly(f, ...)
  self:flush()
  self.unbatched = (self.unbatched or 0) + 1
  C.brxRenderNoteOnly(1)
  local ok, err = pcall(f, ...)
  C.brxRenderNoteOnly(0)
  self.unbatched = self.unbatched > 1 and self.unbatched - 1 or nil
  if not ok then error(err, 0) end
end

-- Draws what the batch recorded, group by group.
function I:flush()
  if self.merging then return self.merging.drawPending() end -- a texture about to change under merged draws
  local b = self.batch
  if not b or b.n == 0 then return end
  local n = b.n
  b.n = 0 -- a draw below that changes a mesh must not flush again
  self.flushing = true
  local world, color = self.world, self.color
  local saved, savedColor = b.savedWorld, b.savedColor
  ffi.copy(saved.data, world.data, 64)
  savedColor.r, savedColor.g, savedColor.b, savedColor.a = color.r, color.g, color.b, color.a
  local m = self.merge
  if not m and Render.mergeDraws then
    m = newMerge(self)
    self.merge = m
  end
  local groups, last = b.groups, nil
  -- the scissor box set (sx0 false: none), from the one in force, and the number of the recorded box it is
  local e = self.clipBox
  b.sx0, b.sy0, b.sx1, b.sy1 = false, false, false, false
  if e then b.sx0, b.sy0, b.sx1, b.sy1 = e.x0, e.y0, e.x1, e.y1 end
  local clips, set = b.clip, sameBox(b, b.nclip) and b.nclip or -1
  for g = 1, b.ng do
    local grp = groups[g]
    local items = grp.items
    for k = 1, grp.n do
      local i = items[k]
      -- (the scissor's few changes in a helper: values kept out of the loop leave the JIT's trace of it fewer
      -- registers to carry into the traces that branch off it)
      local ci = clips[i]
      if ci ~= set then
        set = ci
        scissorTo(b, ci, m)
      end
      ffi.copy(world.data, b.worlds[i].data, 64)
      local c = b.colors[i]
      color.r, color.g, color.b, color.a = c.r, c.g, c.b, c.a
      if m then
        mergeDraw(self, m, b.drawables[i], b.programs[i])
        last = b.programs[i]
      else
        drawNow(self, b.drawables[i], b.programs[i])
      end
    end
    grp.texture = nil
  end
  if m then m.drawPending() end
  self.flushing, self.lastProgram = false, nil
  if self.glBlend ~= self.blendMode then
    C.brxRenderBlend(self.blendMode)
    self.glBlend = self.blendMode
  end
  if e then
    if b.sx0 ~= e.x0 or b.sy0 ~= e.y0 or b.sx1 ~= e.x1 or b.sy1 ~= e.y1 then
      C.brxRenderScissor(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0)
    end
  elseif b.sx0 then
    C.brxRenderScissorOff()
  end
  if b.n == 0 then b.nclip = 0 end
  if m then
    if self.program and self.program.perDraw then
      -- The last draw's own program stays in use with its world, as after a plain draw.
      self:useProgram(last)
      last:setMatrix("world", world)
    end
  end
  for i = 1, n do
    b.drawables[i].batched = nil
    b.drawables[i], b.programs[i] = nil, nil
  end
  b.ng = 0
  ffi.copy(world.data, saved.data, 64)
  color.r, color.g, color.b, color.a = savedColor.r, savedColor.g, savedColor.b, savedColor.a
end

function I:beginBatch()
  local b = self.batch
  if not b then
    b = { n = 0, ng = 0, groups = {}, drawables = {}, programs = {}, worlds = {}, colors = {}, x0 = {}, y0 = {},
      x1 = {}, y1 = {}, clip = {}, nclip = 0, cx0 = {}, cy0 = {}, cx1 = {}, cy1 = {}, depth = 0, savedWorld = Matrix.new(), savedColor = Color.new(1, 1, 1, 1) }
    self.batch = b
  end
  b.depth = b.depth + 1
  Render.batching = self
end

function I:endBatch()
  local b = self.batch
  if not b or b.depth == 0 then return end
  b.depth = b.depth - 1
  if b.depth == 0 then
    self:flush()
    if Render.batching == self then Render.batching = nil end
  end
end

-- Draws a drawable now, or records it while batching (meshes with a program of their own only).
function I:draw(d)
  self.asked = (self.asked or 0) + 1
  local b = self.batch
  if b and b.depth > 0 and not self.unbatched and d.batchable and d.program then
    return record(self, d, d.program)
  end
  if b and b.n > 0 then self:flush() end
  drawNow(self, d, d.program)
end

-- Draws into framebuffer fb from now on (nil: the window). The masks pushed on a target clip it again when
-- drawing comes back to it: framebuffers have no stencil buffer, so the window's stencil is kept as it was.
function I:useFramebuffer(fb)
  if fb == self.framebuffer then return end
  self:flush()
  if self.clipBox then
    C.brxRenderScissorOff()
    self.clipBox = nil
  end
  if fb then
    self.projection:ortho(0, fb.texture.w, fb.texture.h, 0, -1000, 1000)
    C.brxRenderViewport(fb.w, fb.h)
    fb:use()
  else
    self.projection:ortho(0, self.native.width, self.native.height, 0, -1000, 1000)
    C.brxRenderResetViewport(self.native, self.native.width, self.native.height)
    C.brxFramebufferDisable()
  end
  self.framebuffer = fb
  local stencil, target, stack = 0, fb or false, self.clipStack
  for i = 1, self.clipDepth or 0 do
    local e = stack[i]
    if e.stencil and e.target == target then stencil = stencil + 1 end
  end
  self.stencil = stencil
  C.brxRenderStencilGreater(stencil)
  if (self.clipDepth or 0) > 0 then Render.applyClip(self) end
end

-- Masks. A rectangle under a world transform that keeps axes apart (translation and scale, flips included)
-- clips by the scissor box: the pixels whose centres the rectangle covers, as the rasterizer would fill it,
-- intersected with the clip around it. Any other mask (a function shape, a rotated or sheared transform) is
-- drawn into the stencil buffer: a flush, a pass over the shape and a state change each, which a software GL
-- pays dearly for. Each push leaves an entry on the clip stack: { target, x0, y0, x1, y1 } for a scissor
-- box (the target's pixels, GL's rows from the bottom, x1 and y1 past the last), or { target, stencil = true }.
-- A box applies to the target it was made on only: drawing into another target (a framebuffer, a view
-- cache's picture) starts unclipped, and coming back puts the box back. A box costs no flush: a recorded draw
-- keeps the box it was made under (its rectangle cut to it; a draw wholly outside is dropped), and the flush
-- sets the scissor from draw to draw.
local floor, ceil, max, min = math.floor, math.ceil, math.max, math.min

-- The first pixel whose centre lies at or after v, with v on the rasterizer's grid of 1/256 pixel.
local function firstCentre(v) return ceil(floor(v * 256 + 0.5) / 256 - 0.5) end

-- The target's size in pixels.
local function targetSize(self)
  local fb = self.framebuffer
  if fb then return fb.w, fb.h end
  return self.native.width, self.native.height
end

-- The scissor box of rectangle (x, y, w, h) in the world's space, or nil when the world mixes the axes.
local function scissorBox(self, x, y, w, h)
  local d = self.world.data
  if d[1] ~= 0 or d[4] ~= 0 or d[12] ~= 0 or d[13] ~= 0 or d[15] ~= 1 then return nil end
  local tw, th = targetSize(self)
  local ax, bx = x * d[0] + d[3], (x + w) * d[0] + d[3]
  local ay, by = th - (y * d[5] + d[7]), th - ((y + h) * d[5] + d[7])
  if ax > bx then ax, bx = bx, ax end
  if ay > by then ay, by = by, ay end
  local x0, x1, y0, y1 = max(firstCentre(ax), 0), min(firstCentre(bx), tw), max(firstCentre(ay), 0),
    min(firstCentre(by), th)
  return x0, y0, max(x1, x0), max(y1, y0)
end

-- The scissor box in force on the current target (nil: none).
local function currentBox(self)
  local stack = self.clipStack
  local target = self.framebuffer or false
  for i = self.clipDepth or 0, 1, -1 do
    local e = stack[i]
    if e.target ~= target then return nil end
    if not e.stencil then return e end
  end
  return nil
end

-- Makes the box in force on the current target `clipBox` and the GL scissor (which holds clipBox except while a
-- flush draws what was recorded under other boxes).
local function applyClip(self)
  local e = currentBox(self)
  if e then
    C.brxRenderScissor(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0)
  elseif self.clipBox then
    C.brxRenderScissorOff()
  end
  self.clipBox = e
end
Render.applyClip = applyClip

-- A new entry on the clip stack (kept from push to push). (No closure made here: making one stops the JIT
-- compiling every pushMask's caller.)
local function newEntry() return {} end
local function clipEntry(self)
  local d = (self.clipDepth or 0) + 1
  self.clipDepth = d
  local e = kept(self.clipStack, d, newEntry)
  e.target = self.framebuffer or false
  return e
end

-- The shape is drawn at once (not batched), after what was recorded before it.
local function maskShape(self, x, y, w, h)
  self.unbatched = (self.unbatched or 0) + 1
  self:push()
  if type(x) == "function" then
    x(self)
  else
    self:push(Matrix.affine2d(x, y, 0, w, h))
    self:draw(self.mask)
    self:pop()
  end
  self:pop()
  self.unbatched = self.unbatched > 1 and self.unbatched - 1 or nil
end

-- Clips later drawing to the shape, inside any mask already pushed: a rectangle (x, y, w, h) or a function
-- that draws the shape.
function I:pushMask(x, y, w, h)
  local x0, y0, x1, y1
  if type(x) ~= "function" then x0, y0, x1, y1 = scissorBox(self, x, y, w, h) end
  if x0 then
    local outer = currentBox(self)
    if outer then
      x0, y0, x1, y1 = max(x0, outer.x0), max(y0, outer.y0), min(x1, outer.x1), min(y1, outer.y1)
      x1, y1 = max(x1, x0), max(y1, y0)
    end
    local e = clipEntry(self)
    e.stencil, e.x0, e.y0, e.x1, e.y1 = false, x0, y0, x1, y1
    C.brxRenderScissor(x0, y0, x1 - x0, y1 - y0)
    self.clipBox = e
    return
  end
  self:flush()
  clipEntry(self).stencil = true
  self.maskPushes = (self.maskPushes or 0) + 1 -- stencil masks pushed (a view cache cannot hold them)
  self.stencil = self.stencil + 1
  C.brxRenderStencilWrite(1)
  maskShape(self, x, y, w, h)
  C.brxRenderStencilGreater(self.stencil)
end

-- Ends the mask pushed last (the same shape is given again).
function I:popMask(x, y, w, h)
  local d = self.clipDepth or 0
  if d == 0 then return end
  local e = self.clipStack[d]
  if not e.stencil then
    self.clipDepth = d - 1
    return applyClip(self)
  end
  self:flush()
  self.clipDepth = d - 1
  self.stencil = max(self.stencil - 1, 0)
  C.brxRenderStencilWrite(0)
  maskShape(self, x, y, w, h)
  C.brxRenderStencilGreater(self.stencil)
end

return Render
