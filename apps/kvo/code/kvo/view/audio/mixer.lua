-- The machine's channel mixer view in the audio panel: a row of boxes, one channel strip per DMA channel (a
-- beeper, a DAC), one strip group per AY and one per PSG. The strips write the machine's mixer inputs; a solo
-- on one strip silences every other strip of the row. A row wider than `maxW` is shown `maxW` wide and scrolls
-- along under a scroll bar (the wheel or the bar reach every strip).
--
--   local v = Mixer.new { machine = m, dmaChannels = { { title = "Beeper", channel = 0, max = 0.66, volume = 0.66 } },
--     ays = { { title = "AY-8912", channel = 1 } } }
--   panel:add(v); v:setHeight(220)
local View = require("brx.view")
local Stack = require("brx.view.stack")
local Layer = require("brx.view.layer")
local Channel = require("kvo.view.audio.channel")
local AY = require("kvo.view.audio.ay")
local PSG = require("kvo.view.audio.psg")

local Mixer = Stack:derive("kvo.view.audio.mixer")
local I = Mixer.instances

Mixer._defaultOptions = { orientation = "horizontal", autoSize = true, scroll = true, h = 220, title = "Beeper" }
Mixer.DMA_W = 100

function I:init(options)
  Stack.instances.init(self, options)
  self.padding = { l = 4, r = 4, t = 0, b = 0 }
  self.dma, self.ayGroups, self.psgGroups = {}, {}, {}
  self.rowH = self.h
  for _, d in ipairs(self.dmaChannels or {}) do self:addDmaChannel(d.title, d.channel, d.max, d.volume) end
  for _, a in ipairs(self.ays or {}) do self:addGroup(AY, self.ayGroups, a) end
  for _, p in ipairs(self.psgs or {}) do self:addGroup(PSG, self.psgGroups, p) end
  return self
end

-- The native mixer of the machine, or nil.
function I:mixerHandle()
  local m = self.machine
  if type(m) ~= "table" then return nil end
  local mx = m.mixer
  if type(mx) == "table" and mx.handle ~= nil then return mx.handle end
  if m.handle ~= nil and m.kvoMachine then
    local k = m:kvoMachine()
    if k ~= nil and k.mixer ~= nil then return k.mixer end
  end
  return nil
end

function I:getController()
  local m = self.machine
  return type(m) == "table" and m.controller or nil
end

-- A box behind a strip or group, with the height of the view.
local function box(self, w)
  local b = require("brx.view.background").new { w = w, h = self.h, color1 = "#2000", color2 = "#6000" }
  self:add(b)
  return b
end

function I:addDmaChannel(title, channel, max, volume)
  local b = box(self, Mixer.DMA_W)
  local strip = Channel.new { title = title or self.title, channel = tonumber(channel) or 0, max = max or 1,
    volume = volume or max or 1, pan = 0.5, delegate = self, left = 5, right = 5, top = 0, bottom = 0 }
  b:add(strip)
  self.dma[#self.dma + 1] = strip
  return strip
end

function I:addGroup(cls, list, o)
  local b = box(self, cls._defaultOptions.w)
  local g = cls.new { title = o.title, channel = o.channel, delegate = self, left = 0, right = 0, top = 0, bottom = 0 }
  b:add(g)
  list[#list + 1] = g
  return g
end

-- Every strip of the row, DMA channels first.
function I:allStrips()
  local list = {}
  for _, s in ipairs(self.dma) do list[#list + 1] = s end
  for _, groups in ipairs({ self.ayGroups, self.psgGroups }) do
    for _, g in ipairs(groups) do
      for _, s in ipairs(g.strips) do list[#list + 1] = s end
    end
  end
  return list
end

-- A solo press on `strip`: its solo toggles, every other strip is told.
function I:onSolo(strip)
  local on = not strip.isSolo
  strip:setSolo(on)
  for _, s in ipairs(self:allStrips()) do
    if s ~= strip then s:setOtherSolo(on) end
  end
end

function I:reset()
  for _, s in ipairs(self.dma) do s:reset() end
  for _, g in ipairs(self.ayGroups) do g:reset() end
  for _, g in ipairs(self.psgGroups) do g:reset() end
end

-- Writes every strip into the mixer (after the machine's mixer was made again).
function I:apply()
  for _, s in ipairs(self:allStrips()) do s:apply() end
end

-- The row at its own width, or `maxW` wide and as much taller as its scroll bar.
function I:layout(w, h)
  -- (the scroll kept: the row's layout at its whole width leaves its bar nothing to scroll)
  local scrolled = self.content.x
  self.h = self.rowH or self.h
  Stack.instances.layout(self, w, h)
  local max = self.maxW
  if not (self.visible and max and self.w > max) then return end
  self.w = math.max(0, max)
  self.h = self.h + Stack.barSize
  View.instances.layout(self, w, h)
  self.content.x = scrolled
  self:layoutBar()
end

-- Whether the row is wider than it is shown (it scrolls).
function I:scrolls() return self:overflows() end

function I:setHeight(h)
  self.h, self.rowH = h, h
  for _, b in ipairs(self.views) do b.h = h end
  self:invalidateAll()
end

function I:save()
  local t = { dma = {}, ay = {}, psg = {} }
  for i, s in ipairs(self.dma) do t.dma[i] = s:save() end
  for i, g in ipairs(self.ayGroups) do t.ay[i] = g:save() end
  for i, g in ipairs(self.psgGroups) do t.psg[i] = g:save() end
  return t
end

-- Restores a saved state: entries beyond the row's strips are ignored, strips without an entry keep theirs.
function I:load(t)
  if type(t) ~= "table" then return end
  local function each(list, saved)
    if type(saved) ~= "table" then return end
    for i, v in ipairs(list) do v:load(saved[i]) end
  end
  each(self.dma, t.dma)
  each(self.ayGroups, t.ay)
  each(self.psgGroups, t.psg)
end

return Mixer
