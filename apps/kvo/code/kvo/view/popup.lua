-- The side pop-up: a rounded panel that slides in from a side of its parent (the anchor named by `from`) and
-- fades in; base of the device panels' pop-ups. Its rounded ground is at least as opaque as brx.view.ground's
-- grounds (the controls it slides over do not show through its text). While open it takes the window's pointer
-- and the keyboard focus (the emulated machine hears no key meanwhile); a press outside it closes it (with
-- `autoHide`) without consuming the press, and so does Escape.
--
--   local p = Popup.new { w = 300, top = 50, h = 200, from = "right" }
--   layer:add(p)
--   p:open(function() ... end)      -- p:close(cb) slides it out and hides it
--
-- Open and close run as one animation ("popupOpen"), so each replaces the other; a reversal starts from where
-- the pop-up is and takes as long as the interrupted move had run.
local Round = require("brx.view.round")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Animation = require("brx.animation")
local Ground = require("brx.view.ground")

local Popup = Round:derive("kvo.view.popup")
local I = Popup.instances

Popup._defaultOptions = { visible = false, margin = 10, from = "right", autoHide = true, scale = 1, duration = 0.3,
  easing = Animation.easing.outBounce, backgroundColor = "#dccc" }

Popup.ANIMATION = "popupOpen"

-- The pop-ups shown, in any window: from `open` until `close` has slid them out. What must keep clear of an open
-- pop-up (an emulation window's message box) looks here.
Popup.shown = setmetatable({}, { __mode = "k" })

function I:init(options)
  Round.instances.init(self, options)
  self.backgroundColor = Ground.of(self.backgroundColor)
  self.alpha = self.visible and 1 or 0
  self.color.a = self.alpha
  return self
end

-- The view running the slide: the parent, but a pop-up drawn apart from its parent's picture runs its own (the
-- view running an animation is redrawn at every step, and the parent's picture would be made again).
local function host(self)
  if self.cacheApart then return self end
  local p = self.parent
  if p and p.addAnimation then return p end
  return self
end

function I:setColor(c) return Round.instances.setColor(self, Ground.of(c)) end

function I:anchor() return self[self.from] or self.margin end

-- (the parent's content size it was last laid out in: a slide places the pop-up in it again)
-- The room kept free at the parent's top: `underBar` when given, else the height of the bar its window's controller
-- lays over the panels (the emulation window's chrome), none without one.
local function barRoom(self)
  if self.underBar then return self.underBar end
  local win = self:getWindow()
  local ctl = win and win.controller
  local bar = type(ctl) == "table" and ctl.chrome
  return type(bar) == "table" and bar.h or 0
end

-- A pop-up larger than that content (less its margin on each side and the bar's room at the top) is drawn scaled
-- down to fit, its content laid out at its own size and taking the pointer through the same scale; its anchors
-- place its scaled picture.
local function fit(self, w, h)
  if not self.visible then return end
  local m = self.margin or 0
  local s = math.min(1, (w - 2 * m) / self.w, (h - 2 * m - barRoom(self)) / self.h)
  if s <= 0 then s = 1 end
  if s == 1 and (self.drawScale or 1) == 1 then return end
  self.drawScale = s
  if self.centerHorizontal then
    self.x = (w - self.w * s) * 0.5
  elseif self.right and not self.left then
    self.x = w - self.right - self.w * s
  end
  if self.centerVertical then
    self.y = (h - self.h * s) * 0.5
  elseif self.bottom and not self.top then
    self.y = h - self.bottom - self.h * s
  end
  self:updateMatrix()
end

function I:layout(w, h)
  self.laidIn = self.laidIn or {}
  self.laidIn.w, self.laidIn.h = w, h
  Round.instances.layout(self, w, h)
  fit(self, w, h)
end

-- Lays the pop-up and what it holds out again before the next frame, at its parent's last layout, instead of the
-- whole window (a pop-up placed by its own anchors leaves its siblings where they are): for a pop-up shown again
-- or whose content changed. The whole window is laid out when the pop-up was never laid out in it, or when the
-- window asks for that anyway. (A parent lays out its hidden children too, so the size kept is its last.)
function I:relayout()
  local win = self:getWindow()
  if not (self.laidIn and win and win.relayoutText) or win.mustLayout then return self:invalidateAll() end
  self:invalidate()
  win:relayoutText(self)
end

-- (the window's call before drawing, after relayout)
function I:layoutText(win)
  if not self.visible or self:getWindow() ~= win then return end
  local at = self.laidIn
  self:layout(at.w, at.h)
end

-- A step of a slide moves the pop-up alone: placed again in its parent's last layout (its children move with it
-- and keep their places), and the window only redrawn. A pop-up coming out of hiding is laid out whole (its
-- content was not laid out while hidden); one that changes size has the window laid out.
local function place(self)
  local at, win = self.laidIn, self:getWindow()
  if not (at and win) or win.mustLayout then return self:invalidateAll() end
  if not self.visible then return self:relayout() end
  local w, h = self.w, self.h
  View.instances.layout(self, at.w, at.h)
  fit(self, at.w, at.h)
  if self.w ~= w or self.h ~= h then return self:invalidateAll() end
  self:invalidate()
end

local function setState(self, anchor, alpha)
  self[self.from] = anchor
  self.alpha = alpha
  self.color.a = alpha
  place(self)
end

-- Moves the anchor to `ea` and the opacity to `eaAlpha` over the pop-up's duration (or what the move it
-- replaces had run), then calls done.
local function slide(self, ea, eAlpha, done)
  local running = self.moving
  local duration = self.duration
  if running and running.t < running.duration then duration = running.t end
  local a = { t = 0, duration = duration, sa = self:anchor(), sAlpha = self.alpha }
  local view, easing = self, self.easing
  function a:animate(dt)
    self.t = self.t + dt
    if self.t >= self.duration or self.duration <= 0 then
      view.moving = nil
      setState(view, ea, eAlpha)
      done()
      return false
    end
    setState(view, Animation.interpolate(0, self.duration, self.sa, ea, self.t, easing),
      Animation.interpolate(0, self.duration, self.sAlpha, eAlpha, self.t))
    return true
  end
  self.moving = a
  host(self):addAnimation(self, Popup.ANIMATION, a)
end

-- True when `view` is the pop-up or lies inside it.
local function within(self, view)
  while view do
    if view == self then return true end
    view = view.parent
  end
  return false
end

function I:open(callback)
  local win = self:getWindow()
  if win and not self.holding then
    win:exclusiveMouse(self)
    self.holding = true
    -- the keys too: the focus leaves the picture, whose going takes the machine's keyboard hook with it, so
    -- nothing typed reaches the machine while the pop-up is open
    if win.focus and not within(self, win.focusView) then
      self.focusBefore = win.focusView
      win:focus(self)
    end
  end
  if not self.moving and not self.visible then setState(self, self.margin - self.w, 0) end
  self.visible = true
  Popup.shown[self] = true
  self.opening = true
  slide(self, self.margin, 1, function()
    if callback then callback() end
  end)
end

function I:close(callback)
  local win = self:getWindow()
  if win and self.holding then
    win:exclusiveMouse(nil)
    self.holding = false
    if win.focus and within(self, win.focusView) then win:focus(self.focusBefore) end
  end
  self.focusBefore = nil
  self.opening = false
  slide(self, -self.w, 0, function()
    self.visible = false
    Popup.shown[self] = nil
    if callback then callback() end
  end)
end

function I:isOpen() return self.visible and self.opening end

-- Escape reaches the pop-up holding the window's pointer, the topmost: it closes.
function I:escape()
  if self.opening then self:close() end
end

function I:render(r)
  if self.mask then r:pushMask(0, 0, self.w, self.h) end
  Round.instances.render(self, r)
  if self.mask then r:popMask(0, 0, self.w, self.h) end
end

-- While the pop-up holds the pointer every press of the window reaches it, in its parent's space.
local pressInside = Layer.instances.mouseDown
function I:mouseDown(b, x, y, ...)
  if not self:isInside(x, y) then
    if self.autoHide and self.opening then self:close() end
    return false
  end
  pressInside(self, b, x, y, ...)
  return true
end

return Popup
