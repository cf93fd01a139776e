-- The monitor: the emulated picture of the machine's frame buffer chain, fitted at 4:3 (pillar- or
-- letter-boxed) inside the view. At every draw of a powered machine the next finished frame of the chain is
-- selected. The picture goes through two passes that imitate a television: frame blending, noise and colour
-- controls at the frame's own size, then curvature, scan lines, aperture mask, jitter, vignette and a moving beam
-- per screen pixel. A still picture at rest (see canRest) keeps the second pass's work without the vignette, the
-- beam and the mask in a picture of its own, and a light third pass adds those at each draw. It is drawn inside
-- the picture of a monitor with the chrome's two LCD lines on its front, over a blurred copy of itself. A paused
-- machine shows a sepia glitch, a warping one a tape glitch, a machine that is off moving static. With the global
-- `noShader` the picture is drawn as it is (`nullProgram`, black when off) without background or monitor.
--
--   local v = EmulationView.new { left = 0, top = 0, right = 0, bottom = 0, machine = m, controller = ctl }
--   v:setChain(m.chain)
--   v:setScreenType("Monochrome")
--
-- While the view has the keyboard focus the window's keyboard hook is the machine's native key handlers, so host
-- keys reach the emulated keyboard on the main thread even while this thread is busy; losing the focus removes it.
local ffi = require("ffi")
local View = require("brx.view")
local Mesh = require("brx.render.mesh")
local Shader = require("brx.render.shader")
local Program = require("brx.render.program")
local Painted = require("brx.render.program.painted")
require("brx.interfaces.render")
local C = ffi.C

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
-- The LCD lines: text size and line distance in units of a 1080-unit high monitor.
EmulationView.LCD_TEXT = { size = 18, line = 19 }

-- The size of the two background buffers (the blurred picture behind the monitor).
EmulationView.BACK_W, EmulationView.BACK_H = 40, 25

-- The shader's time: the engine timer's seconds modulo an hour (tests replace it to fix the picture).
function EmulationView.time() return require("brx.timer").time() % 3600 end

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

-- Uniforms of the screen programs, of the two passes, of the blurs, the background and the static.
local SCREEN_UNIFORMS = { "saturation", "contrast", "brightness", "scanlines", "noise", "offset", "interlaced",
  "ghostOffset", "ghostIntensity", "blurOffset", "blur", "time", "curvature", "vigAmp", "vigRnd", "beamI",
  "beamSpeed", "screen", "sam", "previous", "maskB", "maskS", "size" }
local PASS1_UNIFORMS = { "sam", "previous", "saturation", "contrast", "brightness", "gamma", "interlaced", "noise",
  "time" }
local PASS2_UNIFORMS = { "sam", "size", "fbuffer", "scanlines", "maskB", "maskS", "curvature", "offset",
  "ghostOffset", "ghostIntensity", "vigAmp", "vigRnd", "time", "blur", "beamI", "beamSpeed", "keep" }
local PASS3_UNIFORMS = { "still", "size", "scanlines", "maskB", "maskS", "curvature", "vigAmp", "vigRnd", "time",
  "beamI", "beamSpeed" }

-- The programs: name -> shader (resource "kvo_shader_" .. shader), its uniforms, the set of values they take.
EmulationView.PROGRAMS = {
  offProgram = { shader = "whiteNoise", uniforms = { "size", "time" }, values = "off" },
  crtProgram = { shader = "crt", uniforms = SCREEN_UNIFORMS, values = "screen" },
  colorWarpProgram = { shader = "warp", uniforms = SCREEN_UNIFORMS, values = "screen" },
  monoProgram = { shader = "mono", uniforms = SCREEN_UNIFORMS, values = "screen" },
  monoWarpProgram = { shader = "monoWarp", uniforms = SCREEN_UNIFORMS, values = "screen" },
  pause = { shader = "pause", uniforms = SCREEN_UNIFORMS, values = "screen" },
  overlayProgram = { shader = "overlay", uniforms = {}, values = "none" },
  crtP1Program = { shader = "crt_pass1", uniforms = PASS1_UNIFORMS, values = "pass1" },
  crtP2Program = { shader = "crt_pass2", uniforms = PASS2_UNIFORMS, values = "pass2" },
  crtP3Program = { shader = "crt_pass3", uniforms = PASS3_UNIFORMS, values = "pass3" },
  blurProgram = { shader = "blur", uniforms = { "delta" }, values = "blur" },
  blurvProgram = { shader = "blurv", uniforms = { "delta" }, values = "blurv" },
  backProgram = { shader = "back", uniforms = { "alpha" }, values = "back" },
}

-- Screen types: the programs of the picture and of warping, and the colour controls a choice sets.
EmulationView.SCREEN_TYPES = {
  Colour = { on = "crtP2Program", warp = "colorWarpProgram", saturation = 0.8 },
  Monochrome = { on = "monoProgram", warp = "monoWarpProgram", saturation = 0.46111111111111114 },
}

local SAMPLERS = { sam = true, previous = true, still = true }

-- A program of one shader whose use hook uploads its uniforms from `values` (a table the view refreshes
-- before every draw): numbers as floats (samplers as integers), {x, y} pairs as vectors.
local ScreenProgram = Program:derive("kvo.view.emulation.program")
EmulationView.ScreenProgram = ScreenProgram

function ScreenProgram.instances:init(name)
  local def = EmulationView.PROGRAMS[name]
  if not def then error("no program " .. tostring(name), 2) end
  Program.instances.init(self, { Shader.fromResource("kvo_shader_" .. def.shader, "fragment") })
  self.name, self.uniformNames, self.values = name, def.uniforms, {}
  return self
end

function ScreenProgram.instances:use(render)
  Program.instances.use(self, render)
  local values = self.values
  for _, n in ipairs(self.uniformNames) do
    local v = values[n]
    if type(v) == "table" then
      render:setUniformVector2(n, v[1], v[2])
    elseif SAMPLERS[n] then
      render:setUniformInteger(n, v or 0)
    elseif v then
      render:setUniformFloat(n, v)
    end
  end
end

-- Links the program now; a shader that does not compile raised already (with the compiler's log), a program
-- that does not link raises with the linker's log.
function ScreenProgram.instances:link()
  if self.handle ~= nil then return self end
  local h, log = self:compile()
  if not h then
    io.stderr:write("Shader program ", self.name, " does not link:\n", tostring(log), "\n")
    error("Shader program " .. self.name .. " does not link: " .. tostring(log), 2)
  end
  return self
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

-- Appends the quad of a picture drawn by a screen program at (x, y), w x h: its texture coordinates are
-- u0..u1, v0..v1, the second ones its own 0..1 and the first auxiliary vector the crop (u0, u1, v0, v1).
function EmulationView.pictureQuad(m, x, y, w, h, u0, u1, v0, v1)
  local p = Mesh.quad(m, x, y, w, h, u0, u1, v0, v1)
  for i = 0, 3 do
    local v = p[i]
    v.u1, v.v1 = (i == 1 or i == 2) and 1 or 0, i >= 2 and 1 or 0
    v.ax, v.ay, v.az, v.aw = u0, u1, v0, v1
  end
  return p
end

-- Appends the quads that cover the rectangle (x, y, w, h) except its inner part (ix, iy, iw, ih), with texture
-- coordinates u0..u1, v0..v1 over the whole rectangle: up to four bands around the hole.
function EmulationView.bandQuads(m, x, y, w, h, ix, iy, iw, ih, u0, u1, v0, v1)
  local function q(qx, qy, qw, qh)
    if qw <= 0 or qh <= 0 then return end
    local function u(px) return u0 + (u1 - u0) * (px - x) / w end
    local function v(py) return v0 + (v1 - v0) * (py - y) / h end
    Mesh.quad(m, qx, qy, qw, qh, u(qx), u(qx + qw), v(qy), v(qy + qh))
  end
  ix, iy = math.max(ix, x), math.max(iy, y)
  local ix1, iy1 = math.min(ix + iw, x + w), math.min(iy + ih, y + h)
  q(x, y, w, iy - y)
  q(x, iy1, w, y + h - iy1)
  q(x, iy, ix - x, iy1 - iy)
  q(ix1, iy, x + w - ix1, iy1 - iy)
end

-- What the monitor picture leaves of the view for the background, and what of the monitor the picture leaves
-- for its frame: both inset by the rounded corners (fractions of the monitor's width and height).
EmulationView.MONITOR_CORNER, EmulationView.SCREEN_CORNER = { 0.02, 0.027 }, { 0.025, 0.033 }

function I:init(options)
  View.instances.init(self, options)
  self.coords = { 0, 1, 0, 1 }
  self.programs = {}
  self.meshes = {}
  self:resetOverscan()
  self:setScreenType("Colour")
  return self
end

-- The program of that name (made on first use, a program for each view: its uniform values are the view's).
function I:program(name)
  local p = self.programs[name]
  if not p then
    p = ScreenProgram.new(name)
    self.programs[name] = p
    self[name] = p
  end
  return p
end

-- Selects the programs of a screen type ("Colour" or "Monochrome"); false for an unknown name.
function I:setScreenType(name)
  local t = EmulationView.SCREEN_TYPES[name]
  if not t then return false end
  self.screenType = name
  self.onProgramName, self.warpProgramName = t.on, t.warp
  self.onProgram, self.warpProgram = self.programs[t.on], self.programs[t.warp]
  return true
end

function I:setChain(chain)
  self.chain = chain
  self.targets = nil -- the off-screen framebuffers are made at the next draw, with the GL context current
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

local function shaders() return not rawget(_G, "noShader") end

-- Whether the picture changes with the time alone, so that each finished frame is drawn even when its pixels are
-- those shown: the shaded picture (its moving beam, noise and jitter, the static of a machine that is off).
function I:moving() return shaders() and self.chain ~= nil end

-- Whether the shaded picture of a still frame may rest: drawn only now and then for its slow beam, its vignette's
-- flicker held at its mean (at that rate it would blink). Not with noise or jitter on, nor with the static of a
-- machine that is off, the glitch of a paused or warping one. `resting` (set by the monitor layer) says it does.
function I:canRest()
  if self.noise ~= 0 or self.offset ~= 0 then return false end
  local on = powered(self)
  return on and self:screenProgramName(on) == self.onProgramName
end

-- The picture's rectangle in the view: x, y, width, height.
function I:pictureRect() return EmulationView.fit(self.w, self.h, self.aspect) end

-- The screen program for the machine's state: powered and paused, powered and warping, powered, off.
function I:screenProgramName(on)
  local c = self.controller
  if not on then return "offProgram" end
  if c and c.paused and c:paused() then return "pause" end
  if c and c.warping and c:warping() then return self.warpProgramName end
  return self.onProgramName
end

local function framebuffer(w, h, filter)
  local f = require("brx.render.framebuffer").new(w, h, filter)
  if not f then error(string.format("kvo.view.emulation: no %d x %d framebuffer", w, h), 3) end
  f.texture:clamp()
  return f
end

-- The off-screen framebuffers: the first pass's (the chain's size) and the two background buffers (the kept
-- second pass's and the monitor frame's, the sizes of the picture and of the monitor on the screen, are made
-- when drawn).
local function targets(self)
  local ch = self.chain
  local t = self.targets
  if t and t.w == ch.w and t.h == ch.h then return t end
  local fb = framebuffer
  t = { w = ch.w, h = ch.h, pass1 = fb(ch.w, ch.h, "linear"),
    back1 = fb(EmulationView.BACK_W, EmulationView.BACK_H, "nearest"),
    back2 = fb(EmulationView.BACK_W, EmulationView.BACK_H, "linear") }
  self.targets = t
  return t
end

-- A quad mesh kept under `name`, refilled by fill(mesh) when `key` changed.
local function quadMesh(self, name, key, fill)
  local e = self.meshes[name]
  if not e then
    e = { mesh = Mesh.new(4, "quads") }
    self.meshes[name] = e
  end
  if e.key ~= key then
    e.mesh:clear()
    fill(e.mesh)
    e.mesh:update()
    e.key = key
  end
  return e.mesh
end

local monitorTexture
function EmulationView.monitorTexture()
  if not monitorTexture then
    local Image = require("brx.render.image")
    local Texture = require("brx.render.texture")
    local img = Image.named("kvo_devices_monitor_screen")
    if not img then error("kvo.view.emulation: no picture kvo_devices_monitor_screen", 2) end
    monitorTexture = Texture.newFromImage(img, "trilinear")
    monitorTexture:clamp()
  end
  return monitorTexture
end

-- Draws into framebuffer fb with an identity world and a white colour, then back to the target before.
local function into(r, fb, draw)
  local before = r.framebuffer
  local c = r.color
  local cr, cg, cb, ca = c.r, c.g, c.b, c.a
  c.r, c.g, c.b, c.a = 1, 1, 1, 1
  r:push()
  r:useFramebuffer(fb)
  r:origin()
  draw()
  r:useFramebuffer(before or nil)
  r:pop()
  c.r, c.g, c.b, c.a = cr, cg, cb, ca
end

local function draw(r, m, program, textures)
  m.program, m.textures = program, textures
  r:draw(m)
end

-- The uniform values of `names` in `values` as one string: what a kept picture was drawn with. The time counts
-- only when `timed` (the effects that use it are on).
local function valuesKey(values, names, timed)
  local parts = {}
  for i, n in ipairs(names) do
    local v = values[n]
    if type(v) == "table" then v = v[1] .. "," .. v[2] end
    parts[i] = (n ~= "time" or timed) and tostring(v) or ""
  end
  return table.concat(parts, " ")
end

local CLEAR = require("lumo.color").new(0, 0, 0, 0)

-- The colour screen at rest: the second pass without what changes at every frame into a framebuffer of the
-- picture's size on the screen, pixel for pixel, only when its input changed (the first pass's picture, the
-- place, the controls); the third, at every draw, from it to the screen. (x, y, w, h: the picture in the view;
-- c: the crop.) False, drawing nothing, while the picture moves on the screen (a picture gliding into a panel
-- would make a framebuffer at each draw).
local function drawKept(self, r, t, screen, x, y, w, h, c)
  local x0, y0 = r.world:apply(x, y)
  local x1, y1 = r.world:apply(x + w, y + h)
  local at = string.format("%g %g %g %g", x0, y0, x1, y1)
  if t.keptAt ~= at then
    t.keptAt = at
    return false
  end
  screen.values.keep = 1
  local fx, fy = math.floor(x0), math.floor(y0)
  local fw, fh = math.max(1, math.ceil(x1) - fx), math.max(1, math.ceil(y1) - fy)
  local st = t.still
  if not (st and st.w == fw and st.h == fh) then
    st = framebuffer(fw, fh, "nearest")
    t.still, t.stillKey = st, nil
  end
  local ox, oy, sw, sh = x0 - fx, y0 - fy, x1 - x0, y1 - y0
  local place = string.format("%g %g %g %g %g %g %g %g", ox, oy, sw, sh, c[1], c[2], c[3], c[4])
  local key = string.format("%d %s %s", t.pass1Drawn, place, valuesKey(screen.values, PASS2_UNIFORMS, false))
  if t.stillKey ~= key then
    t.stillKey = key
    local m = quadMesh(self, "still", place, function(m)
      EmulationView.pictureQuad(m, ox, oy, sw, sh, c[1], c[2], 1 - c[3], 1 - c[4])
    end)
    into(r, st, function()
      r:clear(CLEAR)
      draw(r, m, screen, { t.pass1.texture, self.chain.fp })
    end)
  end
  local m = quadMesh(self, "picture3", string.format("%g %g %g %g %s %d %d", x, y, w, h, place, fw, fh), function(m)
    EmulationView.pictureQuad(m, x, y, w, h, ox / fw, (ox + sw) / fw, 1 - oy / fh, 1 - (oy + sh) / fh)
  end)
  draw(r, m, self:program("crtP3Program"):link(), { st.texture })
  return true
end

-- The monitor's frame around the screen's opening (x, y, w, h: the monitor in the view; the opening's rectangle
-- follows). Its picture (the monitor's full-size one, scaled with a trilinear filter: with a software GL a dear
-- draw over a third of the monitor's pixels) is drawn once into a framebuffer of the monitor's size
-- on the target, premultiplied, at the same sub-pixel offset, and each draw copies its bands pixel for pixel over
-- what lies beneath: the same pixels up to rounding. Drawn directly while the monitor moves on the screen (a
-- picture gliding into a panel would make a framebuffer at each draw) or the world is not a translation and a
-- scale.
local function drawFrame(self, r, t, x, y, w, h, ix, iy, iw, ih)
  local monitor = EmulationView.monitorTexture()
  local overlay = self:program("overlayProgram"):link()
  local d = r.world.data
  local x0, y0 = r.world:apply(x, y)
  local x1, y1 = r.world:apply(x + w, y + h)
  local at = string.format("%g %g %g %g %g %g %g %g", x0, y0, x1, y1, ix - x, iy - y, iw, ih)
  local still = t.frameAt == at and d[1] == 0 and d[4] == 0 and x1 > x0 and y1 > y0
  t.frameAt = at
  if not still then
    local m = quadMesh(self, "frame", string.format("%g %g %g %g %g %g %g %g", x, y, w, h, ix, iy, iw, ih), function(m)
      EmulationView.bandQuads(m, x, y, w, h, ix, iy, iw, ih, 0, 1, 0, 1)
    end)
    draw(r, m, overlay, { monitor })
    return
  end
  local fx, fy = math.floor(x0), math.floor(y0)
  local fw, fh = math.ceil(x1) - fx, math.ceil(y1) - fy
  local ox, oy, sw, sh = x0 - fx, y0 - fy, x1 - x0, y1 - y0
  local fb = t.frame
  if not (fb and fb.w == fw and fb.h == fh) then
    fb = framebuffer(fw, fh, "nearest")
    t.frame, t.frameKey = fb, nil
  end
  if t.frameKey ~= at then
    t.frameKey = at
    local m = quadMesh(self, "frameInto", string.format("%g %g %g %g", ox, oy, sw, sh), function(m)
      Mesh.quad(m, ox, oy, sw, sh, 0, 1, 0, 1)
    end)
    into(r, fb, function()
      r:setBlend(1)
      r:clear(CLEAR)
      draw(r, m, overlay, { monitor })
      r:setBlend(0)
    end)
  end
  local m = quadMesh(self, "frameCopy", string.format("%s %g %g %g %g %d %d", at, x, y, w, h, fw, fh), function(m)
    EmulationView.bandQuads(m, x, y, w, h, ix, iy, iw, ih, ox / fw, (ox + sw) / fw, 1 - oy / fh, 1 - (oy + sh) / fh)
  end)
  m.blend = 2
  draw(r, m, overlay, { fb.texture })
end

-- The uniform values of every program for this draw (the screen's aw x ah, the picture's height ph).
function I:updateUniforms(aw, ah, ph)
  local time = EmulationView.time()
  local a = math.rad(self.ghostAngle + 90)
  local ghost = { self.ghostOffset * math.cos(a), self.ghostOffset * math.sin(a) }
  local win = self:getWindow()
  local scale = win and win.scale and win:scale() or 1
  local lines = ph / math.ceil(math.max(ph, 1) / 288)
  local ch = self.chain
  local s = self:program(self.screenName).values
  for _, k in ipairs({ "saturation", "contrast", "brightness", "noise", "offset", "interlaced", "ghostIntensity",
    "blur", "curvature", "vigAmp", "vigRnd", "beamI", "beamSpeed", "maskB" }) do
    s[k] = self[k]
  end
  if self.resting then s.vigAmp, s.vigRnd = self.vigAmp + self.vigRnd / 2, 0 end
  s.scanlines, s.ghostOffset, s.blurOffset, s.time = self.scanlines * 8, ghost, 1 / 720, time
  s.screen, s.sam, s.previous, s.maskS, s.size = { aw, ah }, 0, 1, 1 / scale, { self.w, lines }
  if self.screenName ~= "offProgram" then
    local p1 = self:program("crtP1Program").values
    for _, k in ipairs(PASS1_UNIFORMS) do p1[k] = s[k] end
    p1.gamma = self.gamma
    if self.screenName == "crtP2Program" then
      s.fbuffer, s.maskS = { ch.w, ch.h }, 1
      local p3 = self:program("crtP3Program").values
      for _, k in ipairs(PASS3_UNIFORMS) do p3[k] = s[k] end
      p3.still = 0
    end
  end
  self:program("offProgram").values.size = { 533, 400 }
  self:program("offProgram").values.time = time
  self:program("blurProgram").values.delta = { 1 / EmulationView.BACK_W, 1 / EmulationView.BACK_H }
  self:program("blurvProgram").values.delta = 1 / EmulationView.BACK_H
  self:program("backProgram").values.alpha = self.backalpha
end

-- The two LCD lines laid out with the controller's text (false when it has none).
local function layoutLcd(self)
  local c = self.controller
  if not (c and c.lcd) then return false end
  local TextRun = require("brx.render.textRun")
  local size = EmulationView.LCD_TEXT.size
  if not self.lcdLines then
    self.lcdLines = { TextRun.new(View.fixedFont, size, math.huge, "left"),
      TextRun.new(View.fixedFont, size, math.huge, "left") }
  end
  local t1, t2 = self.lcdLines[1], self.lcdLines[2]
  t1:clear()
  t2:clear()
  c:lcd(t1, t2)
  return true
end

-- The LCD lines' program at scale k (or at the scale the window `k` draws the view with: its picture's height
-- over 1080).
local function lcdProgram(self, k)
  if type(k) ~= "number" then
    local _, _, _, ah = self:pictureRect()
    k = ah / 1080
  end
  local size = EmulationView.LCD_TEXT.size
  local edge = math.min(0.5, 6 / math.max(1, size * k))
  if self.lcdEdge ~= edge then
    self.lcdProgram = require("brx.render.program.texturedBrush").solidDistanceField("#fff", edge)
    self.lcdProgram:compile()
    self.lcdEdge = edge
  end
  return self.lcdProgram
end

-- The two LCD lines of the controller's front panel, drawn at (x, y) scaled by k; remembers their area.
local function drawLcd(self, r, x, y, k, aw, ah)
  local L = EmulationView.LCD
  self.lcdRect = { x = x, y = y, w = L.w * aw, h = L.h * ah }
  if not layoutLcd(self) then return end
  local t1, t2 = self.lcdLines[1], self.lcdLines[2]
  t1.program = lcdProgram(self, k)
  t2.program = t1.program
  r:push()
  r:translate(x, y)
  r:affine2d(0, 0, 0, k, k)
  r:draw(t1)
  r:translate(0, EmulationView.LCD_TEXT.line)
  r:draw(t2)
  r:pop()
end

-- Without shaders: the picture as it is, black when the machine is off.
local blackPixel = ffi.new("u8[4]", 0, 0, 0, 255)

-- The picture offered for the window's first frame (see brx.window's offerEarly): what renderPlain draws.
local function offerPlain(self, r, on, x, y, aw, ah)
  local win = self:getWindow()
  if not (win and win:drawingEarly(r)) then return end
  local c = self.coords
  local x0, y0 = r.world:apply(x, y)
  local x1, y1 = r.world:apply(x + aw, y + ah)
  local ch = self.chain
  if on and ch and ch.handle then
    win:offerEarly(ch.handle.f.buf, ch.w, ch.h, x0, y0, x1, y1, c[1], c[2], c[3], c[4])
  else
    win:offerEarly(blackPixel, 1, 1, x0, y0, x1, y1, 0, 1, 0, 1)
  end
end

local function renderPlain(self, r, on)
  local x, y, aw, ah = self:pictureRect()
  offerPlain(self, r, on and self.chain and self.chain.f, x, y, aw, ah)
  local c = self.coords
  local key = string.format("%s %g %g %g %g %g %g %g %g", tostring(on), x, y, aw, ah, c[1], c[2], c[3], c[4])
  local m = quadMesh(self, "plain", key, function(m) Mesh.quad(m, x, y, aw, ah, c[1], c[2], c[3], c[4]) end)
  if on and self.chain and self.chain.f then
    draw(r, m, EmulationView.nullProgram(), { self.chain.f })
  else
    self.black = self.black or Painted.solid("#000000")
    draw(r, m, self.black, nil)
  end
end

-- The shaded picture, drawn directly (not batched).
local function shaded(self, r, on)
  r.unbatched = (r.unbatched or 0) + 1
  local ok, err = pcall(self.renderShaded, self, r, on)
  r.unbatched = r.unbatched > 1 and r.unbatched - 1 or nil
  if not ok then error(err, 0) end
end

function I:render(r)
  local on = powered(self)
  if on then
    if self.selectedEarly then self.selectedEarly = nil else self:swapTextures() end
    if self.overscanOff then self:updateOverscan() end
  end
  self.lcdRect = nil
  local ch = self.chain
  if not shaders() or not ch then return renderPlain(self, r, on) end
  -- the chain's textures exist after its first selection
  if on and not ch.f then on = false end
  if not self.shadedReady and self:prepareShaded(r, on) then return renderPlain(self, r, on) end
  shaded(self, r, on)
end

-- Whether this frame's picture will be the plain one standing in for the shaded one (see prepareShaded).
local function standingIn(self, r)
  local win = self:getWindow()
  return shaders() and self.chain ~= nil and not self.shadedReady and (self.shadedRound or 0) < 3
    and win ~= nil and win.handle ~= nil and win.render == r
end

local function pot(n) return n > 0 and require("bit").band(n, n - 1) == 0 end

-- The texture of that gradient of the kind the chain's textures are (RGBA, nearest, clamped, and each side a
-- power of two or not as theirs is: the driver compiles other code for such sides), with its pixels and size.
local function gradientTexture(self, c1, c2, n)
  local ch = self.chain
  local w = pot(ch.w) and 4 or 3
  if pot(n) ~= pot(ch.h) then n = pot(ch.h) and 2 ^ math.ceil(math.log(n) / math.log(2)) or n + 1 end
  local key = string.format("%g %g %g %g %g %g %d %d", c1.r, c1.g, c1.b, c2.r, c2.g, c2.b, w, n)
  local g = self.groundTexture
  if g and g.key == key then return g.texture, g.bytes, w, n end
  local bytes = require("brx.view.background").gradientPixels(c1, c2, w, n)
  local Texture = require("brx.render.texture")
  local t = g and g.texture or Texture.new(w, n, "nearest", "rgba8", "rgba", "u8")
  t:clamp()
  t:update(bytes, "rgba", "u8", w, n)
  self.groundTexture = { key = key, texture = t, bytes = bytes }
  return t, bytes, w, n
end

-- The ground of the window under the picture (a brx.view.background's gradient, the layer's `groundBy`): while
-- the plain picture stands in for the shaded one, the gradient is drawn by the plain picture's program from a
-- texture of the kind of the picture's, so that the stand-in frames draw one program in one state and the
-- window's first frame waits for the driver to make the code of one draw instead of two. (The gradient itself
-- is only noted in the first of them, for the thread that makes the shaded picture's code.) False otherwise: the
-- layer draws its gradient.
function I:drawGround(r, layer, x, y, w, h)
  local standIn = standingIn(self, r) and powered(self)
  local win = self:getWindow()
  local early = win and win:drawingEarly(r)
  if not (standIn or early) then return false end
  local c1, c2 = layer:getColors()
  local Colors = require("brx.view.colors")
  c1, c2 = Colors(c1), Colors(c2 or c1)
  if c1.a ~= 1 or c2.a ~= 1 then return false end
  if early and powered(self) then
    -- (the frame's picture is taken now, while nothing is recorded: its upload would draw what was, and the
    -- first picture would wait for that draw's code)
    self:swapTextures()
    self.selectedEarly = true
  end
  if not standIn then return false end
  local sx, sy = r.world:apply(x, y)
  local ex, ey = r.world:apply(x + w, y + h)
  if (self.shadedRound or 0) == 1 then r:noteOnly(layer.drawGradient, layer, r) end
  local t, bytes, tw, th = gradientTexture(self, c1, c2, math.max(1, math.floor(math.abs(ey - sy) + 0.5)))
  if early then win:offerEarly(bytes, tw, th, sx, sy, ex, ey, 0, 1, 0, 1) end
  local m = quadMesh(self, "ground", string.format("%g %g %g %g", x, y, w, h), function(m)
    Mesh.quad(m, x, y, w, h, 0, 1, 0, 1)
  end)
  draw(r, m, EmulationView.nullProgram(), { t })
  return true
end

-- The shaded picture's first draws in a window: its draws are only noted, the plain picture is shown, and after
-- the frame a thread has the driver compile the noted draws' code in the window's context (brxRenderWarmWindow),
-- which the window's next frames then find made: the window's first frame does not wait for the picture's
-- programs. The window's very first frame shows the plain picture at once (noting the passes compiles their
-- shaders here, a long while with the driver's shader cache empty), and asks for the next one; then two rounds:
-- the picture's passes first, while the monitor's picture, the LCD lines' glyphs and program are made on this
-- thread; then the monitor and the LCD lines. True when the plain picture stands in for this frame.
function I:prepareShaded(r, on)
  local win = self:getWindow()
  local round = (self.shadedRound or 0) + 1
  self.shadedRound = round
  if round > 3 or not (win and win.handle and win.render == r) then
    self.shadedReady = true
    return false
  end
  if round == 1 then
    win.standIn = true
    win.warmAfterFrame = function() win:invalidate() end
    return true
  end
  round = round - 1
  self.noting = round == 1
  r:flush() -- (the draws recorded before this view's, the ground's, are drawn, not only noted)
  C.brxRenderNoteOnly(1)
  local ok, err = pcall(shaded, self, r, on)
  C.brxRenderNoteOnly(0)
  self.noting = nil
  -- (what was only noted was not drawn: the kept passes are drawn for real at the next frame, not taken as made,
  -- or a still or stopped machine would show them empty)
  local t = self.targets
  if t then t.pass1Key, t.backKey, t.stillKey, t.frameKey = nil, nil, nil, nil end
  if not ok then error(err, 0) end
  win.standIn = true
  win.warmAfterFrame = round == 1 and function()
    if self.overlay then EmulationView.monitorTexture() end
    if layoutLcd(self) then
      lcdProgram(self, win)
      View.fixedFont:use(0) -- (its glyphs' texture uploaded)
    end
  end or function() end
  return true
end

function I:renderShaded(r, on)
  local ch = self.chain
  local t = targets(self)
  self.screenName = self:screenProgramName(on)
  local screen = self:program(self.screenName):link()
  if self.screenName == self.onProgramName then self.onProgram = screen end
  if self.screenName == self.warpProgramName then self.warpProgram = screen end
  local mx, my, aw, ah = self:pictureRect()
  local S = EmulationView.SCREEN
  local px, py, pw, ph = mx, my, aw, ah
  if self.overlay then px, py, pw, ph = mx + S.x * aw, my + S.y * ah, S.w * aw, S.h * ah end
  self:updateUniforms(aw, ah, ph)
  local BW, BH = EmulationView.BACK_W, EmulationView.BACK_H
  -- Pass 1 into the off-screen framebuffer, when the frames or its controls changed (at every draw with noise on).
  if on then
    local p1 = self:program("crtP1Program")
    local key = ch.generation .. " " .. valuesKey(p1.values, PASS1_UNIFORMS, self.noise ~= 0)
    if t.pass1Key ~= key then
      t.pass1Key, t.pass1Drawn = key, (t.pass1Drawn or 0) + 1
      local m = quadMesh(self, "pass1", ch.w .. "x" .. ch.h, function(m) Mesh.quad(m, 0, 0, ch.w, ch.h, 0, 1, 0, 1) end)
      into(r, t.pass1, function() draw(r, m, p1:link(), { ch.f, ch.fp }) end)
    end
  end
  -- The background: the frame blurred across and down in one pass into the second small buffer; the static into the
  -- first, then blurred down into the second.
  local back = self.background and self.backalpha > 0
  if back then
    local mh = quadMesh(self, "blur", "", function(m) Mesh.quad(m, 0, 0, BW, BH, 0, 1, 0, 1) end)
    local mv = quadMesh(self, "blurv", "", function(m) Mesh.quad(m, 0, 0, BW, BH, 0, 1, 1, 0) end)
    -- (the frame's blur is kept while the frame stays the same; the static moves)
    local key = on and ch.generation or nil
    if key == nil or t.backKey ~= key then
      t.backKey = key
      if on then
        -- (drawn upright as the blur down would leave it: the kernel is the same either way up)
        into(r, t.back2, function() draw(r, mh, self:program("blurProgram"):link(), { ch.f }) end)
      else
        into(r, t.back1, function() draw(r, mh, self:program("offProgram"):link(), nil) end)
        into(r, t.back2, function() draw(r, mv, self:program("blurvProgram"):link(), { t.back1.texture }) end)
      end
    end
    -- (under an opaque monitor only the margins around it show)
    local cx, cy = aw * EmulationView.MONITOR_CORNER[1], ah * EmulationView.MONITOR_CORNER[2]
    local mb = quadMesh(self, "back", string.format("%g %g %g %g %g %g %s", self.w, self.h, mx, my, aw, ah,
      tostring(self.overlay)), function(m)
      if self.overlay then
        EmulationView.bandQuads(m, 0, 0, self.w, self.h, mx + cx, my + cy, aw - 2 * cx, ah - 2 * cy, 0, 1, 1, 0)
      else
        Mesh.quad(m, 0, 0, self.w, self.h, 0, 1, 1, 0)
      end
    end)
    draw(r, mb, self:program("backProgram"):link(), { t.back2.texture })
  end
  -- The picture (framebuffer textures are read bottom-up), the monitor and its LCD lines.
  local c = self.coords
  local key = string.format("%g %g %g %g %g %g %g %g", px, py, pw, ph, c[1], c[2], c[3], c[4])
  if not (self.screenName == "crtP2Program" and self.resting and drawKept(self, r, t, screen, px, py, pw, ph, c)) then
    -- (a picture that changes at every frame, or moves: in one pass, as a kept one would be drawn again anyway)
    if self.screenName == "crtP2Program" then screen.values.keep, t.stillKey = 0, nil end
    local mp = quadMesh(self, "picture", key, function(m)
      EmulationView.pictureQuad(m, px, py, pw, ph, c[1], c[2], 1 - c[3], 1 - c[4])
    end)
    draw(r, mp, screen, on and { t.pass1.texture, ch.fp } or nil)
  end
  if self.overlay and not self.noting then
    -- (the frame around the screen's opening: the picture covers the opening)
    local cx, cy = aw * EmulationView.SCREEN_CORNER[1], ah * EmulationView.SCREEN_CORNER[2]
    drawFrame(self, r, t, mx, my, aw, ah, px + cx, py + cy, pw - 2 * cx, ph - 2 * cy)
    local L = EmulationView.LCD
    drawLcd(self, r, mx + L.x * aw, my + L.y * ah, ah / 1080, aw, ah)
  end
end

-- A press inside the LCD text switches the LCD mode; any other press focuses the view and closes the open
-- panel.
function I:mouseDown(b, x, y)
  local c = self.controller
  local l = self.lcdRect
  if l then
    local lx, ly = self.imatrix:apply(x, y)
    if lx >= l.x and lx <= l.x + l.w and ly >= l.y and ly <= l.y + l.h then
      if c and c.toggleLcdMode then c:toggleLcdMode() end
      return true
    end
  end
  self:focus()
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
