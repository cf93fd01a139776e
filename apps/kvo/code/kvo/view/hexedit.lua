-- The hex editor: a list of rows of 16 bytes of one memory block (address, bytes, characters) that the user
-- types over in either column (see kvo.view.hexedit.item). `lock` (true at start) refuses edits of the bytes
-- the block reports as protected; the delegate's `status`(block name, address) follows the caret.
--
--   local e = HexEdit.new { left = 0, right = 0, top = 40, bottom = 36, machine = m, delegate = win, size = 20 }
--   e:setMemory(0x5c00, 1024, m:getBlock("cpu"))
--   e:foreach(function(row) row:check() return true end)   -- pick up what the machine changed
local List = require("brx.view.list")
local Row = require("kvo.view.hexedit.item")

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

-- Redraws the rows (after a change of `lock`).
function I:redrawRows()
  self:foreach(function(row)
    row:redraw()
    return true
  end)
  self:invalidate()
end

return HexEdit
