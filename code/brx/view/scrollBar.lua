-- A scroll bar over the `content` of another view (`view`): the thumb's size is the shown fraction of the
-- content, its position the scroll offset. Presses above or below the thumb page by one thumb, dragging the
-- thumb scrolls, the wheel moves the content by its delta.
--
--   local bar = ScrollBar.new { view = list, fixed = true }   -- fixed: pointer without the scroll offset
--
-- Vertical bars scroll content.y; horizontal bars mirror them along x (content.x, widths). A moved offset calls
-- the view's `scrolled`() when it has one, else its invalidateAll.
-- Thumb state `ts`: p (position along the bar), s (size), dragging, d (grab offset).
local View = require("brx.view")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")

local ScrollBar = View:derive("brx.view.scrollBar")
local I = ScrollBar.instances

ScrollBar._defaultOptions = { orientation = "vertical", trackColor = "#A444", thumbColor = "#666" }

-- The smallest thumb, in points.
ScrollBar.minThumb = 10

function I:init(options)
  View.instances.init(self, options)
  self.ts = { p = 0, s = ScrollBar.minThumb, dragging = false, d = 0 }
  return self
end

-- Along-the-bar names: bar length, content offset and extent, and the scrolled view's length.
local function axis(self)
  if self.orientation == "horizontal" then return self.w, "x", "w" end
  return self.h, "y", "h"
end

-- The part of the content that lies beyond the view (0 when the content is not longer than the view).
local function overflow(self)
  local _, _, len = axis(self)
  local v = self.view
  local c = v and v.content
  if not c then return 0 end
  local o = (c[len] or 0) - v[len]
  return o > 0 and o or 0
end

-- Thumb size and position from the content's extent and offset; the content offset is then set from the
-- thumb (which clamps it). Content that fits gives a full-length thumb at 0.
function I:compute()
  local H, pos, len = axis(self)
  local v, ts = self.view, self.ts
  local c = v and v.content
  if not c then return end
  local extent = c[len] or 0
  local s = extent > 0 and H * H / extent or H
  s = math.max(s, ScrollBar.minThumb)
  s = math.min(s, H)
  ts.s = s
  local over = overflow(self)
  if over > 0 and H - s > 0 then
    local p = (c[pos] or 0) / over * (H - s)
    ts.p = math.max(0, math.min(p, H - s))
  else
    ts.p = 0
  end
  self:updateView()
end

-- Content offset from the thumb position.
function I:updateView()
  local H, pos = axis(self)
  local v, ts = self.view, self.ts
  local c = v and v.content
  if not c then return end
  local over = overflow(self)
  if over > 0 and H - ts.s > 0 then
    c[pos] = ts.p / (H - ts.s) * over
  else
    c[pos] = 0
  end
  -- the thumb is drawn where `ts` says (no layout of the bar); a view that lays itself out again when its
  -- offset moved says so through `scrolled`, any other is laid out with the window
  self:invalidate()
  if v.scrolled then
    v:scrolled()
  elseif v.invalidateAll then
    v:invalidateAll()
  end
end

function I:mouseWheel(b, x, y, sx, sy)
  local _, pos = axis(self)
  local c = self.view and self.view.content
  if not c then return true end
  local o = (c[pos] or 0) + (pos == "y" and (sy or 0) or (sx ~= 0 and sx or sy or 0))
  o = math.min(o, overflow(self))
  c[pos] = math.max(o, 0)
  self:compute()
  return true
end

local function along(self, x, y)
  local lx, ly = self.imatrix:apply(x, y)
  if self.orientation == "horizontal" then return lx end
  return ly
end

function I:mouseDown(b, x, y)
  if bit.band(b, 7) ~= 1 then return true end
  local H = axis(self)
  local ts, a = self.ts, along(self, x, y)
  if a > ts.p + ts.s then
    ts.p = math.min(ts.p + ts.s, H - ts.s)
    self:updateView()
  elseif a < ts.p then
    ts.p = math.max(ts.p - ts.s, 0)
    self:updateView()
  else
    ts.dragging, ts.d = true, a - ts.p
    self:capture()
  end
  return true
end

function I:mouseMove(b, x, y)
  local ts = self.ts
  if not ts.dragging then return false end
  local H = axis(self)
  ts.p = math.max(0, math.min(along(self, x, y) - ts.d, H - ts.s))
  self:updateView()
  return true
end

function I:mouseUp(b, x, y)
  local ts = self.ts
  if ts.dragging and bit.band(b, 7) == 1 then
    ts.dragging = false
    self:releaseCapture()
    return true
  end
  return ts.dragging
end

function I:render(r)
  if not self.track then
    self.track = Mesh.newQuad(1, 1)
    self.track.program = Painted.solid(color(self.trackColor))
    self.thumb = Mesh.newQuad(1, 1)
    self.thumb.program = Painted.solid(color(self.thumbColor))
  end
  local ts = self.ts
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:draw(self.track)
  r:pop()
  r:push()
  if self.orientation == "horizontal" then
    r:affine2d(ts.p, 0, 0, ts.s, self.h)
  else
    r:affine2d(0, ts.p, 0, self.w, ts.s)
  end
  r:draw(self.thumb)
  r:pop()
end

return ScrollBar
