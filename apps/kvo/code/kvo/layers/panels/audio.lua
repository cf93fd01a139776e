-- The audio panel of an emulation window: the picture moves into its placeholder in the middle; around it four
-- loudspeakers that swell with the sound, the "Output" box (volume, level meters, "Mute", "Reset"), the "Low
-- Pass Filter" box, the machine's channel mixer centred at the bottom, and behind everything a visualiser of
-- the mixer's last frame. The panel's state is saved in the machine file's `audio` section.
--
--   local p = AudioPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, view = monitorView }
--   p:setMixer(machine.audioMixer); p:load(machine.audio)
local ffi = require("ffi")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Background = require("brx.view.background")
local Label = require("brx.view.label")
local Stack = require("brx.view.stack")
local Slider = require("brx.view.slider")
local Button = require("brx.view.button")
local Color = require("lumo.color")
local VuMeter = require("kvo.view.audio.vumeter")
local Speaker = require("kvo.view.audio.speaker")
local MixerView = require("kvo.view.audio.mixer")

local AudioPanel = Layer:derive("kvo.layers.panels.audio")
local I = AudioPanel.instances

AudioPanel.VOLUME = 0.8
AudioPanel.FILTER_MIN, AudioPanel.FILTER_MAX = 0.001, 0.5
AudioPanel.MIXER_H = 220
AudioPanel.RATE = 44100

local function number(v) return type(v) == "number" and v == v and v ~= math.huge and v ~= -math.huge end

-- The filter slider's colour for a cut-off fraction.
function AudioPanel.filterColor(v) return Color.fromHSV(1 / 3 - (1 - 8.72 * v) / 3, 0.8, 1) end
function AudioPanel.filterText(v) return string.format("%d HZ", v * AudioPanel.RATE) end

-- The visualiser: the shader kvo_shader_effects_vis2 over a 1024 x 1 texture of left and right samples.
local Visualiser = View:derive("kvo.layers.panels.audio.visualiser")
AudioPanel.Visualiser = Visualiser
Visualiser.N = 1024

function Visualiser.instances:init(options)
  View.instances.init(self, options)
  -- 16-bit fixed point per channel (the GL 2.1 profile has no float textures): 0.5 + 0.5 x sample
  self.samples = ffi.new("float[?]", 2 * Visualiser.N)
  for i = 0, 2 * Visualiser.N - 1 do self.samples[i] = math.random() end
  return self
end

-- Takes the mixer's last oscilloscope frame (tlast stereo points in tlf), spread over the texture's width.
function Visualiser.instances:fill(mx)
  if mx == nil then return false end
  local n = tonumber(mx.tlast) or 0
  if n <= 0 or mx.tlf == nil then return false end
  if n > 8192 then n = 8192 end
  local s, src = self.samples, mx.tlf
  for i = 0, Visualiser.N - 1 do
    local j = math.floor(i * n / Visualiser.N)
    local l, r = src[2 * j], src[2 * j + 1]
    if not (l == l) then l = 0 end
    if not (r == r) then r = 0 end
    s[2 * i] = math.max(0, math.min(1, 0.5 + 0.5 * l))
    s[2 * i + 1] = math.max(0, math.min(1, 0.5 + 0.5 * r))
  end
  return true
end

function Visualiser.instances:render(r)
  local Texture = require("brx.render.texture")
  local Mesh = require("brx.render.mesh")
  local Program = require("brx.render.program")
  local Shader = require("brx.render.shader")
  if not self.mesh then
    self.texture = Texture.new(Visualiser.N, 1, "linear", "rg16", "rg", "float")
    self.texture:clamp()
    self.mesh = Mesh.fromTexture(self.texture, 1, 1)
    local shader = Shader.fromResource("kvo_shader_effects_vis2", "fragment")
    function shader:use(render)
      render:setUniformInteger("texture0", 0)
      render:setUniformFloat("time", require("brx.timer").time() % 3600)
      render:setUniformFloat("sam", 0)
    end
    self.mesh.program = Program.new({ shader })
  end
  local c = self.controller
  self:fill(c and c.mixerHandle and c:mixerHandle())
  self.texture:update(self.samples, "rg", "float")
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:draw(self.mesh)
  r:pop()
  self:invalidate()
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

local function box(title, o)
  local b = Background.new(o)
  b.color1, b.color2 = "#c112", "#c223"
  b.title = Label.new { left = 0, right = 0, top = 6, text = title, size = 16, textColor = "#8cf", align = "center" }
  b:add(b.title)
  return b
end

function I:collectionInit()
  local panel = self
  self.isMute = false
  self.visualiser = Visualiser.new { left = 0, top = 0, right = 0, bottom = 0, controller = self }
  self:add(self.visualiser)
  self.speakers = {
    Speaker.new { left = 30, top = 45, w = 180, h = 180, side = "L" },
    Speaker.new { right = 30, top = 45, w = 180, h = 180, side = "R" },
    Speaker.new { left = 60, top = 240, w = 120, h = 120, side = "L" },
    Speaker.new { right = 60, top = 240, w = 120, h = 120, side = "R" },
  }
  for _, s in ipairs(self.speakers) do
    function s:level()
      local mx = panel:mixerHandle()
      if mx == nil then return 0 end
      return (self.side == "L" and mx.mLevelL or mx.mLevelR) * panel:volume()
    end
    self:add(s)
  end
  self.placeHolder = View.new { left = 240, right = 240, bottom = 240, top = 45 }
  self:add(self.placeHolder)
  -- Output
  local out = box("Output", { left = 20, bottom = 20, w = 200, h = 220 })
  self.outputBox = out
  self.volumeSlider = Slider.new { left = 24, top = 34, bottom = 20, w = 18, orientation = "vertical", inverted = true,
    min = 0, max = 1, value = AudioPanel.VOLUME, overTrackColor = "#0a6" }
  function self.volumeSlider:valueChanged() panel:applyVolume() end
  self.meterL = VuMeter.new { left = 52, top = 38, bottom = 24, w = 10, leds = 20, value = 0 }
  self.meterR = VuMeter.new { left = 66, top = 38, bottom = 24, w = 10, leds = 20, value = 0 }
  self.muteButton = Button.new { title = "Mute", right = 14, top = 60, w = 90, h = 32, size = 16 }
  function self.muteButton:click() panel:toggleMute() end
  self.resetButton = Button.new { title = "Reset", right = 14, top = 110, w = 90, h = 32, size = 16,
    normalColor = "#048", overColor = "#06a", clickColor = "#07e" }
  function self.resetButton:click() panel:reset() end
  out:add(self.volumeSlider, self.meterL, self.meterR, self.muteButton, self.resetButton)
  self:add(out)
  self:paintMute()
  -- Low-pass filter
  local lp = box("Low Pass Filter", { right = 20, bottom = 20, w = 200, h = 220 })
  self.filterBox = lp
  self.filterSlider = Slider.new { left = 24, top = 34, bottom = 20, w = 18, orientation = "vertical", inverted = true,
    min = AudioPanel.FILTER_MIN, max = AudioPanel.FILTER_MAX, value = AudioPanel.FILTER_MAX }
  function self.filterSlider:valueChanged() panel:applyFilter() end
  self.filterLabel = Label.new { left = 54, right = 10, top = 100, text = AudioPanel.filterText(AudioPanel.FILTER_MAX),
    size = 22, textColor = "#ddd", font = View.fixedFont }
  lp:add(self.filterSlider, self.filterLabel)
  self:add(lp)
  self:paintFilter()
end

function I:mixerHandle()
  local c = self.controller
  local m = type(c) == "table" and c.machine or nil
  if type(m) ~= "table" or m.handle == nil or not m.kvoMachine then return nil end
  local k = m:kvoMachine()
  if k == nil or k.mixer == nil then return nil end
  return k.mixer
end

function I:volume() return self.isMute and 0 or self.volumeSlider.value end

function I:changeView(v) self.view = v end

function I:paintMute()
  local b = self.muteButton
  if self.isMute then b:setColors("tomato", "coral", "coral") else b:setColors("#222", "#555", "#555") end
end

function I:paintFilter()
  local v = self.filterSlider.value
  self.filterSlider:setColors(nil, AudioPanel.filterColor(v))
  self.filterLabel:setText(AudioPanel.filterText(v))
end

-- The volume the slider and the mute give, to the controller (which moves the chrome's slider too).
function I:applyVolume()
  local c = self.controller
  self.applying = true
  if type(c) == "table" and c.setVolume then c:setVolume(self:volume()) end
  self.applying = false
end

function I:applyFilter()
  local c = self.controller
  if type(c) == "table" and c.setLowPassFilter then c:setLowPassFilter(self.filterSlider.value) end
  self:paintFilter()
end

function I:toggleMute()
  self.isMute = not self.isMute
  self:paintMute()
  self:applyVolume()
end

-- The controller's volume changed (from the chrome, or a machine's reset): the slider follows; a volume given
-- from elsewhere while muted ends the mute.
function I:setVolume(v)
  if self.applying or not number(v) then return end
  if self.isMute and v > 0 then
    self.isMute = false
    self:paintMute()
  end
  if not self.isMute then self.volumeSlider:setValue(math.max(0, math.min(1, v))) end
end

function I:reset()
  if self.audioView and self.audioView.reset then self.audioView:reset() end
  self.isMute = false
  self:paintMute()
  self.volumeSlider:setValue(AudioPanel.VOLUME)
  self:applyVolume()
end

-- The machine's mixer view: a mixer view, or its description ({dmaChannels, ays, psgs}, or a list of channels
-- {title, channel, max, volume} where titles starting "AY" name AY groups and "PSG" PSG groups); nil for none.
function I:setMixer(list)
  local v = list
  if type(list) == "table" and type(list.draw) ~= "function" then
    local c = self.controller
    local o = { machine = type(c) == "table" and c.machine or nil }
    if list.dmaChannels or list.ays or list.psgs then
      o.dmaChannels, o.ays, o.psgs = list.dmaChannels, list.ays, list.psgs
    else
      o.dmaChannels, o.ays, o.psgs = {}, {}, {}
      for _, e in ipairs(list) do
        if type(e) == "table" then
          local title = tostring(e.title or "")
          local into = title:find("^AY") and o.ays or title:find("^PSG") and o.psgs or o.dmaChannels
          into[#into + 1] = e
        end
      end
    end
    v = MixerView.new(o)
  elseif type(list) ~= "table" then
    v = nil
  end
  if self.audioView == v then return v end
  if self.audioView then self:remove(self.audioView) end
  self.audioView = v
  if v then
    v.bottom, v.top, v.left, v.right, v.centerHorizontal = 20, nil, nil, nil, true
    if v.setHeight then v:setHeight(AudioPanel.MIXER_H) end
    self:add(v)
  end
  self:invalidateAll()
  return v
end

function I:save()
  return { volume = self.volumeSlider.value, filter = self.filterSlider.value,
    mixer = self.audioView and self.audioView.save and self.audioView:save() or nil }
end

-- Restores the saved section: missing or damaged values keep the sliders.
function I:load(t)
  if type(t) ~= "table" then return end
  if number(t.volume) then
    self.volumeSlider:setValue(math.max(0, math.min(1, t.volume)))
    self:applyVolume()
  end
  if number(t.filter) then
    self.filterSlider:setValue(math.max(AudioPanel.FILTER_MIN, math.min(AudioPanel.FILTER_MAX, t.filter)))
    self:applyFilter()
  end
  if self.audioView and self.audioView.load then self.audioView:load(t.mixer) end
end

local function overlaps(a, b)
  return a.x < b.x + b.w and b.x < a.x + a.w and a.y < b.y + b.h and b.y < a.y + a.h
end

-- The top of the panel's boxes: below the chrome bar.
AudioPanel.TOP = 45

-- After the anchors: the mixer goes right of the output box when centring would put it over it (a mixer wider than
-- the room left there scrolls), the filter box above the mixer when they would meet (as high as the room above the
-- mixer allows, its title below the chrome bar), and speakers under a box or the mixer are hidden.
function I:layoutChildren(w, h)
  for _, s in ipairs(self.speakers) do s.visible = true end
  local out, lp, v = self.outputBox, self.filterBox, self.audioView
  lp.h = 220
  -- (the output box's place by its anchors: left 20, 200 wide)
  if v then v.maxW = math.max(100, w - (20 + out.w + 10) - 20) end
  Layer.instances.layoutChildren(self, w, h)
  if v then
    local minX = out.x + out.w + 10
    if v.x < minX then
      v.x = minX
      v:updateMatrix()
    end
    -- (a scrolling mixer's bar lies in the margin below it: its strips stay where a mixer's are)
    if v.scrolls and v:scrolls() then
      v.y = h - v.h + Stack.barSize - 20
      v:updateMatrix()
    end
    -- a window too narrow for the row of three: the filter box goes above the mixer's right end
    if overlaps(v, lp) then
      local room = v.y - 10 - AudioPanel.TOP
      if room < lp.h then
        lp.h = math.max(90, room)
        lp:layout(w, h)
      end
      lp.y = math.max(AudioPanel.TOP, v.y - lp.h - 10)
      lp:updateMatrix()
    end
  end
  for _, s in ipairs(self.speakers) do
    if overlaps(s, out) or overlaps(s, lp) or (v and overlaps(s, v)) then s.visible = false end
  end
end

-- Every frame: the output meters follow the mixer's levels.
function I:onUpdate()
  local mx = self:mixerHandle()
  if mx ~= nil then
    local v = self:volume()
    self.meterL:setLevel(mx.mLevelL * v)
    self.meterR:setLevel(mx.mLevelR * v)
  end
  return true
end

return AudioPanel
