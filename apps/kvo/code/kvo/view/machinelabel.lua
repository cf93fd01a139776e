-- A small model badge: the toolkit's button 9-patch at half scale in `color`, with the text centred in a run
-- w - 16 wide, drawn at x 4 and centred vertically, in `textColor`.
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
    self.run = TextRun.new(self.font, self.size, math.max(0, self.w - 16), "center")
    self.run.program = TexturedBrush.solidDistanceField("#fff", 0.3)
    self.run:printc(self.textColor, self.text)
  end
  r:pushColor(self.color)
  r:draw(self.bg)
  r:popColor()
  r:push()
  r:translate(4, (self.h - self.run.advancey - 6) / 2)
  r:draw(self.run)
  r:pop()
end

return MachineLabel
