-- The on-screen message box of an emulation window and of the library window: a box (its ground as opaque as
-- brx.view.ground's: the picture does not show through its text) with an icon, a line of text and an optional
-- second line in the fixed-width font. Its owner decides what it shows and where it is (setMessage, place,
-- setCovered; `placeAt` gives the slide of a message at its time); without a second line the text is centred
-- vertically. The box is 80 high, or as high as its text needs: a long second line wraps inside it.
local View = require("brx.view")
local Icon = require("brx.view.icon")
local Color = require("lumo.color")
local Ground = require("brx.view.ground")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")

local MessageBox = View:derive("kvo.view.emulation.message")
local I = MessageBox.instances

local min = math.min

-- Where the box of a message `m` {t, w, closeTime, duration} is at its time t: the distance of its right edge
-- from the window's right edge (its width + 10 off screen) and its opacity. It slides in during the first half
-- second, stays until `closeTime` and bounces out by `duration`.
function MessageBox.placeAt(m)
  local Easing = require("brx.animation.easing")
  local t, w = m.t, m.w
  if t < 0.5 then
    local k = Easing.outSine(t / 0.5)
    return -w + (w + 10) * k, k
  elseif t < m.closeTime then
    return 10, 1
  end
  local span = m.duration - m.closeTime
  local k = span > 0 and min(1, (t - m.closeTime) / span) or 1
  return 10 - (w + 10) * Easing.outBounce(k), 1 - k
end

MessageBox.H = 80

-- The part of a frame's `dt` that a message's time runs on: a message runs with the frames that draw it, and a
-- frame after a stall of the host (a busy machine, a window made under load) counts as a quarter of a second at
-- most, so a message is not gone before it has been drawn.
function MessageBox.frameStep(dt) return min(dt or 0, 0.25) end

-- (the message's width, at most the area's)
local function width(self, m)
  return self.maxW and math.min(m.w, self.maxW) or m.w
end

function I:setMessage(m)
  self.message = m
  self.h = MessageBox.H
  self.visible = m ~= nil and not self.covered
  self.built = nil
  if m then
    self.w = width(self, m)
    self.right = -self.w
    self.color = Color.new(1, 1, 1, 0)
  end
  self:invalidateAll()
end

-- The box's top and its widest, inside an area that an open panel leaves free (nil, nil: at `top` 45 under the
-- chrome, as wide as its message asks). A narrower box wraps its text and grows taller.
function I:setArea(top, maxW)
  top = top or 45
  if maxW == self.maxW and top == self.top then return end
  self.top, self.maxW = top, maxW
  local m = self.message
  if m and width(self, m) ~= self.w then
    self.w = width(self, m)
    self.built = nil
  end
  self:invalidateAll()
end

-- The box's right edge `right` pixels from the window's right edge, at opacity `alpha` (the window is redrawn
-- only when either changes).
function I:place(right, alpha)
  if right == self.right and self.color and alpha == self.color.a then return end
  self.right = right
  self.color = Color.new(1, 1, 1, alpha)
  self:invalidateAll()
end

-- Hidden while something its owner shows over the box's place (an open pop-up) would lie under it, and shown
-- again once that has gone.
function I:setCovered(covered)
  covered = covered and true or false
  if covered == (self.covered or false) then return end
  self.covered = covered
  self.visible = self.message ~= nil and not covered
  self:invalidateAll()
end

-- (the text's margins above and below, and between its two lines)
local PAD, GAP = 14, 4

local function build(self)
  local m = self.message
  local width = self.w - 76
  self.text = TextRun.new(View.proportionalFont, 18, width, "left")
  self.text.program = TexturedBrush.solidDistanceField("#fff", 6 / 18)
  self.text:print(m.text)
  self.text:layout()
  if m.subtext then
    -- (white, as the first line, with a crisper edge: the thin fixed-width strokes at the labels' softness reached
    -- only two thirds of their colour and read as a dim grey on the warnings' red; its coverage read over the whole
    -- pixel: the underscore of a file name, a bar thinner than a pixel, was lost where it lay across two rows)
    self.sub = TextRun.new(View.fixedFont, 14, width, "left")
    self.sub.program = TexturedBrush.solidDistanceField("#fff", 3 / 14, true)
    self.sub:print(m.subtext)
    self.sub:layout()
    self.subTop = PAD + self.text.h + GAP
    self.h = math.max(MessageBox.H, math.ceil(PAD + self.text.h + GAP + self.sub.h + PAD))
  else
    self.sub = nil
    self.h = math.max(MessageBox.H, math.ceil(PAD + self.text.h + PAD))
  end
  self.bg = Mesh.newQuad(self.w, self.h)
  self.bg.program = Painted.solid(Ground.of(m.backgroundColor))
  self.icon = Icon.new { icon = m.icon, size = 40, w = 48, h = 48, normal = m.color, mode = "static" }
  self.icon.x, self.icon.y = 14, math.min((self.h - 48) / 2 + 6, (MessageBox.H - 48) / 2 + 6)
  self.icon:updateMatrix()
  self.built = true
end

local function drawBox(self, r)
  r:draw(self.bg)
  self.icon:draw(r)
  r:push()
  if self.sub then
    r:translate(70, PAD)
    r:draw(self.text)
    r:translate(0, self.subTop - PAD)
    r:draw(self.sub)
  else
    r:translate(70, (self.h - self.text.h) / 2)
    r:draw(self.text)
  end
  r:pop()
end

-- The box's first draws in a window, while it is still unseen (it slides in from past the window's edge, clear):
-- they are only noted, and after the frame a thread has the driver compile their code in the window's context
-- (brxRenderWarmWindow, as the emulation view's shaded picture does), which the window's next frames find made.
-- A message given before the window's first frame (a missing firmware, an empty cartridge slot) otherwise had
-- that frame wait for the text's code: 150-250 ms of the application thread on llvmpipe. True when noted.
local function noteFirst(self, r)
  local win = self:getWindow()
  if not (win and win.handle and win.render == r) or win.messageNoted or self.color.a * 255 >= 0.5 then
    return false
  end
  win.messageNoted = true
  r:noteOnly(drawBox, self, r)
  local before = win.warmAfterFrame
  win.warmAfterFrame = function()
    if before then before() end
    win:invalidate()
  end
  return true
end

function I:render(r)
  if not self.message then return end
  if not self.built then build(self) end
  if noteFirst(self, r) then return end
  drawBox(self, r)
end

return MessageBox
