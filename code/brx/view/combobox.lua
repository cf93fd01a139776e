-- A drop-down chooser: a button showing the chosen element's name and a list that drops down (direction
-- "down") or up ("up") over the window when the button is pressed. Choosing closes it, shows the name and
-- calls the method onSelection(element, index); a press outside the list, or Escape, closes it without choosing.
-- The list opens on the chosen element, and is cut to the room the window has (it drops the other way when
-- that side has more).
--
--   local c = Combobox.new { left = 10, top = 10, w = 160, h = 28, data = { { name = "PAL" }, { name = "NTSC" } } }
--   function c:onSelection(element, index) ... end
--
-- updateData(data) selects the first element without calling onSelection. The dropped list lies on a ground of the
-- rows' colours as opaque as brx.view.ground's grounds: the controls under it do not show through its rows.
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Button = require("brx.view.button")
local List = require("brx.view.list")
local Item = require("brx.view.list.item")
local Ground = require("brx.view.ground")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Combobox = Layer:derive("brx.view.combobox")
local I = Combobox.instances

Combobox._defaultOptions = { type = "combo", direction = "down", menuH = 300, size = 16, textSize = 16,
  align = "left", images = false, evenColor = "#ccc", oddColor = "#aaa", overColor = "#06d", buttonColor = "#ccc",
  buttonOverColor = "#aaa", buttonClickColor = "gold", buttonTextColor = "black" }

function I:init(options)
  Layer.instances.init(self, options)
  self.data = self.data or {}
  return self
end

function I:collectionInit()
  local combo = self
  self.data = self.data or {}
  self.button = Button.new { left = 0, right = 0, top = 0, bottom = 0, title = self.title or "", font = self.font,
    size = self.size, align = self.align, normalColor = self.buttonColor, overColor = self.buttonOverColor,
    clickColor = self.buttonClickColor, textColor = self.buttonTextColor }
  function self.button:click() combo:toggle() end
  self:add(self.button)
  self.drop = Layer.new { w = self.w, h = self.menuH, visible = false }
  self.list = List.new { left = 0, right = 0, top = 0, bottom = 0, font = self.font, textSize = self.textSize,
    data = self.data, images = self.images, itemHeight = self.itemHeight or Item.height,
    color1 = Ground.of(self.evenColor), color2 = Ground.of(self.oddColor),
    scrollTrackColor = self.scrollTrackColor, scrollThumbColor = self.scrollThumbColor,
    itemOptions = { evenColor = self.evenColor, oddColor = self.oddColor, overColor = self.overColor,
      selectedColor = self.overColor, textColor = self.textColor or self.buttonTextColor } }
  function self.list:onSelection(_, element)
    if element then combo:choose(element, element.__index) end
  end
  function self.drop.postMouseDown() combo:close() return true end
  -- (the list holds the pointer while open: the window sends it Escape)
  function self.drop.escape() combo:close() end
  self.drop:add(self.list)
  if #self.data > 0 then self:selectIndex(1, false) end
end

function I:isOpen() return self.drop.visible end

-- (the room kept between the list and the window's edge)
local EDGE = 4

function I:open()
  if self.drop.visible then return end
  local win = self:getWindow()
  if not win then return end
  local d = self.drop
  local x, below = self:screenCoords(0, self.h)
  local right, above = self:screenCoords(self.w, -5)
  -- (inside a view drawn scaled down, a sheet fitting a small window, the list is drawn at the same scale)
  local scale = self.w > 0 and (right - x) / self.w or 1
  if scale <= 0 then scale = 1 end
  local roomBelow, roomAbove = (win.h - below - EDGE) / scale, (above - EDGE) / scale
  local up = self.direction == "up"
  if (up and roomAbove < self.menuH and roomBelow > roomAbove)
    or (not up and roomBelow < self.menuH and roomAbove > roomBelow) then
    up = not up
  end
  d.w, d.h = self.w, math.max(0, math.min(self.menuH, up and roomAbove or roomBelow))
  d.drawScale = scale ~= 1 and scale or nil
  d.left, d.top, d.bottom = x, up and above - d.h * scale or below, nil
  d.visible = true
  win:add(d)
  local list = self.list
  list:updateData(self.data)
  -- the chosen element shows marked, in the middle of the list when it is down the list
  local e, i = self.selected, self.selectedIndex
  if e and self.data[i] == e then
    e.__selected = true
    list.selectedData, list.selectedIndex = { e }, i
    local ih = list.itemHeight
    local last = math.max(0, #self.data * ih - d.h)
    list.content.y = math.max(0, math.min(last, (i - 1) * ih - math.floor((d.h - ih) / 2)))
  end
  if win.exclusiveMouse then win:exclusiveMouse(d) end
  win.mustLayout, win.dirty = true, true
end

function I:close()
  local d = self.drop
  if not d.visible then return end
  local win = d.parent
  if win and win.exclusiveMouse then win:exclusiveMouse(nil) end
  d.visible = false
  if win then
    win:remove(d)
    win.dirty = true
  end
end

function I:toggle()
  if self.drop.visible then self:close() else self:open() end
end

-- Shows element e (at index i) as chosen; dispatch calls onSelection.
local function show(self, e, i, dispatch)
  self.selected, self.selectedIndex = e, i
  if self.type == "combo" then self.button:setText(e.name ~= nil and tostring(e.name) or "") end
  if dispatch and self.onSelection then self:onSelection(e, i) end
end

function I:choose(e, i)
  self:close()
  show(self, e, i, true)
end

function I:selectIndex(i, dispatch)
  local e = self.data[i]
  if e then show(self, e, i, dispatch) end
end

function I:selectName(name, dispatch)
  for i, e in ipairs(self.data) do
    if e.name == name then return show(self, e, i, dispatch) end
  end
end

function I:selectValue(value, dispatch)
  for i, e in ipairs(self.data) do
    if e.value == value then return show(self, e, i, dispatch) end
  end
end

function I:updateData(data)
  self.data = data or {}
  self.list:updateData(self.data)
  self.selected, self.selectedIndex = nil, nil
  if #self.data > 0 then self:selectIndex(1, false) end
end

function I:setMenuHeight(h)
  self.menuH = h
  self.drop.h = h
end

function I:postRender(r)
  if not self.decorator then
    self.decorator = Mesh.fromAtlasRegion(View.atlas, "comboboxdec", 10, 10)
    self.decorator.program = TexturedBrush.solidTexture("#fff")
  end
  r:push()
  r:translate(self.w - 21, self.h / 2 - 7)
  r:draw(self.decorator)
  r:pop()
end

return Combobox
