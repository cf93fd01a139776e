-- The audio views without a window: the level meter's scale and smoothing, and the mixer view's strips over a
-- real native mixer (solo, mute, presets, reset, saved states).
local t = require("testing")
t.stubViews()
local VuMeter = require("kvo.view.audio.vumeter")
local MixerView = require("kvo.view.audio.mixer")
local Mixer = require("kvo.audio.mixer")

local function near(a, b, msg) t.ok(math.abs(a - b) < 1e-6, string.format("%s: %.9g, expected %.9g", msg or "", a, b)) end

t.case("meter: a steady full level halves the distance each time; silence and bad levels stay empty", function()
  local m = VuMeter.new { leds = 20, value = 0 }
  for n = 1, 8 do near(m:setLevel(1.0), 1 - 0.5 ^ n, "update " .. n) end
  t.eq(m:lit(), 20)
  for _, level in ipairs({ 0.0063, 0, -0.5, 0 / 0, -math.huge, "x" }) do
    local e = VuMeter.new { leds = 20, value = 0 }
    for _ = 1, 5 do e:setLevel(level) end
    t.eq(e.value, 0, tostring(level))
    t.eq(e:lit(), 0, tostring(level))
  end
  -- a full meter falls back by halves when the sound stops; levels above 0 dB count as full
  local f = VuMeter.new { leds = 20, value = 1 }
  near(f:setLevel(0), 0.5, "falls")
  near(VuMeter.scale(4), 1, "above full scale")
  near(VuMeter.scale(10 ^ (-22 / 20)), 0.5, "-22 dB is half way")
end)

-- A mixer view over a 128K-like native mixer: beeper on channel 0, an AY on 1..3, and a PSG on 4..7.
local function rig()
  local mx = Mixer.new(70908, 50, 44100)
  mx:addChannels(8)
  local machine = { mixer = mx }
  local v = MixerView.new { machine = machine,
    dmaChannels = { { title = "Beeper", channel = 0, max = 0.66, volume = 0.66 } },
    ays = { { title = "AY-8912", channel = 1 } }, psgs = { { title = "PSG", channel = 4 } } }
  return v, mx.handle, mx
end

local function vols(h)
  local r = {}
  for c = 0, 7 do r[c + 1] = math.floor(h.inputVol[c] * 1000 + 0.5) / 1000 end
  return r
end

t.case("mixer view: solo silences every other strip natively, a second press restores them; mute", function()
  local v, h, mx = rig()
  v:reset()
  t.eq(vols(h), { 0.66, 0.333, 0.333, 0.333, 0.25, 0.25, 0.25, 0.25 })
  local ay = v.ayGroups[1]
  local b = ay.strips[2]
  b:toggleSolo()
  t.eq(vols(h), { 0, 0, 0.333, 0, 0, 0, 0, 0 })
  t.eq({ b.isSolo, ay.strips[1].otherSolo, v.dma[1].otherSolo }, { true, true, true })
  -- soloing another strip moves the solo there
  v.dma[1]:toggleSolo()
  t.eq(vols(h), { 0.66, 0, 0, 0, 0, 0, 0, 0 })
  t.eq(b.isSolo, false)
  v.dma[1]:toggleSolo()
  t.eq(vols(h), { 0.66, 0.333, 0.333, 0.333, 0.25, 0.25, 0.25, 0.25 })
  -- mute keeps the slider; unmuting gives its value back
  local c = ay.strips[3]
  c:setVolume(0.2)
  c:setMute(true)
  t.eq(h.inputVol[3], 0)
  near(c.volumeSlider.value, 0.2, "slider kept")
  c:setMute(false)
  near(h.inputVol[3], 0.2, "unmuted")
  mx:delete()
end)

t.case("mixer view: presets set the pans, reset gives ABC and A-BN-C, the defaults and no solo or mute", function()
  local v, h, mx = rig()
  local ay, psg = v.ayGroups[1], v.psgGroups[1]
  local function pans(from, to)
    local r = {}
    for c = from, to do r[#r + 1] = h.inputPan[c] end
    return r
  end
  t.ok(ay:setPreset("Mono"))
  t.eq(pans(1, 3), { 0.5, 0.5, 0.5 })
  t.ok(ay:setPreset("ACB"))
  t.eq(pans(1, 3), { 0, 1, 0.5 })
  t.eq(ay:setPreset("XYZ"), false)
  t.eq(pans(1, 3), { 0, 1, 0.5 })
  psg:setPreset("Mono")
  ay.strips[1]:setMute(true)
  psg.strips[4]:toggleSolo()
  v.dma[1]:setVolume(0.1)
  v:reset()
  t.eq({ ay.preset, psg.preset }, { "ABC", "A-BN-C" })
  t.eq(pans(1, 7), { 0, 0.5, 1, 0, 0.5, 1, 0.5 })
  t.eq(vols(h), { 0.66, 0.333, 0.333, 0.333, 0.25, 0.25, 0.25, 0.25 })
  for _, s in ipairs(v:allStrips()) do t.eq({ s.isSolo, s.isMute, s.otherSolo }, { false, false, false }, s.title) end
  mx:delete()
end)

t.case("mixer view: save and load of strips, groups and the whole row; damaged and mismatched tables", function()
  local v, h, mx = rig()
  v:reset()
  local ay = v.ayGroups[1]
  ay.strips[1]:setVolume(0.1)
  ay.strips[2]:setPan(0.25)
  ay.strips[3]:setMute(true)
  v.dma[1]:setVolume(0.5)
  t.eq(ay.strips[3]:save(), { volume = ay.strips[3].volumeSlider.value, pan = 1, solo = false, mute = true })
  local saved = v:save()
  t.eq(#saved.dma, 1)
  t.eq(#saved.ay, 1)
  t.eq(#saved.psg, 1)
  t.ok(saved.ay[1].a and saved.ay[1].b and saved.ay[1].c and not saved.ay[1].n, "AY group: a, b, c")
  t.ok(saved.psg[1].n, "PSG group: n")
  local copy = require("lumo.data.lson").decode(require("lumo.data.lson").encode(saved))
  v:reset()
  v:load(copy)
  t.eq(v:save(), saved)
  near(h.inputVol[1], 0.1, "AY A volume back natively")
  t.eq(h.inputVol[3], 0)
  near(h.inputPan[2], 0.25, "AY B pan")
  -- a table with more strips than the row, and one with fewer: what matches is applied
  v:reset()
  v:load { dma = { { volume = 0.3 }, { volume = 0.2 } }, ay = { { a = { pan = 1 } }, { a = { pan = 0 } } } }
  near(v.dma[1].volumeSlider.value, 0.3, "first DMA strip")
  t.eq(h.inputPan[1], 1)
  -- missing, non-numeric and out-of-range values keep or clamp the sliders; the channel never comes from a file
  v:reset()
  v:load { dma = { { volume = "loud", pan = 0 / 0, channel = 5, mute = "yes" } }, ay = "x", psg = { 7 } }
  near(v.dma[1].volumeSlider.value, 0.66, "text volume ignored")
  t.eq(v.dma[1].panSlider.value, 0.5)
  t.eq(v.dma[1].channel, 0)
  t.eq(v.dma[1].isMute, false)
  v:load { dma = { { volume = 5 } } }
  near(v.dma[1].volumeSlider.value, 0.66, "clamped to the strip's maximum")
  v:load(nil)
  v:load("junk")
  mx:delete()
end)

t.case("mixer view: strips of channels the mixer does not have write nothing", function()
  local mx = Mixer.new(69888, 50, 44100)
  mx:addChannels(1)
  local v = MixerView.new { machine = { mixer = mx }, ays = { { channel = 1 } } }
  v:reset()
  v.ayGroups[1].strips[1]:setVolume(0.3)
  t.eq(tonumber(mx.handle.channels), 1)
  -- and a view with no machine at all works as a plain control
  local free = MixerView.new { dmaChannels = { { channel = 0 } } }
  free:reset()
  free.dma[1]:toggleSolo()
  t.eq(free.dma[1].isSolo, true)
  t.eq(free.dma[1].title, "Beeper")
  mx:delete()
end)
