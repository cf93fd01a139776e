-- An indicator LED: at every draw its `check()` (a field the owner sets) moves the brightness up (true) or down
-- (false) by `delta`, kept within 0..1, and the LED is drawn in the colour between `offColor` and `onColor`.
--
--   local led = Led.new { w = 12, h = 12, check = function() return deck:playing() end }
local View = require("brx.view")
local color = require("brx.view.colors")

local Led = View:derive("kvo.view.led")
local I = Led.instances

Led._defaultOptions = { delta = 0.1, v = 0, offColor = "#400", onColor = "#c00" }

function I:init(options)
  View.instances.init(self, options)
  self.offColor, self.onColor = color(self.offColor), color(self.onColor)
  return self
end

-- One step towards the state `check` gives; the brightness.
function I:step()
  local on = self.check and self:check()
  local v = (tonumber(self.v) or 0) + (on and self.delta or -self.delta)
  if not (v > 0) then v = 0 elseif v > 1 then v = 1 end
  if v ~= self.v then
    self.v = v
    self:invalidate()
  end
  return v
end

function I:currentColor() return self.offColor:interpolate(self.onColor, self.v) end

function I:render(r)
  self:step()
  if not self.quad then
    local Mesh = require("brx.render.mesh")
    self.quad = Mesh.newQuad(1, 1)
    self.quad.program = require("brx.render.program.painted").solid("#fff")
  end
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:pushColor(self:currentColor())
  r:draw(self.quad)
  r:popColor()
  r:pop()
  -- the LED keeps moving while it is not where its state leads
  local on = self.check and self:check()
  if on and self.v < 1 or not on and self.v > 0 then self:invalidate() end
end

return Led
