-- Views drawn from a picture of their subtree (`cached`, brx.view.cache) through the real frame loop: the
-- picture gives the pixels of the direct drawing (half-transparent layers, text at a fractional position, a
-- button), is made once and then reused while nothing changes, and is made again after a label's new text, a
-- pointer entering a button, a change of focus, a running animation and a move to another fractional
-- position; a view whose colour fades, and one whose subtree pushes a mask, are drawn directly, as is the
-- subtree of a hovered icon while its tooltip shows (the tooltip is drawn from the icon's render). A view that
-- slides and fades keeps the picture it has over its moves, makes it again when something inside changes, and
-- at rest gives the pixels of the direct drawing.
local gui = require("guitest")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Layer = require("brx.view.layer")
local Label = require("brx.view.label")
local Round = require("brx.view.round")
local Button = require("brx.view.button")
local Icon = require("brx.view.icon")
local View = require("brx.view")
local Color = require("lumo.color")

local check = gui.check

local v = {}
local ctl = {}

-- A box that counts its renders: the picture is made when its subtree renders.
local renders = 0
local Counted = Layer:derive("test.counted")
function Counted.instances:preRender() renders = renders + 1 end

-- A view drawing a solid square through a mask: a rectangle (a scissor box), or with `shaped` a shape drawn
-- into the stencil buffer, which a cached picture cannot hold.
local Masked = View:derive("test.masked")
function Masked.instances:render(r)
  local Mesh = require("brx.render.mesh")
  local Painted = require("brx.render.program.painted")
  if not self.mesh then
    self.mesh = Mesh.newQuad(40, 40)
    self.mesh.program = Painted.solid(Color.new(0.2, 0.8, 0.3, 0.7))
    self.shape = Mesh.newQuad(20, 40)
    self.shape.program = Painted.solid(Color.new(0, 0, 0, 0))
  end
  local mask = self.shaped and function(rr) rr:draw(self.shape) end
  r:pushMask(mask or 0, 0, 20, 40)
  r:draw(self.mesh)
  r:popMask(mask or 0, 0, 20, 40)
end

-- A box drawn as a sliding pop-up draws itself: from its picture while `sliding`, at opacity `alpha`.
local Cache = require("brx.view.cache")
local slideRenders = 0
local Sliding = Layer:derive("test.sliding")
function Sliding.instances:preRender() slideRenders = slideRenders + 1 end
function Sliding.instances:draw(r)
  if not self.visible then return end
  if self.sliding then
    self.slid = true
    if Cache.drawMoving(self, r, self.alpha) then return end
  elseif self.slid then
    self.slid = nil
    Cache.settled(self)
  end
  return View.instances.draw(self, r)
end

function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#345", color2 = "#a52" }
  v.box = Counted.new { left = 20.5, top = 30.25, w = 300, h = 200 }
  v.back = Background.new { left = 0, right = 0, top = 0, bottom = 0, color1 = "#c222", color2 = "#8f80" }
  v.round = Round.new { left = 10, top = 10, w = 180, h = 60, backgroundColor = "#6fff" }
  v.label = Label.new { left = 14.5, top = 20.5, w = 170, h = 30, size = 20, text = "Cached text", textColor = "#fe8" }
  v.button = Button.new { title = "Press", left = 200, top = 100, w = 80, h = 30, size = 14 }
  v.other = Label.new { left = 10, top = 150, w = 280, h = 30, size = 16, text = "over the gradient",
    textColor = "#8cf" }
  v.icon = Icon.new { icon = "close-thick", left = 240, top = 20, w = 24, h = 24, size = 18, tooltip = "Close",
    toolDuration = 0 }
  v.box:add(v.back, v.round, v.label, v.button, v.other, v.icon)
  v.masked = Layer.new { left = 400, top = 40, w = 60, h = 60, cached = true }
  v.masked:add(Masked.new { w = 40, h = 40 })
  v.shaped = Layer.new { left = 400, top = 140, w = 60, h = 60, cached = true }
  v.shaped:add(Masked.new { w = 40, h = 40, shaped = true })
  v.slide = Sliding.new { left = 330, top = 215, w = 170, h = 60, cached = true }
  v.slideLabel = Label.new { left = 8.5, top = 14.25, w = 150, h = 30, size = 20, text = "Sliding", textColor = "#fe8" }
  v.slide:add(Round.new { left = 0, top = 0, right = 0, bottom = 0, backgroundColor = "#c000" }, v.slideLabel)
  bg:add(v.box, v.masked, v.shaped, v.slide)
  win:add(bg)
end

gui.driveController(ctl)
local win = Window.new(ctl, "view cache test", 520, 300, 0, 0)

local maxDiff = gui.maxDiff

-- The picture drawn directly, then through the cache; they must agree up to rounding.
local function same(what)
  v.box.cached = false
  v.box:invalidate()
  gui.frames(2)
  local direct = gui.present(win)
  v.box.cached = true
  v.box:invalidate()
  gui.frames(2)
  local cached = gui.present(win)
  local d, x, y = maxDiff(direct, cached)
  check(d <= 3, "%s: the cached picture differs by %d at (%d, %d)", what, d, x, y)
  return cached
end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("view cache test")
  gui.movePointer(win, xdo, 510, 290)
  local img = same("at first")
  gui.save(img, gui.out .. "/viewcache.png")
  -- reused while nothing changes
  local n = renders
  gui.frames(5)
  gui.present(win)
  check(renders == n, "the subtree rendered %d times over unchanged frames", renders - n)
  check(v.shaped.cached == false, "the subtree with a stencil mask is drawn directly")
  check(v.masked.cached == true, "the subtree clipped by a rectangle is cached")
  v.masked.cached = false
  v.masked:invalidate()
  gui.frames(2)
  local direct = gui.present(win)
  v.masked.cached = true
  v.masked:invalidate()
  gui.frames(2)
  local d, x, y = maxDiff(direct, gui.present(win))
  check(d <= 3, "the rectangle-clipped picture differs by %d at (%d, %d)", d, x, y)
  check(v.masked.cacheTarget, "the rectangle-clipped subtree is drawn through its picture")

  -- each change draws the picture again
  local function redrawn(what, change)
    local before = renders
    change()
    gui.frames(2)
    gui.present(win)
    check(renders > before, "%s: the picture was not made again", what)
  end
  redrawn("new text", function() v.label:setText("Changed text") end)
  same("after the new text")
  redrawn("pointer over the button", function()
    local x, y = v.button:screenCoords(20, 15)
    xdo(string.format("mousemove --window WIN %d %d", math.floor(x), math.floor(y)))
    gui.frameWait("the hover", function() return v.button.hovered end)
  end)
  -- a hovered icon's tooltip shows though the icon is inside the picture, which is used again once it leaves
  local x, y = v.icon:screenCoords(12, 12)
  xdo(string.format("mousemove --window WIN %d %d", math.floor(x), math.floor(y)))
  gui.frameWait("the tooltip", function() return v.icon.toolBox ~= nil end)
  local shown = renders
  gui.frames(3)
  check(renders >= shown + 3, "the tooltip's subtree is drawn directly every frame (%d renders)", renders - shown)
  xdo("mousemove --window WIN 510 290")
  gui.frameWait("the pointer leaving the icon", function() return not v.icon.hover end)
  gui.frames(2)
  local left = renders
  gui.frames(3)
  check(renders == left, "the picture is not used again after the tooltip (%d renders)", renders - left)
  redrawn("focus", function() win:focus(v.label) end)
  redrawn("animation", function()
    local t = 0
    v.label:addAnimation(v.label, "test", { animate = function(_, dt)
      t = t + dt
      return t < 0.2
    end })
  end)
  gui.frameWait("the animation's end", function() return next(v.box.animations) == nil end)
  redrawn("moved by half a pixel", function()
    v.box.left = 21
    v.box:invalidateLayout()
  end)
  same("after the move")

  -- a sliding, fading view: one picture for all its steps, made again for a new text inside it, kept once it
  -- stands still at a whole pixel, where it gives the pixels of the direct drawing
  local s = v.slide
  s.sliding, s.alpha = true, 0.4
  s:invalidateAll()
  gui.frames(2)
  local first = slideRenders
  for i = 1, 6 do
    s.left, s.alpha = 330 - i * 3.3, 0.4 + i * 0.1
    s:invalidateAll()
    gui.frames(1)
  end
  check(slideRenders == first, "the sliding view's picture was made again %d times by its moves", slideRenders - first)
  v.slideLabel:setText("Slid")
  gui.frames(2)
  check(slideRenders > first, "a new text inside the sliding view did not make its picture again")
  s.sliding, s.left = false, 310
  s:invalidateAll()
  gui.frames(2)
  local still = slideRenders
  local pictured = gui.present(win)
  check(slideRenders == still, "the picture made while sliding was made again at rest")
  s.cached = false
  s:invalidate()
  gui.frames(2)
  local d, sx, sy = maxDiff(gui.present(win), pictured)
  check(d <= 3, "the slid view's picture differs from its direct drawing by %d at (%d, %d)", d, sx, sy)
  s.cached = true

  -- a fading view is drawn directly
  v.box.color = Color.new(1, 1, 1, 0.5)
  gui.frames(2)
  local n2 = renders
  gui.frames(3)
  check(renders >= n2 + 3, "the fading view is drawn directly every frame")
  gui.finish()
end)
