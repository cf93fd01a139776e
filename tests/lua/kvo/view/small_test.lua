-- The small views of the emulation window without a window: the tape counter's rolling digits, the indicator
-- LED's brightness, and the CPU-frequency display's texts and colours.
local t = require("testing")
t.stubViews()
local Counter = require("kvo.view.counter")
local Led = require("kvo.view.led")
local CpuFreq = require("kvo.view.cpufreq")

t.case("counter: digits and how far each has rolled", function()
  local cases = {
    -- value, {hundreds, roll}, {tens, roll}, {units, roll}
    { 0, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { 12.25, { 0, 0 }, { 1, 0 }, { 2, 0.25 } },
    { 19.5, { 0, 0 }, { 1, 0.5 }, { 9, 0.5 } },   -- tens roll while the units show 9
    { 91.5, { 0, 0 }, { 9, 0 }, { 1, 0.5 } },     -- ... and only then
    { 199.5, { 1, 0.5 }, { 9, 0.5 }, { 9, 0.5 } }, -- hundreds half way from 1 to 2
    { 189.5, { 1, 0 }, { 8, 0.5 }, { 9, 0.5 } },
    { 999.75, { 9, 0.75 }, { 9, 0.75 }, { 9, 0.75 } },
    { 1000, { 0, 0 }, { 0, 0 }, { 0, 0 } },       -- 999 rolls over to 000
    { 1234, { 2, 0 }, { 3, 0 }, { 4, 0 } },
    { -1, { 9, 0 }, { 9, 0 }, { 9, 0 } },
    { 0 / 0, { 0, 0 }, { 0, 0 }, { 0, 0 } },
    { math.huge, { 0, 0 }, { 0, 0 }, { 0, 0 } },
  }
  for _, c in ipairs(cases) do t.eq(Counter.digits(c[1]), { c[2], c[3], c[4] }, tostring(c[1])) end
end)

t.case("LED: brightness steps by delta towards the state, clamped to 0..1", function()
  local on = true
  local led = Led.new { check = function() return on end }
  local seen = {}
  for i = 1, 12 do seen[i] = math.floor(led:step() * 10 + 0.5) end
  t.eq(seen, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10 })
  t.eq(led.v, 1)
  local c = led:currentColor()
  t.eq({ c.r, c.g, c.b }, { 0xcc / 255, 0, 0 })
  on = false
  for _ = 1, 15 do led:step() end
  t.eq(led.v, 0)
  c = led:currentColor()
  t.eq({ c.r, c.g, c.b }, { 0x44 / 255, 0, 0 })
  -- no check: the LED fades out; a damaged brightness starts from 0
  local plain = Led.new { v = 0 / 0 }
  t.eq(plain:step(), 0)
end)

t.case("CPU frequency: texts and colours by speed", function()
  local cases = {
    { 3.5, "3.5 ", "#08c", "#059" },
    { 7, "7.0 ", "#0c0", "#090" },
    { 14, "14 ", "#cc0", "#990" },
    { 28, "28 ", "#c00", "#900" },
    { 5, "5", "#ccc", "#999" },
    { 3.5469, "3.5 ", "#08c", "#059" },
    { 0 / 0, "0", "#ccc", "#999" },
  }
  for _, c in ipairs(cases) do t.eq({ CpuFreq.texts(c[1]) }, { c[2], c[3], c[4] }, tostring(c[1])) end
  local f = CpuFreq.new { w = 110, h = 40 }
  t.eq({ f.text, f.c1, f.c2 }, { "3.5 ", "#0c0", "#090" })
  -- a second-button press asks the machine for its next speed, when it has one
  local speeds, i = { 3.5, 7, 14, 28 }, 1
  local m = { cpufreq = function() return speeds[i] end, toggleFreq = function() i = i % 4 + 1 end }
  f.machine = m
  f:mouseDown(1)
  t.eq(i, 1)
  for _, want in ipairs({ "7.0 ", "14 ", "28 ", "3.5 " }) do
    f:mouseDown(2)
    t.eq(f.text, want)
  end
  f.machine = { cpufreq = function() return 3.5 end }
  f:mouseDown(2)
  t.eq(f.text, "3.5 ")
end)
