-- The CPU-frequency display of the emulation chrome: the number in the digital font, right aligned, and "MHZ"
-- after it in a darker shade of its colour: 3.5 in blue, 7 in green, 14 in yellow, 28 in red, anything else
-- grey. A press with the second mouse button asks the machine for its next speed (`toggleFreq`, when it has
-- one).
--
--   local f = CpuFreq.new { w = 110, h = 40, machine = m }
--   f:setFrequency(m:cpufreq())
local bit = require("bit")
local View = require("brx.view")
local color = require("brx.view.colors")

local CpuFreq = View:derive("kvo.view.cpufreq")
local I = CpuFreq.instances

CpuFreq._defaultOptions = { size = 30 }

-- The known speeds: MHz, text, number colour, "MHZ" colour.
CpuFreq.SPEEDS = {
  { 3.5, "3.5 ", "#08c", "#059" },
  { 7, "7.0 ", "#0c0", "#090" },
  { 14, "14 ", "#cc0", "#990" },
  { 28, "28 ", "#c00", "#900" },
}
CpuFreq.INITIAL = { "3.5 ", "#0c0", "#090" }

-- The number's text and the two colours for a frequency in MHz.
function CpuFreq.texts(f)
  f = tonumber(f) or 0
  for _, s in ipairs(CpuFreq.SPEEDS) do
    if math.abs(f - s[1]) < 0.05 then return s[2], s[3], s[4] end
  end
  if f ~= f then f = 0 end
  return string.format("%.0f", f), "#ccc", "#999"
end

function I:init(options)
  View.instances.init(self, options)
  self.text, self.c1, self.c2 = CpuFreq.INITIAL[1], CpuFreq.INITIAL[2], CpuFreq.INITIAL[3]
  return self
end

function I:setFrequency(f)
  if f == self.frequency then return end
  self.frequency = f
  self.text, self.c1, self.c2 = CpuFreq.texts(f)
  self.run = nil
  self:invalidate()
end

function I:render(r)
  if not self.run then
    local TextRun = require("brx.render.textRun")
    local TexturedBrush = require("brx.render.program.texturedBrush")
    local font = rawget(_G, "digitalFont2") or View.fixedFont
    -- one line, right aligned: a number too wide for the view is drawn smaller, never wrapped below the bar
    local function made(size)
      local run = TextRun.new(font, size, nil, "left")
      run.program = TexturedBrush.solidDistanceField("#fff", 6 / size)
      run:printc(color(self.c1), self.text):printc(color(self.c2), "MHZ")
      run:layout()
      return run
    end
    local run = made(self.size)
    if run.mw > self.w then run = made(math.floor(self.size * self.w / run.mw)) end
    self.run = run
  end
  r:push()
  r:translate(self.w - self.run.mw, (self.h - self.run.advancey) / 2)
  r:draw(self.run)
  r:pop()
end

function I:mouseDown(b)
  local m = self.machine
  if bit.band(b, 7) == 2 and m and m.toggleFreq then
    m:toggleFreq()
    if m.cpufreq then self:setFrequency(m:cpufreq()) end
  end
  return true
end

function I:mouseUp() return true end

return CpuFreq
