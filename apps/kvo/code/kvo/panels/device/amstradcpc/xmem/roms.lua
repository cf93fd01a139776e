-- The X-Mem's ROM slots as a sheet: "X-Mem roms", three columns of rows for flash slots 0-31 (slot 7, the
-- board's firmware, is the last row "firmware" with its CRC-32), an "Ok" button and a line for the last error or
-- warning. Rows write their slot through the device (under the machine's lock, the paging run again).
--
--   local sheet = Roms.new { device = xmem, controller = ctl }
--   background:add(sheet); sheet:show()
local Sheet = require("brx.view.layer.sheet")
local Layer = require("brx.view.layer")
local Stack = require("brx.view.stack")
local RomRow = require("kvo.view.machine.amstradcpc.rom")
local theme = require("kvo.theme")

local format = string.format

local Roms = Sheet:derive("kvo.panels.device.amstradcpc.xmem.roms")
local I = Roms.instances

-- (drawn from a picture of itself while nothing in it changes: the rows change only on input)
Roms._defaultOptions = { w = 810, h = 620, margin = 40, cached = true }

Roms.FIRMWARE_SLOT = 7

function I:collectionInit()
  Sheet.instances.collectionInit(self)
  local sheet = self
  self.title = theme.label("light", { text = "X-Mem roms", left = 0, right = 0, top = 0, h = 40, size = 32,
    align = "center", textColor = "#ccc", autoHeight = false })
  self:add(self.title)
  self.columns = {}
  for c = 0, 2 do
    local s = Stack.new { orientation = "vertical", left = 5 + 266 * c, w = 261, top = 45, bottom = 40,
      padding = { 0, 0, 5, 0 } }
    self.columns[c] = s
    self:add(s)
  end
  self.rows = {}
  local dev = self.device
  local function rowFor(slot, name, kind)
    local row = RomRow.new { name = name, kind = kind, w = 266, h = 40, handle = dev:slotPointer(slot),
      controller = self.controller, backgroundColor = kind == "crc" and "#2fff" or nil }
    row.slot = slot
    row.write = function(bytes, n, fill) dev:writeSlot(slot, bytes, n, fill) end
    function row:flashed(kind2, message) sheet:flashed(self, kind2, message) end
    return row
  end
  for slot = 0, 31 do
    local col = self.columns[slot % 3]
    if slot == Roms.FIRMWARE_SLOT then
      col:add(Layer.new { w = 266, h = 40 })
    else
      local row = rowFor(slot, "Rom" .. slot)
      self.rows[#self.rows + 1] = row
      col:add(row)
    end
  end
  self.firmware = rowFor(Roms.FIRMWARE_SLOT, "firmware", "crc")
  self.rows[#self.rows + 1] = self.firmware
  self.columns[2]:add(self.firmware)
  self.ok = theme.button("normal", { title = "Ok", w = 100, h = 30, right = 10, bottom = 10 })
  self.ok.click = function() sheet:hide() end
  self.escapeButton = self.ok
  self.error = theme.label("light", { left = 10, bottom = 10, right = 120, h = 26, size = 20, text = "",
    visible = false, autoHeight = false })
  self:add(self.ok, self.error)
end

function I:refresh()
  for _, row in ipairs(self.rows or {}) do row:updateData() end
end

function I:show()
  if self.error then self.error.visible = false end
  self:refresh()
  Sheet.instances.show(self)
end

-- A row changed its slot: the row is read again, and an error or warning is shown on the sheet's line.
function I:flashed(row, kind, message)
  if row and row.updateData then row:updateData() end
  if kind then
    local l = self.error
    l.visible = true
    l:clear()
    if kind == "error" then
      l:printc("red", "ERROR: %s", tostring(message))
    else
      l:printc("gold", "Warning: %s", tostring(message))
    end
  end
  self:invalidateAll()
end

return Roms
