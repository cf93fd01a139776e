-- The video and port state of a Spectrum as text: the T-state and the line counted from the first line of the
-- picture, the EAR, MIC and tape input levels, and the border colour printed in the machine's own colour.
--
--   local v = StateView.new { machine = m, left = 0, top = 0, w = 300, h = 90 }
--   v:updateMachine()                   -- after each stop of the machine
--
-- Derived views (other models and families) add their lines after calling this one's `printState`.
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Background = require("brx.view.background")
local Label = require("brx.view.label")
local Color = require("lumo.color")
local bit = require("bit")

local StateView = Layer:derive("kvo.view.machine.zxspectrum.spectrum48k")
local I = StateView.instances

StateView._defaultOptions = { lines = 312, startLine = 248, nc = "#ccc", onc = "paleGreen", offc = "lightCoral" }

function I:collectionInit()
  if not View.fixedFont then View.initShared() end
  self:add(Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#3000", color2 = "#3000" })
  self.label = Label.new { left = 5, top = 5, right = 5, size = 20, font = View.fixedFont, text = "",
    textColor = self.nc }
  self:add(self.label)
end

-- A palette word of the machine (0x00BBGGRR) as a colour.
function StateView.paletteColor(v)
  v = tonumber(v)
  return Color.fromRGB(bit.band(v, 0xFF), bit.band(bit.rshift(v, 8), 0xFF), bit.band(bit.rshift(v, 16), 0xFF))
end

-- The line shown for a native line number: counted from startLine, modulo the frame's lines.
function I:shownLine(line) return (tonumber(line) - self.startLine) % self.lines end

local function onOff(self, v)
  return tonumber(v) ~= 0 and self.onc or self.offc
end

-- Prints the common lines into label l from the native record h.
function I:printState(l, h)
  l:printc(self.nc, "T-state: "):printc(self.nc, "%d ", tonumber(h.t))
  l:printc(self.nc, "line: "):printc(self.nc, "%d\n", self:shownLine(h.line))
  l:printc(self.nc, "Ear: "):printc(onOff(self, h.ear), "%d ", tonumber(h.ear))
  l:printc(self.nc, "Mic: "):printc(onOff(self, h.mic), "%d ", tonumber(h.mic))
  l:printc(self.nc, "Ear-In: "):printc(onOff(self, h.level), "%d\n", tonumber(h.level))
  local border = bit.band(tonumber(h.portFe), 7)
  l:printc(self.nc, "Border: "):printc(StateView.paletteColor(h.palette[border]), "%d\n", border)
end

function I:updateMachine()
  local m = self.machine
  if not m or not m.handle then return end
  local l = self.label
  l:clear()
  self:printState(l, m.handle)
end

return StateView
