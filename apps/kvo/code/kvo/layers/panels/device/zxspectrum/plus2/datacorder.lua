-- The +2's built-in datacorder: the tape deck panel drawn as the machine's right-hand side, its own door and
-- six keys with their symbols; without a counter.
local ImageView = require("brx.view.image")
local Deck = require("kvo.layers.panels.device.taperecorder")

local Datacorder = Deck:derive("kvo.layers.panels.device.zxspectrum.plus2.datacorder")
local I = Datacorder.instances

Datacorder.PICTURES = "kvo_image_device_plus2_"
Datacorder.CHASIS = { 1238, 493 }
Datacorder.DOOR = { w = 331, h = 194, right = 70, bottom = 197 }
-- field, handler, picture, distance from the right
Datacorder.KEYS = {
  { "recButton", "recKey", "rec", 335 }, { "playButton", "playKey", "play", 285 },
  { "rewButton", "rewKey", "rew", 235 }, { "fwdButton", "fwdKey", "fwd", 185 },
  { "stopButton", "stopKey", "eject", 135 }, { "pauseButton", "pauseKey", "pause", 85 },
}

-- (the +2's key pictures carry their symbols)
Datacorder.KEY_SYMBOLS = false

-- The key pictures: normal and pushed.
function I:keyPictures(name)
  local p = self._class.PICTURES
  return p .. name, p .. name .. "_on"
end

function I:createViews()
  local cls = self._class
  self:createBox(cls.CHASIS[1], cls.CHASIS[2], 0, false, cls.PICTURES .. "chasis")
  self:createTapeView { right = 81, bottom = 194, w = 310.5, h = 196.2 }
  local d = cls.DOOR
  self.door = ImageView.new { right = d.right, bottom = d.bottom, w = d.w, h = d.h, image = cls.PICTURES .. "door" }
  self.box:add(self.door)
  for _, k in ipairs(cls.KEYS) do
    local image, push = self:keyPictures(k[3])
    self[k[1]] = self:keyButton({ right = k[4], bottom = 58.5, w = 49, h = 53, image = image, push = push },
      k[2], "#fff", "#ddd")
  end
end

return Datacorder
