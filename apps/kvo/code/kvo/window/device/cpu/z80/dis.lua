-- The "Dis view" window: a disassembly listing of a memory block with the block, the address and the count in
-- its bar and, in its status bar, the text size, the padlock over protected rows and the last assembly error.
--
--   local w = DisWindow.window { machine = m, address = Address.new("cpu:#8000"), n = 1024, cmdM = shell }
--
-- A closed window is kept (hidden, detached from the controller) and the most recently closed one is reused.
local class = require("lumo.class")
local Address = require("kvo.command.util.address")
local numbers = require("kvo.command.util.numbers")

local format, tostring = string.format, tostring

local DisWindow = class.new("kvo.window.device.cpu.z80.dis")
local I = DisWindow.instances

DisWindow.TITLE = "Dis view"
DisWindow.W, DisWindow.H = 400, 600
DisWindow.SIZES = { { size = 16, w = 305 }, { size = 20, w = 400 } }
DisWindow.MAX_COUNT = 65536
DisWindow.closed = {}
DisWindow.calls = 0

-- The address text read with a block name: the address record (address AND 0xFFFF) when it parses and the
-- machine has a memory getter for the block; nil otherwise.
function DisWindow.parseAddress(machine, blockName, text)
  local a = Address.new(format("%s:%s", tostring(blockName), tostring(text)))
  if not a or not machine:getGetterMemory(a.block) then return nil end
  return { block = a.block, address = bit.band(a.address, 0xFFFF) }
end

function DisWindow.window(description)
  local self = table.remove(DisWindow.closed)
  if self then
    self:setMachine(description.machine)
    self:setDescription(description)
    self.window:show()
    return self
  end
  local Window = require("brx.window")
  self = DisWindow.create()
  self.description = description
  Window.new(self, DisWindow.TITLE, DisWindow.W, DisWindow.H, "random")
  return self
end

function I:init(win)
  self.window = win
  local th = require("kvo.theme")
  local View = require("brx.view")
  local Layer = require("brx.view.layer")
  local Background = require("brx.view.background")
  local Segmented = require("brx.view.segmented")
  local Switch = require("brx.view.switch")
  local Label = require("brx.view.label")
  local DisList = require("kvo.view.device.cpu.z80.disassembler")
  local me = self
  self:sizeLimits(DisWindow.W)
  self.background, self.bar = th.windowLayer()
  self.blocks = th.combobox("normal", { w = 120, h = 30, size = 20, textSize = 20, menuH = 420,
    font = View.fixedFont })
  function self.blocks:onSelection() me:addressEntered(me.addressBox.text) end
  local function box(onEnter)
    local b = th.box("normal", { w = 80, h = 26, size = 20, textColor = "#ccc", text = "" })
    b.onTextEnter = onEnter
    return b
  end
  self.addressBox = box(function(_, text) me:addressEntered(text) end)
  self.countBox = box(function(_, text) me:countEntered(text) end)
  self.bar:addLeft(self.blocks, self.addressBox, self.countBox)
  self.bar.leftStack:changePadding(0, 5, 0, 0)
  self.list = DisList.new { left = 0, right = 0, top = 40, bottom = 36, textSize = 20, delegate = self,
    cmdM = self.description.cmdM }
  self.statusBar = Layer.new { left = 0, right = 0, bottom = 0, h = 36 }
  self.statusBar:add(Background.new { left = 0, right = 0, top = 0, bottom = 0, color1 = "#272727",
    color2 = "#272727" })
  self.sizeSelector = Segmented.new { left = 5, top = 3, h = 30, size = 20,
    data = { { name = "A", w = 30, size = 14 }, { name = "A", w = 30, size = 20, selected = true } } }
  function self.sizeSelector:onSelect(i) me:textSize(i) end
  self.padlock = Switch.new { left = 85, top = 0, w = 170, h = 36, type = "padlock", onText = "Roms Locked",
    offText = "Roms Unlocked", state = true, size = 16 }
  function self.padlock:click() me:setLock(self.state) end
  self.messageLabel = Label.new { right = 10, top = 9, w = 80, size = 16, align = "right", textColor = "red",
    text = "" }
  self.statusBar:add(self.sizeSelector, self.padlock, self.messageLabel)
  self.background:add(self.list, self.statusBar)
  win:add(self.background)
  self:setMachine(self.description.machine)
  self:setDescription(self.description)
end

function I:sizeLimits(w)
  self.window:setMinSize(w, 100)
  self.window:setMaxSize(w, 1000000)
end

function I:setMachine(machine)
  local data = {}
  for _, n in ipairs(machine:getMemoryBlocks()) do data[#data + 1] = { name = n } end
  self.blocks:updateData(data)
end

function I:setDescription(d)
  local a = d.address
  if type(a) ~= "table" then a = Address.new(tostring(a or "cpu:0")) end
  d.address = { block = a.block, address = bit.band(tonumber(a.address) or 0, 0xFFFF) }
  d.n = math.min(tonumber(d.n) or 1024, DisWindow.MAX_COUNT)
  self.description = d
  self.list.cmdM = d.cmdM
  self.blocks:selectName(d.address.block, false)
  self.addressBox:setText(format("#%04x", d.address.address))
  self.countBox:setText(tostring(d.n))
  self:onError()
  self.list:updateData(d)
end

-- Enter in the address field, or a block chosen: the field's text with the selected block.
function I:addressEntered(text)
  local d = self.description
  local name = self.blocks.selected and self.blocks.selected.name or d.address.block
  local a = DisWindow.parseAddress(d.machine, name, text)
  if a then
    d.address = a
    self.list:updateData(d)
  end
  self.addressBox:setText(format("#%04x", d.address.address))
end

function I:countEntered(text)
  local d = self.description
  local n = numbers.num:match((tostring(text or ""):gsub("^%s+", ""):gsub("%s+$", "")))
  if n and n >= 1 and n <= DisWindow.MAX_COUNT then
    d.n = n
    self.list:updateData(d)
  end
  self.countBox:setText(tostring(d.n))
end

function I:textSize(i)
  local s = DisWindow.SIZES[i]
  if not s then return end
  self.list:setTextSize(s.size)
  self:sizeLimits(s.w)
  self.window:setSize(s.w, nil)
end

function I:setLock(state)
  self.list.lock = state and true or false
  self.list:reload()
end

function I:onError(message)
  self.messageLabel:clear()
  if message then self.messageLabel:printc("red", "ERROR") end
  self.lastError = message
end

function I:update()
  DisWindow.calls = DisWindow.calls + 1
  if DisWindow.calls % 11 == 0 then self.list:checkRows() end
  return true
end

local debugger = require("kvo.window.debugger")
I.close = debugger.closeForReuse(DisWindow, function(self) return self.description and self.description.machine end)
debugger.into(I, { "show", "hide" })

return DisWindow
