-- A floppy disk's picture with its name: the picture resource `image` .. `type` ("kvo_media_disk_edsk" .. "40")
-- scaled to the view's width, and the name in the fixed font at the layout's offset, clipped to its strip.
--
--   local d = DiskView.new { left = 10, top = 10, w = 360, h = 430, type = "40" }
--   d:setImage("kvo_media_disk_hfe", "80"); d:setText("GAMES")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")

local DiskView = Layer:derive("kvo.view.media.disk")
local I = DiskView.instances

DiskView._defaultOptions = { image = "kvo_media_disk_hfe", type = "40" }

-- Layouts in picture pixels: picture size, where the name goes and its clip.
DiskView.LAYOUTS = {
  lome = { w = 232, h = 16, x = 40, y = 0, cw = 150, ch = 16 },
  ["40"] = { w = 332, h = 415, x = 32, y = 317, cw = 255, ch = 16 },
  trds = { w = 555, h = 548, x = 288, y = 415, cw = 200, ch = 16 },
  other = { w = 330, h = 345, x = 45, y = 176, cw = 234, ch = 16 },
}

-- The layout of a view made with `family` showing `type` (`changed`: after setImage).
function DiskView.layoutOf(family, type, changed)
  if type == "lome" or type == "40" then return DiskView.LAYOUTS[type] end
  if family == "kvo_media_disk_trds" then return DiskView.LAYOUTS.trds end
  local l = DiskView.LAYOUTS.other
  if changed then return { w = l.w, h = l.h, x = l.x, y = l.y, cw = 226, ch = l.ch } end
  return l
end

function I:collectionInit()
  if not View.fixedFont then View.initShared() end
  self.family = self.image
  self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, align = "left", valign = "top" }
  self.label = Label.new { left = 0, top = 0, w = 10, size = 12, font = View.fixedFont, textColor = "#00a",
    text = self.text or "", mask = true, autoHeight = false, fine = true }
  self:add(self.picture, self.label)
  self:apply()
end

-- The picture's resource name now.
function I:pictureName()
  -- a TR-DOS view shows the family's "40" picture at creation whatever its type
  if self.family == "kvo_media_disk_trds" and not self.changed and self.type ~= "lome" then
    return self.image .. "40"
  end
  return self.image .. self.type
end

function I:apply()
  self.layoutNow = DiskView.layoutOf(self.family, self.type, self.changed)
  self.picture:setImage(self:pictureName())
  self:placeLabel()
  self:invalidateAll()
end

function I:placeLabel()
  local l = self.layoutNow
  if not l or not self.label then return end
  local k = (self.w > 0 and self.w or l.w) / l.w
  local lab = self.label
  lab.left, lab.top = l.x * k, l.y * k
  lab.w, lab.h, lab.maskH = l.cw * k, l.ch * k, l.ch * k
  lab:setTextSize(math.max(6, 12 * k))
end

function I:resized() self:placeLabel() end

-- Keeps the type when none is given; a new picture only when an image is given.
function I:setImage(image, type)
  if type then self.type = type end
  if image then
    self.image = image
    self.changed = true
  end
  self:apply()
end

function I:setText(text)
  if text ~= nil then
    self.text = tostring(text)
    self.label:setText(self.text)
  end
end

return DiskView
