-- The monitor layer of an emulation window: a full-size placeholder and the emulation view above it. It counts
-- the emulated frames per second (`emufps`), redraws the window when the picture has something new to show (a
-- finished emulated frame that differs from the one shown, or the machine stopping, pausing or powering off),
-- fades, and moves the picture into a side panel's placeholder and back.
--
--   local mon = Monitor.new { left = 0, top = 0, right = 0, bottom = 0, machine = m, controller = ctl }
--   mon:animate(panel.placeHolder, 0.5)       -- nil: back to the full-size place
local bit = require("bit")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Animation = require("brx.animation")
local EmulationView = require("kvo.view.emulation")

local Monitor = Layer:derive("kvo.layers.emulation.monitor")
local I = Monitor.instances

local LAYOUT = { "left", "top", "right", "bottom", "w", "h", "pleft", "ptop", "pright", "pbottom", "pw", "ph",
  "centerHorizontal", "centerVertical" }

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  self.placeHolder = View.new { left = 0, top = 0, right = 0, bottom = 0 }
  self.view = EmulationView.new { left = 0, top = 0, right = 0, bottom = 0, machine = self.machine,
    controller = self.controller }
  self:add(self.placeHolder, self.view)
  self.placeHolder.monitorView = self.view
  self.emufps, self.second = 0, 0
  self.lastFrame = self:frameCount()
end

function I:frameCount()
  local m = self.machine
  if not (m and m.frame) then return 0 end
  return tonumber(m:frame()) or 0
end

-- The run state the picture shows: the controller's running, powered, debug and paused bits (nil without a
-- native controller).
local function runState(self)
  local c = self.controller
  if type(c) ~= "table" or c.handle == nil or c.status == nil then return nil end
  return bit.band(c:status(), 0x1B)
end

-- Whether the picture's chain holds a finished frame the picture has not taken yet (no chain: true).
local function newFrame(self)
  local ch = self.view and self.view.chain
  local h = ch and ch.handle
  if h == nil then return true end
  return bit.band(h.ir + 1, 3) ~= h.iw
end

-- A still picture that moves by itself at rest (the shaded one's beam) is drawn at every REST_FRAMES-th emulated
-- frame; WAKE_FRAMES differing frames in a row end the rest.
Monitor.REST_FRAMES, Monitor.WAKE_FRAMES = 8, 3

-- Whether the picture has something new to show: a finished frame it has not taken. Frames with the very pixels
-- shown (a machine waiting at its prompt) are taken without copying or uploading them, and without a draw unless
-- the picture moves by itself: the shaded one's noise, jitter and static at every frame, its beam at rest (see
-- the view's canRest) at every REST_FRAMES-th. A machine's frame that differs is drawn at once; the picture rests
-- (its flicker held) until a few of them come in a row, so that a blinking cursor does not wake it.
local function newPicture(self)
  if not newFrame(self) then return false end
  local v = self.view
  local ch = v.chain
  if not (ch and ch.handle ~= nil and ch.uploaded and ch.skipSame) then return true end
  ch:skipSame()
  if newFrame(self) then
    self.changes, self.still = (self.changes or 0) + 1, 0
    if self.changes >= Monitor.WAKE_FRAMES then v.resting = false end
    return true
  end
  self.changes = 0
  if not v:moving() then return false end
  if not v:canRest() then
    v.resting = false
    return true
  end
  v.resting = true
  self.still = (self.still or 0) + 1
  return self.still % Monitor.REST_FRAMES == 0
end

-- Every frame: the emulated frames of each whole second, and a redraw when the picture changes: the chain has
-- finished a frame that differs from the one shown, or the machine stopped, paused or was switched off or on.
-- Nothing else in the picture moves; the other views and animations of the window ask for their own redraws.
function I:onUpdate(dt)
  self.second = self.second + dt
  if self.second >= 1 then
    self.second = self.second - 1
    local f = self:frameCount()
    self.emufps = f - self.lastFrame
    self.lastFrame = f
  end
  local state = runState(self)
  if newPicture(self) or state ~= self.shownState then
    self.shownState = state
    self:invalidate()
  end
  return true
end

local function fade(self, from, to, duration, done)
  local t, d = 0, duration or 1
  self.color.a = from
  self:addAnimation(self, "fade", {
    animate = function(_, dt)
      t = math.min(d, t + dt)
      self.color.a = from + (to - from) * t / d
      return t < d
    end,
    completed = done,
  })
end

function I:fadeIn(duration)
  self.visible = true
  fade(self, 0, 1, duration)
end

function I:fadeOut(duration)
  fade(self, 1, 0, duration, function() self.visible = false end)
end

local function screenRect(v)
  local x, y = v:screenCoords(0, 0)
  return x, y, v.w, v.h
end

-- Moves the picture into `placeHolder` (nil: the layer's own full-size one) over `duration` (bounce easing).
function I:animate(placeHolder, duration)
  local target = placeHolder or self.placeHolder
  local v = self.view
  local d = duration or 1
  local x0, y0, w0, h0 = screenRect(v)
  local lx, ly = self:screenCoords(0, 0)
  if v.parent then v.parent:remove(v) end
  for _, k in ipairs(LAYOUT) do v[k] = nil end
  v.x, v.y, v.w, v.h = x0 - lx, y0 - ly, w0, h0
  v.visible = true
  self:add(v)
  v:updateMatrix()
  local t = 0
  self:addAnimation(v, "place", {
    animate = function(_, dt)
      t = math.min(d, t + dt)
      local tx, ty, tw, th = screenRect(target)
      tx, ty = tx - lx, ty - ly
      local e = Animation.easing.outBounce
      v.x = Animation.interpolate(0, d, x0 - lx, tx, t, e)
      v.y = Animation.interpolate(0, d, y0 - ly, ty, t, e)
      v.w = Animation.interpolate(0, d, w0, tw, t, e)
      v.h = Animation.interpolate(0, d, h0, th, t, e)
      v:updateMatrix()
      v:invalidate()
      return t < d
    end,
    completed = function()
      local parent = target.parent
      self:remove(v)
      for _, k in ipairs(LAYOUT) do v[k] = target[k] end
      v.visible = not target.monitorInvisible
      if parent then
        parent:insertAfter(target, v)
        parent.monitorView = v
      end
      v:invalidateAll()
      if not placeHolder then v:focus() end
    end,
  })
end

return Monitor
