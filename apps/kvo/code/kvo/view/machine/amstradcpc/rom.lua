-- One ROM slot of 16 KB as a row: its title and version read from the ROM header (or the CRC-32 of the slot for
-- a row of kind "crc"), a "..." button that loads a ROM file into the slot and a "C" button that erases it.
--
--   local row = RomRow.new { name = "Rom3", handle = ptr, w = 266, h = 40, write = function(bytes, n, fill) ... end }
--   function row:flashed(kind, message) ... end       -- after every change; kind "error", "warning" or nil
--
-- `write` (bytes, count, fill) puts count bytes at the start of the slot and `fill` in the rest (the owner does
-- it under the machine's lock); without it the row writes the slot itself. The header is read only inside the
-- 16 KB.
local ffi = require("ffi")
local Round = require("brx.view.round")
local Button = require("brx.view.button")
local File = require("lumo.io.file")
local bit = require("bit")
require("lumo.data")

local band, char, concat, format = bit.band, string.char, table.concat, string.format

local RomRow = Round:derive("kvo.view.machine.amstradcpc.rom")
local I = RomRow.instances

RomRow._defaultOptions = { name = "Rom", title = "Empty", scale = 0.25, backgroundColor = "#1fff" }

local PAGE = 16384
RomRow.PAGE = PAGE
RomRow.FILTER = { { name = "Roms files", "rom", "bin" } }
RomRow.TOO_LONG = "file to long"
RomRow.PADDED = "File is less than 0x4000 bytes padding with 0's"

-- The header of the 16 KB at p: {type, major, minor, revision, title}. The title starts where bytes 4-5 point
-- (an address in the upper ROM window); printable bytes are taken, a byte with bit 7 adds its low bits and ends
-- it, a control byte is skipped within the first 32 positions and ends it after them; the slot's end ends it.
function RomRow.header(p)
  local h = { type = p[0], major = p[1], minor = p[2], revision = p[3] }
  local start = p[4] + 256 * p[5] - 0xC000
  local out = {}
  if start >= 0 and start < PAGE then
    local pos = start
    while pos < PAGE do
      local b = p[pos]
      pos = pos + 1
      if b >= 128 then
        out[#out + 1] = char(band(b, 0x7F))
        break
      elseif b >= 32 then
        out[#out + 1] = char(b)
      elseif pos - start > 32 then
        break
      end
    end
  end
  h.title = concat(out)
  return h
end

function I:collectionInit()
  local row = self
  self.label = require("kvo.theme").label("terminal", { left = 2, bottom = 2, top = 10, right = 100, size = 14,
    text = "", autoHeight = false })
  self.loadButton = Button.new { title = "...", w = 26, h = 26, size = 12, right = 2, top = 10,
    normalColor = "#090", overColor = "#0b0", clickColor = "#0b0" }
  self.clearButton = Button.new { title = "C", w = 26, h = 26, size = 12, right = 26, top = 10,
    normalColor = "#900", overColor = "#b00", clickColor = "#b00" }
  self.loadButton.click = function() row:chooseFile() end
  self.clearButton.click = function() row:clearSlot() end
  self:add(self.label, self.loadButton, self.clearButton)
  self:updateData()
end

-- Rereads the slot (`handle`, `name` default to the current ones) and rewrites the label.
function I:updateData(handle, name)
  if handle ~= nil then self.handle = handle end
  if name ~= nil then self.name = name end
  local p = self.handle
  local l = self.label
  if p == nil or not l then return end
  p = ffi.cast("uint8_t*", p)
  l:clear()
  if self.kind == "crc" then
    self.crc = tonumber(ffi.C.lumoZlibCrc32(p, PAGE))
    l:printc("gold", "%s", self.name):printc("#fff", ":"):printc("paleGreen", " 0x%08x", self.crc)
    return
  end
  local h = RomRow.header(p)
  self.header = h
  if h.title == "" or h.type == 255 then
    self.title = "--Empty--"
    l:printc("gold", "%s", self.name):printc("#fff", ":"):printc("gray", "%s ", self.title)
  else
    self.title = h.title
    l:printc("gold", "%s", self.name):printc("#fff", ":"):printc("gray", "%s ", h.title)
      :printc("cyan", "%d.%d.%d", h.major, h.minor, h.revision)
  end
end

function I:notify(kind, message)
  self:updateData()
  if self.flashed then self:flashed(kind, message) end
end

local function write(self, bytes, n, fill)
  if self.write then return self.write(bytes, n, fill) end
  local p = ffi.cast("uint8_t*", self.handle)
  ffi.fill(p, PAGE, fill)
  if n > 0 then ffi.copy(p, bytes, n) end
end

-- A ROM file into the slot: longer than 16 KB is refused, shorter is padded with zeros (with a warning).
-- Returns the kind and the message it reported.
function I:loadFile(path)
  local size = File.size(path)
  if size and size > PAGE then
    self:notify("error", RomRow.TOO_LONG)
    return "error", RomRow.TOO_LONG
  end
  local d, err = require("kvo.io").load(path, PAGE)
  if not d then
    err = err or format("Cannot read %s", tostring(path))
    self:notify("error", err)
    return "error", err
  end
  write(self, d.bytes, d.sz, 0)
  if d.sz < PAGE then
    self:notify("warning", RomRow.PADDED)
    return "warning", RomRow.PADDED
  end
  self:notify()
end

function I:clearSlot()
  write(self, nil, 0, 0xFF)
  self:notify()
end

function I:chooseFile()
  local win = self.window or (self.controller and self.controller.window)
  if win and win.openPanel then win:openPanel(RomRow.FILTER, function(path) self:loadFile(path) end) end
end

return RomRow
