-- The monitor's picture programs on a real GL context (Mesa llvmpipe under Xvfb): every program links with
-- each uniform of its list active, a program that does not link stops with its log, the first pass against the
-- same maths on a 4 x 4 frame pair, the second and third passes without their effects equal to the input times
-- the mask, the picture at rest (kept passes) equal to the one drawn in one pass, the monitor frame drawn from its
-- kept picture equal to the one drawn directly, and the screens of a machine
-- that is off (moving static), paused (sepia) and warping (not the normal picture).
local gui = require("guitest")
local ffi = require("ffi")
local Render = require("brx.render")
local Mesh = require("brx.render.mesh")
local Shader = require("brx.render.shader")
local Texture = require("brx.render.texture")
local Framebuffer = require("brx.render.framebuffer")
local BufferChain = require("brx.render.bufferChain")
local EmulationView = require("kvo.view.emulation")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local win = gui.window { width = 320, height = 240, title = "crt", context = false }
local r = Render.new(win)

local function frame(draw, shot)
  r:use()
  local img = draw()
  if shot then
    img = { w = r.native.width, h = r.native.height }
    img.data = ffi.new("u8[?]", img.w * img.h * 4)
    ffi.C.kvoTestScreenshot(img.w, img.h, img.data)
  end
  r:present()
  gui.pump()
  return img
end

-- A 4 x 4 texture of rgba bytes (rows top-down), nearest filtering.
local function texture(px)
  local t = Texture.new(4, 4, "nearest", "rgba8", "rgba", "u8")
  local d = ffi.new("u8[64]")
  for i = 1, 64 do d[i - 1] = px[i] end
  t:update(d, "rgba", "u8")
  t:clamp()
  return t
end

-- Draws mesh m with program p and textures into a new 4 x 4 framebuffer; returns its pixels.
local function pass(m, p, textures)
  local fb = assert(Framebuffer.new(4, 4, "nearest"))
  r:useFramebuffer(fb)
  r:origin()
  r:clear()
  m.program, m.textures = p, textures
  r:draw(m)
  local img = gui.readFramebuffer(4, 4)
  r:useFramebuffer(nil)
  return img
end

local function random(n, seed)
  local s, t = seed, {}
  for i = 1, n do
    s = (s * 1103515245 + 12345) % 2147483648
    t[i] = (i % 4 == 0) and 255 or math.floor(s / 65536) % 256
  end
  return t
end

frame(function()
  -- Every program links; each uniform of its list is active.
  for name, def in pairs(EmulationView.PROGRAMS) do
    local p = EmulationView.ScreenProgram.new(name):link()
    for _, u in ipairs(def.uniforms) do
      check(p:uniformLocation(u) >= 0, "%s (%s) lacks the uniform %s", name, def.shader, u)
    end
  end
  -- A program that does not link stops with the linker's log.
  local fromResource = Shader.fromResource
  Shader.fromResource = function() return Shader.new("#version 120\nvec4 missing();\nvoid main() { gl_FragColor = missing(); }\n") end
  local ok, err = pcall(function() EmulationView.ScreenProgram.new("offProgram"):link() end)
  Shader.fromResource = fromResource
  check(not ok and tostring(err):find("Shader program offProgram does not link", 1, true), "link failure: %s", tostring(err))

  -- Pass 1 on a known frame pair against the same maths, noise 0.
  local cur, prev = random(64, 7), random(64, 99)
  local u = { saturation = 0.7, contrast = 1.3, brightness = 0.05, gamma = 1.2, interlaced = 0.3, noise = 0, time = 12,
    sam = 0, previous = 1 }
  local p1 = EmulationView.ScreenProgram.new("crtP1Program")
  p1.values = u
  local img = pass(Mesh.newQuad(4, 4, 0, 0, 0, 1, 0, 1), p1, { texture(cur), texture(prev) })
  for i = 0, 15 do
    local c = {}
    for k = 1, 3 do c[k] = cur[i * 4 + k] / 255 * (1 - u.interlaced) + prev[i * 4 + k] / 255 * u.interlaced end
    local luma = c[1] * 0.2125 + c[2] * 0.7154 + c[3] * 0.0721
    for k = 1, 3 do
      local v = luma + (c[k] - luma) * u.saturation
      v = 0.5 + (v - 0.5) * u.contrast + u.brightness
      v = math.max(0, math.min(10, v)) ^ (1 / u.gamma)
      local want = math.floor(math.min(1, v) * 255 + 0.5)
      local got = img.data[i * 4 + k - 1]
      check(math.abs(got - want) <= 1, "pass 1, pixel %d channel %d: %d, expected %d", i, k, got, want)
    end
  end

  -- Passes 2 and 3 with curvature, jitter, vignette, beam and scan lines off: the second gives the input times the
  -- mask, or with keep on the input (alpha 1) for the third, which gives the kept picture times the mask, black
  -- where it is transparent (outside the curved screen).
  local input = random(64, 3)
  local p2 = EmulationView.ScreenProgram.new("crtP2Program")
  local m = Mesh.new(4, "quads")
  EmulationView.pictureQuad(m, 0, 0, 4, 4, 0, 1, 0, 1)
  m:update()
  local function masked(img, what, transparent)
    for y = 0, 3 do
      for x = 0, 3 do
        local i = (y * 4 + x) * 4
        for k = 1, 3 do
          local mask = (x % 3 == k - 1) and 1 or 0.5
          local want = y * 4 + x == transparent and 0 or math.floor(input[i + k] * mask + 0.5)
          local got = img.data[i + k - 1]
          check(math.abs(got - want) <= 1, "%s at (%d, %d) channel %d: %d, expected %d", what, x, y, k, got, want)
        end
      end
    end
  end
  for _, keep in ipairs({ 0, 1 }) do
    p2.values = { sam = 0, size = { 4, 4 }, fbuffer = { 4, 4 }, scanlines = 0, maskB = 0.5, maskS = 1, curvature = 0,
      offset = 0, ghostOffset = { 0, 0 }, ghostIntensity = 0, vigAmp = 0, vigRnd = 0, time = 5, blur = 0.25,
      beamI = 0, beamSpeed = 0.2, keep = keep }
    img = pass(m, p2, { texture(input) })
    if keep == 0 then
      masked(img, "pass 2")
    else
      for i = 0, 63 do
        local want = i % 4 == 3 and 255 or input[i + 1]
        check(math.abs(img.data[i] - want) <= 1, "pass 2 kept, byte %d: %d, expected %d", i, img.data[i], want)
      end
    end
  end
  local p3 = EmulationView.ScreenProgram.new("crtP3Program")
  p3.values = { still = 0, size = { 4, 4 }, scanlines = 0, maskB = 0.5, maskS = 1, curvature = 0, vigAmp = 0,
    vigRnd = 0, time = 5, beamI = 0, beamSpeed = 0.2 }
  input[5 * 4 + 4] = 0
  masked(pass(m, p3, { texture(input) }), "pass 3", 5)
end)

-- The screens of a machine over a white frame: the view alone, without the monitor and background.
local chain = BufferChain.new(64, 48)
local h = chain.handle
for _, b in ipairs({ h.chain[0].buf, h.chain[1].buf, h.chain[2].buf, h.chain[3].buf, h.f.buf, h.fp.buf }) do
  ffi.fill(b, 64 * 48 * 4, 255)
end
local state = { on = true, paused = false, warping = false }
local controller = { handle = true }
function controller.power() return state.on end
function controller.paused() return state.paused end
function controller.warping() return state.warping end
local view
frame(function()
  view = EmulationView.new { x = 0, y = 0, w = 320, h = 240, controller = controller }  -- its fonts need GL
  view:setChain(chain)
  view.overlay, view.background = false, false
end)
local clock = 100
EmulationView.time = function() return clock end

local function screen(name, setup)
  for k, v in pairs(setup) do state[k] = v end
  local img = frame(function() r:clear(); view:draw(r) end, true)
  gui.save(img, gui.out .. "/crt_" .. name .. ".png")
  return img
end

local function mean(img, x0, y0, x1, y1)
  local s, n = 0, 0
  for y = y0, y1 do
    for x = x0, x1 do
      local a, b, c = gui.pixel(img, x, y)
      s, n = s + (a + b + c) / 3, n + 1
    end
  end
  return s / n
end

local off1 = screen("off", { on = false })
clock = 101.5
local off2 = screen("off2", { on = false })
local differ = 0
for y = 60, 180, 4 do
  for x = 80, 240, 4 do
    if gui.pixel(off1, x, y) ~= gui.pixel(off2, x, y) then differ = differ + 1 end
  end
end
check(differ > 500, "the static moves: %d probes of 1271 differ", differ)
local avg = mean(off1, 60, 40, 260, 200)
check(avg > 100 and avg < 155, "the static is mid-grey on average: %g", avg)

local paused = screen("paused", { on = true, paused = true })
local pr, pg, pb = gui.pixel(paused, 160, 120)
check(pr > pg and pg > pb, "sepia on white: %d %d %d", pr, pg, pb)

local normal = screen("normal", { paused = false })
local nr, ng, nb = gui.pixel(normal, 160, 121)
check(nr > 150 and ng > 150 and nb > 150, "white in the middle of the normal picture: %d %d %d", nr, ng, nb)
-- At rest the picture is drawn from the kept second pass and the third: the same picture as in one pass (beam,
-- vignette, mask and curvature; the flicker off, a place between pixels).
view.vigRnd, view.w, view.h, clock = 0, 317, 239, 101.5
local busy = screen("busy", {})
view.resting = true
screen("kept", {})
local kept = screen("kept", {})
check(view.targets.still, "the picture at rest drawn from the kept pass (after a first draw at its place)")
view.resting, view.vigRnd, view.w, view.h, clock = false, 0.1, 320, 240, 100
-- The pixels of two whole screens whose channels differ by more than `tolerance`.
local function differing(a, b, tolerance)
  local n = 0
  for y = 0, 239 do
    for x = 0, 319 do
      local a1, a2, a3 = gui.pixel(a, x, y)
      local b1, b2, b3 = gui.pixel(b, x, y)
      if math.max(math.abs(a1 - b1), math.abs(a2 - b2), math.abs(a3 - b3)) > tolerance then n = n + 1 end
    end
  end
  return n
end
differ = differing(busy, kept, 2)
check(differ == 0, "the picture at rest differs from the one drawn in one pass at %d pixels", differ)
-- The monitor frame over the picture and the background around it: drawn again at the same place, the frame comes
-- from its kept picture and equals the one drawn directly the first time.
view.overlay, view.background = true, true
view.targets.frameAt = nil
local direct = screen("monitor", {})
local copied = screen("monitor_kept", {})
check(view.targets.frame, "the monitor frame drawn from its kept picture at the same place")
differ = differing(direct, copied, 1)
check(differ == 0, "the monitor frame from its kept picture differs from the one drawn directly at %d pixels", differ)
view.overlay, view.background = false, false
local warp = screen("warp", { warping = true })
differ = 0
for y = 20, 220, 4 do
  for x = 20, 300, 4 do
    local a1, a2, a3 = gui.pixel(normal, x, y)
    local b1, b2, b3 = gui.pixel(warp, x, y)
    if math.abs(a1 - b1) + math.abs(a2 - b2) + math.abs(a3 - b3) > 24 then differ = differ + 1 end
  end
end
check(differ > 400, "the warp screen differs from the normal picture: %d probes", differ)

chain:free()
gui.finish()
