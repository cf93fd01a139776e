-- A pop-up menu: a list of {name, icon, action, target} entries shown modally by showModal(x, y) (it fades in
-- and shrinks to its size, holding the window's pointer); a press outside it closes it. Choosing an entry
-- closes it, calls the entry's action(entry.target, entry), then the menu's method itemSelected(entry). Its rows
-- lie on a ground of their colours as opaque as brx.view.ground's grounds: what is under the menu does not show
-- through its names.
--
--   local m = Menu.new { w = 200, h = 120, itemHeight = 30, data = { { name = "Reset", action = reset } } }
--   layer:add(m); m:showModal(x, y)
local Layer = require("brx.view.layer")
local List = require("brx.view.list")
local MenuItem = require("brx.view.menu.item")
local Color = require("lumo.color")
local Animation = require("brx.animation")
local Ground = require("brx.view.ground")

local Menu = Layer:derive("brx.view.menu")
local I = Menu.instances

Menu._defaultOptions = { duration = 0.2, offsetTop = 5, offsetRight = 5, images = false, visible = false }

function I:init(options)
  Layer.instances.init(self, options)
  self.alpha, self.sx, self.sy = 1, 1, 1
  self.modal = false
  return self
end

function I:collectionInit()
  local menu = self
  self.list = List.new { left = 0, right = 0, top = 0, bottom = 0, canSelect = false,
    itemClass = self.itemClass or MenuItem, textSize = self.textSize, data = self.data,
    color1 = Ground.of(self.color1 or List._defaultOptions.color1),
    color2 = Ground.of(self.color2 or List._defaultOptions.color2), images = self.images,
    hasBackground = self.hasBackground,
    itemOptions = self.itemOptions, itemHeight = self.itemHeight }
  function self.list:onSelection(_, entry) menu:choose(entry) end
  self:add(self.list)
end

function I:updateData(data)
  self.data = data
  self.list:updateData(data)
end

function I:choose(entry)
  self:hideModal()
  if entry.action then entry.action(entry.target, entry) end
  if self.itemSelected then self:itemSelected(entry) end
end

-- alpha and scale from their values at t = 0 to t = duration.
local function fade(self, a0, a1, s0, s1, done)
  local t, d = 0, self.duration
  local anim = {}
  function anim.animate(_, dt)
    t = t + dt
    local k = d > 0 and math.min(t / d, 1) or 1
    self.alpha = Animation.interpolate(0, 1, a0, a1, k)
    self.sx = Animation.interpolate(0, 1, s0, s1, k)
    self.sy = self.sx
    self:invalidate()
    if k >= 1 then
      if done then done() end
      return false
    end
    return true
  end
  self:addAnimation(self, "show", anim)
end

function I:showModal(x, y)
  if self.modal then return end
  x = math.max((x or 10) + self.offsetRight, 0)
  y = math.max((y or 10) - self.offsetTop, 0)
  local p = self.parent
  if p then
    if x + self.w > p.w then x = p.w - self.w - 10 end
    if y + self.h > p.h then y = p.h - self.h - 10 end
  end
  self.x, self.y = x, y
  self:updateMatrix()
  self.modal = true
  local w = self:getWindow()
  if w and w.exclusiveMouse then w:exclusiveMouse(self) end
  self.visible = true
  self.alpha, self.sx, self.sy = 0, 3, 3
  fade(self, 0, 1, 3, 1)
  self:invalidateAll()
end

function I:hideModal()
  if not self.modal then return end
  self.modal = false
  local w = self:getWindow()
  if w and w.exclusiveMouse then w:exclusiveMouse(nil) end
  fade(self, 1, 0, 1, 3, function() self.visible = false end)
end

function I:draw(r)
  if not self.visible then return end
  r:pushColor(Color.new(1, 1, 1, self.alpha))
  r:push(self.matrix)
  r:affine2d(0, 0, 0, self.sx, self.sy)
  self:render(r)
  r:pop()
  r:popColor()
end

-- A closing menu (fading out after a choice or a press outside it) is no longer under the pointer: a press
-- at once on what lies beneath, such as the button that opened it, reaches that.
function I:isInside(x, y)
  if not self.modal then return nil end
  return Layer.instances.isInside(self, x, y)
end

function I:postMouseDown()
  if self.modal then self:hideModal() end
  return true
end

function I:mouseDown(...)
  Layer.instances.mouseDown(self, ...)
  return true
end

return Menu
