-- The render core on a real GL context (Mesa llvmpipe under Xvfb): shaders and programs, framebuffers,
-- textures, masks, brushes, samplers, the buffer chain's textures, VAOs per context, GL names of collected
-- objects, the CRT effect and a demo scene against its reference picture.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local Color = require("lumo.color")
local Matrix = require("brx.math.matrix")
local Render = require("brx.render")
local Mesh = require("brx.render.mesh")
local Shader = require("brx.render.shader")
local Program = require("brx.render.program")
local Painted = require("brx.render.program.painted")
local Textured = require("brx.render.program.textured")
local TexturedBrush = require("brx.render.program.texturedBrush")
local Texture = require("brx.render.texture")
local Framebuffer = require("brx.render.framebuffer")
local Image = require("brx.render.image")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local function raises(fn, text)
  local ok, err = pcall(fn)
  check(not ok, "expected an error containing %q", text)
  check(tostring(err):find(text, 1, true), "expected an error containing %q, got %q", text, tostring(err))
  return tostring(err)
end

local win = gui.window { width = 160, height = 120, title = "render", context = false }
local r = Render.new(win)

-- One frame through the context; with `shot` the window's picture before it is presented.
local function frame(rr, draw, shot)
  rr:use()
  draw()
  local img
  if shot then
    local w, h = rr.native.width, rr.native.height
    img = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4) }
    C.kvoTestScreenshot(w, h, img.data)
  end
  rr:present()
  gui.pump()
  return img
end

-- Pixels of a framebuffer as an image (rows top-down like the screenshots).
local function readBack(fb) return gui.readFramebuffer(fb.w, fb.h) end

local function solidQuad(w, h, c, cx, cy)
  local m = Mesh.newQuad(w, h, cx, cy)
  m.program = Painted.solid(c)
  return m
end

-- Shaders and programs ---------------------------------------------------------------------------------------
frame(r, function()
  local bad = "#version 120\nvoid main() { gl_FragColor = vec4(1.0) + undefinedThing; }\n"
  local err = raises(function() Shader.new(bad, "fragment") end, "undefinedThing")
  check(err:sub(-#bad - 2) == "\n\n" .. bad, "the log, two line feeds and the code")

  local frag = Shader.new("#version 120\nvec4 neverDefined();\nvoid main() { gl_FragColor = neverDefined(); }\n")
  local p = Program.new({ frag })
  local h, log = p:compile()
  check(h == nil and type(log) == "string", "a link failure gives nil and the log")

  local a, b = Painted.solid("#f00"), Painted.solid("#0f0")
  for i = 1, 3 do check(a.shaders[i].handle == b.shaders[i].handle, "shader %d is shared", i) end
  local text = "#version 120\nvoid main() { gl_Position = vec4(0.0); }\n"
  check(Shader.new(text, "vertex").handle ~= Shader.new(text, "fragment").handle, "one text, two kinds")

  check(Framebuffer.new(0, 0) == nil, "an incomplete framebuffer gives nil")
end)

-- Drawing into a framebuffer; masks ---------------------------------------------------------------------------
frame(r, function()
  local fb = assert(Framebuffer.new(64, 64, "nearest"))
  r:useFramebuffer(fb)
  r:origin()
  r:clear(Color.new(0, 0, 0, 1))
  r:draw(solidQuad(20, 10, "#3366cc", -5, -5))
  local img = readBack(fb)
  gui.probe(img, 10, 10, { 0x33, 0x66, 0xcc, 255 })
  gui.probe(img, 30, 10, { 0, 0, 0, 255 })

  -- Linear brush: color1 at y 0, color2 at y 100, extrapolated beyond (no clamp).
  local tall = assert(Framebuffer.new(4, 128, "nearest"))
  r:useFramebuffer(tall)
  r:origin()
  local g = Mesh.newQuad(4, 128)
  g.program = Painted.linear(Color.new(0.2, 0.2, 0.2, 1), Color.new(0.6, 0.6, 0.6, 1), 0, 0, 0, 100)
  r:draw(g)
  img = readBack(tall)
  local function grey(y) return select(1, gui.pixel(img, 1, y)) end
  check(math.abs(grey(0) - 0.2 * 255) <= 2, "color1 at y 0: %d", grey(0))
  check(math.abs(grey(100) - 0.6 * 255) <= 2, "color2 at y 100: %d", grey(100))
  check(math.abs(grey(125) - 0.7 * 255) <= 2, "extrapolated at y 125: %d", grey(125))

  -- The dither pattern holds the Bayer matrix.
  local LinearHQ = require("brx.render.brush.linearHQ")
  img = gui.drawTexture(r, LinearHQ.pattern(), 8, 8)
  for y = 0, 7 do
    for x = 0, 7 do
      local v = gui.pixel(img, x, y)
      check(v == LinearHQ.bayer[y * 8 + x + 1], "dither (%d, %d) is %d", x, y, v)
    end
  end

  -- Distance-field programs halve their edge at display scale 2.
  local text = TexturedBrush.solidDistanceField("#fff", 0.3)
  local scale = r.native.scale
  r.native.scale = 2
  r:useProgram(text)
  r.native.scale = scale
  check(math.abs(text.uniforms.dist.value - 0.15) < 1e-6, "dist %s", tostring(text.uniforms.dist.value))
  r:useFramebuffer(nil)
end)

-- Nested masks clip to their intersection (the window has a stencil buffer; framebuffers have none). A popMask
-- with none pushed does nothing.
local masked = frame(r, function()
  r:origin()
  r:clear(Color.new(0, 0, 0, 1))
  r:pushMask(0, 0, 40, 40)
  r:pushMask(20, 20, 40, 40)
  r:draw(solidQuad(64, 64, "#fff"))
  r:popMask(20, 20, 40, 40)
  r:popMask(0, 0, 40, 40)
  r:popMask(0, 0, 40, 40)
  r:draw(solidQuad(10, 10, "#f00", -100, -100))
end, true)
gui.probe(masked, 30, 30, { 255, 255, 255, 255 })
gui.probe(masked, 10, 10, { 0, 0, 0, 255 })
gui.probe(masked, 50, 50, { 0, 0, 0, 255 })
gui.probe(masked, 30, 50, { 0, 0, 0, 255 })
gui.probe(masked, 105, 105, { 255, 0, 0, 255 }, 1)

-- A rectangle mask under a translation and scale clips by the scissor: exactly the pixels the rectangle itself
-- fills, at any fraction (the rasterizer's own rounding, edges through pixel centres included), flipped or not,
-- in the window and in a framebuffer; and without a stencil pass (a view cache can keep such a subtree).
do
  local unit = solidQuad(1, 1, "#fff")
  local cover = solidQuad(4000, 4000, "#fff", 2000, 2000)
  local fb -- (made in a frame: a context must be current)
  -- tx, ty, sx, sy (the world), then the rectangle x, y, w, h
  local cases = {
    { 0, 0, 1, 1, 10, 12, 40, 30 },
    { 0, 0, 1, 1, 10.25, 12.75, 40.25, 30.5 },
    { 0, 0, 1, 1, 10.5, 12.5, 40, 31 }, -- edges through pixel centres
    { 0.5, 0.5, 1, 1, 0, 0, 20.5, 7 },
    { 3.3, 7.7, 1.5, 1.25, 5.1, 3.9, 33.3, 21.7 },
    { 150, 110, -1, -2, 10, 5, 40.5, 20.25 }, -- flipped both ways
    { 0, 0, 1, 1, 20.498, 30.502, 0.4, 0.6 }, -- under a pixel, on the 1/256 grid's rounding
    { 0, 0, 2, 2, -20, -10, 300, 25.3 }, -- beyond the target
    { 7, 9, 0.5, 3, 40, 2, 91, 7.1 },
  }
  pcall(ffi.cdef, "int memcmp(const void *a, const void *b, size_t n);")
  local function same(a, b) return ffi.C.memcmp(a.data, b.data, a.w * a.h * 4) == 0 end
  local function picture(target, case, mode)
    r:clear(Color.new(0, 0, 0, 1))
    r:push(Matrix.affine2d(case[1], case[2], 0, case[3], case[4]))
    local x, y, w, h = case[5], case[6], case[7], case[8]
    if mode == "fill" then
      r:push(Matrix.affine2d(x, y, 0, w, h))
      r:draw(unit)
      r:pop()
    else
      r:pushMask(x, y, w, h)
      r:draw(cover)
      r:popMask(x, y, w, h)
    end
    r:pop()
    if target then return readBack(target) end
    local img = { w = 160, h = 120, data = ffi.new("u8[?]", 160 * 120 * 4) }
    C.kvoTestScreenshot(160, 120, img.data)
    return img
  end
  for i, case in ipairs(cases) do
    frame(r, function()
      r:origin()
      local stencils = r.maskPushes or 0
      local want, got = picture(nil, case, "fill"), picture(nil, case, "mask")
      check(same(want, got), "case %d in the window: difference %d at (%d, %d)", i, gui.maxDiff(want, got))
      fb = fb or assert(Framebuffer.new(160, 120, "nearest"))
      r:useFramebuffer(fb)
      r:origin()
      want, got = picture(fb, case, "fill"), picture(fb, case, "mask")
      check(same(want, got), "case %d in a framebuffer: difference %d at (%d, %d)", i, gui.maxDiff(want, got))
      r:useFramebuffer(nil)
      check((r.maskPushes or 0) == stencils, "case %d drew no stencil mask", i)
    end)
  end
end

-- Boxes and stencil shapes nest either way; a rotated rectangle keeps the stencil; a clear ignores the masks;
-- a framebuffer drawn into under masks starts unclipped, and the window's box and shape clip again afterwards.
local mixed, inner
mixed = frame(r, function()
  r:origin()
  r:clear(Color.new(0, 0, 1, 1))
  r:pushMask(0, 0, 10, 10)
  r:clear(Color.new(0, 0, 0, 1))
  r:popMask(0, 0, 10, 10)
  local sq = Mesh.newQuad(40, 40, 20, 20) -- (a shape is drawn: it must leave no colour)
  sq.program = Painted.solid(Color.new(0, 0, 0, 0))
  local function squareAt(x, y)
    return function(rr)
      rr:push(Matrix.affine2d(x, y, 0, 1, 1))
      rr:draw(sq)
      rr:pop()
    end
  end
  local a, b = squareAt(40, 40), squareAt(100, 40)
  r:pushMask(0, 0, 40, 40) -- a box around a shape
  r:pushMask(a)
  r:draw(solidQuad(160, 120, "#fff"))
  r:popMask(a)
  r:popMask(0, 0, 40, 40)
  r:pushMask(b) -- a shape around a box
  r:pushMask(110, 0, 50, 120)
  local fb = assert(Framebuffer.new(20, 20, "nearest"))
  r:useFramebuffer(fb)
  r:origin()
  r:draw(solidQuad(20, 20, "#0f0"))
  inner = readBack(fb)
  r:useFramebuffer(nil)
  r:origin()
  r:draw(solidQuad(160, 120, "#f00"))
  r:popMask(110, 0, 50, 120)
  r:popMask(b)
  local stencils = r.maskPushes or 0
  r:push(Matrix.affine2d(80, 90, 45, 1, 1))
  r:pushMask(-10, -10, 20, 20)
  r:draw(solidQuad(160, 120, "#ff0", 80, 90))
  r:popMask(-10, -10, 20, 20)
  r:pop()
  check(r.maskPushes == stencils + 1, "the rotated rectangle is a stencil mask")
end, true)
gui.save(mixed, gui.out .. "/masks_mixed.png")
gui.probe(inner, 1, 1, { 0, 255, 0, 255 })
gui.probe(inner, 18, 18, { 0, 255, 0, 255 })
for _, p in ipairs({
  { 5, 5, { 0, 0, 0, 255 } }, { 70, 5, { 0, 0, 0, 255 } }, -- the clear under a box cleared everything
  { 30, 30, { 255, 255, 255, 255 } }, { 10, 30, { 0, 0, 0, 255 } }, { 45, 30, { 0, 0, 0, 255 } },
  { 115, 30, { 255, 0, 0, 255 } }, { 105, 30, { 0, 0, 0, 255 } }, { 115, 65, { 0, 0, 0, 255 } },
  { 80, 90, { 255, 255, 0, 255 } }, { 89, 99, { 0, 0, 0, 255 } }, { 92, 90, { 255, 255, 0, 255 } },
}) do
  gui.probe(mixed, p[1], p[2], p[3])
end

-- Textures ----------------------------------------------------------------------------------------------------
frame(r, function()
  -- A "trilinear" texture updated by zone keeps its mipmaps in step: a minified draw shows the new pixels.
  local n = 64
  local red, green = ffi.new("u32[?]", n * n), ffi.new("u32[?]", n * n)
  for i = 0, n * n - 1 do red[i], green[i] = 0xFF0000FF, 0xFF00FF00 end
  local t = Texture.new(n, n, "trilinear", "rgba8", "rgba", "u8")
  t:update(red, "rgba", "u8")
  t:updateZone(0, 0, green, n, n, "rgba", "u8")
  local tiny = assert(Framebuffer.new(8, 8, "nearest"))
  r:useFramebuffer(tiny)
  r:origin()
  local m = Mesh.fromTexture(t, 8, 8)
  m.program = Textured.new()
  r:draw(m)
  local img = readBack(tiny)
  gui.probe(img, 4, 4, { 0, 255, 0, 255 }, 2)

  -- A mesh of a type above 2 draws triangles.
  r:clear(Color.new(0, 0, 0, 1))
  local tri = Mesh.create()
  tri.handle = ffi.gc(C.brxMeshNew(3, 7), C.brxMeshFree)
  tri.vertices = require("lumo.collection.carray").new(tri.handle.vertices, "brxVertex")
  for _, p in ipairs({ { 0, 0 }, { 8, 0 }, { 0, 8 } }) do
    local v = ffi.new("brxVertex", { x = p[1], y = p[2], w = 1, r = 1, g = 1, b = 1, a = 1 })
    tri.vertices:add(v)
  end
  tri:update()
  tri.program = Painted.solid("#fff")
  r:draw(tri)
  img = readBack(tiny)
  gui.probe(img, 1, 1, { 255, 255, 255, 255 })
  gui.probe(img, 6, 6, { 0, 0, 0, 255 })
  r:useFramebuffer(nil)
end)

-- The buffer chain's textures follow its frames ----------------------------------------------------------------
frame(r, function()
  local BufferChain = require("brx.render.bufferChain")
  local bc = BufferChain.new(4, 4)
  local colours = { 0xFF0000FF, 0xFF00FF00, 0xFFFF0000 }
  for i = 1, 3 do
    local buf = bc.handle.buf ~= nil and bc.handle.buf or bc.handle.chain[bc.handle.iw].buf
    for k = 0, 15 do buf[k] = colours[i] end
    bc:swap()
  end
  bc:select()
  local f = ffi.cast("u32*", bc.handle.f.buf)
  local fp = ffi.cast("u32*", bc.handle.fp.buf)
  check(f[0] == colours[3] or f[0] == colours[2], "a finished frame is selected")
  local text = bc:lastFrameBase64()
  local back = tostring(require("lumo.data.base64").decode(text))
  check(back == ffi.string(bc.handle.f.buf, 64), "lastFrameBase64 round trips")
  local img = gui.drawTexture(r, bc.f, 4, 4)
  local want = f[0]
  gui.probe(img, 2, 2, { bit.band(want, 255), bit.band(bit.rshift(want, 8), 255), bit.band(bit.rshift(want, 16), 255),
    255 })
  check(fp[0] ~= f[0], "the frame before it differs")
  bc:free()
end)

-- One mesh in two windows: a VAO for each context ----------------------------------------------------------------
local win2 = gui.window { width = 40, height = 30, title = "second", x = 200, context = false }
local r2 = Render.new(win2)
local shared = solidQuad(10, 10, "#fff")
frame(r, function() r:draw(shared) end)
frame(r2, function() r2:draw(shared) end)
check(r.vaoCache[shared] and r2.vaoCache[shared] and r.vaoCache[shared] ~= r2.vaoCache[shared], "two VAOs")
check(r.vaoCache[shared].handle.id ~= 0 and r2.vaoCache[shared].handle.id ~= 0, "both made")

-- GL names of collected textures and meshes are deleted at the next use of a context -------------------------------
collectgarbage()
frame(r, function() end)
local base = C.brxRenderLiveNames()
local most = 0
r:use()
for i = 1, 10000 do
  local t = Texture.new(4, 4)
  local m = Mesh.newQuad(4, 4)
  if i % 500 == 0 then
    collectgarbage()
    r:release()
    r:use()
    most = math.max(most, C.brxRenderLiveNames() - base)
  end
end
r:release()
collectgarbage()
frame(r, function() end)
check(most < 1500, "live GL names stay bounded (%d)", most)
check(C.brxRenderLiveNames() - base < 50, "and fall back (%d left)", C.brxRenderLiveNames() - base)

-- The CRT effect darkens every second row of a white quad ----------------------------------------------------------
frame(r, function()
  local Crt = require("brx.render.effect.crt")
  local white = Texture.new(1, 1, "nearest", "rgba8", "rgba", "u8")
  white:update(ffi.new("u32[1]", 0xFFFFFFFF), "rgba", "u8")
  local img = gui.drawTexture(r, white, 32, 32, Crt.new(), Color.new(0, 0, 0, 1))
  local a, b = gui.pixel(img, 16, 15), gui.pixel(img, 16, 16)
  check(math.abs(a - b) > 40, "adjacent rows differ: %d %d", a, b)
  check(math.max(a, b) > 200, "the bright rows stay bright: %d", math.max(a, b))
  local corner = gui.pixel(img, 0, 0)
  check(corner < math.max(a, b), "the vignette darkens the corners")
end)

-- A demo scene: a gradient, a textured quad (a picture) and a masked 9-patch ---------------------------------------
local img = frame(r, function()
  local bg = Mesh.newQuad(160, 120)
  bg.program = Painted.linearHQ(Color.new("#203050"), Color.new("#608090"), 0, 0, 0, 120)
  local pic = Mesh.fromImage(assert(Image.named("brx_view_circularSlider")), 52, 52)
  pic.program = Textured.new()
  local patchAtlas = { cache = { p = { type = "9patch", w = 82, h = 60, w0 = 22, w1 = 38, w2 = 22, h0 = 22, h1 = 16,
    h2 = 22, u0 = 0, u1 = 22 / 82, u2 = 60 / 82, u3 = 1, v0 = 0, v1 = 22 / 60, v2 = 38 / 60, v3 = 1 } } }
  local panelTexture = Texture.newFromImage(assert(Image.named("brx_shape_iwindow")), "linear", "rgba8")
  function patchAtlas:use(unit) panelTexture:use(unit) end
  local panel = Mesh.fromAtlasRegion(patchAtlas, "p", 90, 70, { scale = 0.5 })
  panel.program = TexturedBrush.solidTexture(Color.new("#e0a030"))
  r:origin()
  r:draw(bg)
  r:push(Matrix.affine2d(8, 8))
  r:draw(pic)
  r:pop()
  r:pushMask(50, 25, 120, 100)
  r:push(Matrix.affine2d(60, 10))
  r:draw(panel)
  r:pop()
  r:popMask(50, 25, 120, 100)
end, true)
gui.save(img, gui.out .. "/render_demo.png")
gui.matches(img, "render_demo", { tolerance = 3, maxDiff = 40 })
gui.probe(img, 100, 15, { gui.pixel(img, 155, 15) }, 3)  -- above the mask: background only

-- Batching: draws between beginBatch and endBatch, grouped by program and texture, give the very picture of the
-- plain order: overlapping draws keep their order, a mesh changed after it was recorded is drawn as it was, and
-- masks, tints and transforms apply to the draws made under them (each draw under the box it was made under).
do
  local red, blue, a1, b1, moving
  local function texQuad(name, w, h)
    local m = Mesh.fromImage(assert(Image.named(name)), w, h)
    m.program = Textured.new()
    return m
  end
  local groups, grads, hooked, blended, veil
  local function scene(batched)
    if not red then -- made with the context current
      red, blue, moving = solidQuad(20, 20, "#f00"), solidQuad(12, 12, "#00f"), solidQuad(6, 6, "#0f0")
      a1, b1 = texQuad("brx_view_circularSlider", 14, 14), texQuad("brx_shape_iwindow", 16, 10)
      grads = {}
      for i, c in ipairs({ "#ff0", "#0ff" }) do
        grads[i] = Mesh.newQuad(24, 12)
        grads[i].program = Painted.linear(Color.new(c), Color.new("#808"), 0, 0, 0, 12)
      end
      hooked = solidQuad(8, 8, "#fff")
      local brush = hooked.program.brush -- a hook of its own: its draws are not merged
      function brush:use(rr) rr:setUniformColor("solidColor", Color.new(0.5, 1, 0.25, 1)) end
      blended = texQuad("brx_view_circularSlider", 14, 14)
      blended.blend = 2 -- a blend mode of its own, as a cached view's picture has
      veil = solidQuad(12, 10, "#f00")
    end
    r:origin()
    r:clear(Color.new(0, 0, 0, 1))
    if batched then r:beginBatch() end
    for i = 0, 3 do -- a row of separate controls: background, then a texture A glyph, then a texture B one
      r:push(Matrix.affine2d(4 + i * 36, 4))
      r:draw(red)
      r:push(Matrix.affine2d(3, 3))
      r:pushColor(Color.new(1, 1, 1, 0.5 + i / 8))
      r:draw(a1)
      r:popColor()
      r:pop()
      r:draw(b1)
      r:pop()
    end
    r:push(Matrix.affine2d(10, 40)) -- overlapping: red, texture A over it, blue over both
    r:draw(red)
    r:translate(6, 6)
    r:draw(a1)
    r:translate(6, 2)
    r:draw(blue)
    r:pop()
    if batched then groups = r.batch.ng end
    r:push(Matrix.affine2d(60, 40))
    r:draw(moving)
    moving:clear() -- changed after it was recorded: drawn first as it was
    moving:addQuad(6, 6, -10, 0)
    r:draw(moving)
    r:pop()
    r:pushMask(90, 40, 30, 30) -- a box clips the draws recorded under it
    r:push(Matrix.affine2d(80, 30))
    r:draw(red)
    r:draw(b1)
    r:pop()
    r:popMask(90, 40, 30, 30)
    for i, x in ipairs({ 10, 36 }) do -- red under two boxes, texture A between them over the first red's clipped part
      r:pushMask(x - 6 + i * 10, 60, 12, 14)
      r:push(Matrix.affine2d(x, 60))
      r:draw(red)
      r:pop()
      r:push(Matrix.affine2d(200, 0)) -- wholly outside its box
      r:draw(blue)
      r:pop()
      r:popMask(x - 6 + i * 10, 60, 12, 14)
      if i == 1 then
        r:push(Matrix.affine2d(20, 62))
        r:draw(a1)
        r:pop()
      end
    end
    local rotated = Matrix.affine2d(0, 0, 30, 1, 1) -- a box inside a stencil shape (a rotated rectangle)
    r:push(rotated)
    r:pushMask(140, -10, 30, 30)
    r:pop()
    r:pushMask(118, 70, 8, 30)
    r:push(Matrix.affine2d(110, 65))
    r:draw(red)
    r:pop()
    r:popMask(118, 70, 8, 30)
    r:push(Matrix.affine2d(120, 75))
    r:draw(a1)
    r:pop()
    r:push(rotated)
    r:popMask(140, -10, 30, 30)
    r:pop()
    r:push(Matrix.affine2d(120, 80, 0.5, 2, 1.5)) -- rotated and scaled
    r:draw(a1)
    r:draw(red)
    r:pop()
    for i = 1, 2 do -- one GL program: the second gradient's colours (fragment uniforms) end a merged draw
      r:push(Matrix.affine2d(i * 30 - 26, 104))
      r:draw(grads[i])
      r:pop()
    end
    for i = 0, 2 do -- blue, the hooked quad, blue: one group, drawn merged, plain, merged
      r:push(Matrix.affine2d(70 + i * 14, 106))
      r:draw(i == 1 and hooked or blue)
      r:pop()
    end
    for i = 0, 1 do -- two draws with a blend mode of their own, then a half-transparent one with the usual blend
      r:push(Matrix.affine2d(40 + i * 8, 84))
      r:draw(blended)
      r:pop()
    end
    r:pushColor(Color.new(1, 1, 1, 0.5))
    r:push(Matrix.affine2d(50, 88))
    r:draw(veil)
    r:pop()
    r:popColor()
    if batched then r:endBatch() end
    moving:clear()
    moving:addQuad(6, 6)
  end
  local function samePicture(a, b, what)
    for y = 0, a.h - 1 do
      for x = 0, a.w - 1 do
        local p, q = { gui.pixel(a, x, y) }, { gui.pixel(b, x, y) }
        if not (p[1] == q[1] and p[2] == q[2] and p[3] == q[3] and p[4] == q[4]) then
          return check(false, "%s pixel (%d, %d) is %d %d %d %d, plain %d %d %d %d", what, x, y, q[1], q[2], q[3],
            q[4], p[1], p[2], p[3], p[4])
        end
      end
    end
  end
  local plain = frame(r, function() scene(false) end, true)
  -- Unmerged, a flush draws each group's draws one by one: a program object drawing again right after itself
  -- keeps what its hooks set (the texture quads under four tints), one sharing its GL program with others sets
  -- its own values again (blue, the hooked quad, blue), and the blend mode of the draws that bring their own
  -- comes back before the next draw that has none.
  samePicture(plain, frame(r, function() scene(true) end, true), "batched")
  Render.mergeDraws = true -- (off by default)
  frame(r, function() scene(true) end) -- makes the context's merging state
  -- Merged draws: GL draws of several recorded draws each (the vertex stage's values of every draw in a uniform
  -- array), ended by anything else that changes: the picture stays the plain one.
  check(r.merge, "the context merges draws")
  local m = r.merge
  local drawPending, draws, items = m.drawPending, 0, 0
  function m.drawPending()
    if m.count > 0 then draws, items = draws + 1, items + m.count end
    return drawPending()
  end
  local batched = frame(r, function() scene(true) end, true)
  m.drawPending = drawPending
  gui.save(batched, gui.out .. "/render_batched.png")
  samePicture(plain, batched, "merged")
  check(groups == 4, "the first draws make 4 groups, made %s", tostring(groups))
  check(draws > 0 and items >= draws + 8, "%d draws merged into %d", items, draws)
  gui.probe(batched, 8, 104, { 255, 255, 0, 255 }, 12) -- each gradient with its own colours
  gui.probe(batched, 38, 104, { 0, 255, 255, 255 }, 12)
  gui.probe(batched, 88, 110, { 128, 255, 64, 255 }, 1) -- the hooked quad's own colour
  gui.probe(batched, 24, 50, { 0, 0, 255, 255 }) -- the blue quad stays on top
  gui.probe(batched, 63, 43, { 0, 255, 0, 255 }) -- the changed quad was drawn where it was first
  gui.probe(batched, 73, 43, { 0, 255, 0, 255 }) -- and where it is now
  check(r.batch.depth == 0 and r.batch.n == 0, "nothing left recorded")
  -- A fragment piece that reads a value the merged draws keep per draw (globalColor) is never merged.
  r:use()
  local reads = Shader.new("#version 120\nuniform vec4 globalColor;\nvoid main() { gl_FragColor = globalColor; }\n")
  check(Program.new({ reads }):batchVariant(8) == false, "a fragment stage reading globalColor is not merged")
  check(Painted.solid("#123"):batchVariant(8), "a solid program is merged")
  r:release()
end

gui.finish()
