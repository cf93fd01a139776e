-- The chrome bar along the top of an emulation window: power, pause, warp, reset, the video, audio and devices
-- panels and joystick emulation at the left; the volume group (mute icon, slider, left and right level meters),
-- the CPU-frequency display (for machines that show it) and the "DEBUG" label after them; the machine's media
-- buttons at the right. Every frame the buttons take the colours of the controller's status, and the bar turns
-- red-brown with a pulsing "DEBUG" while the machine stands in the debugger. A bar too narrow for both ends side by
-- side (a small window, many media buttons, the main menu open beside it) draws its volume group compact, with the
-- meters under the slider, then its buttons narrower, then leaves out the CPU frequency, the volume group and, last
-- first, the panel and run buttons after "Pause" until the rest fits: the media buttons never lie on the left end's
-- views and none is pushed past the window's edge.
--
--   local chrome = Chrome.new { left = 0, top = 0, right = 0, h = 40, controller = ctl }
--   chrome:setVolume(0.8); chrome:showFrequency(3.5)
--   chrome:addMediaButton({ icon = "cassette", tooltip = "Tape" }, "tape")   -- returns the button's view
local bit = require("bit")
local AppBar = require("brx.view.appBar")
local Layer = require("brx.view.layer")
local Icon = require("brx.view.icon")
local Label = require("brx.view.label")
local Slider = require("brx.view.slider")
local Color = require("lumo.color")
local color = require("brx.view.colors")
local VuMeter = require("kvo.view.audio.vumeter")
local CpuFreq = require("kvo.view.cpufreq")
local withLock = require("kvo.controller.lock").withLock

local Chrome = AppBar:derive("kvo.layers.emualtion.chrome")
local I = Chrome.instances

Chrome._defaultOptions = { h = 40, hasMenu = true, powerOnColor = "#0b0", powerOffColor = "#b00",
  normalColor = "#bbb" }

Chrome.STANDALONE, Chrome.LIBRARY = "#003", "#012"
Chrome.DEBUG, Chrome.AFTER_DEBUG = "#311", "#002435"
Chrome.JOY_ON = "#0a0"
Chrome.MESSAGE_W = 200
Chrome.HOVER = 1.15

-- The buttons, left to right: field, icon, tooltip.
Chrome.BUTTONS = {
  { "power", "power", "Power" },
  { "pause", "pause", "Pause" },
  { "warp", "fast-forward", "Warp Mode" },
  { "reset", "restart", "Reset" },
  { "video", "television-classic", "Video options" },
  { "audio", "speaker", "Audio options" },
  { "devices", "expansion-card", "Devices" },
  { "joystick", "gamepad", "Joy Emulation" },
}

local STATUS = { powered = 2, warp = 4, debug = 8, paused = 16 }

-- The volume icon's name for a volume, enabled or not.
function Chrome.volumeIcon(v, enabled)
  if not enabled then return "volume-off" end
  if v < 0.25 then return "volume-low" end
  if v < 0.75 then return "volume-medium" end
  return "volume-high"
end

-- The icon font's code point of an icon name.
function Chrome.codepointOf(name) return Icon.codepoint(name) end

-- The slider's colour for a volume: green at 0 to red at 1.
function Chrome.volumeColor(v) return Color.fromHSV(1 / 3 - v / 3, 0.8, 1) end

function I:init(options)
  local c = options and options.controller
  if options and options.backgroundColor == nil then
    options.backgroundColor = (type(c) == "table" and c.mainController) and Chrome.LIBRARY or Chrome.STANDALONE
  end
  AppBar.instances.init(self, options)
  for _, k in ipairs({ "powerOnColor", "powerOffColor", "normalColor" }) do self[k] = color(self[k]) end
  self.oldVolume = 0
  self.volumeValue = 0
  self.lastStatus = -1
  self.lastDebug = false
  self.mediaViews, self.mediaKeys = {}, {}
  self:makeButtons()
  self:makeDebugger()
  self:makeVolume()
  self.cpuFreq = CpuFreq.new { w = 110, h = self.h, visible = false, machine = c and c.machine }
  self.debugLabel = Label.new { w = 80, h = self.h, autoHeight = false, valign = "middle", text = "DEBUG", size = 20,
    textColor = "#f22", visible = false, margin = { l = 8 } }
  self:addLeft(self.cpuFreq, self.debugLabel)
  return self
end

function I:machine()
  local c = self.controller
  return type(c) == "table" and c.machine or nil
end

local function message(self, text, icon, col)
  local c = self.controller
  if c and c.message then c:message { text = text, icon = icon, color = col, w = Chrome.MESSAGE_W } end
end

-- The clicks of the buttons (b: the mouse button, 2 the second).
Chrome.ACTIONS = {
  power = function(self)
    local c = self.controller
    if c:power() then
      message(self, "Power Off", "power", self.powerOffColor)
      c:powerOff()
    else
      message(self, "Power On", "power", self.powerOnColor)
      c:start()
    end
  end,
  pause = function(self)
    local c = self.controller
    c:togglePause()
    if c:paused() then message(self, "Paused", "pause", "lightCoral") else message(self, "Running", "play", "paleGreen") end
  end,
  warp = function(self)
    local c = self.controller
    c:toggleWarp()
    if c:warping() then message(self, "Warp On", "fast-forward", "paleGreen")
    else message(self, "Warp Off", "fast-forward", "lightCoral") end
  end,
  reset = function(self, b)
    local hard = b == 2
    message(self, hard and "Machine Hard Reset" or "Machine Reset", "restart", "#fb0")
    local m = self:machine()
    withLock(self.controller, function() m:reset(hard) end)
  end,
  video = function(self) self.controller:video() end,
  audio = function(self) self.controller:audioP() end,
  devices = function(self) self.controller:devices() end,
  joystick = function(self)
    local m = self:machine()
    if m and m.toggleJoyEmu then m:toggleJoyEmu() end
  end,
}

function I:makeButtons()
  local bar = self
  for _, def in ipairs(Chrome.BUTTONS) do
    local name = def[1]
    local b = Icon.new { icon = def[2], tooltip = def[3], w = 34, h = self.h, size = 24, distance = 0.1,
      normal = self.normalColor, over = self.normalColor * Chrome.HOVER, toolDuration = 1, toolw = 120,
      toolx = -40 }
    local act = Chrome.ACTIONS[name]
    b.click = function(_, button) act(bar, button or 1) end
    b.mouseDown = function(icon, button)
      local k = bit.band(button or 1, 7)
      if k == 1 or (k == 2 and name == "reset") then icon:click(k) end
      return true
    end
    self[name] = b
    self:addLeft(b)
  end
end

-- The "Debugger" icon: opens the debugger workspace; shown only while the controller allows debugging.
function I:makeDebugger()
  local bar = self
  local b = Icon.new { icon = "bug", tooltip = "Debugger", w = 34, h = self.h, size = 24, distance = 0.1,
    normal = self.normalColor, over = self.normalColor * Chrome.HOVER, toolDuration = 1, toolw = 120, toolx = -40,
    visible = false }
  b.click = function()
    local c = bar.controller
    if c and c.openDebugger then c:openDebugger() end
  end
  self.debugger = b
  self:addLeft(b)
end

function I:makeVolume()
  local bar = self
  local g = Layer.new { w = 200, h = self.h, margin = { l = 10 } }
  self.muteIcon = Icon.new { icon = "volume-high", left = 0, top = 0, w = 30, h = self.h, size = 22, distance = 0.1,
    normal = self.normalColor, over = self.normalColor * Chrome.HOVER, tooltip = "Mute", toolDuration = 1 }
  function self.muteIcon:click() bar:toggleMute() end
  self.volumeSlider = Slider.new { left = 32, top = 11, w = 80, h = 18, min = 0, max = 1, value = 0 }
  function self.volumeSlider:valueChanged()
    bar.volumeValue = self.value
    local c = bar.controller
    if c and c.setVolume then c:setVolume(self.value) else bar:setVolume(self.value) end
  end
  self.meterL = VuMeter.new { left = 118, top = 12, w = 80, h = 7, leds = 20, value = 0, orientation = "horizontal" }
  self.meterR = VuMeter.new { left = 118, top = 21, w = 80, h = 7, leds = 20, value = 0, orientation = "horizontal" }
  g:add(self.muteIcon, self.volumeSlider, self.meterL, self.meterR)
  self.volumeGroup = g
  self:addLeft(g)
  self:paintVolume()
end

-- The bar's forms, widest first: the volume group's meters beside the slider or under it (compact), and the
-- buttons' width.
Chrome.FORMS = { { compact = false, button = 34 }, { compact = true, button = 34 }, { compact = true, button = 28 } }
-- The least room between the left end's last view and the first media button.
Chrome.GAP = 8
-- What a bar still too narrow in its last form leaves out, first to last (fields of the bar).
Chrome.DROPS = { "cpuFreq", "volumeGroup", "joystick", "devices", "audio", "video", "reset", "warp" }

local function drop(self, n)
  for i, name in ipairs(Chrome.DROPS) do
    local v = self[name]
    if name == "cpuFreq" then v.visible = self.freqWanted == true and i > n else v.visible = i > n end
  end
  self.dropped = n
end

local function setForm(self, form)
  local g = self.volumeGroup
  if form.compact then
    g.w = 118
    self.volumeSlider.top = 5
    self.meterL.left, self.meterL.top, self.meterL.h = 32, 27, 4
    self.meterR.left, self.meterR.top, self.meterR.h = 32, 33, 4
  else
    g.w = 200
    self.volumeSlider.top = 11
    self.meterL.left, self.meterL.top, self.meterL.h = 118, 12, 7
    self.meterR.left, self.meterR.top, self.meterR.h = 118, 21, 7
  end
  for _, def in ipairs(Chrome.BUTTONS) do self[def[1]].w = form.button end
  self.debugger.w = form.button
  for _, v in pairs(self.mediaViews) do
    if v.isKind and v:isKind("brx.view.icon") then v.w = form.button end
  end
  self.form = form
end

-- Whether the left end's views reach into the media buttons' room.
function I:crowded()
  local l, r = self.leftStack, self.rightStack
  return #r.views > 0 and l.x + l.w + Chrome.GAP > r.x
end

function I:layoutChildren(w, h)
  drop(self, 0)
  for _, form in ipairs(Chrome.FORMS) do
    setForm(self, form)
    AppBar.instances.layoutChildren(self, w, h)
    if not self:crowded() then return end
  end
  for n = 1, #Chrome.DROPS do
    drop(self, n)
    AppBar.instances.layoutChildren(self, w, h)
    if not self:crowded() then return end
  end
end

function I:paintVolume()
  local s = self.volumeSlider
  local v = s.value
  s:setColors(nil, Chrome.volumeColor(v))
  local on = s.enabled
  self.muteIcon:setIcon(Chrome.volumeIcon(v, on))
  if on then
    self.muteIcon.normal, self.muteIcon.over = self.normalColor, self.normalColor * Chrome.HOVER
  else
    self.muteIcon.normal, self.muteIcon.over = color("#800"), color("#b00")
  end
  self.muteIcon:invalidate()
end

-- Moves the slider to v (the controller's setVolume calls it; nothing is sent back).
function I:setVolume(v)
  v = tonumber(v)
  if not v or v ~= v then return end
  self.volumeSlider:setValue(math.max(0, math.min(1, v)))
  self:paintVolume()
end

-- The mute icon: disabling the slider keeps the value it was last moved to and sets the volume to 0; enabling it
-- gives that value back (0 when the slider never moved).
function I:toggleMute()
  local s = self.volumeSlider
  local c = self.controller
  local function set(v)
    if c and c.setVolume then c:setVolume(v) else self:setVolume(v) end
  end
  if s.enabled then
    self.oldVolume = self.volumeValue
    s.enabled = false
    set(0)
  else
    s.enabled = true
    set(self.oldVolume)
    self.volumeValue = self.oldVolume
  end
  self:paintVolume()
end

function I:showFrequency(f)
  self.freqWanted = true
  self.cpuFreq.visible = (self.dropped or 0) < 1
  self.cpuFreq:setFrequency(f)
  self:invalidateAll()
end

-- The media buttons' order along the bar by their keys, whatever order the machine and its add-ons register them
-- in (an add-on attached during a session comes back before the ZIP button in the next one): the machine's own
-- media first, the add-ons' after them, keys not listed next in the order they came, the ZIP explorer last.
Chrome.MEDIA_ORDER = { "tape", "disk", "betadisk", "cart", "sd", "roms", "romba", "dandanator" }
local MEDIA_RANK = {}
for i, k in ipairs(Chrome.MEDIA_ORDER) do MEDIA_RANK[k] = i end
MEDIA_RANK.zip = math.huge

local function mediaRank(key) return MEDIA_RANK[key] or #Chrome.MEDIA_ORDER + 1 end

-- Places a media view in the right stack before the first media view of a later rank.
local function placeMedia(self, view, key)
  local rank = mediaRank(key)
  for _, v in ipairs(self.rightStack.views) do
    local k = self.mediaKeys[v]
    if k and mediaRank(k) > rank then
      self.rightStack:insertBefore(v, view)
      self:invalidateAll()
      return
    end
  end
  self:addRight(view)
end

-- A media button at the right, in its place by `key` (Chrome.MEDIA_ORDER): a view, or a description
-- {icon, tooltip} made into an icon; a press runs the controller's command `key`. Returns the view.
function I:addMediaButton(button, key)
  local view = button
  if type(button) ~= "table" or type(button.draw) ~= "function" then
    local d = type(button) == "table" and button or {}
    view = Icon.new { icon = d.icon or "help", tooltip = d.tooltip, w = 34, h = self.h, size = 24, distance = 0.1,
      normal = d.color or self.normalColor, over = color(d.color or self.normalColor) * Chrome.HOVER,
      toolDuration = 1, toolw = 120, toolx = -80, visible = d.visible ~= false }
  end
  if view.click == nil then
    local bar = self
    view.click = function() bar.controller:cmdAction(key) end
  end
  local old = self.mediaViews[key]
  if old then
    self:removeRight(old)
    self.mediaKeys[old] = nil
  end
  self.mediaViews[key] = view
  placeMedia(self, view, key)
  self.mediaKeys[view] = key
  return view
end

function I:removeMediaButton(button, key)
  local view = self.mediaViews[key]
  if view then
    self:removeRight(view)
    self.mediaViews[key] = nil
    self.mediaKeys[view] = nil
  end
end

local function paintButton(b, c)
  if b.normal == c then return end
  b.normal, b.over = c, c * Chrome.HOVER
  b:invalidate()
end

-- The colours of the status word (bit 1 powered, bit 2 warp, bit 4 paused).
function I:paintStatus(s)
  paintButton(self.power, bit.band(s, STATUS.powered) ~= 0 and self.powerOnColor or self.powerOffColor)
  paintButton(self.pause, bit.band(s, STATUS.paused) ~= 0 and color("paleGreen") or self.normalColor)
  paintButton(self.warp, bit.band(s, STATUS.warp) ~= 0 and color("paleGreen") or self.normalColor)
end

function I:setDebug(on)
  self.lastDebug = on
  self:setColor(on and Chrome.DEBUG or Chrome.AFTER_DEBUG)
  self.debugLabel.visible = on
  self:invalidateAll()
end

-- Every frame: status colours, debug state, joystick button, level meters and the CPU frequency.
function I:onUpdate(dt)
  local c = self.controller
  if type(c) ~= "table" or c.handle == nil then return true end
  local s = c:status()
  if s ~= self.lastStatus then
    self.lastStatus = s
    self:paintStatus(s)
  end
  local de = c.debugEnabled and c:debugEnabled() or false
  if de ~= self.debugger.visible then
    self.debugger.visible = de
    self:invalidateAll()
  end
  local d = bit.band(s, STATUS.powered + STATUS.debug) == STATUS.powered + STATUS.debug
  if d ~= self.lastDebug then self:setDebug(d) end
  if d then
    self.debugTime = (self.debugTime or 0) + (dt or 0)
    self.debugLabel.color = Color.new(1, 1, 1, math.abs(math.sin(self.debugTime * 3)))
    self.debugLabel:invalidate()
  end
  local m = c.machine
  if m then
    paintButton(self.joystick, (tonumber(m:joyEmu()) or 0) > 0 and color(Chrome.JOY_ON) or self.normalColor)
    local k = m.handle ~= nil and m.kvoMachine and m:kvoMachine()
    local mx = k and k.mixer
    if mx ~= nil and mx then
      local v = tonumber(c.volume) or 0
      self.meterL:setLevel(mx.mLevelL * v)
      self.meterR:setLevel(mx.mLevelR * v)
    end
    if self.cpuFreq.visible then self.cpuFreq:setFrequency(m:cpufreq()) end
  end
  return true
end

-- The pointer on the bar stops the chrome hiding; leaving it lets it hide again.
function I:mouseMove(...)
  local c = self.controller
  if type(c) == "table" then c.overChrome = true end
  return AppBar.instances.mouseMove(self, ...)
end

function I:mouseLeave(...)
  local c = self.controller
  if type(c) == "table" then c.overChrome = false end
  return AppBar.instances.mouseLeave(self, ...)
end

-- The slide in and out (the controller moves the bar and the background; these keep the bar's own state). The
-- bar going leaves no button hovered: no tooltip stays over the picture.
function I:animateIn() self.visible = true end
function I:animateOut() self:mouseLeave(-1, -1) end

return Chrome
