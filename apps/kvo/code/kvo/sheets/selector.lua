-- The selector: a sheet that walks a tree of choices with two sliding pages, each a list with the chosen
-- entry's picture beside it. "Next" goes down into an entry's `childs` (or reads "Create" on a leaf and hands
-- the leaf to the owner's `selector`), "Previous" goes back up, "Cancel" hides the sheet.
--
--   local s = Selector.new { controller = owner, data = tree, margin = 40 }
--   s.onCheck = function(sheet, entry) return ok, "Firmware missing" end    -- optional
--   layer:add(s); s:show()
--
-- A tree entry is {name, image (a picture resource) or class (whose `icon` is shown), childs (or none: a leaf)}.
local Sheet = require("brx.view.layer.sheet")
local Layer = require("brx.view.layer")
local List = require("brx.view.list")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Animation = require("brx.animation")
local classes = require("kvo.classes")
local MainEffect = require("kvo.view.mainEffect")
local theme = require("kvo.theme")

local Selector = Sheet:derive("kvo.sheets.selector")
local I = Selector.instances

Selector._defaultOptions = { tduration = 0.3 }

Selector.BUTTONS = 44 -- height of the button row under the pages

-- Clips its children to its rectangle.
local Clip = Layer:derive("kvo.sheets.selector.clip")
function Clip.instances:render(r)
  r:pushMask(0, 0, self.w, self.h)
  Layer.instances.render(self, r)
  r:popMask(0, 0, self.w, self.h)
end

local function page(self)
  local p = Layer.new { top = 0, bottom = 0, left = 0, w = self.w }
  p.list = List.new { left = 0, top = 0, bottom = 0, w = 300, textSize = 16 }
  p.picture = ImageView.new { right = 15, top = 10, w = 270, h = 300, visible = false }
  p:add(p.list, p.picture)
  local sheet = self
  function p.list.onSelection(_, selected)
    if p ~= sheet.l1 then return end
    sheet:onSelection(selected and selected[1] or nil)
  end
  function p.list.onDoubleClick(_, data)
    if p ~= sheet.l1 then return end
    sheet:doubleClick(data)
  end
  return p
end

local function button(title, x, colors)
  local b = theme.button("normal", { title = title, w = 80, h = 24, size = 15, right = x, bottom = 10 })
  b:setColors(colors[1], colors[2], colors[3])
  return b
end

function I:init(options)
  Sheet.instances.init(self, options)
  self.colors = { next = { "#080", "#0a0", "#080" }, create = { "#048", "#06a", "#048" } }
  self.fx = MainEffect.new { left = 0, top = 0, right = 0, bottom = 0, color = "#afff" }
  self.pages = Clip.new { left = 0, top = 0, right = 0, bottom = Selector.BUTTONS }
  self.l1, self.l2 = page(self), page(self)
  self.l2.visible = false
  self.pages:add(self.l1, self.l2)
  self.next = button("Next", 10, self.colors.next)
  self.previous = button("Previous", 100, self.colors.next)
  self.cancel = button("Cancel", 190, { "#800", "#b00", "#e00" })
  -- (a refusal takes the picture's place on the page: a long one, such as a missing firmware's with the vault
  -- entry to fill, wraps there inside the sheet instead of growing out of it over the list)
  self.errorM = Label.new { right = 15, top = 10, w = 270, size = 18, align = "left", textColor = "red",
    text = "", visible = false }
  local sheet = self
  function self.next.click() sheet:goNext() end
  function self.previous.click() sheet:goPrevious() end
  function self.cancel.click() sheet:hide() end
  self.escapeButton = self.cancel
  self:add(self.fx, self.pages, self.errorM, self.cancel, self.previous, self.next)
  self.dataStack = {}
  self.current = self.data or {}
  self.animating = false
  return self
end

function I:resized()
  if Sheet.instances.resized then Sheet.instances.resized(self) end
  for _, p in ipairs({ self.l1, self.l2 }) do
    if p then p.w = self.w end
  end
end

-- The picture resource of an entry: its class's icon, else its image.
function Selector.picture(entry)
  local cls = entry.class
  if type(cls) == "string" then cls = classes.get("machine", cls) or classes.get("device", cls) end
  if type(cls) == "table" then
    local icon = cls.instances and cls.instances.icon or cls.icon
    if icon then return icon end
  end
  return entry.image
end

local function fill(p, data)
  p.picture.visible = false
  p.list:updateData(data)
  p.data = data
end

local function setNext(self, enabled, create)
  self.next:setEnabled(enabled)
  if create then
    self.next:setText("Create")
    self.next:setColors(self.colors.create[1], self.colors.create[2], self.colors.create[3])
  else
    self.next:setText("Next")
    self.next:setColors(self.colors.next[1], self.colors.next[2], self.colors.next[3])
  end
end

function I:show()
  if self.fx.play then self.fx:play() end
  self.dataStack = {}
  self.current = self.data or {}
  self.selected = nil
  self.l1.left, self.l2.left = 0, self.w
  self.l1.visible, self.l2.visible = true, false
  fill(self.l1, self.current)
  self.l2.picture.visible = false
  setNext(self, false, false)
  self.previous:setEnabled(false)
  self.errorM.visible = false
  self:invalidateAll()
  Sheet.instances.show(self)
end

function I:hide()
  Sheet.instances.hide(self)
  if self.fx.stop then self.fx:stop() end
end

function I:onSelection(entry)
  local ok, err = true, nil
  if entry ~= nil and self.onCheck then ok, err = self:onCheck(entry) end
  local pic = self.l1.picture
  if entry ~= nil and ok then
    self.selected = entry
    self.errorM.visible = false
    local res = Selector.picture(entry)
    if res then
      local good = pcall(pic.setImage, pic, res)
      pic.visible = good
    else
      pic.visible = false
    end
    setNext(self, true, entry.childs == nil)
  else
    self.selected = nil
    pic.visible = false
    setNext(self, false, false)
    if err then
      self.errorM:setText(err)
      self.errorM.visible = true
    else
      self.errorM.visible = false
    end
  end
  self:invalidateAll()
end

-- Slides page 1 out and page 2 in (`direction` 1: to the left, -1: to the right), then swaps them.
local function slide(self, direction, kind)
  local a, b = self.l1, self.l2
  local w = self.w
  b.visible = true
  b.left = direction * w
  self.animating = kind
  local anim = { t = 0 }
  local sheet, d = self, self.tduration
  function anim:animate(dt)
    self.t = math.min(self.t + dt, d)
    -- only the two pages move: their anchors for the next layout, their frames now
    a.left = Animation.interpolate(0, d, 0, -direction * w, self.t)
    b.left = Animation.interpolate(0, d, direction * w, 0, self.t)
    a.x, b.x = a.left, b.left
    a:updateMatrix()
    b:updateMatrix()
    sheet:invalidate()
    if self.t < d then return true end
    a.visible = false
    sheet.l1, sheet.l2 = b, a
    sheet.animating = false
    return false
  end
  self:addAnimation(self, "selectorSlide", anim)
end

function I:goNext()
  if self.animating then return end
  local e = self.selected
  if e and e.childs then
    self.dataStack[#self.dataStack + 1] = self.current
    self.current = e.childs
    fill(self.l2, e.childs)
    self.selected = nil
    setNext(self, false, false)
    self.previous:setEnabled(true)
    self.errorM.visible = false
    slide(self, 1, "next")
  elseif e then
    local owner = self.controller
    if owner and owner.selector then owner:selector(e) end
    self:hide()
  end
end

function I:goPrevious()
  if self.animating or #self.dataStack == 0 then return end
  local prev = table.remove(self.dataStack)
  self.current = prev
  fill(self.l2, prev)
  self.selected = nil
  setNext(self, false, false)
  self.previous:setEnabled(#self.dataStack > 0)
  self.errorM.visible = false
  slide(self, -1, "previous")
end

-- A double click selects the entry and goes on when "Next" is then enabled; ignored during a forward slide.
function I:doubleClick(entry)
  if self.animating == "next" then return end
  self:onSelection(entry)
  if self.next.enabled then self:goNext() end
end

return Selector
