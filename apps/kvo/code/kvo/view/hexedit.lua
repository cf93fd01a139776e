-- The hex editor: a list of rows of 16 bytes of one memory block (address, bytes, characters) that the user
-- types over in either column (see kvo.view.hexedit.item). `lock` (true at start) refuses edits of the bytes
-- the block reports as protected; the delegate's `status`(block name, address) follows the caret.
--
--   local e = HexEdit.new { left = 0, right = 0, top = 40, bottom = 36, machine = m, delegate = win, size = 20 }
--   e:setMemory(0x5c00, 1024, m:getBlock("cpu"))
--   e:foreach(function(row) row:check() return true end)   -- pick up what the machine changed
local List = require("brx.view.list")
local Row = require("kvo.view.hexedit.item")
local Mesh = require("brx.render.mesh")
local Color = require("lumo.color")
local Painted = require("brx.render.program.painted")

local floor, min = math.floor, math.min

local HexEdit = List:derive("kvo.view.hexEdit")
local I = HexEdit.instances

HexEdit._defaultOptions = { lock = true, itemHeight = 22, color1 = "#333", color2 = "#333", size = 20,
  canSelect = false, hasBackground = false }

-- The row records of `limit` bytes from address in block b: one per 16 bytes, the last holding the rest;
-- every row address reduced modulo the block size.
function HexEdit.rows(address, limit, b, machine, delegate)
  local size = b.size
  local rows = {}
  local n = floor((limit + 15) / 16)
  address = address % size
  for r = 0, n - 1 do
    rows[r + 1] = { address = (address + 16 * r) % size, count = min(16, limit - 16 * r), g = b.get, s = b.set,
      sr = b.setRom or b.set, machine = machine, delegate = delegate, block = b.name }
  end
  return rows
end

function I:init(options)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  o.itemClass = Row
  o.textSize = o.size or HexEdit._defaultOptions.size
  o.itemHeight = o.itemHeight or o.textSize + 2
  o.itemOptions = { evenColor = o.color1 or HexEdit._defaultOptions.color1,
    oddColor = o.color2 or HexEdit._defaultOptions.color2 }
  return List.instances.init(self, o)
end

function I:setMemory(address, limit, block)
  self.address, self.limit, self.getter = address, limit, block
  self.data = HexEdit.rows(address, limit, block, self.machine, self.delegate)
  self:updateData(self.data)
end

function I:setSize(size)
  self.size = size
  self:setTextSize(size)
end

-- Every row on screen compares itself with memory (a function made once: one made at each call is not compiled).
local function checkRow(row)
  row:check()
  return true
end

function I:check() self:foreach(checkRow) end

-- Drawing ----------------------------------------------------------------------------------------------------

-- The rows' backgrounds are drawn as one mesh (a quad of each row's colour), then the caret, then the rows'
-- texts one after another, instead of each row's background and text in turn: the texts then follow each other
-- in one program and texture, with no change of program between them, and one draw paints every background. (A
-- row's text, at a row's height of its size, reaches into the next row, whose background was drawn over it.)
-- This holds while every row draws plainly (shown, white, not cached, at scale 1, its label shown the same way);
-- otherwise each row draws itself. The mesh is made again only when a row's place, size or colour, or the rows,
-- changed (shown: per row, the row, its place, size and colour).
local ROW = 6   -- entries of `shown` per row

local function plain(v)
  local c = v.color
  return v.visible and not v.cached and (v.drawScale or 1) == 1 and c.r == 1 and c.g == 1 and c.b == 1 and c.a == 1
end

-- The rows to draw so into rows[1..n] (true), or false when one of them draws otherwise.
local function plainRows(self, rows)
  local n = 0
  for _, v in ipairs(self.views) do
    if v.data then
      local l = v.label
      if not (l and plain(v) and plain(l)) or l.mask or #v.views ~= 1 then return false end
      n = n + 1
      rows[n] = v
    end
  end
  for i = n + 1, #rows do rows[i] = nil end
  return n > 0
end

-- The backgrounds' mesh again when something shown changed.
local function gather(self, rows)
  local shown, same = self.rowsShown, #self.rowsShown == ROW * #rows
  for i, v in ipairs(rows) do
    local k, c = ROW * (i - 1), v:rowColor()
    if same and (shown[k + 1] ~= v or shown[k + 2] ~= v.x or shown[k + 3] ~= v.y or shown[k + 4] ~= v.w
        or shown[k + 5] ~= v.h or shown[k + 6] ~= c) then
      same = false
    end
    shown[k + 1], shown[k + 2], shown[k + 3], shown[k + 4], shown[k + 5], shown[k + 6] = v, v.x, v.y, v.w, v.h, c
  end
  for i = ROW * #rows + 1, #shown do shown[i] = nil end
  if same then return end
  local back = self.rowBacks
  back:clear()
  for _, v in ipairs(rows) do
    local c = v:rowColor()
    if c.a > 0 then Mesh.quad(back, v.x, v.y, v.w, v.h, 0, 1, 0, 0, c) end
  end
  back:update()
end

-- The list scrolled since its last layout: the rows for the new offset, those already laid out at the list's
-- width moved to their places, the others laid out (the list scrolled every frame lays out only the row that came
-- into view). Without a window, or with the window's layout due, the whole list is laid out.
function I:layoutInPlace()
  local w = self:getWindow()
  local placed = self.placedY
  self.placedY = nil
  if not w or w.mustLayout then return self:layout(self.parentW, self.parentH) end
  -- (rows placed for this offset since the last drawing are bound already)
  if placed ~= self.content.y then self:layoutData() end
  self.laidY = self.content.y
  local width, height = self.w, self.h
  for _, v in ipairs(self.views) do
    if v ~= self.scrollBar then
      if v.data and v.laidW == width then
        v.y = v.top
        v:updateMatrix()
      else
        v:layout(width, height)
      end
    end
  end
end

function I:layout(w, h)
  self.placedY = nil
  return List.instances.layout(self, w, h)
end

-- The rows bound and placed for the current offset (a wheel's turn, a list scrolled every frame), their contents
-- laid out at the next drawing.
function I:placeRows()
  List.instances.placeRows(self)
  self.placedY = self.content.y
end

function I:render(r)
  if self.content.y ~= self.laidY and self.parentW then self:layoutInPlace() end
  local rows = self.plainRows
  if not rows then
    rows = {}
    self.plainRows, self.rowsShown = rows, {}
    self.rowBacks = Mesh.new(64, "quads")
    self.rowBacks.program = Painted.solid(Color.new(1, 1, 1, 1))
  end
  if not plainRows(self, rows) then
    self.rowsShown = {}
    return List.instances.render(self, r)
  end
  r:pushMask(0, 0, self.w, self.h)
  local views, rowsFrom = self.views, nil
  for i, v in ipairs(views) do
    if v.data then
      rowsFrom = rowsFrom or i
    elseif not rowsFrom then
      v:draw(r)
    end
  end
  gather(self, rows)
  local back = self.rowBacks
  if back:count() > 0 then r:draw(back) end
  for _, v in ipairs(rows) do
    if v:caretShown() then
      r:push(v.matrix)
      v:drawCaret(r, v.h)
      r:pop()
    end
  end
  for _, v in ipairs(rows) do
    r:push(v.matrix)
    v.label:draw(r)
    r:pop()
  end
  for i = rowsFrom, #views do
    local v = views[i]
    if not v.data then v:draw(r) end
  end
  r:popMask(0, 0, self.w, self.h)
end

-- Redraws the rows (after a change of `lock`).
function I:redrawRows()
  self:foreach(function(row)
    row:redraw()
    return true
  end)
  self:invalidate()
end

return HexEdit
