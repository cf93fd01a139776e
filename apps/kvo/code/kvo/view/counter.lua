-- A tape counter: three white digits on black that roll like a mechanical counter. The value is shown modulo
-- 1000; the units digit rolls with the fraction of the value, the tens only while the units show 9 and the
-- hundreds only while the last two digits show 99.
--
--   local c = Counter.new { w = 34, h = 20 }
--   c:setValue(deck.seconds)
local View = require("brx.view")

local Counter = View:derive("kvo.view.counter")
local I = Counter.instances

Counter._defaultOptions = { value = 0, size = 16, w = 34, h = 20 }

-- Where the three digits are drawn (x) and how far a whole roll moves one (pixels).
Counter.X = { 2, 12, 22 }
Counter.ROLL = 16

-- The three digits of a value, hundreds first: {digit, roll}, roll 0..1 being how far the digit has moved
-- towards the next one.
function Counter.digits(value)
  value = tonumber(value) or 0
  if value ~= value or value == math.huge or value == -math.huge then value = 0 end
  value = value % 1000
  local whole = math.floor(value)
  local f = value - whole
  local u, t, h = whole % 10, math.floor(whole / 10) % 10, math.floor(whole / 100) % 10
  return { { h, whole % 100 == 99 and f or 0 }, { t, u == 9 and f or 0 }, { u, f } }
end

function I:setValue(v)
  if v ~= self.value then
    self.value = v
    self:invalidate()
  end
end

function I:render(r)
  local Mesh = require("brx.render.mesh")
  local TextRun = require("brx.render.textRun")
  local TexturedBrush = require("brx.render.program.texturedBrush")
  if not self.bg then
    self.bg = Mesh.newQuad(1, 1)
    self.bg.program = require("brx.render.program.painted").solid("#000")
    self.runs = {}
    local program = TexturedBrush.solidDistanceField("#fff", 6 / self.size)
    for d = 0, 9 do
      local run = TextRun.new(View.fixedFont, self.size, nil, "none")
      run.program = program
      run:printc("#fff", tostring(d))
      run:layout()
      self.runs[d] = run
    end
  end
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:draw(self.bg)
  r:pop()
  r:pushMask(0, 0, self.w, self.h)
  local y0 = (self.h - self.runs[0].advancey) / 2
  for i, d in ipairs(Counter.digits(self.value)) do
    local off = d[2] * Counter.ROLL
    r:push()
    r:translate(Counter.X[i], y0 - off)
    r:draw(self.runs[d[1]])
    if off > 0 then
      r:translate(0, Counter.ROLL)
      r:draw(self.runs[(d[1] + 1) % 10])
    end
    r:pop()
  end
  r:popMask(0, 0, self.w, self.h)
end

return Counter
