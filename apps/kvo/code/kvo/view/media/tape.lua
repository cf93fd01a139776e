-- The cassette as the tape deck shows it: the cassette picture, two reels of wound tape (rings drawn with the
-- built-in shader "kvo_shader_ring" under the wheel picture) whose sizes follow the tape's position, the tape's
-- name and the current block's name. Everything is laid out in a 345 x 218 design space scaled to the view.
--
--   local v = TapeView.new { right = 63, bottom = 192, w = 345, h = 218, host = controller.backgroundLayer }
--   v:setPosLength(tape:pos(), tape:size()); v:setTapeName("game"); v:animate(-120)
local ffi = require("ffi")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Image = require("brx.render.image")
local Mesh = require("brx.render.mesh")
local Program = require("brx.render.program")
local Shader = require("brx.render.shader")
local Textured = require("brx.render.program.textured")
local Matrix = require("brx.math.matrix")

local TapeView = Layer:derive("kvo.view.media.tape")
local I = TapeView.instances

TapeView.W, TapeView.H = 345, 218
TapeView.CENTRES = { { 101, 96 }, { 244, 96 } }
TapeView.RING, TapeView.WHEEL = 160, 80
TapeView.HUB = 39             -- radius of an empty reel
TapeView.FULL = 1200          -- seconds of tape on a full reel
TapeView.SECOND = 3494400     -- deck T-states in a second
TapeView.DEFAULT_IMAGE = "kvo_devices_taperecorder_tapes_tap"

-- One reel: the ring of wound tape and the wheel over it, turned by `angle` degrees about its centre.
local Reel = View:derive("kvo.view.media.tape.reel")
local R = Reel.instances

function R:init(options)
  View.instances.init(self, options)
  self.angle, self.radius = 0, TapeView.HUB
  return self
end

local function ringShader() return Shader.fromResource("kvo_shader_ring", "fragment") end

-- The ring's program noted ahead for the windows' warm-up (brx.view's addWarmAhead), once: a window makes its code
-- in its frames before the deck is opened, whose first frame otherwise waited for the driver to compile it.
function TapeView.warmAhead()
  if TapeView.aheadNoted then return end
  TapeView.aheadNoted = true
  View.addWarmAhead(function()
    local p = Program.new({ ringShader() })
    if p:compile() then ffi.C.brxRenderWarmAheadInto(p.handle, 0, 0, 0, 7) end -- (no texture, the window, quads)
  end)
end

function R:render(r)
  local w, h = self.w, self.h
  if not self.ring then
    local reel = self
    local shader = ringShader()
    shader.use = function(_, render)
      render:setUniformFloat("aradious", 40)
      render:setUniformFloat("bradious", reel.radius)
    end
    self.ring = Mesh.newQuad(1, 1)
    self.ring.program = Program.new({ shader })
  end
  if not self.wheel or self.ww ~= w then
    self.wheel = Mesh.fromImage(Image.named("kvo_devices_taperecorder_wheel"), w / 2, h / 2, { filter = "trilinear" })
    self.wheel.program = Textured.new()
    self.ww = w
  end
  r:pushColor(self.ringColor)
  r:push()
  r:affine2d(0, 0, 0, w, h)
  r:draw(self.ring)
  r:pop()
  r:popColor()
  r:push(Matrix.affine2d(w / 2, h / 2, self.angle, 1, 1, w / 4, h / 4))
  r:draw(self.wheel)
  r:pop()
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = TapeView.DEFAULT_IMAGE,
    align = "center", valign = "middle" }
  self:add(self.picture)
  self.reels = {}
  for i = 1, 2 do
    local reel = Reel.new { left = 0, top = 0, w = 1, h = 1 }
    reel.ringColor = require("lumo.color").new("#3b2100")
    self.reels[i] = reel
    self:add(reel)
  end
  local font = View.fixedFont
  self.tapeName = Label.new { left = 0, top = 0, w = 265, h = 16, autoHeight = false, mask = true, size = 12,
    font = font, textColor = "#00a", text = "" }
  self.blockName = Label.new { left = 0, top = 0, w = 287, h = 16, autoHeight = false, mask = true, size = 12,
    font = font, textColor = "#00a", text = "" }
  self:add(self.tapeName, self.blockName)
  self.tapeText, self.blockText = "", ""
  self:place()
end

-- Puts the children where the design space puts them at the view's size.
function I:place()
  if not self.reels then return end
  local sx, sy = (self.w or TapeView.W) / TapeView.W, (self.h or TapeView.H) / TapeView.H
  local d = TapeView.RING
  for i, reel in ipairs(self.reels) do
    local c = TapeView.CENTRES[i]
    reel.left, reel.top, reel.w, reel.h = (c[1] - d / 2) * sx, (c[2] - d / 2) * sy, d * sx, d * sy
    reel.x, reel.y = reel.left, reel.top
  end
  local function put(label, x, y, w)
    label.left, label.top, label.x, label.y = x * sx, y * sy, x * sx, y * sy
    label.w, label.h, label.maskH = w * sx, 16 * sy, 16 * sy
    if label.setTextSize then label:setTextSize(12 * sy) else label.size = 12 * sy end
  end
  put(self.tapeName, 50, 23, 265)
  put(self.blockName, 28, 39, 287)
end

function I:resized()
  if Layer.instances.resized then Layer.instances.resized(self) end
  self:place()
end

function I:setImage(name)
  if name and Image.named(name) then self.picture:setImage(name) end
end

-- Reel sizes from the tape's position and length (deck T-states).
function I:setPosLength(pos, length)
  pos, length = tonumber(pos) or 0, tonumber(length) or 0
  local l = math.min(length / TapeView.SECOND, TapeView.FULL) / TapeView.FULL
  local p = length > 0 and math.max(0, math.min(1, pos / length)) or 0
  self.reels[1].radius = TapeView.HUB + 40 * l * (1 - p)
  self.reels[2].radius = TapeView.HUB + 40 * l * p
  self:invalidate()
end

function I:setTapeName(text)
  self.tapeText = tostring(text or "")
  self.tapeName:setText(self.tapeText)
end

function I:setBlockName(text)
  self.blockText = tostring(text or "")
  self.blockName:setText(self.blockText)
end

-- Turns the reels at `speed` degrees a second (the rate of an empty reel; a fuller one turns slower), for
-- `time` seconds then `callback`, or until replaced; speed 0 stops them.
function I:animate(speed, time, callback)
  local host = self.host or self:getLayer()
  self.speed = speed
  if not host then return end
  if speed == 0 then
    host:removeAnimation(self, "wheels")
    return
  end
  local t = 0
  local view = self
  host:addAnimation(self, "wheels", {
    animate = function(_, dt)
      for _, reel in ipairs(view.reels) do
        reel.angle = (reel.angle + dt * speed / (reel.radius / TapeView.HUB)) % 360
      end
      view:invalidate()
      t = t + dt
      return not time or t < time
    end,
    completed = function()
      if time and callback then callback() end
    end,
  })
end

return TapeView
