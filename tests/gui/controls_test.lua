-- A contact sheet of the controls in their states, reached through the real window with xdotool moves and
-- presses: pixel probes of the button colours per state (normal, hover, pressed, disabled), the label's
-- layout, and the whole sheet against its reference picture. Written to gui-out/controls_sheet.png.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local Window = require("brx.window")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Background = require("brx.view.background")
local Button = require("brx.view.button")
local Label = require("brx.view.label")
local Icon = require("brx.view.icon")
local ImageView = require("brx.view.image")
local Slider = require("brx.view.slider")
local CircularSlider = require("brx.view.circularSlider")
local Progress = require("brx.view.progress")
local Switch = require("brx.view.switch")
local Segmented = require("brx.view.segmented")
local Round = require("brx.view.round")
local Alpha = require("brx.view.button.alpha")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local v = {}
local ctl = {}

function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#345", color2 = "#123" }
  v.b1 = Button.new { left = 10, top = 10, w = 100, h = 30, title = "Normal" }
  v.b2 = Button.new { left = 120, top = 10, w = 100, h = 30, title = "Hover" }
  v.b3 = Button.new { left = 230, top = 10, w = 100, h = 30, title = "Pressed" }
  v.b4 = Button.new { left = 340, top = 10, w = 100, h = 30, title = "Disabled", enabled = false }
  v.l1 = Label.new { left = 10, top = 50, w = 200, text = "A label that wraps over two lines of text", textColor = "#fff" }
  v.l2 = Label.new { left = 230, top = 50, w = 150, text = "abcdefghijkl", max = 10, textColor = "#ff0" }
  v.l3 = Label.new { left = 230, top = 70, w = 150, h = 30, autoHeight = false, valign = "middle",
    text = "middle", textColor = "#0ff" }
  v.i1 = Icon.new { left = 400, top = 50, w = 24, h = 24, icon = "menu", size = 22 }
  v.i2 = Icon.new { left = 430, top = 50, w = 24, h = 24, icon = "close-thick", size = 22, tooltip = "Close",
    toolx = -80 }
  v.s1 = Slider.new { left = 10, top = 110, w = 200, h = 18, value = 0.5 }
  v.s2 = Slider.new { left = 10, top = 140, w = 200, h = 18, value = 0.3, enabled = false }
  v.s3 = Slider.new { left = 230, top = 110, w = 18, h = 100, orientation = "vertical", value = 0.25 }
  -- (drawn first at 0.9 and moved back to 0.6 before the sheet: the moved bar is the one compared)
  v.p1 = Progress.new { left = 10, top = 170, w = 200, h = 10, value = 0.9 }
  v.c1 = CircularSlider.new { left = 270, top = 110, w = 50, h = 50, angle = 45 }
  v.sw1 = Switch.new { left = 330, top = 110, w = 140, h = 36, onText = "On", offText = "Off", state = true }
  v.sw2 = Switch.new { left = 330, top = 150, w = 140, h = 36, type = "checkbox", onText = "Check" }
  v.sw3 = Switch.new { left = 330, top = 190, w = 140, h = 36, type = "padlock", onText = "Lock", state = true }
  v.seg = Segmented.new { left = 10, top = 200, h = 30, size = 16,
    data = { { name = "One", w = 60 }, { name = "Two", w = 60, selected = true }, { name = "Three", w = 70 } } }
  v.round = Round.new { left = 10, top = 250, w = 200, h = 80, backgroundColor = "#c0e0ff" }
  v.round:add(Label.new { left = 10, top = 10, right = 10, text = "Round panel", textColor = "#123" })
  v.img = ImageView.new { left = 230, top = 250, w = 80, h = 80, image = "brx_view_circularSlider" }
  v.alpha = Alpha.new { left = 330, top = 250, w = 80, h = 80, image = "mainMenuButton" }
  bg:add(v.b1, v.b2, v.b3, v.b4, v.l1, v.l2, v.l3, v.i1, v.i2, v.s1, v.s2, v.s3, v.p1, v.c1, v.sw1, v.sw2, v.sw3,
    v.seg, v.round, v.img, v.alpha)
  win:add(bg)
end

gui.driveController(ctl)

local win = Window.new(ctl, "controls test", 480, 340, 0, 0)
local handle = win.handle

-- A point of the button's plain background (left of its title), in device pixels.
local function plain(b) return math.floor(b.x + 5), math.floor(b.y + b.h / 2) end
local function probeButton(img, b, rgba)
  local x, y = plain(b)
  gui.probe(img, x, y, rgba, 40)
end

gui.steps(function()
  gui.frames(3)
  v.p1:setValue(0.6)
  local xdo = gui.xdotool("controls test")
  local x, y = plain(v.b2)
  xdo(string.format("mousemove --window WIN %d %d", x, y))
  gui.frameWait("hovering", function() return v.b2.hovered end)
  gui.frames(2)
  local himg = gui.present(win)
  gui.save(himg, gui.out .. "/controls_hover.png")
  probeButton(himg, v.b2, { 255, 0, 0, 255 })
  probeButton(himg, v.b1, { 0, 0, 128, 255 })
  local bx, by = plain(v.b3)
  local clicks = 0
  v.b3.click = function() clicks = clicks + 1 end
  xdo(string.format("mousemove --window WIN %d %d mousedown 1", bx, by))
  gui.frameWait("the press", function() return clicks == 1 end)
  check(not v.b2.hovered, "b2 left")
  v.b2:mouseEnter() -- the sheet shows every state at once: hover b2 again by hand
  gui.frames(2)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/controls_sheet.png")
  probeButton(img, v.b1, { 0, 0, 128, 255 })
  probeButton(img, v.b2, { 255, 0, 0, 255 })
  probeButton(img, v.b3, { 255, 215, 0, 255 })
  check(v.l1.h > 30 and v.l1.h < 50, "the wrapped label is two lines high: %g", v.l1.h)
  check(v.l2.run.text == "abcdefg...", "cut label")
  check(v.l3.offsetY > 0, "middle label offset %g", v.l3.offsetY)
  -- the bar moved back from 0.9 ends at 0.6: at 0.75 the track shows as at 0.95, not the filled part of 0.3
  local function bar(f) return { gui.pixel(img, math.floor(v.p1.x + v.p1.w * f), math.floor(v.p1.y + v.p1.h / 2)) } end
  local on, past, off = bar(0.3), bar(0.75), bar(0.95)
  check(past[1] == off[1] and past[2] == off[2] and past[1] ~= on[1], "the bar past 0.6: %d %d %d, track %d %d %d",
    past[1], past[2], past[3], off[1], off[2], off[3])
  gui.matches(img, "controls_sheet", { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.005) })
  xdo("mouseup 1")
  gui.frameWait("the release", function() return v.b3.stateColor == v.b3.overColor end)
  xdo(string.format("mousemove --window WIN %d %d", math.floor(v.b4.x + 5), math.floor(v.b4.y + 15)))
  gui.frames(4)
  local dimg = gui.present(win)
  gui.save(dimg, gui.out .. "/controls_disabled_hover.png")
  -- disabled "#f888": grey 0x88 at full alpha over the gradient, whatever the hover
  probeButton(dimg, v.b4, { 0x88, 0x88, 0x88, 255 })
  probeButton(dimg, v.b3, { 0, 0, 128, 255 })
  -- the icon's tooltip fades in after toolDuration and is drawn above every view
  xdo(string.format("mousemove --window WIN %d %d", math.floor(v.i2.x + 12), math.floor(v.i2.y + 12)))
  gui.frameWait("the icon hover", function() return v.i2.hover end)
  gui.frameWait("the tooltip", function() return v.i2:tooltipAlpha() >= 1 end)
  gui.frames(2)
  local timg = gui.present(win)
  gui.save(timg, gui.out .. "/controls_tooltip.png")
  gui.probe(timg, math.floor(v.i2.x + v.i2.toolx + 3), math.floor(v.i2.y + v.i2.h + 4 + 2), { 255, 239, 213, 255 }, 6)
  -- a press sets the value from where it lands and the notch is drawn there: the coloured part runs from the
  -- end where a press gives 0 (the top of a vertical slider, the bottom of an inverted one, the right end of
  -- an inverted horizontal one) to the notch, the plain track beyond it
  local function along(s, d)
    local vertical = s.orientation == "vertical"
    local len = vertical and s.h or s.w
    if s.inverted then d = len - d end
    if vertical then return math.floor(s.x + 9), math.floor(s.y + d) end
    return math.floor(s.x + d), math.floor(s.y + 9)
  end
  local sliderCases = { -- slider, inverted, press at this fraction from the top or left, value
    { v.s3, false, 0.8, 0.8 }, { v.s3, true, 0.3, 0.7 }, { v.s1, true, 0.25, 0.75 },
  }
  for _, c in ipairs(sliderCases) do
    local s, frac = c[1], c[3]
    s.inverted = c[2]
    s:invalidate()
    local vertical = s.orientation == "vertical"
    local len = vertical and s.h or s.w
    local px, py = math.floor(s.x + frac * len), math.floor(s.y + 9)
    if vertical then px, py = math.floor(s.x + 9), math.floor(s.y + frac * len) end
    xdo(string.format("mousemove --window WIN %d %d mousedown 1", px, py))
    gui.frameWait("the slider's press", function() return s.dragging end)
    xdo("mouseup 1")
    gui.frameWait("the slider's release", function() return not s.dragging end)
    check(math.abs(s.value - c[4]) < 0.02, "slider pressed at %d, %d: value %g, expected %g", px, py, s.value, c[4])
    gui.frames(2)
    local simg = gui.present(win)
    gui.save(simg, gui.out .. "/controls_slider.png")
    local nx, ny = along(s, s:notchPos())
    gui.probe(simg, nx, ny, { 255, 255, 255, 255 }, 40)
    nx, ny = along(s, 12)
    gui.probe(simg, nx, ny, { 255, 0, 0, 255 }, 60)
    nx, ny = along(s, len - 6)
    gui.probe(simg, nx, ny, { 255, 255, 255, 255 }, 60)
  end
  local Queue = require("brx.thread.queue")
  Queue.new(__in):push("close", nil, handle.id)
  gui.awaitEnd()
end)
