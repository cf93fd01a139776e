-- The video panel: edits the monitor view's picture parameters (each control writes its view field at once),
-- offers the presets and the two screen types, the "Overscan" pop-up, and saves all of it in the machine
-- file's `video` section. While the panel is shown the picture sits in its `placeHolder` (inset 270 points
-- from the left, 5 from the other edges). With the global `noShader` the controls are hidden.
--
--   local p = VideoPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, view = monitor.view }
--   p:load(machine.video)       -- nil: nothing
--   machine.video = p:save()
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Stack = require("brx.view.stack")
local Label = require("brx.view.label")
local Switch = require("brx.view.switch")
local Segmented = require("brx.view.segmented")
local CircularSlider = require("brx.view.circularSlider")
local Color = require("lumo.color")
local theme = require("kvo.theme")
local Popup = require("kvo.view.popup")
local EmulationView = require("kvo.view.emulation")

local Video = Layer:derive("kvo.layers.panels.video")
local I = Video.instances

Video.WIDTH = 270

-- The sliders: field, caption, the value at the left end and at the right end, the heading above it.
Video.SLIDERS = {
  { "saturation", "Saturation", 0, 2 },
  { "contrast", "Contrast", 0.25, 1.75 },
  { "brightness", "Brightness", -0.75, 0.75 },
  { "interlaced", "Interlaced Blending", 0, 0.5 },
  { "scanlines", "Scanlines", 0, 1 },
  { "maskB", "Mask", 1, 0.5 },
  { "noise", "Noise", 0, 1 },
  { "offset", "Random offset", 0, 0.01 },
  { "ghostOffset", "Ghost offset", 0, 0.02 },
  { "ghostIntensity", "Ghost Intensity", 0, 0.2 },
  { "blur", "Sharpness", 0.05, 0.5 },
  { "curvature", "Screen curvature", 0, 4 },
  { "vigAmp", "Amplitude", 0, 4, heading = "Vignette" },
  { "vigRnd", "Flicker", 0, 0.6 },
  { "beamI", "Intensity", 0, 0.2, heading = "Beam" },
  { "beamSpeed", "Speed", 0.1, 3 },
}
-- The saturation slider of a monochrome screen picks the phosphor's hue.
Video.MONO_SATURATION = { 0, 1 }

-- The overscan pop-up's sliders.
Video.OVERSCAN = { { "overscan", "Size", 0, 1 }, { "overscanH", "Horizontal", -1, 1 }, { "overscanV", "Vertical", -1, 1 } }

Video.SCREENS = { "Colour", "Monochrome" }

-- The presets: name, picture, screen type, then the values each copies onto the view (contrast 1 in all).
local KEYS = { "interlaced", "noise", "offset", "scanlines", "maskB", "blur", "curvature", "vigAmp", "vigRnd", "beamI",
  "beamSpeed", "ghostOffset", "ghostIntensity", "ghostAngle", "saturation" }
local function preset(name, picture, screen, ...)
  local p = { name = name, image = "kvo_icon_video_" .. picture, screen = screen, values = { contrast = 1 } }
  local v = { ... }
  for i, k in ipairs(KEYS) do p.values[k] = v[i] end
  return p
end
Video.PRESETS = {
  preset("LCD - HDMI 240p", "lcd", "Colour", 0, 0, 0, 0, 1, 0.15, 0, 0, 0, 0, 0, 0, 0, 0, 1),
  preset("LCD - HDMI 576i", "lcd576i", "Colour", 0.5, 0, 0, 0, 1, 0.15, 0, 0, 0, 0, 0, 0, 0, 0, 1),
  preset("LCD - Composite", "lcdcomp", "Colour", 0.4, 0.1, 0.00045, 0, 1, 0.5, 0, 0, 0, 0, 0, 0.0005, 0.1, 135, 1),
  preset("CRT - Flat", "crtflat", "Colour", 0.4, 0, 0, 0.15, 0.9, 0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0.9),
  preset("CRT - Curved", "crt", "Colour", 0.4, 0, 0, 0.15, 0.9, 0.25, 0.6, 1, 0.1, 0.07, 0.2, 0, 0, 0, 0.9),
  preset("CRT - Curved Unmasked", "crt", "Colour", 0.4, 0, 0, 0.15, 1, 0.25, 0.6, 1, 0.1, 0.07, 0.2, 0, 0, 0, 0.9),
  preset("CRT - Composite", "crtcomp", "Colour", 0.4, 0.1, 0.00075, 0.15, 0.9, 0.35, 0.6, 1, 0.1, 0.07, 0.2, 0.0005,
    0.1, 135, 0.9),
  preset("CRT - B&W", "crtbw", "Colour", 0.4, 0.15, 0.001, 0.15, 0.9, 0.35, 0.6, 1, 0.1, 0.07, 0.2, 0.007, 0.15, 135, 0),
  preset("Amstrad-GT65", "gt65", "Monochrome", 0.4, 0, 0, 0.15, 0.9, 0.3, 0.9, 1.2, 0.3, 0.09, 0.2, 0, 0, 0,
    0.46111111111111114),
}
Video.DEFAULT_PRESET = 5

-- The saved section's numeric fields and its switches.
Video.NUMBERS = { "saturation", "contrast", "brightness", "interlaced", "scanlines", "noise", "offset", "ghostOffset",
  "ghostIntensity", "blur", "curvature", "vigAmp", "vigRnd", "beamI", "beamSpeed", "ghostAngle", "overscan",
  "overscanH", "overscanV", "maskB" }
Video.SWITCHES = { "background", "overlay" }

local function finite(v) return type(v) == "number" and v == v and v ~= math.huge and v ~= -math.huge end

local function presetNamed(name)
  for i, p in ipairs(Video.PRESETS) do
    if p.name == name then return p, i end
  end
end

local function shaders() return not rawget(_G, "noShader") end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

-- A caption and a slider under it, writing view[field] as it moves.
local function sliderRow(self, def, holder)
  local panel = self
  local row = Layer.new { w = 240, h = 40 }
  local caption = theme.label("light", { left = 0, top = 0, h = 16, size = 14, text = def[2] })
  local s = theme.slider("normal", { left = 5, right = 5, top = 20, h = 18, min = def[3], max = def[4] })
  local field = def[1]
  function s:valueChanged() panel:setField(field, self.value) end
  row:add(caption, s)
  holder[field] = s
  return row
end

function I:collectionInit()
  local panel = self
  self.sliders, self.overscanSliders = {}, {}
  self.placeHolder = View.new { left = Video.WIDTH, top = 5, right = 5, bottom = 5 }
  self:add(self.placeHolder)
  local column = Stack.new { left = 5, top = 45, w = Video.WIDTH - 10, bottom = 5, orientation = "vertical",
    scroll = true, padding = { l = 5, r = 5, t = 2, b = 2 } }
  self.controls = column
  -- Presets and screen types.
  column:add(theme.label("light", { w = 240, h = 20, size = 14, text = "Presets" }))
  local data = {}
  for i, p in ipairs(Video.PRESETS) do data[i] = { name = p.name, image = p.image, preset = p } end
  self.presets = theme.combobox("normalBig", { w = 240, h = 34, size = 15, textSize = 16, menuH = 400, data = data })
  function self.presets:onSelection(e) panel:applyPreset(e.preset.name) end
  column:add(self.presets)
  column:add(theme.label("light", { w = 240, h = 20, size = 14, text = "Screen Type" }))
  self.screens = Segmented.new { w = 240, h = 30, size = 15,
    data = { { name = "Colour", w = 110, selected = true }, { name = "Monochrome", w = 118 } } }
  function self.screens:onSelect(i) panel:chooseScreen(Video.SCREENS[i]) end
  column:add(self.screens)
  -- Sliders (with their headings), the ghost's angle, the switches and the overscan button.
  for _, def in ipairs(Video.SLIDERS) do
    if def.heading then column:add(theme.label("light", { w = 240, h = 22, size = 16, text = def.heading })) end
    column:add(sliderRow(self, def, self.sliders))
    if def[1] == "ghostIntensity" then
      local row = Layer.new { w = 240, h = 58 }
      row:add(theme.label("light", { left = 0, top = 18, h = 16, size = 14, text = "Ghost Angle" }))
      self.angle = CircularSlider.new { left = 150, top = 3, w = 52, h = 52 }
      function self.angle:valueChanged(a) panel:setField("ghostAngle", a) end
      row:add(self.angle)
      column:add(row)
    end
  end
  self.switches = {}
  for field, title in pairs({ background = "Background Blur", overlay = "Overlay" }) do
    self.switches[field] = Switch.new { w = 240, h = 30, size = 14, onText = title, state = true }
    self.switches[field].onChange = function(state) panel:setField(field, state) end
  end
  column:add(self.switches.background, self.switches.overlay)
  local overscan = theme.button("normal", { w = 240, h = 30, title = "Overscan" })
  function overscan:click() panel:openOverscan() end
  column:add(overscan)
  self:add(column)
  -- The overscan pop-up.
  local pop = Popup.new { w = 250, h = 210, top = 120, from = "left", backgroundColor = "#d222" }
  pop:add(theme.label("light", { left = 10, top = 8, h = 20, size = 16, text = "Overscan" }))
  for i, def in ipairs(Video.OVERSCAN) do
    local row = sliderRow(self, def, self.overscanSliders)
    row.left, row.top = 5, 32 + (i - 1) * 42
    pop:add(row)
  end
  local ok = theme.button("ok", { left = 10, bottom = 10, w = 105, h = 28, title = "Ok" })
  function ok:click() pop:close() end
  local reset = theme.button("normal", { right = 10, bottom = 10, w = 105, h = 28, title = "Reset" })
  function reset:click() panel:resetOverscan() end
  pop:add(ok, reset)
  self.overscanPopup = pop
  self:add(pop)
  self.presets:selectIndex(Video.DEFAULT_PRESET, false)
  self.presetName = Video.PRESETS[Video.DEFAULT_PRESET].name
  self.screenName = "Colour"
  column.visible = shaders()
  self:updateValues()
end

-- Writes a view field from a control.
function I:setField(field, value)
  local v = self.view
  if not v then return end
  v[field] = value
  if field == "overscan" or field == "overscanH" or field == "overscanV" then v:updateOverscan() end
  if field == "saturation" then self:saturationColours() end
  v:invalidate()
end

-- The saturation slider's range and track: 0..2 for a colour screen; 0..1 showing the phosphor colour
-- HSV(value, 0.8, 1) for a monochrome one.
function I:saturationColours()
  local s = self.sliders and self.sliders.saturation
  if not s then return end
  if self.screenName == "Monochrome" then
    s.min, s.max = Video.MONO_SATURATION[1], Video.MONO_SATURATION[2]
    local c = Color.fromHSV((self.view and self.view.saturation or 0) % 1, 0.8, 1)
    s:setColors(c, c)
  else
    s.min, s.max = 0, 2
    s:setColors("#fff", theme.style("slider", "normal").overTrackColor)
  end
end

-- Moves every control to the view's values.
function I:updateValues()
  local v = self.view
  if not v then return end
  self:saturationColours()
  for field, s in pairs(self.sliders) do s:setValue(v[field]) end
  for field, s in pairs(self.overscanSliders) do s:setValue(v[field]) end
  if self.angle then self.angle:setAngle(v.ghostAngle) end
  for field, sw in pairs(self.switches or {}) do sw:setState(v[field]) end
  for i, name in ipairs(Video.SCREENS) do
    if name == self.screenName then self.screens.selected = i end
  end
  self:invalidate()
end

-- Selects a screen type's programs (and the screen type control) without touching the colour controls.
function I:selectScreen(name)
  if not (self.view and self.view:setScreenType(name)) then return false end
  self.screenName = name
  return true
end

-- The user's choice of a screen type: its programs, and saturation (colour 0.8, green phosphor), brightness 0,
-- contrast 1.
function I:chooseScreen(name)
  if not self:selectScreen(name) then return end
  local v = self.view
  v.saturation, v.brightness, v.contrast = EmulationView.SCREEN_TYPES[name].saturation, 0, 1
  self:updateValues()
end

-- Selects a preset by name: its screen type's programs and its values copied onto the view.
function I:applyPreset(name)
  local p = presetNamed(name)
  if not p or not self:selectScreen(p.screen) then return false end
  self.presetName = name
  self.presets:selectName(name, false)
  for k, val in pairs(p.values) do self.view[k] = val end
  self:updateValues()
  return true
end

function I:openOverscan()
  self.overscanPopup:open()
end

function I:resetOverscan()
  if self.view then self.view:resetOverscan() end
  self:updateValues()
end

-- The saved `video` section.
function I:save()
  local v = self.view
  local t = { __preset = self.presetName, __screen = self.screenName }
  for _, k in ipairs(Video.NUMBERS) do t[k] = v[k] end
  for _, k in ipairs(Video.SWITCHES) do t[k] = v[k] end
  return t
end

-- Restores a saved section (nil: nothing): the named preset and screen are selected without applying them, the
-- stored values that are finite numbers (booleans for the switches) are copied onto the view, `blur` is kept in
-- 0.15..0.5; anything else keeps the view's value.
function I:load(t)
  if type(t) ~= "table" then return end
  if type(t.__preset) == "string" and presetNamed(t.__preset) then
    self.presetName = t.__preset
    self.presets:selectName(t.__preset, false)
  end
  local screen = Video.apply(self.view, t)
  if screen then self.screenName = screen end
  self:updateValues()
end

-- The picture settings of a saved section put on a monitor view without a panel (the window's start: the panel
-- is made later): the screen type, the finite numbers, the switches, `blur` kept in 0.15..0.5. The name of the
-- screen type selected, if any.
function Video.apply(v, t)
  if type(t) ~= "table" then return nil end
  local screen
  if type(t.__screen) == "string" and v:setScreenType(t.__screen) then screen = t.__screen end
  for _, k in ipairs(Video.NUMBERS) do
    if finite(t[k]) then v[k] = t[k] end
  end
  for _, k in ipairs(Video.SWITCHES) do
    if type(t[k]) == "boolean" then v[k] = t[k] end
  end
  v.blur = math.max(0.15, math.min(0.5, v.blur))
  v:updateOverscan()
  return screen
end

-- Draws the panel once, transparent, behind the picture (when it is not shown): its texts, pictures and meshes
-- are made then, so that showing it later starts at once. Its parent is the window's background layer `bg`.
function I:warm(bg, before)
  if self.parent or self.warmed then return end
  local win = bg:getWindow()
  if not (win and win.addDelayedRender) then return end
  self.warmed = true
  self.color.a = 0
  bg:insertBefore(before, self)
  bg:invalidateAll()
  win:addDelayedRender(function()
    -- (drawn: taken out again unless it was shown meanwhile)
    if self.parent == bg and self.controller.panel ~= self then bg:remove(self) end
  end)
end

function I:beginTransition()
  self.controls.visible = shaders()
end

return Video
