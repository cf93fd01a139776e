-- The "Memory view" panel of the debugger workspace: a hex editor over one memory block with the block
-- selector, the address and the length above it and, below, the address under the caret with the byte, the
-- word and the double word that start there. Protected bytes are never editable here (the panel has no
-- padlock).
--
--   local p = MemPanel.new { controller = ctl, left = 2, top = 20, right = 5, bottom = 2 }
--   p:load { address = "#5c00", count = "#100", block = "cpu" }
--
-- The editor writes single bytes of a running machine without the controller lock (see kvo.view.hexedit.item).
local View = require("brx.view")
local Layer = require("brx.view.layer")
local numbers = require("kvo.command.util.numbers")

local format, tostring, tonumber = string.format, tostring, tonumber

local MemPanel = Layer:derive("kvo.layers.panels.debugger.mem")
local I = MemPanel.instances

MemPanel.titleName = "Memory view"
MemPanel.minw, MemPanel.minh = 290, 420
-- An inner window opens wide enough for the editor's whole rows (address, 16 bytes, their characters) at its
-- text size, 18, with the panel's margins.
MemPanel.defw = 670
-- The longest length the panel takes (the largest memory block of any machine).
MemPanel.MAX_LENGTH = 16 * 1024 * 1024

MemPanel._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

-- A number text of the address and length boxes, or nil; the length is refused beyond MAX_LENGTH.
function MemPanel.number(text)
  return numbers.num:match((tostring(text or ""):gsub("^%s+", ""):gsub("%s+$", "")))
end

function MemPanel.validLength(n) return n ~= nil and n >= 1 and n <= MemPanel.MAX_LENGTH end

-- The byte, word and double word (little-endian) from address a of block b; every access wraps in the block.
function MemPanel.values(machine, b, a)
  local g = b.get
  local b0, b1, b2, b3 = (g(machine, a)), (g(machine, a + 1)), (g(machine, a + 2)), (g(machine, a + 3))
  return b0, b0 + 256 * b1, b0 + 256 * b1 + 65536 * b2 + 16777216 * b3
end

local function themed() return require("kvo.theme") end

-- The text of an address or a length in the boxes and in the saved layout: "#" and at least four hex digits.
function MemPanel.shown(n) return format("#%04x", n) end
local shown = MemPanel.shown

function I:collectionInit()
  local th = themed()
  local Stack = require("brx.view.stack")
  local HexEdit = require("kvo.view.hexedit")
  local me = self
  self.address, self.count, self.numberMode = 0, 65536, "hex"
  -- (the block selector and the boxes change only when used: drawn from a picture meanwhile)
  self.bar = Stack.new { left = 5, right = 5, top = 5, h = 40, padding = { r = 5 }, cached = true }
  self.blocks = th.combobox("normal", { w = 120, h = 31, size = 16, textSize = 16, menuH = 420,
    buttonColor = "#444", buttonOverColor = "#555" })
  function self.blocks:onSelection() me:updateView() end
  local function box(text, onEnter)
    local b = th.box("normal", { w = 150, h = 26, size = 16, text = text, backgroundColor = "#383838",
      focusBackgroundColor = "#444" })
    b.onTextEnter = onEnter
    return b
  end
  self.addressBox = box(shown(self.address), function(_, text) me:addressEntered(text) end)
  self.countBox = box(shown(self.count), function(_, text) me:countEntered(text) end)
  self.bar:add(self.blocks, self.addressBox, self.countBox)
  -- (the rows change when memory, the caret or the scroll does: drawn from a picture meanwhile)
  self.editor = HexEdit.new { left = 5, right = 5, top = 45, bottom = 30, size = 18, color1 = "#0000",
    color2 = "#0000", delegate = self, machine = self:machine(), cached = true }
  self.statusLabel = th.label("terminal", { left = 5, right = 5, bottom = 0, h = 30, size = 16, text = "",
    autoHeight = false })
  self:add(self.bar, self.editor, self.statusLabel)
  self.calls = 0
  self:updateBlocks()
end

function I:machine() return self.controller and self.controller.machine end

function I:updateBlocks()
  local m = self:machine()
  local data = {}
  if m then
    local names = {}
    for name in pairs(m:getBlock()) do names[#names + 1] = name end
    table.sort(names)
    for _, n in ipairs(names) do data[#data + 1] = { name = n } end
  end
  local selected = self.blocks.selected and self.blocks.selected.name
  self.blocks:updateData(data)
  self.blocks:setMenuHeight(28 * #data)
  if selected then self.blocks:selectName(selected, false) end
  self:updateView()
end

function I:updateView()
  local m, sel = self:machine(), self.blocks.selected
  if not (m and sel) then return end
  local b = m:getBlock(sel.name)
  if not b then return end
  self.editor.machine = m
  self.editor:setMemory(self.address, self.count, b)
end

function I:addressEntered(text)
  local n = MemPanel.number(text)
  if n then self.address = n end
  self.addressBox:setText(shown(self.address))
  if n then self:updateView() end
end

function I:countEntered(text)
  local n = MemPanel.number(text)
  local ok = MemPanel.validLength(n)
  if ok then self.count = n end
  self.countBox:setText(shown(self.count))
  if ok then self:updateView() end
end

function I:status(block, address)
  local l = self.statusLabel
  l:clear()
  if not block then return end
  local m = self:machine()
  local b = m and m:getBlock(block)
  if not b then return end
  local v8, v16, v32 = MemPanel.values(m, b, address)
  l:ink1("Address:"):ink0(" %s", block):normal(":"):ink0("#%04x ", address)
  l:ink1("Byte: "):ink0("#%02x ", v8):ink3("(%d) ", v8)
  l:ink1("Word: "):ink0("#%04x ", v16):ink3("(%d) ", v16)
  l:ink1("DWord: "):ink0("#%08x ", v32):ink3("(%d) ", v32)
end

-- The address and length in force (not what may be typed in the boxes and not entered).
function I:save()
  return { address = shown(self.address), count = shown(self.count),
    block = self.blocks.selected and self.blocks.selected.name or nil }
end

function I:load(s)
  if type(s) ~= "table" then return end
  if s.block then self.blocks:selectName(s.block, false) end
  if s.address then self:addressEntered(s.address) end
  if s.count then self:countEntered(s.count) end
  self:updateView()
end

-- The font size icons in the container's title controls.
function I:fontLarger() self.editor:setSize(self.editor.size * 1.05) end
function I:fontSmaller() self.editor:setSize(self.editor.size * 0.95) end
require("kvo.layers.panels.debugger.fontIcons").apply(I)

-- Whether the machine's blocks may differ from those counted last: they are its class's and its devices', so they
-- are counted again (by listing them all, a new table each time) only when the machine or its devices changed.
local function devicesChanged(self, m)
  local seen, devices = self.devicesSeen, m.devices or {}
  if self.blocksOf == m and seen and #seen == #devices then
    local same = true
    for i = 1, #devices do
      if seen[i] ~= devices[i] then same = false end
    end
    if same then return false end
  end
  local copy = {}
  for i, d in ipairs(devices) do copy[i] = d end
  self.blocksOf, self.devicesSeen = m, copy
  return true
end

function I:update(dt)
  local m = self:machine()
  if m and devicesChanged(self, m) then
    local n = 0
    for _ in pairs(m:getBlock()) do n = n + 1 end
    if n ~= #self.blocks.data then self:updateBlocks() end
  end
  self.calls = self.calls + 1
  if self.calls % 11 == 0 then self.editor:check() end
  return Layer.instances.update(self, dt)
end

return MemPanel
