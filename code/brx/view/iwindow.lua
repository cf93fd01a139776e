-- A window inside a window: drawn on the 9-patch "brx_view_iwindow" in `bkcolor`, dragged by any press its
-- views do not take, and resized from the triangle at its bottom-right corner within [minw, maxw] x
-- [minh, maxh]. A press brings it to the front of its parent.
--
--   local w = IWindow.new { x = 40, y = 40, w = 300, h = 200, minw = 120, minh = 80 }
--   layer:add(w)
local Layer = require("brx.view.layer")
local View = require("brx.view")
local color = require("brx.view.colors")
local Color = require("lumo.color")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")
local Painted = require("brx.render.program.painted")

local IWindow = Layer:derive("brx.view.iwindow")
local I = IWindow.instances

IWindow._defaultOptions = { resizable = true, minw = 0, minh = 0, maxw = math.huge, maxh = math.huge,
  bkcolor = "red", resizeColor = "#aaa", resizeOverColor = "#ccc" }

local dragTint = Color.new("#80ffffff")

function I:init(options)
  Layer.instances.init(self, options)
  self.overResize = false
  return self
end

function I:resized() self.bg = nil end

-- The resize hot zone, in local coordinates.
function I:onResizeQuad(x, y)
  return self.resizable and x > self.w - 16 and x < self.w - 6 and y > self.h - 16 and y < self.h - 6
end

local function triangle()
  local m = Mesh.new(4, "quads")
  local p = Mesh.quad(m, 0, 0, 1, 1, 0, 1, 0, 1)
  p[0].x, p[0].y = 1, 0
  p[1].x, p[1].y = 1, 1
  p[2].x, p[2].y = 0, 1
  p[3].x, p[3].y = 0, 1
  m:update()
  return m
end

function I:render(r)
  if not self.bg then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "brx_view_iwindow", self.w, self.h, { scale = 0.25 })
    self.bg.program = TexturedBrush.solidTexture(color(self.bkcolor))
  end
  if self.dragging then r:pushColor(dragTint) end
  r:draw(self.bg)
  r:pushMask(2, 2, self.w - 4, self.h - 4)
  Layer.instances.render(self, r)
  r:popMask(2, 2, self.w - 4, self.h - 4)
  if self.resizable then
    if not self.corner then
      self.corner = triangle()
      self.cornerPrograms = { Painted.solid(color(self.resizeColor)), Painted.solid(color(self.resizeOverColor)) }
    end
    self.corner.program = self.cornerPrograms[self.overResize and 2 or 1]
    r:push()
    r:affine2d(self.w - 16, self.h - 16, 0, 10, 10)
    r:draw(self.corner)
    r:pop()
  end
  if self.dragging then r:popColor() end
end

function I:mouseDown(b, x, y, ...)
  if self.dragging or self.resizing then return true end
  if Layer.instances.mouseDown(self, b, x, y, ...) then return true end
  local lx, ly = self.imatrix:apply(x, y)
  local p = self.parent
  if p and p.moveToFront then p:moveToFront(self) end
  self.press = { x = x, y = y, w = self.w, h = self.h, ox = self.x, oy = self.y }
  if self:onResizeQuad(lx, ly) then self.resizing = true else self.dragging = true end
  Layer.instances.capture(self)
  self:invalidate()
  return true
end

function I:mouseMove(b, x, y, ...)
  local p = self.press
  if self.resizing then
    local w = math.max(self.minw, math.min(self.maxw, p.w + x - p.x))
    local h = math.max(self.minh, math.min(self.maxh, p.h + y - p.y))
    if w ~= self.w or h ~= self.h then
      self.w, self.h = w, h
      self:resized()
      self:layoutChildren(w, h)
      self:invalidateAll()
    end
    return true
  elseif self.dragging then
    self.x, self.y = p.ox + x - p.x, p.oy + y - p.y
    if self.left ~= nil then self.left = self.x end
    if self.top ~= nil then self.top = self.y end
    self:updateMatrix()
    self:invalidate()
    return true
  end
  local lx, ly = self.imatrix:apply(x, y)
  local over = self:onResizeQuad(lx, ly)
  if over ~= self.overResize then
    self.overResize = over
    self:invalidate()
  end
  self:setCursor(over and "resize" or "arrow")
  return Layer.instances.mouseMove(self, b, x, y, ...)
end

function I:mouseUp(b, x, y, ...)
  if self.dragging or self.resizing then
    self.dragging, self.resizing = false, false
    Layer.instances.releaseCapture(self)
    self:invalidate()
    return true
  end
  return Layer.instances.mouseUp(self, b, x, y, ...)
end

function I:mouseLeave(...)
  if self.overResize then
    self.overResize = false
    self:invalidate()
  end
  self:setCursor("arrow")
  Layer.instances.mouseLeave(self, ...)
end

return IWindow
