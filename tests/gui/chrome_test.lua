-- The emulation chrome, the main menu and the audio panel through the real frame loop, over the Spectrum 128K
-- and 48K classes with the null audio back end: the bar slides in with the pointer and hides after two idle
-- seconds, its buttons power, pause, warp and reset the machine and take the status colours, a debug stop turns
-- it red-brown with "DEBUG"; the menu's entries call the controller, "Main Window" only in the library's
-- windows, "Developer Mode" only for machines that can be debugged, the 48K's "Recreated Keyboard" switch; Alt+2
-- opens the audio panel with the 128K's beeper strip and AY group, whose filter, reset and meters act on the
-- machine's mixer, and a short window hides the speakers over the output box.
local gui = require("guitest")
local ffi = require("ffi")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path

local check = gui.check

if not gui.needFirmware("kvo.machine.zxspectrum.spectrum128k", "kvo.machine.zxspectrum.spectrum48k") then return end

local home = gui.home("chrome")
noShader = true
-- The menu's moving background follows the wall clock: held still so its picture does not depend on the host's speed.
require("kvo.view.mainEffect").time = function() return 5 end

-- The Spectrum classes, registered as the catalogue does.
local classes = require("kvo.classes")
for _, name in ipairs(require("kvo.machine.zxspectrum.models")) do
  if not classes.has("machine", name) then classes.register("machine", name) end
end
local zxt = { new = function(suffix, o) return require("kvo.machine.zxspectrum." .. suffix).new(o) end }
local Emulation = require("kvo.controller.emulation")
local Menu = require("kvo.layers.emulation.menu")
local AudioPanel = require("kvo.layers.panels.audio")
local VuMeter = require("kvo.view.audio.vumeter")
local Color = require("lumo.color")

local m128 = zxt.new("spectrum128k", { path = home .. "/zx128.lson" })
local m48 = zxt.new("spectrum48k", { path = home .. "/zx48.lson" })

-- Links are never opened here.
local opened = {}
Menu.open = function(address) opened[#opened + 1] = address end

-- The library's window stand-in: "Main Window" shows it.
local shown = 0
local mainController = { window = { show = function() shown = shown + 1 end } }
local win = Emulation.window(m128, nil, mainController, 1000)
local ctl = gui.stepInUpdate(win.controller)
win:title("chrome 128k")

-- Records the messages shown.
local messages = {}
local message = ctl.message
function ctl:message(o)
  messages[#messages + 1] = o.text
  return message(self, o)
end

-- Crops an image to the rectangle x, y, w, h (device pixels).
local function crop(img, x, y, w, h)
  local out = { w = w, h = h, data = ffi.new("u8[?]", w * h * 4) }
  for row = 0, h - 1 do ffi.copy(out.data + row * w * 4, img.data + ((y + row) * img.w + x) * 4, w * 4) end
  return out
end

local function near(a, b, tol) return math.abs(a - b) <= (tol or 1e-6) end
local function rgb(c) return { math.floor(c.r * 255 + 0.5), math.floor(c.g * 255 + 0.5), math.floor(c.b * 255 + 0.5) } end
local function same(a, b) return a[1] == b[1] and a[2] == b[2] and a[3] == b[3] end

gui.steps(function()
  local s = win:scale()
  local xdo = gui.xdotool("chrome 128k")
  xdo("windowfocus --sync WIN")
  local chrome = ctl.chrome
  check(chrome and chrome:isType("kvo.layers.emualtion.chrome"), "the chrome")
  check(chrome.backgroundColor == "#012", "a library window's bar: %s", tostring(chrome.backgroundColor))
  ctl:start()
  gui.frameWait("the 128K running", function() return ctl:running() and tonumber(m128:frame()) > 120 end)

  -- Where a view's centre is on the screen, in device pixels.
  local function at(v)
    local x, y = v:screenCoords(v.w / 2, v.h / 2)
    return math.floor(x * s), math.floor(y * s)
  end
  local function click(v, button)
    local x, y = at(v)
    xdo(string.format("mousemove --window WIN %d %d click %d", x, y, button or 1))
  end
  -- the pointer on the picture, away from the bar
  local function pointerOnPicture(dx)
    xdo(string.format("mousemove --window WIN %d %d", math.floor((500 + (dx or 0)) * s), math.floor(400 * s)))
  end

  -- Auto-hide: two idle seconds hide the bar (and darken the background); motion brings it back.
  pointerOnPicture()
  gui.frameWait("the bar shown by the motion", function() return chrome.visible and ctl.mouseTime > 0 end)
  gui.frameWait("the bar hidden after two idle seconds", function() return not chrome.visible end)
  check(chrome.top == -40, "slid up: %s", tostring(chrome.top))
  local c1 = ctl.background:getColors()
  check(same(rgb(require("brx.view.colors")(c1)), { 0, 0, 0 }), "the background black")
  -- (from here the bar stays out once it has come, until it is let go again: on a loaded host a frame or two can
  -- take up its two idle seconds, and it would slide away before it was seen out, under the screenshot or the
  -- pointer)
  local delay = ctl.mouseDelay
  ctl.mouseDelay = math.huge
  pointerOnPicture(60)
  gui.frameWait("the bar back", function() return chrome.visible and chrome.top == 0 and not ctl.monitor.animations[ctl] end)
  -- A motion while the bar slides away brings it back: the slide in takes over from where the bar is (the end of
  -- the slide out it cut short hid the bar, which stayed hidden, not to be clicked, until the next idle seconds).
  local duration = ctl.openDuration
  ctl.openDuration = 3600   -- (a slide out that lasts while the motion comes)
  ctl.mouseTime = 0.01
  gui.frameWait("the bar sliding away", function() return ctl.monitor.animations[ctl] and chrome.top < 0 end)
  ctl.openDuration = duration
  pointerOnPicture(-60)
  gui.frameWait("the bar back after a motion while it slid away", function()
    return chrome.visible and chrome.top == 0 and not ctl.monitor.animations[ctl]
  end)
  -- Its idle seconds start once it is out: they stand still while it slides in (here a slide of an hour; on a busy
  -- host a single frame can outlast them, and the bar went in the frame that brought it, never drawn).
  ctl.openDuration = 0
  ctl.mouseTime = 0.01
  gui.frameWait("the bar gone at once", function() return not chrome.visible end)
  ctl.openDuration, ctl.mouseDelay = 3600, delay
  pointerOnPicture(60)
  gui.frameWait("the bar sliding in", function() return chrome.visible and chrome.top > -40 end)
  gui.frames(5)
  check(ctl.mouseTime == delay and ctl.monitor.animations[ctl], "the idle time while the bar slides in: %g",
    ctl.mouseTime)
  ctl.openDuration, ctl.mouseDelay = duration, math.huge
  ctl:animateIn()   -- (the slide of an hour cut short)
  gui.frameWait("the bar out", function() return chrome.visible and chrome.top == 0 and not ctl.monitor.animations[ctl] end)
  ctl.mouseTime = 60
  ctl.mouseDelay = delay
  gui.frames(3)
  -- (the reference's meters are dark: a level the 128K made as it started fades over a few of their updates, and
  -- a loaded host draws fewer of them)
  gui.frameWait("the bar's meters dark", function() return chrome.meterL:lit() == 0 and chrome.meterR:lit() == 0 end)
  local shot = gui.present(win)
  gui.save(shot, gui.out .. "/chrome_128k.png")
  gui.matches(crop(shot, 0, 0, shot.w, math.floor(40 * s)), "chrome_bar", { maxDiff = 40 })

  -- The pointer over the bar keeps it: no hiding while it is there.
  local dx, dy = at(chrome.devices)
  xdo(string.format("mousemove --window WIN %d %d", dx + 60, dy))
  gui.frameWait("the pointer over the chrome", function() return ctl.overChrome == true end)
  ctl.mouseTime = 0.05
  gui.frames(20)
  check(chrome.visible, "kept while the pointer is on the bar")
  -- A long step off the bar counts as motion: the bar has its idle seconds from there (it went at the end of the
  -- time it had left, however the pointer moved on; on a busy host the moves between two frames come as one step).
  ctl.mouseDelay = 3600
  gui.movePointer(win, xdo, math.floor(500 * s), math.floor(400 * s))
  check(ctl.mouseTime > 1000 and chrome.visible, "the bar's idle time from the step off it: %g", ctl.mouseTime)
  ctl.mouseDelay = delay

  -- Power, pause and warp: act, recolour, tell.
  click(chrome.power)
  gui.frameWait("powered off", function() return not ctl:power() end)
  gui.frames(2)
  check(same(rgb(chrome.power.normal), rgb(chrome.powerOffColor)), "power button red")
  check(messages[#messages] == "Power Off", "message %s", tostring(messages[#messages]))
  click(chrome.power)
  gui.frameWait("powered on", function() return ctl:power() and ctl:running() end)
  gui.frames(2)
  check(same(rgb(chrome.power.normal), rgb(chrome.powerOnColor)) and messages[#messages] == "Power On", "power on")
  click(chrome.pause)
  gui.frameWait("paused", function() return ctl:paused() end)
  gui.frames(2)
  check(same(rgb(chrome.pause.normal), rgb(Color.paleGreen())) and messages[#messages] == "Paused", "paused: %s",
    tostring(messages[#messages]))
  click(chrome.pause)
  gui.frameWait("running", function() return not ctl:paused() end)
  gui.frames(2)
  check(same(rgb(chrome.pause.normal), { 0xbb, 0xbb, 0xbb }) and messages[#messages] == "Running", "running again")
  click(chrome.warp)
  gui.frameWait("warping", function() return ctl:warping() end)
  gui.frames(2)
  check(same(rgb(chrome.warp.normal), rgb(Color.paleGreen())) and messages[#messages] == "Warp On", "warp on")
  click(chrome.warp)
  gui.frameWait("warp off", function() return not ctl:warping() end)
  check(messages[#messages] == "Warp Off", "warp off message")

  -- The Pause tooltip over the FPS box (Alt+X), then the pointer out of the window: the tooltip goes with it (it
  -- stayed, the button still hovered, and the bar never hid).
  xdo("key --window WIN alt+x")
  gui.frameWait("the FPS box", function() return ctl.fpsVisible end)
  local px, py = at(chrome.pause)
  xdo(string.format("mousemove --window WIN %d %d", px, py))
  gui.frameWait("the Pause tooltip", function() return chrome.pause:tooltipAlpha() >= 1 end)
  local tx, ty = chrome.pause:screenCoords(chrome.pause.toolx + 10, chrome.pause.h + 4 + chrome.pause.toolh / 2)
  tx, ty = math.floor(tx * s), math.floor(ty * s)
  local function tip(img)
    local r, g, b = gui.pixel(img, tx, ty)
    return r > 235 and g > 215 and b > 185 and r > b + 20, string.format("%d %d %d", r, g, b)
  end
  local img = gui.present(win)
  gui.save(img, gui.out .. "/chrome_tooltip.png")
  local drawn, what = tip(img)
  check(drawn, "the tooltip drawn: %s", what)
  local wx, wy = select(3, win:getPosition())
  local ww = win:getPosition()
  -- (beside the window, on the side with room on the 1280-pixel screen)
  local ox, oy = wx + ww + 20, math.max(10, wy + 20)
  if ox >= 1275 then ox = wx - 20 end
  xdo(string.format("mousemove %d %d", ox, oy))
  gui.frameWait("the tooltip gone with the pointer", function()
    return not chrome.pause.hover and chrome.pause:tooltipAlpha() == 0 and not ctl.overChrome
  end)
  img = gui.present(win)
  gui.save(img, gui.out .. "/chrome_tooltip_gone.png")
  drawn, what = tip(img)
  check(not drawn, "no tooltip left: %s", what)
  xdo("key --window WIN alt+x")
  gui.frameWait("the FPS box gone", function() return not ctl.fpsVisible end)
  pointerOnPicture(-60)
  gui.frameWait("the bar back", function() return chrome.visible and chrome.top == 0 and not ctl.monitor.animations[ctl] end)
  ctl.mouseTime = 60

  -- Reset: soft with the first button, hard with the second.
  local resets = {}
  local reset = m128.reset
  function m128:reset(hard)
    resets[#resets + 1] = hard and "hard" or "soft"
    return reset(self, hard)
  end
  click(chrome.reset)
  gui.frameWait("a reset", function() return #resets == 1 end)
  check(resets[1] == "soft" and messages[#messages] == "Machine Reset", "soft reset: %s", messages[#messages])
  click(chrome.reset, 3)
  gui.frameWait("a hard reset", function() return #resets == 2 end)
  check(resets[2] == "hard" and messages[#messages] == "Machine Hard Reset", "hard reset: %s", messages[#messages])
  m128.reset = nil

  -- A debug stop: the bar "#311" with "DEBUG"; running again "#002435".
  ctl:debug(true)
  gui.frameWait("the debug bar", function() return chrome.backgroundColor == "#311" and chrome.debugLabel.visible end)
  gui.frames(10)
  local dshot = gui.present(win)
  gui.save(dshot, gui.out .. "/chrome_debug.png")
  local r, g, b = gui.pixel(dshot, math.floor(700 * s), math.floor(4 * s))
  check(near(r, 0x33, 3) and near(g, 0x11, 3) and near(b, 0x11, 3), "the bar's colour %d %d %d", r, g, b)
  ctl:debug(false)
  gui.frameWait("the bar after debug", function() return chrome.backgroundColor == "#002435" and not chrome.debugLabel.visible end)

  -- The menu: opened by the bar's menu icon, entries call the controller.
  click(chrome.menuButton)
  gui.frameWait("the menu open", function() return ctl.menuOpen and not ctl.layerStack:busy() end)
  local menu = ctl.menu
  check(#menu.data == 3 and menu.data[3].name == "Main Window", "three entries in a library window")
  check(menu.devSwitch ~= nil, "the 128K can be debugged: Developer Mode")
  local mshot = gui.presentSettled(win, "the menu")
  gui.save(mshot, gui.out .. "/chrome_menu.png")
  gui.matches(crop(mshot, 0, 0, math.floor(300 * s), mshot.h), "chrome_menu", { maxDiff = 40 })
  local called = {}
  for _, op in ipairs({ "loadState", "saveState" }) do ctl[op] = function() called[#called + 1] = op end end
  local list = menu.list
  -- (each row's press soon after the last one's, on another row: not a double click)
  local function row(i, what, pred)
    local x, y = list:screenCoords(150, 58 * (i - 1) + 29)
    xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(x * s), math.floor(y * s)))
    gui.frameWait(what, pred)
  end
  row(1, "Load State", function() return #called == 1 end)
  row(2, "Save State", function() return #called == 2 end)
  row(3, "Main Window", function() return shown == 1 end)
  check(called[1] == "loadState" and called[2] == "saveState", "entries: %s", table.concat(called, ","))
  check(shown == 1, "Main Window shows the library window")
  ctl.loadState, ctl.saveState = nil, nil
  -- the developer switch sets the controller's mode; a link icon opens its address
  local dev = ctl.developerMode
  click(menu.devSwitch)
  gui.frameWait("developer mode toggled", function() return ctl.developerMode == not dev end)
  click(menu.linkIcons[4])
  gui.frameWait("a link opened", function() return #opened > 0 end)
  check(#opened == 1 and opened[1] == Menu.links().manual, "the manual link: %s", tostring(opened[1]))
  ctl:hideMenu()
  gui.frameWait("the menu closed", function() return not ctl.menuOpen and not ctl.layerStack:busy() end)
  check(#ctl.layerStack.views == 1 and ctl.background.left == 0, "the background back in place")

  -- Alt+2: the audio panel with the 128K's mixer.
  xdo("key --window WIN alt+2")
  gui.frameWait("the audio panel", function() return ctl.panel == ctl.audioPanel and ctl.audioPanel ~= nil end)
  local panel = ctl.audioPanel
  gui.frameWait("the transition", function() return panel.color.a == 1 and not ctl.background.animations[ctl] end)
  local mv = panel.audioView
  check(mv and mv.dma[1].title == "Beeper" and mv.ayGroups[1].title == "AY-8912", "the beeper strip and the AY group")
  check(m128.audioMixer == mv, "the machine keeps its mixer view")
  -- the reference: the visualiser (random and moving) hidden; the 128K's menu screen is still and silent
  panel.visualiser.visible = false
  -- (the hard reset's message lasts five seconds: still up when the steps since then ran quickly)
  ctl:closeMessage()
  gui.frames(5)
  local ashot = gui.present(win)
  gui.save(ashot, gui.out .. "/chrome_audio.png")
  gui.matches(ashot, "chrome_audio_panel", { maxDiff = 60 })
  panel.visualiser.visible = true
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/chrome_audio_visualiser.png")

  -- The filter slider: the mixer's biquad is the controller's for the slider's value.
  local fs = panel.filterSlider
  local fx, fy = fs:screenCoords(fs.w / 2, fs.h * 0.7)
  local v0 = fs.value
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(fx * s), math.floor(fy * s)))
  gui.frameWait("the filter slider's click", function() return fs.value ~= v0 end)
  local v = fs.value
  check(v > 0.05 and v < 0.3, "the filter moved: %g", v)
  local mx = m128:kvoMachine().mixer
  local want = { Emulation.biquad(v, m128.audioFrec) }
  local got = { mx.a0, mx.a1, mx.a2, mx.b1, mx.b2 }
  for i = 1, 5 do check(near(got[i], want[i], 1e-6), "coefficient %d: %g, %g", i, got[i], want[i]) end
  check(panel.filterLabel.text == string.format("%d HZ", v * 44100), "the filter label %s", panel.filterLabel.text)

  -- Mute, then Reset: unmuted, volume 0.8, the strips back.
  mv.ayGroups[1].strips[2]:setMute(true)
  click(panel.muteButton)
  gui.frameWait("muted", function() return panel.isMute end)
  gui.frames(2)
  check(panel.isMute and near(mx.gainL, 0), "muted: gain %g", mx.gainL)
  click(panel.resetButton)
  gui.frameWait("reset", function() return not panel.isMute end)
  gui.frames(2)
  check(not panel.isMute and near(ctl.volume, 0.8) and near(mx.gainL, 0.8, 1e-6), "reset: volume %g", ctl.volume)
  check(not mv.ayGroups[1].strips[2].isMute and near(mx.inputVol[2], 1 / 3, 1e-6), "the strips reset")
  check(near(chrome.volumeSlider.value, 0.8), "the chrome's slider follows")

  -- The meters light for a known level (the machine paused: the mixer's levels stay as set).
  ctl:togglePause()
  gui.frameWait("paused", function() return ctl:paused() end)
  mx.mLevelL, mx.mLevelR = 1, 0.5
  -- (each meter moves half-way to its level at each of its updates)
  local litL, litR = math.floor(VuMeter.scale(0.8) * 20 + 0.5), math.floor(VuMeter.scale(0.4) * 20 + 0.5)
  gui.frameWait("the meters at the levels", function()
    return panel.meterL:lit() == litL and panel.meterR:lit() == litR and chrome.meterL:lit() > 0
  end)
  local lshot = gui.present(win)
  local lx, ly = panel.meterL:screenCoords(panel.meterL.w / 2, panel.meterL.h - 4)
  local lr, lg = gui.pixel(lshot, math.floor(lx * s), math.floor(ly * s))
  check(lg > 150 and lr < lg, "a lit green LED at the meter's foot: %d %d", lr, lg)
  ctl:togglePause()

  -- A short window: the lower speakers would cover the output box and are hidden.
  check(panel.speakers[3].visible and panel.speakers[4].visible, "all speakers in a tall window")
  win:setSize(760, 560)
  gui.frameWait("the resize", function() return win.w == 760 and win.h == 560 end)
  gui.frames(3)
  check(not panel.speakers[3].visible and not panel.speakers[4].visible and panel.speakers[1].visible,
    "the lower speakers hidden")
  check(mv.x >= panel.outputBox.x + panel.outputBox.w, "the mixer right of the output box: %g", mv.x)
  gui.save(gui.present(win), gui.out .. "/chrome_audio_short.png")
  -- the panel's state goes into the machine file
  local saved = ctl:saveAudio()
  check(near(saved.volume, 0.8) and near(saved.filter, v) and saved.mixer and #saved.mixer.ay == 1, "saved audio")
  xdo("key --window WIN alt+2")
  gui.frameWait("the panel closed", function() return ctl.panel == nil end)

  -- A standalone 48K: no "Main Window"; its "Recreated Keyboard" switch; a machine without debugging has no
  -- developer switch.
  local w48 = Emulation.window(m48, nil, nil, 800)
  local c48 = w48.controller
  gui.frames(3)
  local menu48 = c48:mainMenu()
  check(#menu48.data == 2, "standalone: two entries")
  check(c48.chrome.backgroundColor == "#003", "a standalone bar")
  local sw
  for _, view in ipairs(menu48.views) do
    if view.onText == "Recreated Keyboard" then sw = view end
  end
  check(sw, "the Recreated Keyboard switch")
  c48:showMenu()
  gui.frameWait("the 48K menu", function() return c48.menuOpen and not c48.layerStack:busy() end)
  w48:title("chrome 48k")
  gui.frames(2)
  local xdo48 = gui.xdotool("chrome 48k")
  local sx, sy = sw:screenCoords(20, sw.h / 2)
  xdo48(string.format("mousemove --window WIN %d %d click 1", math.floor(sx * s), math.floor(sy * s)))
  gui.frameWait("recreated keyboard on", function() return m48.recreated == true end)
  local m3 = zxt.new("spectrum48k", { path = home .. "/nodebug.lson" })
  m3.debugEnabled = function() return false end
  local w3 = Emulation.window(m3, nil, mainController, 700)
  gui.frames(2)
  check(w3.controller:mainMenu().devSwitch == nil and #w3.controller:mainMenu().data == 3, "no developer switch")
  for _, w in ipairs({ w48, w3 }) do
    local c = w.controller
    c.close = function(self)
      self.audio:stop()
      self.window:hide()
      self:release()
    end
    w:close()
  end
  gui.finish()
end)
