-- One machine of the library: its picture (a kvo.view.machineicon), a name editor along the bottom and a
-- highlight while the pointer is over it. Mouse button 1 calls `click` (x, y), button 2 `rightclick` (x, y),
-- both on the press (x, y in the tile's own space), which the tile always takes. `scale` (s) makes it s x 200 wide and 80 taller than wide.
--
--   local tile = MachineTile.new { machine = m, w = 200, h = 280 }
--   tile.click = function(x, y) open(m) end
local Layer = require("brx.view.layer")
local Round = require("brx.view.round")

local MachineTile = Layer:derive("kvo.grid.machine")
local I = MachineTile.instances

MachineTile._defaultOptions = { w = 200, h = 280 }

MachineTile.WIDTH = 200

function I:init(options)
  Layer.instances.init(self, options)
  self.ow, self.oh = self.w, self.h
  return self
end

function I:collectionInit()
  self.background = Round.new { left = 0, top = 0, right = 0, bottom = 0, visible = false,
    backgroundColor = "#707c" }
  self:add(self.background)
end

function I:mouseEnter()
  self.background.visible = true
  self:invalidate()
end

function I:mouseLeave()
  self.background.visible = false
  self:invalidate()
end

function I:mouseDown(b, x, y)
  -- (the press comes in the grid's space: the tile's place is taken off)
  x, y = self.imatrix:apply(x, y)
  if b == 1 and self.click then self.click(x, y) end
  if b == 2 and self.rightclick then self.rightclick(x, y) end
  return true
end

-- The tile's views made by `fill` (tile), when it has one, once: the first time the tile is drawn in its place in
-- the grid or its views are asked for. (A library of thousands of machines makes the views only of the tiles it
-- shows: each name editor and text holds buffers of its own. New tiles glide to their places from the grid's
-- corner, all of them across the view: a tile without its views draws nothing until it has reached its place.)
function I:filled()
  local fill = self.fill
  if fill then
    self.fill = nil
    fill(self)
  end
  return self
end

function I:draw(r)
  if self.fill then
    local to = self.to
    if to and (self.x ~= to.x or self.y ~= to.y) then return end
    self:filled()
  end
  return Layer.instances.draw(self, r)
end

-- Rename: the name editor takes the keyboard with the whole name selected (what is typed replaces it).
function I:edit()
  self:filled()
  local e = self.textEdit
  if not e then return end
  e:focus()
  if e.selectAll then e:selectAll() end
end

function I:scale(s)
  self.w = s * MachineTile.WIDTH
  self.h = self.w + 80
  self:invalidateAll()
end

return MachineTile
