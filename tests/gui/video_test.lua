-- The monitor and the video panel as a user sees them, over the Spectrum 48K (its built-in ROM) with shaders on,
-- the null audio back end and the shader's time fixed: the start-up picture in its monitor frame against a
-- reference, Alt+1 opening the panel while the picture glides into its place, a dragged slider changing the
-- picture at once, the "Amstrad-GT65" preset against a second reference, a click on the LCD text cycling its
-- modes, a click on the picture closing the panel while it fades, and the screens of a machine that is off,
-- paused and warping saved for a look. A machine file written after the panel changed restores the same picture.
local gui = require("guitest")
local check = gui.check

local home = gui.home("video")
noShader = false

local path = home .. "/zx48.lson"
local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
local EmulationView = require("kvo.view.emulation")
local Machine = require("kvo.machine")

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

local function shot(name)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/video_" .. name .. ".png")
  return img
end

local function luma(img, x, y)
  local r, g, b = gui.pixel(img, math.floor(x), math.floor(y))
  return (r + g + b) / 3
end

-- The window pixel of a point of a view's local space.
local function at(v, x, y) return gui.at(win, v, x, y) end

gui.steps(function()
  local view = ctl.monitor.view
  check(view.overlay and view.background, "monitor frame and background on after the chain was set")
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)
  ctl:stop()
  gui.frames(4)
  -- the panel was drawn once, unseen, after the start, and taken out again
  local function inWindow(v)
    for _, c in ipairs(ctl.background.views) do
      if c == v then return true end
    end
    return false
  end
  -- (a busy host may draw the window's next frame some frames later)
  gui.frameWait("the panel warmed and taken out again", function()
    return ctl.videoPanel.warmed and not inWindow(ctl.videoPanel) and ctl.videoPanel.color.a == 0
  end)

  -- The start-up picture in its monitor: the frame's bezel dark, the paper light, the LCD lit.
  local img = shot("monitor")
  local mx, my, aw, ah = view:pictureRect()
  local S, L = EmulationView.SCREEN, EmulationView.LCD
  check(luma(img, at(view, mx + aw * S.x / 2, my + ah / 2)) < 90, "the bezel left of the screen is dark")
  check(luma(img, at(view, mx + aw / 2, my + ah * 0.35)) > 140, "the paper in the middle of the screen is light")
  local lit = 0
  for dy = 0, 8 do
    for dx = 0, 60 do
      local x, y = at(view, mx + aw * (L.x + L.w * dx / 60), my + ah * (L.y + L.h * dy / 16))
      local r, g, b = gui.pixel(img, x, y)
      if math.max(r, g, b) > 70 then lit = lit + 1 end
    end
  end
  check(lit > 3, "the LCD's first line is lit (%d probes)", lit)
  gui.matches(img, "video_monitor", { tolerance = 8, maxDiff = 2000 })

  -- Alt+1: the video panel, the picture gliding into its placeholder.
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  local w0 = view.w
  -- (the panel's first draws are slow in a sanitized build: it is shown once before the move is watched, which
  -- takes long enough to be seen between frames) A panel shown again while it is closing stays.
  ctl:video()
  gui.frameWait("the panel warmed", function() return view.parent == ctl.panel end)
  local panel = ctl.panel
  ctl:transition(nil)
  ctl:video()
  gui.frameWait("the panel back", function() return view.parent == panel end)
  gui.frames(2)
  check(ctl.panel == panel and inWindow(panel), "the panel shown again while it was closing stays")
  ctl:transition(nil)
  gui.frameWait("the panel closed", function() return ctl.panel == nil and not inWindow(panel) end)
  gui.frames(3)
  -- (the glide and the fade below are watched frame by frame: a step of the window's clock is held to a tenth of a
  -- second, or a single frame stalled past the transition on a loaded host would take it from start to end)
  local update = win.update
  function win:update(dt, ...) return update(self, math.min(dt or 0, 0.1), ...) end
  ctl.transitionDuration = 1
  xdo("key --window WIN alt+1")
  gui.frameWait("the video panel", function() return ctl.panel ~= nil end)
  check(panel == ctl.videoPanel and panel._class == require("kvo.layers.panels.video"), "the video panel is shown")
  local ph = panel.placeHolder
  local between = false
  gui.frameWait("the picture in the panel", function()
    if view.w < w0 - 1 and view.w > ph.w + 1 then between = true end
    return view.parent == panel
  end)
  check(between, "the picture glided")
  check(math.abs(view.w - ph.w) < 1 and math.abs(view.x - ph.x) < 1, "the picture in the placeholder: %g %g", view.x, view.w)
  check(panel.color.a == 1, "the panel fully shown")
  gui.frames(2)
  shot("panel")

  -- A dragged slider changes the picture at once.
  local slider = panel.sliders.brightness
  local probeX, probeY = view.w / 2, view.h * 0.35
  local before = luma(shot("panel_before"), at(view, probeX, probeY))
  local x0, y0 = at(slider, 10, slider.h / 2)
  local x1 = at(slider, slider.w - 4, slider.h / 2)
  xdo(string.format("mousemove --window WIN %d %d mousedown 1", x0, y0))
  for i = 1, 4 do
    gui.frames(2)
    xdo(string.format("mousemove --window WIN %d %d", x0 + (x1 - x0) * i / 4, y0))
  end
  gui.frames(2)
  xdo("mouseup 1")
  gui.frameWait("the brightness slider moved", function() return view.brightness > 0.5 end)
  local after = luma(shot("panel_brighter"), at(view, probeX, probeY))
  check(after > before + 10, "the picture is brighter at once: %g -> %g", before, after)
  panel:chooseScreen("Colour")

  -- The monochrome preset.
  panel:applyPreset("Amstrad-GT65")
  gui.frames(2)
  local mono = shot("gt65")
  local r, g, b = gui.pixel(mono, at(view, view.w / 2, view.h * 0.35))
  check(g > r and g > b, "a green phosphor: %d %d %d", r, g, b)
  gui.matches(mono, "video_gt65", { tolerance = 8, maxDiff = 2000 })

  -- A click on the LCD text cycles its modes and leaves the panel open.
  local l = view.lcdRect
  check(l, "the LCD's area is known")
  local mode = ctl.lcdMode
  xdo(string.format("mousemove --window WIN %d %d click 1", at(view, l.x + l.w / 2, l.y + l.h / 2)))
  gui.frameWait("the next LCD mode", function() return ctl.lcdMode == (mode + 1) % 5 end)
  gui.frames(3)
  check(ctl.panel == panel, "the panel stays open")

  -- A click on the picture closes the panel, which fades.
  xdo(string.format("mousemove --window WIN %d %d click 1", at(view, view.w / 2, view.h / 2)))
  local midway = false
  gui.frameWait("the panel closed", function()
    local a = panel.color.a
    if a > 0 and a < 1 then midway = true end
    return ctl.panel == nil and not inWindow(panel)
  end)
  check(midway, "the panel faded")
  win.update = nil
  gui.frameWait("the picture back at full size", function() return view.parent == ctl.monitor and view.left == 0 end)

  -- The machine file keeps the panel's picture.
  check(m:save() == true, "saved")
  local saved = ctl:saveVideo()
  check(saved.__preset == "Amstrad-GT65" and saved.__screen == "Monochrome", "saved preset %s", tostring(saved.__preset))
  local m2 = assert(Machine.load(path))
  check(type(m2.video) == "table" and m2.video.__screen == "Monochrome", "the machine file's video section")
  local w2 = Emulation.window(m2, nil, {}, 800)
  local c2 = w2.controller
  gui.frames(3)
  local v2 = c2.monitor.view
  check(v2.onProgramName == "monoProgram" and v2.curvature == 0.9 and v2.saturation == view.saturation,
    "the restored view: %s %g", v2.onProgramName, v2.curvature)
  local p2 = c2:panelNamed("video")
  check(p2:save().blur == saved.blur and p2:save().__preset == "Amstrad-GT65" and p2.screenName == "Monochrome",
    "the panel made later has the restored picture")
  c2.close = function(self)
    self:stop()
    self.audio:stop()
    self.window:hide()
  end
  w2:close()

  -- Off, paused and warping.
  panel:applyPreset("CRT - Curved")
  ctl:powerOff()
  gui.frames(2)
  shot("off")
  ctl:start()
  gui.frameWait("running again", function() return ctl:running() end)
  ctl:togglePause()
  gui.frames(3)
  shot("paused")
  ctl:togglePause()
  ctl:toggleWarp()
  gui.frameWait("warping", function() return ctl:warping() end)
  gui.frames(3)
  shot("warp")
  ctl:warpOff()
  gui.finish()
end)
