-- The library's opening: the castle, the moving effect, the credit lines and the logo growing out of the
-- window's centre, over everything and taking every press while it lasts; after 4.5 s it removes itself.
-- `clock` (a function giving seconds) replaces the timer in tests.
--
--   win:add(AnimLayer.new { credits = { "Made by ...", "From ..." } })
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Image = require("brx.render.image")
local Mesh = require("brx.render.mesh")
local Color = require("lumo.color")
local Animation = require("brx.animation")
local MainEffect = require("kvo.view.mainEffect")

local AnimLayer = Layer:derive("kvo.layers.animLayer")
local I = AnimLayer.instances

AnimLayer._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

AnimLayer.LENGTH = 4.5

local lerp = function(st, et, sv, ev, t) return Animation.interpolate(st, et, sv, ev, t) end

-- The logo's scale and the layer's opacity at t seconds (nil once the opening is over).
function AnimLayer.at(t)
  if t < 1 then return lerp(0.5, 1, 6, 0.55, t), math.max(0, math.min(1, lerp(0.5, 1, 0, 1, t))) end
  if t < 4 then return lerp(1, 4, 0.55, 0.45, t), 1 end
  if t < AnimLayer.LENGTH then return lerp(4, 4.5, 0.45, 0, t), lerp(4, 4.5, 1, 0, t) end
  return nil
end

function I:init(options)
  Layer.instances.init(self, options)
  self.clock = self.clock or require("brx.timer").time
  self.t0 = self.clock()
  self.logoScale, self.alpha = AnimLayer.at(0)
  return self
end

function I:collectionInit()
  self:add(require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#012",
    color2 = "#023" })
  self.effect = MainEffect.new { left = 0, top = 0, right = 0, bottom = 0, color = "#6fff" }
  self:add(self.effect)
  self:add(ImageView.new { right = 0, bottom = 0, left = 0, h = 200, image = "kvo_castillo", align = "right" })
  local credits = self.credits or {}
  for i, text in ipairs(credits) do
    self:add(Label.new { left = 10, bottom = 10 + (#credits - i) * 18, size = 14, textColor = "#9ab",
      text = text })
  end
  self.effect:play()
end

function I:tick()
  local t = self.clock() - self.t0
  local s, a = AnimLayer.at(t)
  local win = self:getWindow()
  if not s then
    if self.effect.stop then self.effect:stop() end
    if self.parent then self.parent:remove(self) end
    if win then win:invalidate() end
    return
  end
  self.logoScale, self.alpha = s, a
  if win then win:invalidate() end
end

function I:mouseDown() return true end
function I:mouseUp() return true end

function I:draw(r)
  if not self.visible then return end
  self:tick()
  -- (wholly transparent, as in its first half second, nothing of it would show: it draws nothing, and the
  -- window's first frame does not wait for the programs that only the opening uses)
  if not self.alpha or self.alpha <= 0 then return end
  r:pushColor(Color.new(1, 1, 1, self.alpha))
  r:push(self.matrix)
  self:render(r)
  if not self.logo then
    local img = Image.named("kvo_logo")
    if img then
      self.logoW, self.logoH = img.w, img.h
      self.logo = Mesh.fromImage(img, img.w, img.h)
      self.logo.program = require("brx.render.program.textured").new()
    end
  end
  if self.logo then
    r:push()
    r:translate(self.w / 2, self.h / 2)
    r:affine2d(0, 0, 0, self.logoScale, self.logoScale)
    r:translate(-self.logoW / 2, -self.logoH / 2)
    r:draw(self.logo)
    r:pop()
  end
  r:pop()
  r:popColor()
end

return AnimLayer
