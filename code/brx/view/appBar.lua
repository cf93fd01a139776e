-- The application bar along the top of a window: an optional title picture in the middle, a left stack
-- (`leftStack`, with the main-menu icon when `hasMenu`) and a right stack for the owner's views, and the
-- full-screen button at the right (`fullB`). Pointer moves over the bar stop at it.
--
--   local bar = AppBar.new { title = Image.named("logo"), hasMenu = true }
--   bar:addLeft(icon); bar:addRight(button)
--
-- The menu icon calls the window controller's onMainMenu().
local Layer = require("brx.view.layer")
local Stack = require("brx.view.stack")
local Icon = require("brx.view.icon")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")
local Textured = require("brx.render.program.textured")

local AppBar = Layer:derive("brx.view.appBar")
local I = AppBar.instances

AppBar._defaultOptions = { h = 40, top = 0, left = 0, right = 0, backgroundColor = "black", hasMenu = false,
  closeB = true, maxB = true, minB = true, fullB = true, verticalAlign = "middle" }

-- Distance of the right stack from the bar's right edge (clear of the full-screen button).
AppBar.rightInset = 52

local function isImage(v) return type(v) == "table" and type(v.isKind) == "function" and v:isKind("brx.render.image") end

local function windowButton(icon, tip, right, over, action)
  local b = Icon.new { icon = icon, tooltip = tip, right = right, top = 3, w = 20, h = 36, size = 20,
    distance = 0.15, normal = "#bbb", over = over, toolDuration = 2, toolx = -80 }
  b.click = action
  return b
end

function I:init(options)
  Layer.instances.init(self, options)
  local title = self.title
  if title ~= nil and not isImage(title) then
    local name = type(title) == "table" and title._className or type(title)
    error(string.format("title of the appBar must be and image (%s).", tostring(name)), 3)
  end
  return self
end

function I:collectionInit()
  self.leftStack = Stack.new { left = 5, top = 0, h = self.h, autoSize = true, verticalAlign = self.verticalAlign }
  self.rightStack = Stack.new { right = AppBar.rightInset, top = 0, h = self.h, autoSize = true,
    padding = { r = 8 }, verticalAlign = self.verticalAlign }
  self:add(self.leftStack, self.rightStack)
  if self.hasMenu then
    local bar = self
    local m = Icon.new { icon = "menu", w = 26, h = self.h, size = 24, distance = 0.1, normal = "#bbb",
      over = "papayaWhip", tooltip = "Menu", toolDuration = 2 }
    function m:click()
      local w = bar:getWindow()
      local c = w and w.controller
      if c and c.onMainMenu then c:onMainMenu() end
    end
    self.menuButton = m
    self.leftStack:add(m)
  end
  if self.fullB then
    local bar = self
    self.fullButton = windowButton("arrow-expand", "Fullscreen", 20, "limeGreen", function()
      local w = bar:getWindow()
      if w and w.fullscreen then w:fullscreen() end
    end)
    self:add(self.fullButton)
  end
end

function I:addLeft(...)
  self.leftStack:add(...)
  return self
end

function I:addRight(...)
  self.rightStack:add(...)
  return self
end

function I:removeRight(...)
  self.rightStack:remove(...)
  return self
end

function I:setColor(c)
  self.backgroundColor = c
  self.bgProgram = nil
  self:invalidate()
end

function I:resized() self.titleMesh = nil end

function I:preRender(r)
  if not self.bgQuad then self.bgQuad = Mesh.newQuad(1, 1) end
  if not self.bgProgram then self.bgProgram = Painted.solid(color(self.backgroundColor)) end
  self.bgQuad.program = self.bgProgram
  r:push()
  r:affine2d(0, 0, 0, self.w, self.h)
  r:draw(self.bgQuad)
  r:pop()
  local title = self.title
  if title then
    local th = self.h - 8
    local tw = title.h > 0 and title.w * th / title.h or 0
    if not self.titleMesh then
      self.titleMesh = Mesh.fromImage(title, tw, th, { filter = "trilinear" })
      if self.titleMesh then self.titleMesh.program = Textured.new() end
    end
    if self.titleMesh then
      r:push()
      r:translate((self.w - tw) / 2, 4)
      r:draw(self.titleMesh)
      r:pop()
    end
  end
end

function I:mouseMove(...)
  Layer.instances.mouseMove(self, ...)
  return true
end

return AppBar
