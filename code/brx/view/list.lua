-- A scrolling list over `data` (an array of tables, shown by their `name`). Only the rows on screen exist as
-- views; they come from a pool and are bound to elements as the list scrolls (see brx.view.list.item).
--
--   local list = List.new { left = 0, right = 0, top = 0, bottom = 0, data = { { name = "one" }, ... } }
--   function list:onSelection(selected, element) ... end
--
-- Callbacks are called as methods of the list: onSelection(selectedData, element),
-- onDoubleClick(element, x, y), onRightClick(element, x, y), and `layoutCallback` (a plain function run once
-- after the next layout). Keys (the list takes the focus on a press): Up, Down, PageUp, PageDown, Home, End,
-- Return or Keypad Enter (onDoubleClick of the first selected element); Ctrl held toggles elements in and out
-- of `selectedData` when `canMultiSelect` is set. Elements get their position in `__index` and the flag
-- `__selected`. `tail` (default 0) adds room below the last row to the scrolled content.
local lumo = require("lumo")
local Layer = require("brx.view.layer")
local Item = require("brx.view.list.item")
local ScrollBar = require("brx.view.scrollBar")
local Background = require("brx.view.background")

local List = Layer:derive("brx.view.list")
local I = List.instances

List._defaultOptions = { textSize = 20, hasScroll = true, canSelect = true, canMultiSelect = false,
  hasBackground = true, images = false, color1 = "#bccc", color2 = "#baaa" }

local function isRowClass(c)
  return type(c) == "table" and type(c.isKind) == "function" and c.instances ~= nil
    and c:isKind("brx.view.list.item")
end

function I:init(options)
  return Layer.instances.init(self, options)
end

-- (The children protocol runs this at the end of the layer's init, with the options in place.)
function I:collectionInit()
  if not isRowClass(self.itemClass) then self.itemClass = Item end
  self.itemHeight = self.itemHeight or Item.classHeight(self.itemClass)
  self.content = { x = 0, y = 0, w = 0, h = 0, relative = true }
  self.pool, self.bound = {}, {}
  self.selectedData = {}
  if self.hasBackground then
    self.background = Background.new { left = 0, right = 0, top = 0, bottom = 0, color1 = self.color1,
      color2 = self.color2 }
    self.background.parent = self
  end
  if self.hasScroll then
    self.scrollBar = ScrollBar.new { view = self, trackColor = self.scrollTrackColor,
      thumbColor = self.scrollThumbColor }
    self.scrollBar.parent = self
  end
  self:updateData(self.data or {})
end

-- A row back to the pool, unbound.
local function recycle(self, v)
  if v.data then self.bound[v.data] = nil end
  v:clear()
  v:setTextSize(self:rowTextSize())
  v:set(self.itemOptions)
  v.parent = nil
  self.pool[#self.pool + 1] = v
end

local function clearSelection(self)
  for _, e in ipairs(self.selectedData) do e.__selected = nil end
  self.selectedData, self.selectedIndex = {}, nil
end

-- A row view that left the screen back to the pool (a derived list may keep it for later instead).
I.recycleRow = recycle

function I:updateData(data)
  self.data = data or {}
  local rows = {}
  for _, v in pairs(self.bound) do rows[#rows + 1] = v end
  for _, v in ipairs(rows) do recycle(self, v) end
  self:numberElements()
  clearSelection(self)
  self.content.y = 0
  self:invalidateAll()
end

-- New data, keeping the scroll position.
function I:reload(data)
  local y = self.content.y
  self:updateData(data or self.data)
  self.content.y = y
end

function I:updateViewData()
  for e, v in pairs(self.bound) do v:updateData(e.__index, e) end
  self:invalidate()
end

-- The elements: `count` and `itemAt` are all the list asks of them, so a derived list may make its elements only
-- as rows show them (then numberElements gives each its `__index` as it is made).
function I:count() return #self.data end
function I:itemAt(i) return self.data[i] end
function I:numberElements()
  for i, e in ipairs(self.data) do e.__index = i end
end

-- The index of the first element for which f(element, index) holds.
function I:indexOf(f)
  for i = 1, self:count() do
    if f(self:itemAt(i), i) then return i end
  end
end

-- f(view) for each row view on screen, in order, while f returns true.
function I:foreach(f)
  local ih = self.itemHeight
  local first = math.floor(self.content.y / ih) + 1
  for i = first, self:count() do
    local v = self.bound[self:itemAt(i)]
    if not v then break end
    if not f(v) then return end
  end
end

function I:acceptAnchor() return true end

-- The text size of the rows.
function I:rowTextSize() return self.textSize end

-- The rows for the current scroll offset: rows still on screen keep their element, the others go back to the
-- pool, and elements that came into view take pooled (or new) rows.
function I:layoutData()
  local ih, c = self.itemHeight, self.content
  local n = self:count()
  c.h = n * ih + (self.tail or 0)
  local first = math.floor(c.y / ih) + 1
  local views = {}
  self.views = views
  if self.background then views[1] = self.background end
  -- (the scratch tables are the list's own, emptied after each use: a list scrolled or following something
  -- lays its rows out at every frame)
  local scratch = self.layoutScratch
  if not scratch then
    scratch = { used = {}, slots = {}, stale = {} }
    self.layoutScratch = scratch
  end
  local used, slots, stale = scratch.used, scratch.slots, scratch.stale
  local i = math.max(first, 1)
  while i <= n do
    local top = ih * (i - 1) - c.y
    if top >= self.h then break end
    local e = self:itemAt(i)
    local v = self.bound[e]
    if v then
      v.top, v.index = top, i
      used[v] = true
      views[#views + 1] = v
    else
      slots[#slots + 1] = i
    end
    i = i + 1
  end
  for _, v in pairs(self.bound) do
    if not used[v] then stale[#stale + 1] = v end
  end
  for v in pairs(used) do used[v] = nil end
  for k = 1, #stale do
    local v = stale[k]
    stale[k] = nil
    self:recycleRow(v)
  end
  for k = 1, #slots do
    local at = slots[k]
    slots[k] = nil
    local e, top = self:itemAt(at), ih * (at - 1) - c.y
    local v = table.remove(self.pool)
    if v then
      v.top, v.h = top, ih
      v:setTextSize(self:rowTextSize())
      v:updateData(at, e)
    else
      v = self.itemClass.new(lumo.combine({ data = e, index = at, top = top, parent = self, images = self.images,
        font = self.font, itemHeight = ih, textSize = self:rowTextSize() }, self.itemOptions))
    end
    v.parent = self
    views[#views + 1] = v
    self.bound[e] = v
  end
  local bar = self.scrollBar
  if bar and c.h > self.h then
    views[#views + 1] = bar
    bar.x, bar.y, bar.w, bar.h = self.w - 12, 0, 12, self.h
    bar:updateMatrix()
    bar:compute()
  elseif c.y ~= 0 then
    c.y = 0
    return self:layoutData()
  end
end

function I:layout(w, h)
  if not self.visible or self.noLayout then return end
  require("brx.view").instances.layout(self, w, h)
  self.parentW, self.parentH = w, h
  self:layoutData()
  self.laidY = self.content.y
  for _, v in ipairs(self.views) do
    if v ~= self.scrollBar then v:layout(self.w, self.h) end
  end
  local cb = self.layoutCallback
  if cb then
    self.layoutCallback = nil
    cb()
  end
end

function I:layoutChildren() self:layout(self.parentW or self.w, self.parentH or self.h) end

function I:render(r)
  if self.content.y ~= self.laidY and self.parentW then self:layout(self.parentW, self.parentH) end
  r:pushMask(0, 0, self.w, self.h)
  Layer.instances.render(self, r)
  r:popMask(0, 0, self.w, self.h)
end

-- Binds and places the rows for the current offset without laying out their contents (text is laid out, and
-- new glyphs rasterised, only while drawing, with the window's GL context current): the list's next draw lays
-- out the list alone (nothing outside it moves when it scrolls, so the window is not laid out again).
function I:placeRows()
  self:layoutData()
  for _, v in ipairs(self.views) do
    if v.data then
      v.x, v.y, v.w = v.left or 0, v.top, self.w - (v.left or 0) - (v.right or 0)
      v:updateMatrix()
    end
  end
  self:scrolled()
end

-- The offset moved (the scroll bar's call): the list's next draw lays the list out again, alone.
function I:scrolled()
  if self.parentW then
    self.laidY = nil
    self:invalidate()
  else
    self:invalidateAll()
  end
end

function I:mouseWheel(b, x, y, sx, sy, clicks)
  if self.content.h > self.h and self.scrollBar then
    self.scrollBar:mouseWheel(b, x, y, sx, sy, clicks)
    self:placeRows()
    self:mouseMove(0, x, y, 0, 0, 0)
    return true
  end
  return false
end

function I:preMouseDown()
  self:focus()
  return false
end

-- Selects one element (clicks): with Ctrl held and canMultiSelect, toggles it in the selection; otherwise it
-- becomes the only selected element, or the selection clears when it was that already (or for nil).
function I:select(e)
  if not self.canSelect then
    if e ~= nil and self.onSelection then self:onSelection(nil, e) end
    return
  end
  local sel = self.selectedData
  if e ~= nil and self.canMultiSelect and self.ctrl then
    local at
    for i, s in ipairs(sel) do
      if s == e then at = i end
    end
    if at then
      table.remove(sel, at)
      e.__selected = nil
    else
      sel[#sel + 1] = e
      e.__selected = true
    end
  else
    local same = e ~= nil and #sel == 1 and sel[1] == e
    clearSelection(self)
    sel = self.selectedData
    if e ~= nil and not same then
      sel[1] = e
      e.__selected = true
    end
  end
  self.selectedIndex = e and e.__selected and e.__index or (sel[#sel] and sel[#sel].__index) or nil
  self:updateViewData()
  if self.onSelection then self:onSelection(self.selectedData, e) end
end

-- The element at index i becomes the only selected one (it stays selected when it already was).
local function selectOnly(self, i)
  local e = self:itemAt(i)
  if not e then return end
  if not self.canSelect then
    if self.onSelection then self:onSelection(nil, e) end
    return
  end
  clearSelection(self)
  self.selectedData[1] = e
  e.__selected = true
  self.selectedIndex = i
  self:updateViewData()
  if self.onSelection then self:onSelection(self.selectedData, e) end
end

function I:selectRelative(n)
  local count = self:count()
  if count == 0 then return end
  local i
  if not self.selectedIndex then
    i = 1
  else
    i = math.max(1, math.min(count, self.selectedIndex + n))
  end
  selectOnly(self, i)
  self:scrollTo(i)
end

function I:dblSelect(e, x, y)
  if self.onDoubleClick then self:onDoubleClick(e, x, y) end
end

local ctrlKeys = { ["Left Ctrl"] = true, ["Right Ctrl"] = true }
local moves = { Down = 1, Up = -1, PageDown = 10, PageUp = -10 }

function I:keyDown(event)
  local k = event.keyName
  if ctrlKeys[k] then
    self.ctrl = true
    return true
  end
  self.ctrl = bit.band(event.flags or 0, 2) ~= 0
  if moves[k] then
    self:selectRelative(moves[k])
  elseif (k == "Home" or k == "End") and self:count() > 0 then
    local i = k == "Home" and 1 or self:count()
    selectOnly(self, i)
    self:scrollTo(i)
  elseif k == "Return" or k == "Enter" or k == "Keypad Enter" then
    local e = self.selectedData[1]
    if e then self:dblSelect(e, 0, 0) end
    return e ~= nil
  else
    return false
  end
  self:updateViewData()
  return true
end

function I:keyUp(event)
  if ctrlKeys[event.keyName] then self.ctrl = false end
end

function I:lostFocus() self.ctrl = false end

-- Brings element i into view; cb(view) gets its row (now, or after the layout that makes it).
function I:scrollTo(i, cb)
  local n = self:count()
  if n == 0 then return end
  i = math.max(1, math.min(n, i))
  local ih, c = self.itemHeight, self.content
  local first = math.floor(c.y / ih) + 1
  local rows = math.floor(self.h / ih) - 1
  local function run()
    if cb then cb(self.bound[self:itemAt(i)]) end
  end
  if i >= first and i <= first + rows then
    local v = self.bound[self:itemAt(i)]
    if v then
      if cb then cb(v) end
    else
      self.layoutCallback = run
    end
    return
  end
  if i < first then
    c.y = (i - 1) * ih
  else
    c.y = (i - 1 - rows) * ih
  end
  c.y = math.max(c.y, 0)
  self.layoutCallback = run
  self:invalidateAll()
end

function I:scrollToStart()
  self.content.y = 0
  self:invalidateAll()
end

function I:setTextSize(s)
  self.textSize = s
  self.itemHeight = s + 2
  local rows = {}
  for _, v in pairs(self.bound) do rows[#rows + 1] = v end
  for _, v in ipairs(rows) do recycle(self, v) end
  self:invalidateAll()
end

return List
