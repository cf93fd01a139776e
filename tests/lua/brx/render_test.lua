-- The render core without GL: matrices, mesh geometry, the uniform cache, the colour stack, messages, and
-- the buffer chain's saved frames.
local t = require("testing")
local ffi = require("ffi")
local Matrix = require("brx.math.matrix")
local Mesh = require("brx.render.mesh")

local function near(a, b, eps, msg)
  if math.abs(a - b) > (eps or 1e-4) then error(string.format("%s: expected %g, got %g", msg or "", b, a), 2) end
end

t.case("affine2d maps its pivot to its position and turns by degrees; iaffine2d undoes it", function()
  local m = Matrix.affine2d(100, 50, 90, 2, 2, 10, 10)
  local x, y = m:apply(10, 10)
  near(x, 100); near(y, 50)
  x, y = m:apply(11, 10)
  near(x, 100); near(y, 52)
  local rnd = math.random
  math.randomseed(7)
  for _ = 1, 200 do
    local a = { rnd() * 400 - 200, rnd() * 400 - 200, rnd() * 720 - 360, rnd() * 4 + 0.25, rnd() * 4 + 0.25,
                rnd() * 100, rnd() * 100 }
    local f, i = Matrix.affine2d(unpack(a)), Matrix.iaffine2d(unpack(a))
    local px, py = rnd() * 300, rnd() * 300
    local qx, qy = f:apply(px, py)
    local rx, ry = i:apply(qx, qy)
    near(rx, px, 1e-2, "x back")
    near(ry, py, 1e-2, "y back")
  end
  local w = Matrix.new()
  w:affine2d(5, 6)
  near(w.data[3], 5); near(w.data[7], 6)
end)

t.case("ortho writes its six elements only; products against a plain multiplication", function()
  local m = Matrix.const(9)
  m:ortho(0, 200, 100, 0, -1000, 1000)
  local want = { [0] = 2 / 200, [3] = -1, [5] = -2 / 100, [7] = 1, [10] = 2 / 2000, [11] = 0 }
  for i = 0, 15 do near(m.data[i], want[i] or 9, 1e-6, "element " .. i) end
  math.randomseed(3)
  for _ = 1, 20 do
    local a, b = Matrix.new(), Matrix.new()
    for i = 0, 15 do a.data[i], b.data[i] = math.random(-9, 9), math.random(-9, 9) end
    local p = a * b
    for r = 0, 3 do
      for c = 0, 3 do
        local s = 0
        for k = 0, 3 do s = s + a.data[r * 4 + k] * b.data[k * 4 + c] end
        t.eq(p.data[r * 4 + c], s)
      end
    end
    local q = a:copy()
    q:mult(q, b)
    t.ok(q:equal(p), "mult into one of its operands")
  end
  t.eq(tostring(Matrix.identity()):match("^[^\n]+"), "<1.000000,0.000000,0.000000,0.000000>")
end)

local function vertex(m, i)
  local v = m.vertices[i]
  return { v.x, v.y, v.u, v.v }
end

t.case("quads: corner order, texture coordinates, pivot and colour", function()
  local m = Mesh.newQuad(10, 20, 2, 3, 0.25, 0.75, 0.1, 0.9, require("lumo.color").new(1, 0, 0, 0.5))
  t.eq(m:count(), 4)
  local want = { { -2, -3, 0.25, 0.1 }, { 8, -3, 0.75, 0.1 }, { 8, 17, 0.75, 0.9 }, { -2, 17, 0.25, 0.9 } }
  for i = 0, 3 do
    local v = m.vertices[i]
    for k, f in ipairs({ "x", "y", "u", "v" }) do near(v[f], want[i + 1][k], 1e-6, "vertex " .. i .. " " .. f) end
    t.eq({ v.r, v.g, v.b, v.a, v.z, v.w }, { 1, 0, 0, 0.5, 0, 1 })
  end
  local d = Mesh.newQuad(4, 4)
  near(d.vertices[1].u, 1); near(d.vertices[2].v, 0)
end)

-- A mesh refilled after a clear writes into the storage it had (a text run laid out again), up to 64 KB; a larger
-- one gives it back. Either way the new vertices read as fresh ones: nothing of the old contents shows through.
t.case("clear: storage kept up to 64 KB, and refilled vertices are fresh", function()
  local VERTEX = ffi.sizeof("brxVertex")
  for _, c in ipairs({ { quads = 4, kept = true }, { quads = 180, kept = true }, { quads = 210, kept = false } }) do
    local m = Mesh.new(100, "quads")
    for i = 1, c.quads do Mesh.quad(m, i, 0, 1, 1, 0, 1, 0, 1) end
    local arr = m.vertices.pt
    local capacity = arr.c
    t.ok(capacity >= c.quads * 4 * VERTEX)
    m.vertices[0].bx, m.vertices[0].z = 5, 7 -- fields a quad does not write
    m:clear()
    t.eq(m:count(), 0)
    Mesh.quad(m, 3, 4, 1, 1, 0, 1, 0, 1)
    t.eq(arr.c == capacity, c.kept, c.quads .. " quads: storage kept")
    local v = m.vertices[0]
    t.eq({ v.x, v.y, v.z, v.bx, m:count() }, { 3, 4, 0, 0, 4 }, c.quads .. " quads: refilled")
  end
end)

-- An atlas stand-in with one region of each kind (u and v in texture units).
local atlas = { cache = {
  img = { type = "image", w = 10, h = 8, u0 = 0.1, u1 = 0.2, v0 = 0.3, v1 = 0.4 },
  three = { type = "3patch", w = 34, h = 20, w0 = 8, w1 = 18, w2 = 8, u0 = 0, u1 = 0.08, u2 = 0.26, u3 = 0.34,
            v0 = 0, v1 = 0.2 },
  nine = { type = "9patch", w = 38, h = 34, w0 = 12, w1 = 14, w2 = 12, h0 = 12, h1 = 10, h2 = 12,
           u0 = 0, u1 = 0.12, u2 = 0.26, u3 = 0.38, v0 = 0, v1 = 0.12, v2 = 0.22, v3 = 0.34 },
} }

t.case("3-patches: whole, cut inside the left cap, cut in the middle", function()
  local whole = Mesh.fromAtlasRegion(atlas, "three", 100, 10, { scale = 0.5 })
  t.eq(whole:count(), 12)
  t.eq({ whole.vertices[1].x, whole.vertices[5].x, whole.vertices[9].x }, { 4, 96, 100 })
  local cut = Mesh.fromAtlasRegion(atlas, "three", 100, 10, { scale = 0.5, cutX = 3 })
  t.eq(cut:count(), 4, "one quad")
  t.eq(vertex(cut, 1)[1], 3, "as wide as the cut")
  near(cut.vertices[0].u, 0); near(cut.vertices[1].u, 0.08, 1e-6, "showing the whole left cap")
  local mid = Mesh.fromAtlasRegion(atlas, "three", 100, 10, { scale = 0.5, cutX = 50 })
  t.eq(mid:count(), 8)
  t.eq(mid.vertices[5].x, 50)
  near(mid.vertices[5].u, 0.26, 1e-6, "squeezed, not cropped")
end)

t.case("9-patches: nine quads row by row; patch9Segment3; region errors", function()
  local m = Mesh.fromAtlasRegion(atlas, "nine", 100, 60, { scale = 0.5, cx = 10, cy = 5 })
  t.eq(m:count(), 36)
  local xs, ys = {}, {}
  for q = 0, 8 do
    xs[#xs + 1] = m.vertices[q * 4].x
    ys[#ys + 1] = m.vertices[q * 4].y
  end
  t.eq(xs, { -10, -4, 84, -10, -4, 84, -10, -4, 84 })
  t.eq(ys, { -5, -5, -5, 1, 1, 1, 49, 49, 49 })
  near(m.vertices[4 * 4 + 2].u, 0.26, 1e-6)
  near(m.vertices[4 * 4 + 2].v, 0.22, 1e-6)
  local l, c, r = Mesh.patch9Segment3(atlas, "nine", 30, { scale = 0.5 })
  t.eq({ l.w, r.w, c.vertices[1].x, l:count() }, { 6, 6, 1, 12 })
  t.eq(c.vertices[10].y, 30)
  -- drawn smaller than corners and band at the scale: the centre takes the middle of its band at the corners'
  -- texels per pixel; corners that would overlap share the size and the centre goes
  local cases = {
    { w = 30, h = 60, s = 1, xs = { 0, 12, 18 }, us = { 0.16, 0.22 } },
    { w = 100, h = 60, s = 0.5, xs = { 0, 6, 94 }, us = { 0.12, 0.26 } },
    { w = 38, h = 60, s = 1, xs = { 0, 12, 26 }, us = { 0.12, 0.26 } },
    { w = 20, h = 60, s = 1, xs = { 0, 10 }, us = {} },
    { w = 24, h = 60, s = 1, xs = { 0, 12 }, us = {} },
  }
  for _, c in ipairs(cases) do
    local q = Mesh.fromAtlasRegion(atlas, "nine", c.w, c.h, { scale = c.s })
    local n = #c.xs
    t.eq(q:count(), 4 * n * 3, c.w .. " wide: quads")
    local xs = {}
    for k = 1, n do xs[k] = q.vertices[(k - 1) * 4].x end
    t.eq(xs, c.xs, c.w .. " wide: columns")
    near(q.vertices[4 * (n - 1) + 1].x, c.w, 1e-6, c.w .. " wide: right edge")
    if c.us[1] then
      near(q.vertices[4].u, c.us[1], 1e-6, c.w .. " wide: centre u0")
      near(q.vertices[5].u, c.us[2], 1e-6, c.w .. " wide: centre u1")
    else
      near(q.vertices[1].u, 0.12, 1e-6, c.w .. " wide: the whole left corner")
    end
  end
  local rows = Mesh.fromAtlasRegion(atlas, "nine", 60, 17, { scale = 0.5 })
  near(rows.vertices[3 * 4].v, 0.12, 1e-6, "short: the middle row starts below the top corner")
  near(rows.vertices[3 * 4 + 3].v - rows.vertices[3 * 4].v, 0.1, 1e-6, "short: 5 px from the whole band")
  local squeezed = Mesh.fromAtlasRegion(atlas, "nine", 60, 14, { scale = 0.5 })
  near(squeezed.vertices[3 * 4 + 3].v - squeezed.vertices[3 * 4].v, 0.1 * 2 / 5, 1e-6, "2 px of a 5 px band")
  local three = Mesh.fromAtlasRegion(atlas, "three", 12, 10, { scale = 0.5 })
  near(three.vertices[4].u, 0.17 - 0.18 * 4 / 9 / 2, 1e-6, "a 3-patch's centre likewise")
  t.raises(function() Mesh.fromAtlasRegion(atlas, "nope") end, "no region nope")
  t.raises(function() Mesh.patch9Segment3(atlas, "three", 10) end, "is not a 9patch")
  local s = Mesh.new(8)
  local i = s:addSprite(atlas, "img", Matrix.affine2d(100, 100))
  t.eq({ i, s.vertices[2].x, s.vertices[2].y }, { 0, 110, 108 })
  s:updateSpritePos(i, atlas, "img", Matrix.affine2d(0, 0))
  t.eq({ s.vertices[2].x, s.vertices[2].y }, { 10, 8 })
end)

-- Batch grouping, against its definition: a recorded draw joins the latest group of its program and first texture
-- unless a draw of a later group overlaps its rectangle on the target (one pixel of margin); otherwise it opens a
-- group. Recorded on a context record without GL (the groups are read, never flushed), over a 1280 x 720 target.
t.case("batch groups: a draw joins its program's latest group unless a later group's draw overlaps it", function()
  local Render = require("brx.render")
  local Color = require("lumo.color")
  local function context()
    return setmetatable({ world = Matrix.identity(), color = Color.new(1, 1, 1, 1), colorStack = {},
      matrixStack = {}, native = { width = 1280, height = 720 } }, Render.metatable)
  end
  local programs = { { handle = "p1" }, { handle = "p2" }, { handle = "p3" } }
  local textures = { false, "A", "B" }
  local quads = {}
  local function quad(w, h, kind)
    local q = Mesh.newQuad(w, h)
    q.program = programs[kind]
    if textures[kind] then q.textures = { textures[kind] } end
    quads[#quads + 1] = q
    return q
  end
  -- draws: { x, y, w, h, kind }; the groups each joined, by the definition
  local function expected(draws)
    local groups, out = {}, {}
    for i, d in ipairs(draws) do
      local x0, y0, x1, y1 = d[1] - 1, d[2] - 1, d[1] + d[3] + 1, d[2] + d[4] + 1
      local join
      for g = #groups, 1, -1 do
        if groups[g].kind == d[5] then
          join = g
          break
        end
        local hit = false
        for _, j in ipairs(groups[g]) do
          local e = draws[j]
          if x0 <= e[1] + e[3] + 1 and e[1] - 1 <= x1 and y0 <= e[2] + e[4] + 1 and e[2] - 1 <= y1 then hit = true end
        end
        if hit then break end
      end
      if not join then
        groups[#groups + 1] = { kind = d[5] }
        join = #groups
      end
      table.insert(groups[join], i)
      out[i] = join
    end
    return out
  end
  local function recorded(draws)
    local r = context()
    r:beginBatch()
    for _, d in ipairs(draws) do
      r:push(Matrix.affine2d(d[1], d[2]))
      r:draw(quad(d[3], d[4], d[5]))
      r:pop()
    end
    local b, out = r.batch, {}
    for g = 1, b.ng do
      local grp = b.groups[g]
      for k = 1, grp.n do out[grp.items[k]] = g end
    end
    for i = 1, b.n do b.drawables[i].batched = nil end
    return out
  end
  local cases = {
    { "controls apart, three kinds in turn: three groups",
      { { 8, 8, 118, 22, 1 }, { 12, 10, 60, 14, 2 }, { 134, 8, 22, 22, 3 }, { 260, 8, 118, 18, 1 },
        { 1000, 600, 118, 22, 1 }, { 1004, 602, 60, 14, 2 }, { 1130, 600, 22, 22, 3 } }, { 1, 2, 3, 1, 1, 2, 3 } },
    { "far from the origin, over a later group's draw: a group of its own",
      { { 1100, 650, 40, 20, 1 }, { 1110, 655, 10, 10, 2 }, { 1115, 652, 30, 10, 1 } }, { 1, 2, 3 } },
    { "touching across a 64-pixel border, within the margin: a group of its own",
      { { 10, 10, 20, 20, 1 }, { 40, 10, 23, 20, 2 }, { 64, 10, 20, 20, 1 } }, { 1, 2, 3 } },
    { "two pixels apart across the border: joins",
      { { 10, 10, 20, 20, 1 }, { 40, 10, 22, 20, 2 }, { 65, 10, 20, 20, 1 } }, { 1, 2, 1 } },
    { "off the target's right and bottom edges, overlapping there",
      { { 1300, 800, 50, 50, 1 }, { 1320, 810, 50, 50, 2 }, { 1340, 830, 20, 20, 1 } }, { 1, 2, 3 } },
    { "off the target's top left, overlapping there",
      { { -200, -100, 50, 50, 3 }, { -180, -90, 50, 50, 2 }, { -170, -80, 10, 10, 3 } }, { 1, 2, 3 } },
    { "a draw spanning the target after small ones of later groups",
      { { 0, 0, 10, 10, 1 }, { 700, 400, 10, 10, 2 }, { 20, 20, 1200, 650, 1 } }, { 1, 2, 3 } },
  }
  for _, c in ipairs(cases) do
    t.eq(expected(c[2]), c[3], c[1] .. " (the definition)")
    t.eq(recorded(c[2]), c[3], c[1])
  end
  -- scattered draws of all sizes, on and off the target
  math.randomseed(11)
  for _ = 1, 40 do
    local draws = {}
    for i = 1, 60 do
      draws[i] = { math.random(-100, 1300), math.random(-100, 740), math.random(1, 150), math.random(1, 60),
        math.random(1, 3) }
    end
    t.eq(recorded(draws), expected(draws), "scattered draws")
  end
  for _, q in ipairs(quads) do q.batched = nil end
end)

t.case("the uniform cache uploads changed values only and asks again for an absent uniform", function()
  local Program = require("brx.render.program")
  local calls, asked = {}, 0
  local stub = setmetatable({
    brxProgramGetUniformLocation = function(_, name)
      asked = asked + 1
      return name == "missing" and -1 or 3
    end,
  }, { __index = function(_, k) return function() calls[k] = (calls[k] or 0) + 1 end end })
  local real = Program.gl
  Program.gl = stub
  local ok, err = pcall(function()
    local p = Program.create()
    p.uniforms = {}
    t.eq(p:setFloat("a", 1), true)
    p:setFloat("a", 1)
    p:setFloat("a", 2)
    t.eq(calls.brxProgramSetUniformFloat, 2)
    local Color = require("lumo.color")
    p:setColor("c", Color.new(1, 0, 0, 1))
    p:setColor("c", Color.new(1, 0, 0, 1))
    p:setColor("c", Color.new(1, 0, 0, 0.5))
    t.eq(calls.brxProgramSetUniformVector4, 2)
    p:setMatrix("m", Matrix.identity())
    p:setMatrix("m", Matrix.identity())
    t.eq(calls.brxProgramSetUniformMatrix, 1)
    p:setVector2("v", "x", nil)
    p:setVector2("v", 0, 0)
    t.eq(calls.brxProgramSetUniformVector2, 1, "non-numbers count as 0")
    local before = asked
    t.eq(p:setFloat("missing", 1), false)
    t.eq(p:setFloat("missing", 1), false)
    t.eq(asked - before, 2, "asked again")
  end)
  Program.gl = real
  if not ok then error(err, 0) end
end)

t.case("colour stack underflow and missing shader resources", function()
  local Render = require("brx.render")
  local r = Render.create()
  r.colorStack, r.color = {}, require("lumo.color").new(1, 1, 1, 1)
  r:pushColor("#f00")
  t.eq({ r.color.r, r.color.g }, { 1, 0 })
  r:popColor()
  t.raises(function() r:popColor() end, "color stack underflow")
  -- Nested pushes multiply, pops give back each level; a second round reuses the stack's entries.
  local Color = require("lumo.color")
  for _ = 1, 2 do
    r:pushColor(Color.new(0.5, 1, 1, 0.5))
    r:pushColor("#80ffffff")
    r:pushColor(Color.new(1, 0.25, 1, 1))
    t.eq({ r.color.r, r.color.g, r.color.b, r.color.a }, { 0.5, 0.25, 1, 0.5 * (128 / 255) })
    r:popColor()
    t.eq({ r.color.r, r.color.g, r.color.b, r.color.a }, { 0.5, 1, 1, 0.5 * (128 / 255) })
    r:popColor()
    r:popColor()
    t.eq({ r.color.r, r.color.g, r.color.b, r.color.a }, { 1, 1, 1, 1 })
  end
  t.eq(#r.colorStack, 3)
  t.raises(function() r:popColor() end, "color stack underflow")
  t.raises(function() require("brx.render.shader").fromResource("no_such_shader") end,
    "Shader \"no_such_shader\" not found")
end)

t.case("buffer chain frames: save and load round trip; a wrong size raises and changes nothing", function()
  local BufferChain = require("brx.render.bufferChain")
  local bc = BufferChain.new(4, 3)
  local slot = bc.handle.chain[bc.handle.iw].buf
  for i = 0, 11 do slot[i] = 0xFF000000 + i end
  local text = bc:save()
  local data = require("lumo.data.base64")
  local good = tostring(data.decode(text))
  for _, bad in ipairs({ tostring(data.encode(good .. "x")), tostring(data.encode(good:sub(2))), "@@@", 5 }) do
    t.ok(BufferChain.check(4, 3, bad) == nil)
    t.raises(function() bc:load(bad) end)
    t.eq(bc:save(), text, "pixels unchanged")
  end
  slot[5] = 0
  bc:load(text)
  t.eq(slot[5], 0xFF000005)
  bc:swap()
  t.ok(bc.handle.buf == bc.handle.chain[bc.handle.iw].buf, "after a swap the write slot is the machine's buffer")
  bc:load(text)
  t.eq(bc.handle.buf[11], 0xFF00000B)
  -- freed at once, then collected: the native chain is released once (a second release is caught by the
  -- sanitizer build); a chain dropped unfreed is released by the collector
  bc:free()
  bc:free()
  bc = nil
  BufferChain.new(4, 3)
  collectgarbage()
  collectgarbage()
end)
