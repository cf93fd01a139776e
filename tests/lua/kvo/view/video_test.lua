-- The monitor view's picture parameters and the video panel without a display: the overscan crop, the
-- programs' uniform lists against their shaders' sources, the panel's presets, screen types, saved section and
-- its bad values.
local t = require("testing")
t.textViews()
local resources = require("brx.resources")
local Shader = require("brx.render.shader")
local EmulationView = require("kvo.view.emulation")
local Video = require("kvo.layers.panels.video")

local function near(a, b, eps) return math.abs(a - b) < (eps or 1e-12) end

local function rig()
  local view = EmulationView.new { left = 0, top = 0, right = 0, bottom = 0 }
  view.background, view.overlay = true, true
  local panel = Video.new { left = 0, top = 0, right = 0, bottom = 0, view = view }
  return view, panel
end

t.case("overscan: default bounds, shifts, disabled until the next powered draw, reset", function()
  -- {overscan, overscanH, overscanV} -> u0, u1, v0, v1
  local cases = {
    { { 0.27, 0, 0 }, { 64 * 0.27 / 384, (384 - 64 * 0.27) / 384, 48 * 0.27 / 288, (288 - 48 * 0.27) / 288 } },
    { { 0.27, 1, 0 }, { 32 * 0.27 / 384, (384 - 96 * 0.27) / 384, 48 * 0.27 / 288, (288 - 48 * 0.27) / 288 } },
    { { 0.27, -1, 0 }, { 96 * 0.27 / 384, (384 - 32 * 0.27) / 384, 48 * 0.27 / 288, (288 - 48 * 0.27) / 288 } },
    { { 0.27, 0, 1 }, { 64 * 0.27 / 384, (384 - 64 * 0.27) / 384, 72 * 0.27 / 288, (288 - 24 * 0.27) / 288 } },
    { { 0.27, 0, -1 }, { 64 * 0.27 / 384, (384 - 64 * 0.27) / 384, 24 * 0.27 / 288, (288 - 72 * 0.27) / 288 } },
    { { 0, 1, 1 }, { 0, 1, 0, 1 } },
    { { 1, 0, 0 }, { 64 / 384, 320 / 384, 48 / 288, 240 / 288 } },
  }
  local view = EmulationView.new {}
  for _, c in ipairs(cases) do
    view.overscan, view.overscanH, view.overscanV = c[1][1], c[1][2], c[1][3]
    view:updateOverscan()
    for i = 1, 4 do
      t.ok(near(view.coords[i], c[2][i]), string.format("%g %g %g: coordinate %d is %.15g, expected %.15g", c[1][1],
        c[1][2], c[1][3], i, view.coords[i], c[2][i]))
    end
  end
  -- disabled: the whole frame until a draw of a powered machine; a draw of one that is off keeps it disabled
  view:disableOverscan()
  t.eq({ view.coords, view.overscanOff }, { { 0, 1, 0, 1 }, true })
  local powered = false
  view.controller = { handle = true, power = function() return powered end, lcd = function() end }
  view.w, view.h = 400, 300
  local plainDraws = 0
  local r = { draw = function() plainDraws = plainDraws + 1 end }
  view.black = {} -- no GL here: stand-ins for the plain picture's programs
  local nullProgram = EmulationView.nullProgram
  EmulationView.nullProgram = function() return {} end
  _G.noShader = true
  view:render(r)
  t.eq({ view.coords, view.overscanOff }, { { 0, 1, 0, 1 }, true })
  powered = true
  view:render(r)
  _G.noShader = nil
  EmulationView.nullProgram = nullProgram
  t.eq(view.overscanOff, false)
  t.ok(near(view.coords[1], 64 / 384) and near(view.coords[2], 320 / 384), "the stored overscan came back: "
    .. view.coords[1])
  t.eq(plainDraws, 2)
  view.overscan, view.overscanH, view.overscanV = 0.5, 1, -1
  view:resetOverscan()
  t.eq({ view.overscan, view.overscanH, view.overscanV }, { 0.27, 0, 0 })
  t.ok(near(view.coords[1], 64 * 0.27 / 384), "reset coordinates")
end)

-- The names a GLSL source declares as uniforms.
local function declared(source)
  local names = {}
  for name in source:gmatch("uniform%s+[%w_]+%s+([%w_]+)%s*;") do names[name] = true end
  return names
end

t.case("programs: every shader declares and uses each uniform of its program's list, and no other", function()
  local seen = {}
  for name, def in pairs(EmulationView.PROGRAMS) do
    t.ok(resources.dataNamed("kvo_shader_" .. def.shader) ~= nil, "no shader resource for " .. name)
    local src = Shader.resourceText("kvo_shader_" .. def.shader)
    t.ok(src:match("^#version 120\n"), name .. ": GLSL 1.20")
    local names = declared(src)
    for _, u in ipairs(def.uniforms) do
      t.ok(names[u], string.format("%s (%s) lacks the uniform %s", name, def.shader, u))
      local _, uses = src:gsub("%f[%w_]" .. u .. "%f[^%w_]", "")
      t.ok(uses >= 2, string.format("%s (%s) declares %s and never uses it", name, def.shader, u))
    end
    local listed = {}
    for _, u in ipairs(def.uniforms) do listed[u] = true end
    for u in pairs(names) do
      t.ok(listed[u] or u == "sam", string.format("%s (%s) has the uniform %s outside its list", name, def.shader, u))
    end
    seen[#seen + 1] = name
  end
  table.sort(seen)
  t.eq(seen, { "backProgram", "blurProgram", "blurvProgram", "colorWarpProgram", "crtP1Program", "crtP2Program",
    "crtP3Program", "crtProgram", "monoProgram", "monoWarpProgram", "offProgram", "overlayProgram", "pause" })
  t.eq(#EmulationView.PROGRAMS.crtProgram.uniforms, 23)
end)

t.case("panel: presets copy their row and screen type, screen types set the colour controls", function()
  local view, panel = rig()
  t.eq({ panel.presetName, panel.screenName, view.onProgramName }, { "CRT - Curved", "Colour", "crtP2Program" })
  view.brightness, view.gamma = 0.3, 1.4
  t.eq(panel:applyPreset("Amstrad-GT65"), true)
  t.eq({ view.onProgramName, view.warpProgramName, panel.screenName }, { "monoProgram", "monoWarpProgram", "Monochrome" })
  t.eq({ view.interlaced, view.scanlines, view.maskB, view.blur, view.curvature, view.vigAmp, view.vigRnd, view.beamI,
    view.beamSpeed, view.saturation, view.contrast }, { 0.4, 0.15, 0.9, 0.3, 0.9, 1.2, 0.3, 0.09, 0.2,
    0.46111111111111114, 1 })
  t.eq({ view.brightness, view.gamma }, { 0.3, 1.4 }, "a preset leaves brightness and gamma")
  t.eq({ panel.sliders.saturation.min, panel.sliders.saturation.max }, { 0, 1 })
  t.ok(near(panel.sliders.saturation.value, 0.46111111111111114, 1e-9), "the saturation slider follows")
  t.eq(panel:applyPreset("CRT - Composite"), true)
  t.eq({ view.onProgramName, view.noise, view.offset, view.ghostOffset, view.ghostIntensity, view.ghostAngle,
    view.blur }, { "crtP2Program", 0.1, 0.00075, 0.0005, 0.1, 135, 0.35 })
  t.eq(panel:applyPreset("Nothing like it"), false)
  t.eq(panel.presetName, "CRT - Composite")
  -- screen types
  view.contrast, view.brightness = 1.5, 0.5
  panel:chooseScreen("Monochrome")
  t.eq({ view.saturation, view.brightness, view.contrast, view.onProgramName }, { 0.46111111111111114, 0, 1, "monoProgram" })
  panel:chooseScreen("Colour")
  t.eq({ view.saturation, view.brightness, view.contrast, view.onProgramName }, { 0.8, 0, 1, "crtP2Program" })
  t.eq(#Video.PRESETS, 9)
  for _, p in ipairs(Video.PRESETS) do
    t.ok(resources.dataNamed(p.image) ~= nil, "no picture " .. p.image)
  end
  t.ok(resources.dataNamed("kvo_devices_monitor_screen") ~= nil, "no monitor picture")
end)

t.case("panel: the saved section round trip, a stored blur kept in 0.15..0.5, bad values ignored", function()
  local view, panel = rig()
  panel:applyPreset("LCD - Composite")
  view.overscan, view.overscanH, view.overscanV, view.background = 0.4, 0.5, -0.25, false
  local saved = panel:save()
  t.eq({ saved.__preset, saved.__screen, saved.offset, saved.overscan, saved.background, saved.overlay },
    { "LCD - Composite", "Colour", 0.00045, 0.4, false, true })
  for _, k in ipairs({ "saturation", "contrast", "brightness", "interlaced", "scanlines", "noise", "offset", "ghostOffset",
    "ghostIntensity", "blur", "curvature", "vigAmp", "vigRnd", "beamI", "beamSpeed", "ghostAngle", "overscan",
    "overscanH", "overscanV", "maskB", "background", "overlay" }) do
    t.ok(saved[k] ~= nil, "saved " .. k)
  end
  local view2, panel2 = rig()
  panel2:load(saved)
  t.eq(panel2:save(), saved)
  t.ok(near(view2.coords[1], (64 - 16) * 0.4 / 384), "the overscan applied")
  t.eq(panel2.presets.selected.name, "LCD - Composite")
  -- blur clamp; a monochrome screen selected without its colour reset
  panel2:load { blur = 0.05, __screen = "Monochrome", saturation = 0.3, contrast = 1.2 }
  t.eq({ view2.blur, view2.onProgramName, view2.saturation, view2.contrast }, { 0.15, "monoProgram", 0.3, 1.2 })
  panel2:load { blur = 0.9 }
  t.eq(view2.blur, 0.5)
  -- bad values keep the view's; unknown names select nothing
  local before = panel2:save()
  panel2:load { saturation = "lots", contrast = 0 / 0, brightness = math.huge, noise = {}, background = 1,
    overlay = "yes", __preset = "Unknown", __screen = "Sepia", ghostAngle = -math.huge }
  t.eq(panel2:save(), before)
  panel2:load(nil)
  panel2:load("video")
  t.eq(panel2:save(), before)
end)

