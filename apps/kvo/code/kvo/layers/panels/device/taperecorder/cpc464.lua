-- The CPC 464's built-in tape deck: the tape deck panel drawn as the machine's right-hand side, with its door,
-- six keys and counter; the reels turn while the machine's motor relay is on.
local bit = require("bit")
local ImageView = require("brx.view.image")
local classes = require("kvo.classes")
local Deck = require("kvo.layers.panels.device.taperecorder")

local Cpc = Deck:derive("kvo.layers.panels.device.taperecorder.cpc464")
local I = Cpc.instances

Cpc.CHASIS = { image = "kvo_devices_taperecorder_cpc464_chasis", w = 1758, h = 528 }
Cpc.DOOR = { w = 349, h = 228, right = 52, bottom = 180 }
Cpc.TAPE = { right = 62, bottom = 195, w = 330, h = 208 }
Cpc.KEY = { w = 51, h = 55, bottom = 30 }
-- field, handler, distance from the right
Cpc.KEYS = { { "recButton", "recKey", 371 }, { "playButton", "playKey", 316 }, { "rewButton", "rewKey", 261 },
  { "fwdButton", "fwdKey", 206 }, { "stopButton", "stopKey", 151 }, { "pauseButton", "pauseKey", 96 } }
Cpc.COUNTER = { right = 80, bottom = 460, w = 35, h = 18 }

function I:createViews()
  local cls = self._class
  local c, d = cls.CHASIS, cls.DOOR
  self:createBox(c.w, c.h, c.top, false, c.image)
  self:createTapeView { right = cls.TAPE.right, bottom = cls.TAPE.bottom, w = cls.TAPE.w, h = cls.TAPE.h }
  self.door = ImageView.new { right = d.right, bottom = d.bottom, w = d.w, h = d.h,
    image = "kvo_devices_taperecorder_door" }
  self.box:add(self.door)
  self:createCounter()
  local k = cls.KEY
  for i, e in ipairs(cls.KEYS) do
    self[e[1]] = self:keyButton({ right = e[3], bottom = k.bottom, w = k.w, h = k.h },
      e[2], i == 1 and "#900" or nil, i == 1 and "#b00" or nil)
  end
end

-- The counter and its reset button, where this build has the counter view.
function I:createCounter()
  local o = self._class.COUNTER
  if not o or not classes.found("kvo.view.counter") then return end
  self.counter = require("kvo.view.counter").new { right = o.right, bottom = o.bottom, w = o.w, h = o.h, value = 0 }
  self.box:add(self.counter)
  local ImageColor = require("brx.view.button.imageColor")
  self.counterButton = ImageColor.new { right = o.right - 15, bottom = o.bottom - 1, w = 12, h = o.h,
    image = "kvo_devices_taperecorder_counteroff", over = "kvo_devices_taperecorder_counteron" }
  local panel = self
  self.counterButton.click = function() panel:counterKey() end
  self.box:add(self.counterButton)
end

-- The motor runs while the machine's cassette motor line (control line bit 3) is set.
function I:rem()
  local m = self.machine
  if not (m and m.handle) then return true end
  return bit.band(m.handle.controlLines, 8) ~= 0
end

return Cpc
