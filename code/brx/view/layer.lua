-- A layer: the root container of a view tree. Windows hold a stack of layers; a layer places its children by
-- their anchors and draws them in order, with the optional hooks preRender(render) and postRender(render).
-- preDraw() returns (continue, framebuffer): false hides the layers beneath, a framebuffer makes them draw
-- into it (see brx.window).
--
-- A layer whose `content` is set and not `relative` draws only the children that overlap the shown area:
-- the rectangle (content.x, content.y) of the layer's size.
local View = require("brx.view")
local Collection = require("brx.view.protocol.collection")

local Layer = View:derive("brx.view.layer")
local I = Layer.instances

Layer._defaultOptions = {}

function I:init(options)
  return View.instances.init(self, options)
end

Collection.apply(Layer)

local function shown(self, v)
  local c = self.content
  return v.x + v.w >= c.x and v.y + v.h >= c.y and v.x <= c.x + self.w and v.y <= c.y + self.h
end

function I:render(r)
  if self.preRender then self:preRender(r) end
  local c = self.content
  local cull = c and not c.relative
  for _, v in ipairs(self.views) do
    if not cull or shown(self, v) then v:draw(r) end
  end
  if self.postRender then self:postRender(r) end
end

function I:preDraw() return true end
function I:acceptAnchor() return true end

function I:getLayer() return self end

function I:capture(view)
  self.captured = view
  local w = self:getWindow()
  if w then w:capture(self) end
end

function I:releaseCapture()
  self.captured = nil
  local w = self:getWindow()
  if w then w:releaseCapture() end
end

function I:moveToFront(view)
  self:remove(view)
  self:add(view)
end

function I:mouseEnter() end

return Layer
