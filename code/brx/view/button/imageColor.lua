-- A picture button tinted by colour: the push picture while `state` is set, else the over picture while
-- hovered, else the normal one, stretched to the view and tinted overColor while hovered, else normalColor.
-- Pictures are images, textures or atlas regions (an atlas needs `region`).
--
-- `icon` (a glyph of the icon font, by name or code point) is drawn over the picture in `iconColor`, `iconSize`
-- points high, centred across the view and on the height fraction `iconY` (`iconPushY` while pushed: a key's face
-- lower when latched).
local Button = require("brx.view.button")
local color = require("brx.view.colors")
local ImageButton = require("brx.view.button.image")
local Render = require("brx.render")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")
local utf = require("lumo.utf")

local ImageColor = Button:derive("brx.view.button.imageColor")
local I = ImageColor.instances

ImageColor._defaultOptions = { normalColor = "#fff", iconY = 0.5 }

local function isKind(v, name) return type(v) == "table" and v.isKind and v:isKind(name) end

function I:init(options)
  if not options or not options.image then error("imageColor button needs a image", 2) end
  if not options.overColor then options.overColor = options.normalColor or "#fff" end
  Button.instances.init(self, options)
  self:setImage(self.image, self.push, self.over)
  self.hover = false
  return self
end

function I:setImage(image, push, over)
  for _, src in ipairs({ image, push or false, over or false }) do
    if isKind(src, "brx.render.textureAtlas") and not self.region then error("imageColor needs a region", 2) end
  end
  self.image, self.push, self.overImage = image, push, over
  self.meshes = nil
  self:invalidate()
end

function I:setState(s)
  self.state = s
  self:invalidate()
end

function I:resized() self.meshes = nil end

function I:setIcon(icon)
  self.icon = icon
  self.iconRun = nil
  self:invalidate()
end

-- The icon's glyph, laid out once: the run and the centre of its drawn shape.
local function iconRun(self)
  local run = self.iconRun
  if run then return run end
  local cp = require("brx.view.icon").codepoint(self.icon)
  if not cp then return nil end
  local View = require("brx.view")
  run = TextRun.new(View.iconFont, self.iconSize, nil, "none")
  run.program = TexturedBrush.solidDistanceField("#fff", 2 / self.iconSize)
  run:printc(color(self.iconColor), utf.utf8char(cp))
  run:layout()
  local x0, y0, x1, y1 = Render.boundsOf(run)
  run.cx, run.cy = (x0 + x1) / 2, (y0 + y1) / 2
  self.iconRun = run
  return run
end

local function meshOf(self, src) return ImageButton.meshOf(src, self.w, self.h, nil, self.region) end

function I:mouseEnter() self.hover = true; self:invalidate(); return true end
function I:mouseLeave() self.hover = false; self:invalidate(); return true end

function I:render(r)
  if not self.meshes then
    self.meshes = { normal = meshOf(self, self.image), push = meshOf(self, self.push), over = meshOf(self, self.overImage) }
  end
  local m = self.state and self.meshes.push or (self.hover and self.meshes.over) or self.meshes.normal
  m = m or self.meshes.normal
  r:pushColor(color(self.hover and self.overColor or self.normalColor))
  r:draw(m)
  r:popColor()
  if self.icon then
    local run = iconRun(self)
    if run then
      local y = self.state and self.iconPushY or self.iconY
      r:push()
      r:translate(self.w / 2 - run.cx, self.h * y - run.cy)
      r:draw(run)
      r:pop()
    end
  end
end

return ImageColor
