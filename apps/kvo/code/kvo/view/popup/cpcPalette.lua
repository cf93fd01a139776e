-- The CPC colour chooser: a side pop-up with the 27 colours of the CPC in three rows of nine; a click calls the
-- pop-up's `callback` with the colour (a 0xFFBBGGRR pixel) and closes it. The CPC debug window opens it.
--
--   local p = Palette.new { right = 10, top = 40, callback = function(colour) ... end }
--   layer:add(p); p:open()
local ffi = require("ffi")
local Popup = require("kvo.view.popup")
local View = require("brx.view")
local Label = require("brx.view.label")
local Color = require("lumo.color")
require("kvo.interfaces.machine.amstradcpc.cpc464")
local C = ffi.C

local Palette = Popup:derive("kvo.view.popup.cpcPalette")
local I = Palette.instances

-- The hardware colour numbers in the order shown: black to white through the reds, greens and blues.
Palette.NUMBERS = { 0x54, 0x44, 0x55, 0x5C, 0x58, 0x5D, 0x4C, 0x45, 0x4D, 0x56, 0x46, 0x57, 0x5E, 0x40, 0x5F, 0x4E,
  0x47, 0x4F, 0x52, 0x42, 0x53, 0x5A, 0x59, 0x5B, 0x4A, 0x43, 0x4B }
Palette.BUTTON, Palette.GAP = 30, 5

Palette._defaultOptions = { scale = 0.25, backgroundColor = "#e222", w = 9 * 35 + 15, h = 3 * 35 + 50 }

-- The colour of a hardware colour number as a pixel word.
function Palette.colour(n) return tonumber(C.amstradCPC464Colour(n)) end

local function toColor(px)
  local r, g, b = px % 256, math.floor(px / 256) % 256, math.floor(px / 65536) % 256
  return Color.new(r / 255, g / 255, b / 255, 1)
end

function I:collectionInit()
  if not View.fixedFont then View.initShared() end
  self.label = Label.new { left = 10, top = 5, right = 10, h = 26, size = 20, font = View.fixedFont,
    textColor = "#ccc", text = "Select a color:" }
  self:add(self.label)
  self.buttons = {}
  local popup = self
  local step = Palette.BUTTON + Palette.GAP
  for i, n in ipairs(Palette.NUMBERS) do
    local px = Palette.colour(n)
    local c = toColor(px)
    local hover = Color.new(math.min(1, c.r * 1.3), math.min(1, c.g * 1.3), math.min(1, c.b * 1.3), 1)
    local b = require("brx.view.button").new { left = 10 + ((i - 1) % 9) * step, top = 36 + math.floor((i - 1) / 9) * step,
      w = Palette.BUTTON, h = Palette.BUTTON, title = "", normalColor = c, overColor = hover, clickColor = hover }
    b.value = px
    b.click = function() popup:choose(px) end
    self.buttons[i] = b
    self:add(b)
  end
end

-- A colour chosen: the callback, then the pop-up closes.
function I:choose(px)
  if self.callback then self.callback(px) end
  self:close()
end

return Palette
