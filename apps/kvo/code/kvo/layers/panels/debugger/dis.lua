-- The "Disassembly View" panel of the debugger workspace: a listing of `count` instructions from an address of
-- a memory block, editable in place (through the drop-down terminal's shell), saved to a ".asm" file from the
-- save icon. Rows are compared with memory, and the machine's blocks counted, every eleventh frame; a change
-- reloads the listing.
local Layer = require("brx.view.layer")
local numbers = require("kvo.command.util.numbers")

local tostring = tostring

-- The boxes' and the saved layout's form of an address or count (the memory panel's).
local shown = require("kvo.layers.panels.debugger.mem").shown

local DisPanel = Layer:derive("kvo.layers.panels.debugger.dis")
local I = DisPanel.instances

-- The emulation window's command shell (made on first need), or whatever shell a plain controller holds.
local function shellOf(ctl)
  if type(ctl) ~= "table" then return nil end
  if ctl.shell then return ctl:shell() end
  return ctl.cmdM
end

DisPanel.titleName = "Disassembly View"
-- The longest listing: one instruction per address of the 64 KB the disassembler walks.
DisPanel.MAX_COUNT = 65536
DisPanel._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

function DisPanel.number(text)
  return numbers.num:match((tostring(text or ""):gsub("^%s+", ""):gsub("%s+$", "")))
end

function I:collectionInit()
  local th = require("kvo.theme")
  local Stack = require("brx.view.stack")
  local Icon = require("brx.view.icon")
  local Label = require("brx.view.label")
  local View = require("brx.view")
  local DisList = require("kvo.view.device.cpu.z80.disassembler")
  local me = self
  self.address, self.count, self.calls = 0, 65536, 0
  self.bar = Stack.new { left = 5, right = 5, top = 5, h = 40, padding = { r = 5 }, verticalAlign = "middle",
    autoSize = true }
  self.blocks = th.combobox("normal", { w = 120, h = 31, size = 16, textSize = 16, menuH = 420 })
  function self.blocks:onSelection() me:updateView() end
  local function box(text, onEnter)
    local b = th.box("normal", { w = 150, h = 26, size = 16, text = text, backgroundColor = "#383838",
      focusBackgroundColor = "#444" })
    b.onTextEnter = onEnter
    return b
  end
  self.addressBox = box(shown(self.address), function(_, text) me:addressEntered(text) end)
  self.countBox = box(shown(self.count), function(_, text) me:countEntered(text) end)
  self.saveIcon = Icon.new { icon = "content-save", tooltip = "Save to file", w = 24, h = 30, size = 20,
    normal = "#ccc", over = "#fff" }
  function self.saveIcon.click() me:askSave() end
  self.bar:add(self.blocks, self.addressBox, self.countBox, self.saveIcon)
  self.message = Label.new { right = 10, top = 50, w = 300, size = 14, align = "right", font = View.fixedFont,
    text = "", textColor = "#ccc" }
  -- (the listing changes only when scrolled, edited, hovered or found changed: drawn from a picture meanwhile)
  self.list = DisList.new { left = 5, right = 5, top = 50, bottom = 5, bytes = true, breakpointsLive = false,
    textSize = 16, cmdM = shellOf(self.controller), cached = true }
  self:add(self.bar, self.list, self.message)
  self:updateBlocks()
end

function I:machine() return self.controller and self.controller.machine end

function I:updateBlocks()
  local m = self:machine()
  local data = {}
  if m then
    for _, n in ipairs(m:getMemoryBlocks()) do data[#data + 1] = { name = n } end
  end
  self.blocks:updateData(data)
  self.blocks:setMenuHeight(28 * #data)
  self:updateView()
end

function I:updateView()
  local m, sel = self:machine(), self.blocks.selected
  if not (m and sel) then return end
  self.list.cmdM = shellOf(self.controller) or self.list.cmdM
  self.list:updateData { machine = m, address = { block = sel.name, address = self.address }, n = self.count,
    cmdM = self.list.cmdM }
end

function I:addressEntered(text)
  local n = DisPanel.number(text)
  if n then self.address = n end
  self.addressBox:setText(shown(self.address))
  if n then self:updateView() end
end

function I:countEntered(text)
  local n = DisPanel.number(text)
  local ok = n ~= nil and n >= 1 and n <= DisPanel.MAX_COUNT
  if ok then self.count = n end
  self.countBox:setText(shown(self.count))
  if ok then self:updateView() end
end

function I:askSave()
  local w = self:getWindow()
  if not w then return end
  local me = self
  w:savePanel({ { name = "Asm file (*.asm)", "asm" } }, function(path) if path then me:saveTo(path) end end)
end

-- Writes the listing as ".asm" lines (atomically); a failure is shown in the panel and the old file stays.
function I:saveTo(path)
  local m, sel = self:machine(), self.blocks.selected
  if not (m and sel) then return false end
  local DisList = require("kvo.view.device.cpu.z80.disassembler")
  local lines = DisList.asmLines(m, m:getBlock(sel.name), self.address, self.count)
  local ok, _, msg = require("lumo.io.file").writeLines(path, lines)
  self.message:clear()
  if ok then
    self.message:printc("paleGreen", "Saved")
  else
    self.message:printc("lightCoral", "Save failed: %s", tostring(msg or "error"))
  end
  return ok == true
end

-- The address and count in force, in the boxes' form (a layout loaded back saves the same).
function I:save()
  return { address = shown(self.address), count = shown(self.count),
    block = self.blocks.selected and self.blocks.selected.name or nil, textSize = self.list.textSize }
end

function I:load(s)
  if type(s) ~= "table" then return end
  if s.block then self.blocks:selectName(s.block, false) end
  if s.address then self:addressEntered(s.address) end
  if s.count then self:countEntered(s.count) end
  if tonumber(s.textSize) then self.list:setTextSize(tonumber(s.textSize)) end
  self:updateView()
end

-- The font size icons in the container's title controls.
function I:fontLarger() self.list:increaseSize() end
function I:fontSmaller() self.list:decreaseSize() end
require("kvo.layers.panels.debugger.fontIcons").apply(I)

-- Every eleventh call: the machine's blocks (asked again when a device was attached or removed) and the rows
-- against memory.
function I:update(dt)
  self.calls = self.calls + 1
  if self.calls % 11 == 0 then
    local m = self:machine()
    local devices = m and m.devices
    local n, last = devices and #devices or 0, devices and devices[#devices]
    if m and (m ~= self.blocksOf or devices ~= self.devicesSeen or n ~= self.deviceCount or last ~= self.lastDevice) then
      self.blocksOf, self.devicesSeen, self.deviceCount, self.lastDevice = m, devices, n, last
      local names, data = m:getMemoryBlocks(), self.blocks.data
      local same = #names == #data
      for i = 1, same and #names or 0 do same = same and names[i] == data[i].name end
      if not same then self:updateBlocks() end
    end
    self.list:checkRows()
  end
  return Layer.instances.update(self, dt)
end

return DisPanel
