-- Vertex-array drawables: quads, images, textures, atlas regions (images, 3- and 9-patches) and sprites.
-- Every quad is four vertices: top-left, top-right, bottom-right, bottom-left.
--
--   local m = Mesh.newQuad(100, 20)                   -- white quad, top-left at the origin
--   local b = Mesh.fromAtlasRegion(atlas, "brx_view_button", 120, 34, { scale = 0.5 })
local ffi = require("ffi")
local Color = require("lumo.color")
local carray = require("lumo.collection.carray")
require("brx.interfaces.render")
local C = ffi.C

local Mesh = require("lumo.class").new("brx.render.mesh")
local I = Mesh.instances

Mesh.types = { triangles = 0, strip = 1, quads = 2 }

function I:init(capacity, kind)
  local h = C.brxMeshNew(capacity or 4, Mesh.types[kind] or 2)
  if h == nil then error("brx.render.mesh: out of memory", 2) end
  self.handle = ffi.gc(h, C.brxMeshFree)
  self.vertices = carray.new(h.vertices, "brxVertex")
  return self
end

-- A render context that recorded this mesh in a batch (see brx.render) draws it before it changes.
I.batchable = true

function I:update()
  if self.batched then self.batched:flush() end
  self.boundsValid = nil
  C.brxMeshUpdate(self.handle)
end

function I:draw() C.brxMeshDraw(self.handle) end

function I:clear()
  if self.batched then self.batched:flush() end
  self.boundsValid = nil
  C.brxMeshClear(self.handle)
end
function I:use() end
function I:count() return self.vertices:count() end

local vertexPt = ffi.typeof("brxVertex*")
local VERTEX = ffi.sizeof("brxVertex")

-- Appends the first n vertices of the vertex array `from` (a mesh's or a text run's `vertices`) to `to`, moved by
-- dx, dy: texts laid out once and drawn at other places in one mesh.
function Mesh.appendMoved(to, from, n, dx, dy)
  local dst = ffi.cast(vertexPt, C.lumoArrayAlloc(to.pt, n))
  ffi.copy(dst, ffi.cast(vertexPt, C.lumoArrayItem(from.pt, 0)), n * VERTEX)
  for i = 0, n - 1 do
    local v = dst[i]
    v.x, v.y, v.ax, v.ay = v.x + dx, v.y + dy, v.ax + dx, v.ay + dy
  end
end

local scratch = ffi.new("brxVertex")
local white = Color.new(1, 1, 1, 1)

-- Appends one quad at (x, y) of size w x h with texture coordinates u0..u1, v0..v1; returns its vertices.
local function quad(self, x, y, w, h, u0, u1, v0, v1, col)
  col = col or white
  local p = ffi.cast(vertexPt, C.lumoArrayAlloc(self.vertices.pt, 4))
  local r, g, b, a = col.r, col.g, col.b, col.a
  for i = 0, 3 do
    local v = p[i]
    v.w, v.r, v.g, v.b, v.a = 1, r, g, b, a
  end
  p[0].x, p[0].y, p[0].u, p[0].v = x, y, u0, v0
  p[1].x, p[1].y, p[1].u, p[1].v = x + w, y, u1, v0
  p[2].x, p[2].y, p[2].u, p[2].v = x + w, y + h, u1, v1
  p[3].x, p[3].y, p[3].u, p[3].v = x, y + h, u0, v1
  return p
end
Mesh.quad = quad

function I:addQuad(w, h, cx, cy, u0, u1, v0, v1, col)
  quad(self, -(cx or 0), -(cy or 0), w, h, u0 or 0, u1 or 1, v0 or 0, v1 or 0, col)
  self:update()
  return self
end

function Mesh.newQuad(...) return Mesh.new(4, "quads"):addQuad(...) end

-- One white 1 x 1 quad at the origin, shared by the views that paint a rectangle by scaling it (list rows,
-- backgrounds): its vertices never change, and each draw takes the program the view sets just before it (a
-- recorded draw keeps its own). A view of its own would cost a vertex buffer and, per window, a vertex array.
local unit
function Mesh.unitQuad()
  if not unit then unit = Mesh.newQuad(1, 1) end
  return unit
end

local function flipped(o)
  local u0, u1, v0, v1 = 0, 1, 0, 1
  if o.flipx then u0, u1 = 1, 0 end
  if o.flipy then v0, v1 = 1, 0 end
  return u0, u1, v0, v1
end

local function isKind(v, name) return type(v) == "table" and v.isKind and v:isKind(name) end

-- A textured quad of an image (turned into a texture once), a texture or an atlas; nil for any other source.
function I:addImage(image, w, h, options)
  local o = options or {}
  local t
  if isKind(image, "brx.render.texture") then
    t = image
  elseif isKind(image, "brx.render.image") then
    t = require("brx.render.texture").newFromImage(image, o.filter or "trilinear", "rgba8", image.channels,
      image.type)
  else
    return nil
  end
  t:clamp()
  return self:addTexture(t, w, h, o)
end

function Mesh.fromImage(image, w, h, options)
  local m = Mesh.new(4, "quads")
  return m:addImage(image, w, h, options)
end

function I:addTexture(t, w, h, options)
  local o = options or {}
  self.textures = { t }
  local u0, u1, v0, v1 = flipped(o)
  quad(self, -(o.cx or 0), -(o.cy or 0), w or t.w, h or t.h, u0, u1, v0, v1)
  self:update()
  return self
end

function Mesh.fromTexture(t, w, h, options) return Mesh.new(4, "quads"):addTexture(t, w, h, options) end

local function regionOf(atlas, name)
  local r = atlas.cache and atlas.cache[name]
  if not r then error("no region " .. tostring(name), 3) end
  return r
end

-- One axis of a patch drawn `size` long, its ends `a` and `b` long (already scaled by `s`) over the texture
-- coordinates t0..t1 and t2..t3, its centre band `band` texels over t1..t2: the pieces {from, length, t, t'}.
-- Ends that would overlap both shrink in proportion and the centre goes. A centre drawn shorter than its band
-- at the scale takes the middle of the band at the ends' texels per pixel: the whole band squeezed into a few
-- pixels would be sampled from a coarse mipmap level, which blurs the edge it carries into a notch.
local function patchAxis(size, a, b, t0, t1, t2, t3, band, s)
  if a + b >= size then
    local k = a + b > 0 and size / (a + b) or 0
    return { { 0, a * k, t0, t1 }, { a * k, b * k, t2, t3 } }
  end
  local c = size - a - b
  local c1, c2 = t1, t2
  if band > 0 and c < band * s then
    local mid, half = (t1 + t2) / 2, (t2 - t1) * c / (band * s) / 2
    c1, c2 = mid - half, mid + half
  end
  return { { 0, a, t0, t1 }, { a, c, c1, c2 }, { a + c, b, t2, t3 } }
end
Mesh.patchAxis = patchAxis

-- Quads of an atlas region: an image, a 3-patch stretched across (optionally cut at cutX) or a 9-patch.
function I:addAtlasRegion(atlas, name, w, h, options)
  local r = regionOf(atlas, name)
  local o = options or {}
  w, h = w or r.w, h or r.h
  local x0, y0 = -(o.cx or 0), -(o.cy or 0)
  self.textures = { atlas }
  if r.type == "3patch" then
    local s = o.scale or 1
    local cut = o.cutX or w
    local pieces = patchAxis(w, r.w0 * s, r.w2 * s, r.u0, r.u1, r.u2, r.u3, r.w1, s)
    for _, p in ipairs(pieces) do
      if cut < p[2] then
        quad(self, x0 + p[1], y0, cut, h, p[3], p[4], r.v0, r.v1)
        break
      end
      quad(self, x0 + p[1], y0, p[2], h, p[3], p[4], r.v0, r.v1)
      cut = cut - p[2]
    end
  elseif r.type == "9patch" then
    local s = o.scale or 1
    local cols = patchAxis(w, r.w0 * s, r.w2 * s, r.u0, r.u1, r.u2, r.u3, r.w1, s)
    local rows = patchAxis(h, r.h0 * s, r.h2 * s, r.v0, r.v1, r.v2, r.v3, r.h1, s)
    for _, row in ipairs(rows) do
      for _, col in ipairs(cols) do
        quad(self, x0 + col[1], y0 + row[1], col[2], row[2], col[3], col[4], row[3], row[4])
      end
    end
  else
    local u0, u1, v0, v1 = r.u0, r.u1, r.v0, r.v1
    if o.flipx then u0, u1 = u1, u0 end
    if o.flipy then v0, v1 = v1, v0 end
    quad(self, x0, y0, w, h, u0, u1, v0, v1)
  end
  self:update()
  return self
end

function Mesh.fromAtlasRegion(atlas, name, w, h, options)
  return Mesh.new(4, "quads"):addAtlasRegion(atlas, name, w, h, options)
end

-- Sprites: the region's rectangle (its own size) through a matrix, written in place.
local function spriteVertices(self, i, r, m, col, positionsOnly)
  local corners = { { 0, 0, r.u0, r.v0 }, { r.w, 0, r.u1, r.v0 }, { r.w, r.h, r.u1, r.v1 }, { 0, r.h, r.u0, r.v1 } }
  for k = 1, 4 do
    local v = self.vertices[i + k - 1]
    local c = corners[k]
    v.x, v.y = m:apply(c[1], c[2])
    if not positionsOnly then
      col = col or white
      v.z, v.w, v.u, v.v = 0, 1, c[3], c[4]
      v.r, v.g, v.b, v.a = col.r, col.g, col.b, col.a
    end
  end
end

function I:addSprite(atlas, name, m, col)
  local r = regionOf(atlas, name)
  self.textures = { atlas }
  local first = self.vertices:count()
  for _ = 1, 4 do self.vertices:add(scratch) end
  spriteVertices(self, first, r, m, col)
  return first
end

function I:updateSprite(i, atlas, name, m, col) spriteVertices(self, i, regionOf(atlas, name), m, col) end
function I:updateSpritePos(i, atlas, name, m) spriteVertices(self, i, regionOf(atlas, name), m, nil, true) end

-- A 9-patch stretched only across: left column (w0 wide), a centre column one unit wide for the caller to
-- scale, and the right column (w2 wide), each h high.
function Mesh.patch9Segment3(atlas, name, h, options)
  local r = regionOf(atlas, name)
  if r.type ~= "9patch" then error("is not a 9patch", 2) end
  local o = options or {}
  local s = o.scale or 1
  local h0, h2 = r.h0 * s, r.h2 * s
  local function column(width, u0, u1)
    local m = Mesh.new(12, "quads")
    m.textures = { atlas }
    local ch = h - h0 - h2
    quad(m, 0, 0, width, h0, u0, u1, r.v0, r.v1)
    quad(m, 0, h0, width, ch, u0, u1, r.v1, r.v2)
    quad(m, 0, h0 + ch, width, h2, u0, u1, r.v2, r.v3)
    m:update()
    return m
  end
  local left, centre, right = column(r.w0 * s, r.u0, r.u1), column(1, r.u1, r.u2), column(r.w2 * s, r.u2, r.u3)
  left.w, right.w = r.w0 * s, r.w2 * s
  return left, centre, right
end

return Mesh
