-- An icon glyph of the icon font ("IcoFont"), by code point or by name through brx.iconnames, in `normal`,
-- `over` while hovered (not for `mode` "static") or `disabled`; `click()` on a left press. A `tooltip` fades in
-- after `toolDuration` seconds of hovering and is drawn after every layer.
--
--   local i = Icon.new { icon = "close-thick", size = 20, w = 24, h = 24, tooltip = "Close" }
--
-- Beyond the usual options: `align` ("left", "center", "right") places the glyph horizontally inside the view
-- (default "left"), `margin` insets it from that side.
local View = require("brx.view")
local Cache = require("brx.view.cache")
local color = require("brx.view.colors")
local Color = require("lumo.color")
local utf = require("lumo.utf")
local Timer = require("brx.timer")
local Mesh = require("brx.render.mesh")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")
local Painted = require("brx.render.program.painted")
local icons = require("brx.iconnames")

local Icon = View:derive("brx.icon")
local I = Icon.instances

Icon._defaultOptions = { icon = 61121, size = 12, enabled = true, normal = "#ccc", over = "#900",
  disabled = "#777", toolDuration = 0.5, toolSize = 14, toolw = 100, toolh = 16, toolx = 0,
  toolColor1 = "papayaWhip", toolTextColor = "black", align = "left", margin = 0 }

Icon.clock = function() return Timer.time() end

-- The code point of a name or number; nil (and the warning) for an unknown name.
function Icon.codepoint(v)
  if type(v) == "number" then return v end
  local cp = icons[v]
  if not cp then print(string.format("WARNING: \"%s\" icon not found", tostring(v))) end
  return cp
end

function I:init(options)
  View.instances.init(self, options)
  for _, k in ipairs({ "normal", "over", "disabled", "toolColor1", "toolColor2", "toolTextColor" }) do
    if self[k] ~= nil then self[k] = color(self[k]) end
  end
  local icon = self.icon
  self.icon = 61121
  self:setIcon(icon)
  self.hover = false
  return self
end

function I:setIcon(v)
  local cp = Icon.codepoint(v)
  if cp then
    self.icon = cp
    self.run = nil
    self:invalidate()
  end
end

function I:currentColor()
  if not self.enabled then return self.disabled end
  if self.hover and self.mode ~= "static" then return self.over end
  return self.normal
end

-- The tooltip's alpha: 0 until toolDuration seconds after entering, then rising by 4 per second to 1.
function I:tooltipAlpha()
  if not self.hover or not self.tooltip or not self.enteredAt then return 0 end
  local e = Icon.clock() - self.enteredAt
  return math.max(0, math.min(1, (e - self.toolDuration) * 4))
end

local function drawTooltip(self, r, m)
  local a = self:tooltipAlpha()
  if a <= 0 then return end
  if not self.toolBox then
    self.toolBox = Mesh.newQuad(self.toolw, self.toolh)
    self.toolBox.program = Painted.linearHQ(self.toolColor1, self.toolColor2 or self.toolColor1)
    self.toolText = TextRun.new(View.fixedFont, self.toolSize, self.toolw, "center")
    self.toolText.program = TexturedBrush.solidDistanceField(self.toolTextColor, 3 / self.toolSize)
    self.toolText:printc(Color.new(1, 1, 1, 1), self.tooltip)
  end
  r:push(m)
  r:translate(self.toolx, self.h + 4)
  r:pushColor(Color.new(1, 1, 1, a))
  r:draw(self.toolBox)
  r:draw(self.toolText)
  r:popColor()
  r:pop()
end

-- The tooltip is drawn after the whole window, at this draw's transform. (Kept out of `render`: a closure
-- there would stop the JIT compiling every icon's draw.)
local function delayTooltip(self, r)
  local w = self:getWindow()
  if not w then return end
  local m = r.world:copy()
  w:addDelayedRender(function(rr)
    local saved = rr.world
    rr.world = require("brx.math.matrix").identity()
    drawTooltip(self, rr, m)
    rr.world = saved
  end)
  w.dirty = true
end

function I:render(r)
  if not self.run then
    self.run = TextRun.new(View.iconFont, self.size, nil, "none")
    self.run.program = TexturedBrush.solidDistanceField("#fff", self.distance or 2 / self.size)
    self.run:printc(Color.new(1, 1, 1, 1), utf.utf8char(self.icon))
    self.run:layout()
  end
  local gw = self.run.mw
  local x = self.margin
  if self.align == "center" then
    x = (self.w - gw) / 2
  elseif self.align == "right" then
    x = self.w - gw - self.margin
  end
  r:push()
  r:translate(x, (self.h - self.run.advancey) / 2)
  r:pushColor(self:currentColor())
  r:draw(self.run)
  r:popColor()
  r:pop()
  if self.hover and self.tooltip then delayTooltip(self, r) end
end

function I:mouseEnter()
  self.hover = true
  self.enteredAt = Icon.clock()
  -- (the tooltip is drawn from this icon's render: no cached view above draws it from its picture meanwhile)
  if self.tooltip and not self.cacheHolds then self.cacheHolds = Cache.hold(self) end
  self:invalidate()
end

function I:mouseLeave()
  self.hover = false
  Cache.release(self.cacheHolds)
  self.cacheHolds = nil
  self:invalidate()
end

function I:mouseDown(b)
  if b == 1 and self.enabled and self.click then self:click() end
  return true
end

function I:mouseUp() return true end

return Icon
