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
