-- One attached add-on in the devices panel's grid: the device class's `icon` (default "kvo_logo") along the top
-- and the device's name under it, with the grid item's hover and selection highlights. A press selects it.
--
--   grid:add(DeviceTile.new { device = d })
local Item = require("kvo.grid.item")
local ImageView = require("brx.view.image")

local DeviceTile = Item:derive("kvo.grid.device")
local I = DeviceTile.instances

DeviceTile._defaultOptions = { w = 200, h = 240 }

function I:init(options)
  local d = options and options.device
  options.title = options.title or (d and d.name) or "device"
  Item.instances.init(self, options)
  return self
end

function I:collectionInit()
  Item.instances.collectionInit(self)
  local d = self.device
  local icon = d and d.icon or "kvo_logo"
  local picture = ImageView.new { left = 0, right = 0, top = 0, h = 200 }
  if not pcall(picture.setImage, picture, icon) then pcall(picture.setImage, picture, "kvo_logo") end
  self:addImage(picture)
end

-- (the grid scales the tile: the picture keeps its share of the height)
function I:scale(s)
  Item.instances.scale(self, s)
  if self.picture then self.picture.h = 200 * s end
end

return DeviceTile
