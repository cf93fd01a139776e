-- The emulation chrome without a window: the volume group's mute, slider colour and icon, the bar's colour by
-- window kind, and the status colours of the buttons.
local t = require("testing")
t.textViews()
local Chrome = require("kvo.layers.emulation.chrome")
local Color = require("lumo.color")

local function rgb(c) return { math.floor(c.r * 255 + 0.5), math.floor(c.g * 255 + 0.5), math.floor(c.b * 255 + 0.5) } end

-- A controller stand-in whose setVolume moves the chrome, as the emulation controller's does.
local function rig(fields)
  local ctl = fields or {}
  local chrome
  function ctl:setVolume(v)
    self.volume = v
    chrome:setVolume(v)
  end
  chrome = Chrome.new { left = 0, top = 0, right = 0, controller = ctl }
  return chrome, ctl
end

t.case("chrome: mute gives back the volume the slider was last moved to, 0 before it ever moved", function()
  local chrome, ctl = rig()
  ctl:setVolume(0.8)  -- the window's start
  t.eq(chrome.volumeSlider.value, 0.8)
  chrome:toggleMute()
  t.eq({ ctl.volume, chrome.volumeSlider.enabled, chrome.muteIcon.icon }, { 0, false, Chrome.codepointOf("volume-off") })
  chrome:toggleMute()
  t.eq({ ctl.volume, chrome.volumeSlider.enabled }, { 0, true }, "never moved: 0")
  -- the user moves the slider: that value comes back after a mute
  chrome.volumeSlider:updatePos(0.6, true)
  t.eq(ctl.volume, 0.6)
  chrome:toggleMute()
  t.eq(ctl.volume, 0)
  chrome:toggleMute()
  t.eq(ctl.volume, 0.6)
end)

t.case("chrome: slider colour and icon by volume; bar colour by window kind", function()
  local chrome = rig()
  local cases = {
    { 0, "volume-low", { 51, 255, 51 } },
    { 0.2, "volume-low" },
    { 0.25, "volume-medium" },
    { 0.5, "volume-medium" },
    { 0.75, "volume-high" },
    { 1, "volume-high", { 255, 51, 51 } },
  }
  for _, c in ipairs(cases) do
    chrome:setVolume(c[1])
    t.eq(chrome.muteIcon.icon, Chrome.codepointOf(c[2]), tostring(c[1]))
    t.eq(rgb(chrome.volumeSlider.overTrackColor), rgb(Chrome.volumeColor(c[1])))
    if c[3] then t.eq(rgb(Chrome.volumeColor(c[1])), c[3]) end
  end
  -- out-of-range and damaged volumes
  chrome:setVolume(3)
  t.eq(chrome.volumeSlider.value, 1)
  chrome:setVolume(0 / 0)
  t.eq(chrome.volumeSlider.value, 1)
  t.eq(chrome.backgroundColor, "#003")
  t.eq(rig({ mainController = {} }).backgroundColor, "#012")
end)

t.case("chrome: button colours follow the status word and the joystick emulation", function()
  local status, joy = 0, 0
  local ctl = { handle = true, volume = 0.8 }
  function ctl:status() return status end
  ctl.machine = { joyEmu = function() return joy end, cpufreq = function() return 3.5 end }
  local chrome = Chrome.new { left = 0, top = 0, right = 0, controller = ctl }
  local on, off, normal = rgb(Color.new("#0b0")), rgb(Color.new("#b00")), rgb(Color.new("#bbb"))
  local green = rgb(Color.paleGreen())
  local cases = {
    -- status, power, pause, warp, debug shown
    { 0, off, normal, normal, false },
    { 3, on, normal, normal, false },
    { 2 + 16, on, green, normal, false },
    { 3 + 4, on, normal, green, false },
    { 2 + 8, on, normal, normal, true },
    { 3, on, normal, normal, false },
  }
  for _, c in ipairs(cases) do
    status = c[1]
    chrome:onUpdate(0.1)
    t.eq({ rgb(chrome.power.normal), rgb(chrome.pause.normal), rgb(chrome.warp.normal), chrome.debugLabel.visible },
      { c[2], c[3], c[4], c[5] }, "status " .. c[1])
    -- hovering shows the colour 15% brighter
    t.eq(chrome.power.over.g, chrome.power.normal.g * 1.15)
  end
  t.eq(chrome.backgroundColor, "#002435", "after a debug stop")
  status = 2 + 8
  chrome:onUpdate(0.1)
  t.eq(chrome.backgroundColor, "#311")
  t.eq(rgb(chrome.joystick.normal), normal)
  joy = 2
  chrome:onUpdate(0.1)
  t.eq(rgb(chrome.joystick.normal), rgb(Color.new("#0a0")))
end)

t.case("chrome: a narrow bar keeps its media buttons clear of the left end, leaving out what it must", function()
  local chrome = rig()
  chrome:showFrequency(3.5)
  for _, k in ipairs({ "cart", "disk", "tape", "xmem" }) do chrome:addMediaButton({ icon = "floppy" }, k) end
  local function shown(names)
    local out = {}
    for _, n in ipairs(names) do out[#out + 1] = chrome[n].visible end
    return out
  end
  local names = { "cpuFreq", "volumeGroup", "joystick", "devices", "audio", "video", "reset", "warp", "pause", "power" }
  local T, F = true, false
  local cases = { -- bar width, then the views of `names` shown
    { 1400, { T, T, T, T, T, T, T, T, T, T } },
    { 900, { T, T, T, T, T, T, T, T, T, T } },
    { 700, { F, T, T, T, T, T, T, T, T, T } },
    { 500, { F, F, T, T, T, T, T, T, T, T } },
    { 400, { F, F, F, F, F, T, T, T, T, T } },
    { 340, { F, F, F, F, F, F, F, F, T, T } },
    { 1400, { T, T, T, T, T, T, T, T, T, T } },  -- (all back when the room is there again)
  }
  for _, c in ipairs(cases) do
    local w = c[1]
    chrome.w = w
    chrome:layout(w, 40)
    t.eq(shown(names), c[2], "at " .. w)
    local l, r = chrome.leftStack, chrome.rightStack
    t.ok(l.x + l.w + 8 <= r.x, string.format("at %d: the left end to %g, the media buttons from %g", w, l.x + l.w, r.x))
    t.ok(r.x + r.w <= w, string.format("at %d: the media buttons end at %g", w, r.x + r.w))
    for _, v in ipairs(r.views) do t.ok(v.visible, "at " .. w .. ": every media button shown") end
  end
end)
