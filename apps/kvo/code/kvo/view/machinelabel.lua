-- A small model badge: the toolkit's button 9-patch at half scale in `color`, with the text on one line centred
-- inside the badge's 4-point rim and centred vertically, in `textColor`. A text wider than that ("v4.0" on a
-- 40-point badge) is drawn smaller to fit rather than wrapped onto a second line out of the badge.
--
--   local l = MachineLabel.new { text = "128K", w = 60, h = 26, left = 10, bottom = 10 }
local View = require("brx.view")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")

local MachineLabel = View:derive("kvo.view.machinelabel")
local I = MachineLabel.instances

MachineLabel._defaultOptions = { text = "", size = 16, textColor = "red" }

function I:init(options)
  View.instances.init(self, options)
  self.textColor = color(self.textColor)
  return self
end

function I:setText(text)
  self.text = text or ""
  self.run = nil
  self:invalidate()
end

function I:resized()
  self.bg, self.run = nil, nil
end

-- The background alone is tinted by `color`, the text keeps its own colour.
function I:draw(r)
  if not self.visible then return end
  r:push(self.matrix)
  self:render(r)
  r:pop()
end

function I:render(r)
  if not self.bg then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "brx_view_button", self.w, self.h, { scale = 0.5 })
    self.bg.program = TexturedBrush.solidTexture("#fff")
  end
  if not self.run then
    local inner = math.max(1, self.w - 8)
    local probe = TextRun.new(self.font, self.size, nil, "left")
    probe:print(self.text)
    probe:layout(true)
    self.fit = probe.mw > inner and inner / probe.mw or 1
    self.run = TextRun.new(self.font, self.size * self.fit, inner, "center")
    self.run.program = TexturedBrush.solidDistanceField("#fff", 0.3)
    self.run:printc(self.textColor, self.text)
  end
  r:pushColor(self.color)
  r:draw(self.bg)
  r:popColor()
  r:push()
  r:translate(4, (self.h - self.run.advancey - 6 * self.fit) / 2)
  r:draw(self.run)
  r:pop()
end

return MachineLabel
