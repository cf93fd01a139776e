-- The "Memory view" window: a hex editor over one memory block of the machine, with the block selector, the
-- address and the length in its bar and, in its status bar, the text size, the padlock that guards protected
-- bytes ("Roms Locked" / "Roms Unlocked") and the address under the caret.
--
--   local w = Mem.window(machine, Address.new("cpu:#5c00"), 1024)   -- reuses a closed window when there is one
--
-- A closed window is kept (hidden, detached from the emulation controller) for the next `window`.
local class = require("lumo.class")
local Address = require("kvo.command.util.address")
local numbers = require("kvo.command.util.numbers")

local format, tostring = string.format, tostring
local min = math.min

local Mem = class.new("kvo.window.mem")
local I = Mem.instances

Mem.TITLE = "Memory view"
Mem.W, Mem.H = 690, 600
Mem.MAX_LENGTH = 65536
-- Text sizes of the two "A" buttons and the window widths that go with them (wider when the fixed font needs
-- more room for a whole row).
Mem.SIZES = { { size = 16, w = 555 }, { size = 20, w = 690 } }

function Mem.widthFor(i)
  local s = Mem.SIZES[i]
  return math.max(s.w, require("kvo.view.hexedit.item").widthFor(s.size))
end

Mem.closed = {}    -- windows closed earlier, waiting for reuse
Mem.calls = 0      -- `update` calls of all memory windows

-- The block names of a machine, sorted.
function Mem.blockNames(machine)
  local names = {}
  for name in pairs(machine:getBlock()) do names[#names + 1] = name end
  table.sort(names)
  return names
end

-- The address text read with a block name: the block and the address reduced modulo its size; nil when the text
-- is no address, and false when it names a block the machine does not have.
function Mem.parseAddress(machine, blockName, text)
  local a = Address.new(tostring(blockName) .. ":" .. tostring(text))
  if not a then return nil end
  local b = machine:getBlock(a.block)
  if not b then return false end
  return b, a.address % b.size
end

-- A length text: the number, at most MAX_LENGTH; nil for anything else (or less than 1).
function Mem.parseLength(text)
  local n = numbers.num:match((tostring(text or ""):gsub("^%s+", ""):gsub("%s+$", "")))
  if not n or n < 1 then return nil end
  return min(n, Mem.MAX_LENGTH)
end

-- A memory window over `length` bytes from the address record's block and address.
function Mem.window(machine, address, length)
  local self = table.remove(Mem.closed)
  if self then
    self:setMachine(machine)
    self:setMemory(address, length)
    self.window:show()
    return self
  end
  local Window = require("brx.window")
  self = Mem.create()
  self.machine, self.address, self.length = machine, address, length
  Window.new(self, Mem.TITLE, Mem.widthFor(2), Mem.H, "random")
  return self
end

local function box(th, text, onEnter)
  local b = th.box("normal", { w = 120, h = 26, size = 20, textColor = "#ccc", text = text })
  b.onTextEnter = onEnter
  return b
end

function I:init(win)
  self.window = win
  local th = require("kvo.theme")
  local Layer = require("brx.view.layer")
  local Background = require("brx.view.background")
  local Segmented = require("brx.view.segmented")
  local Switch = require("brx.view.switch")
  local Label = require("brx.view.label")
  local View = require("brx.view")
  local HexEdit = require("kvo.view.hexedit")
  local me = self
  self:sizeLimits(Mem.widthFor(2))
  self.background, self.bar = th.windowLayer()
  self.blocks = th.combobox("normal", { w = 120, h = 30, menuH = 420, size = 20, textSize = 20,
    font = View.fixedFont })
  function self.blocks:onSelection() me:blockChanged() end
  self.addressBox = box(th, "", function(_, text) me:addressEntered(text) end)
  self.lengthBox = box(th, "", function(_, text) me:lengthEntered(text) end)
  self.bar:addLeft(self.blocks, self.addressBox, self.lengthBox)
  self.bar.leftStack:changePadding(0, 5, 0, 0)
  -- (the bar changes only when hovered, pressed or typed in: drawn from a picture of it meanwhile, as the status
  -- bar below, which changes when the caret moves or the padlock or the text size is clicked)
  self.bar.cached = true
  self.editor = HexEdit.new { left = 0, right = 0, top = 40, bottom = 36, size = 20, machine = self.machine,
    delegate = self, color1 = "#272727", color2 = "#4c4c4c" }
  self.statusBar = Layer.new { left = 0, right = 0, bottom = 0, h = 36, cached = true }
  self.statusBar:add(Background.new { left = 0, right = 0, top = 0, bottom = 0, color1 = "#111", color2 = "#111" })
  self.sizeSelector = Segmented.new { left = 5, top = 3, h = 30, size = 20,
    data = { { name = "A", w = 30, size = 14 }, { name = "A", w = 30, size = 20, selected = true } } }
  function self.sizeSelector:onSelect(i) me:textSize(i) end
  self.padlock = Switch.new { left = 90, top = 0, w = 180, h = 36, type = "padlock", onText = "Roms Locked",
    offText = "Roms Unlocked", state = true, size = 16 }
  function self.padlock:click() me:setLock(self.state) end
  self.statusLabel = Label.new { right = 10, top = 9, w = 200, size = 16, textColor = "#ccc", align = "right",
    font = View.fixedFont, text = "" }
  self.statusBar:add(self.sizeSelector, self.padlock, self.statusLabel)
  self.background:add(self.editor, self.statusBar)
  win:add(self.background)
  self:setMachine(self.machine)
  self:setMemory(self.address, self.length)
end

function I:sizeLimits(w)
  self.window:setMinSize(w, 100)
  self.window:setMaxSize(w, 1000000)
end

-- The machine whose blocks the selector lists.
function I:setMachine(machine)
  self.machine = machine
  self.editor.machine = machine
  local data = {}
  for _, name in ipairs(Mem.blockNames(machine)) do data[#data + 1] = { name = name } end
  self.blocks:updateData(data)
end

-- Shows length bytes from the address record (block and address).
function I:setMemory(address, length)
  if type(address) ~= "table" then address = Address.new(tostring(address or "cpu:0")) end
  self.length = min(tonumber(length) or 1024, Mem.MAX_LENGTH)
  local b = self.machine:getBlock(address.block)
  if not b then b, address = self.machine:getBlock("cpu"), Address.new("cpu:0") end
  self.block, self.address = b, address.address % b.size
  self.blocks:selectName(b.name, false)
  self.addressBox:setText(format("#%04x", self.address))
  self.lengthBox:setText(tostring(self.length))
  self.editor:setMemory(self.address, self.length, b)
  self:status()
end

-- The address text read with the selected block: true when it named an address of a known block.
function I:readAddress(text, rewrite)
  local name = self.blocks.selected and self.blocks.selected.name or "cpu"
  local b, address = Mem.parseAddress(self.machine, name, text)
  if not b then return false end
  self.block, self.address = b, address
  if rewrite then self.addressBox:setText(format("#%04x", self.address)) end
  self.editor:setMemory(self.address, self.length, b)
  return true
end

function I:addressEntered(text)
  if not self:readAddress(text, true) then self.addressBox:setText(format("#%04x", self.address)) end
end

function I:blockChanged() self:readAddress(self.addressBox.text, false) end

function I:lengthEntered(text)
  local n = Mem.parseLength(text)
  if n then
    self.length = n
    self.editor:setMemory(self.address, self.length, self.block)
  end
  self.lengthBox:setText(tostring(self.length))
end

function I:textSize(i)
  local s = Mem.SIZES[i]
  if not s then return end
  self.editor:setSize(s.size)
  local w = Mem.widthFor(i)
  self:sizeLimits(w)
  self.window:setSize(w, nil)
end

function I:setLock(state)
  self.editor.lock = state and true or false
  self.editor:redrawRows()
end

-- The editor's delegate: the address under the caret, or nothing.
function I:status(block, address)
  local l = self.statusLabel
  l:clear()
  if block then
    l:printc("#ccc", "Address: "):printc("gold", "%s", block):printc("#ccc", ":"):printc("pink", "0x%04x", address)
  end
end

-- Every 11th call over all memory windows, the rows compare themselves with memory.
function I:update()
  Mem.calls = Mem.calls + 1
  if Mem.calls % 11 == 0 then self.editor:check() end
  return true
end

function I:updateData() self.editor:updateViewData() end

local debugger = require("kvo.window.debugger")
I.close = debugger.closeForReuse(Mem, function(self) return self.machine end)
debugger.into(I, { "show", "hide" })

return Mem
