-- A panel that can be split in two (side by side with `mode` "horizontal", one above the other with
-- "vertical"): split() moves the panel's views into the new sub-panel `one`, next to an empty `two`, with a
-- separator of `margin` points between them that the user can drag. Sub-panels split again in the same way.
--
--   local p = Panel.new { bkColor = "#333" }
--   p:add(view)
--   if p:split() then p.two:add(other) end
--
-- A panel draws the 9-patch "brx_view_iwindow" in bkColor under its views, which are clipped to it.
local Layer = require("brx.view.layer")
local View = require("brx.view")
local color = require("brx.view.colors")
local Color = require("lumo.color")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Panel = Layer:derive("brx.view.panel")
local I = Panel.instances

Panel._defaultOptions = { mode = "horizontal", margin = 4, minw = 128, minh = 128, splitted = false,
  left = 0, right = 0, top = 0, bottom = 0, bkColor = "green" }

function I:canSplitH() return 2 * self.minw + self.margin < self.w end
function I:canSplitV() return 2 * self.minh + self.margin < self.h end

function I:minWidth()
  if not self.splitted then return self.minw end
  if self.mode == "horizontal" then return self.one.w + self.margin + self.two:minWidth() end
  return math.max(self.one:minWidth(), self.two:minWidth())
end

function I:minHeight()
  if not self.splitted then return self.minh end
  if self.mode == "vertical" then return self.one.h + self.margin + self.two:minHeight() end
  return math.max(self.one:minHeight(), self.two:minHeight())
end

-- Places the two halves at the split point.
local function anchorHalves(self)
  local one, two, half = self.one, self.two, self.margin / 2
  if self.mode == "horizontal" then
    one.left, one.top, one.bottom, one.right = 0, 0, 0, nil
    one.w = math.max(0, self.point - half)
    two.left, two.top, two.bottom, two.right = self.point + half, 0, 0, 0
  else
    one.left, one.right, one.top, one.bottom = 0, 0, 0, nil
    one.h = math.max(0, self.point - half)
    two.left, two.right, two.top, two.bottom = 0, 0, self.point + half, 0
  end
end

-- Splits the panel (at `point`, default the middle) when it is not split yet and it is large enough or a
-- point is given; cb(panel, one, two) then runs. Returns true when it split.
function I:split(point, cb)
  if self.splitted then return false end
  if not (point or self:canSplitH() or self:canSplitV()) then return false end
  self.point = point or (self.mode == "horizontal" and self.w / 2 or self.h / 2)
  local bk = self.bkColor
  if type(bk) == "table" and bk.r then bk = Color.new(bk.r, bk.g, bk.b, bk.a) end
  self.one = self.one or Panel.new { parentPanel = self, bkColor = bk, minw = self.minw, minh = self.minh,
    margin = self.margin }
  self.two = self.two or Panel.new { parentPanel = self, bkColor = bk, minw = self.minw, minh = self.minh,
    margin = self.margin }
  local moved = self.views
  self.views, self.mouseView = {}, {}
  for _, v in ipairs(moved) do
    v.parent = nil
    self.one:add(v)
  end
  self.splitted = true
  anchorHalves(self)
  self:add(self.one, self.two)
  self:invalidateAll()
  if cb then cb(self, self.one, self.two) end
  return true
end

-- Takes over p's contents (its views, or its own split) in place of this panel's split.
function I:unsplit(p)
  local views = p.views
  p.views, p.mouseView = {}, {}
  self.views, self.mouseView = {}, {}
  self.splitted = p.splitted
  if p.splitted then
    self.mode, self.point, self.one, self.two = p.mode, p.point, p.one, p.two
    self.one.parentPanel, self.two.parentPanel = self, self
    anchorHalves(self)
  else
    self.one, self.two = nil, nil
  end
  p.splitted, p.one, p.two = false, nil, nil
  for _, v in ipairs(views) do
    v.parent = nil
    self:add(v)
  end
  self:invalidateAll()
end

-- Collapses the split, keeping the half that is not p.
function I:removePanel(p)
  if not self.splitted then return end
  if p == self.one then
    self:unsplit(self.two)
  elseif p == self.two then
    self:unsplit(self.one)
  end
end

function I:layoutChildren(w, h)
  if self.splitted then anchorHalves(self) end
  Layer.instances.layoutChildren(self, w, h)
end

function I:resized() self.bg = nil end

function I:render(r)
  if self.w < self.minw - self.margin then return end
  if not self.bg then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "brx_view_iwindow", self.w, self.h, { scale = 0.25 })
  end
  if not self.program or self.programColor ~= self.bkColor then
    self.program = TexturedBrush.solidTexture(color(self.bkColor))
    self.programColor = self.bkColor
  end
  self.bg.program = self.program
  r:draw(self.bg)
  r:pushMask(0, 0, self.w - 8, self.h)
  Layer.instances.render(self, r)
  r:popMask(0, 0, self.w - 8, self.h)
end

local function onSeparator(self, x, y)
  if not self.splitted then return false end
  local a = self.mode == "horizontal" and x or y
  return math.abs(a - self.point) <= self.margin
end

function I:preMouseMove(b, x, y)
  if self.dragging then
    if self.mode == "horizontal" then
      self.point = math.max(self.one:minWidth(), math.min(x, self.w - self.two:minWidth()))
    else
      self.point = math.max(self.one:minHeight(), math.min(y, self.h - self.two:minHeight()))
    end
    anchorHalves(self)
    self:invalidateAll()
    return true
  end
  if onSeparator(self, x, y) then
    self:setCursor(self.mode == "horizontal" and "horizontal" or "vertical")
    return true
  end
  self:setCursor("arrow")
  return false
end

function I:preMouseDown(b, x, y)
  if bit.band(b, 7) == 1 and onSeparator(self, x, y) then
    self.dragging = true
    self:capture()
    return true
  end
  return false
end

function I:preMouseUp(b, x, y)
  if self.dragging and bit.band(b, 7) == 1 then
    self.dragging = false
    self:releaseCapture()
    return true
  end
  return false
end

return Panel
