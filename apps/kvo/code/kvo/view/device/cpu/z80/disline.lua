-- A row of a disassembly list: the address and the instruction's last four bytes, the instruction in coloured
-- pieces, a breakpoint marker in the left gutter (a click there toggles the breakpoint) and an editor over the
-- instruction that assembles the typed text in place. The row is the disassembler's client while it draws.
--
-- Rows tint their background: at the listing's start address when the list highlights PC, else while the
-- instruction lies in protected memory (lockColor while the list's `lock` is on, unlockColor when off). A
-- protected row cannot be edited while the list is locked.
local View = require("brx.view")
local Item = require("brx.view.list.item")
local Label = require("brx.view.label")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")
local dasm = require("kvo.devices.cpu.z80.disassembler")

local format, concat, band = string.format, table.concat, bit.band

local Line = Item:derive("kvo.view.device.cpu.z80.disline")
local I = Line.instances

Line._defaultOptions = { size = 20, h = 22, noEdit = false, backgroundPC = "#3fff", textColor = "white",
  breakpointLocalColor = "#900", lockColor = "#422", unlockColor = "#242" }

function Line.itemHeight() return 22 end

-- The instruction column of a text size.
function Line.column(size)
  if size == 16 then return 152 end
  if size == 20 then return 188 end
  return 208
end

-- The address-and-bytes text of an instruction: "%04x " and, with bytes, its last four bytes "%02x " each and
-- three blanks per missing byte.
function Line.addressText(pc, bytes, withBytes)
  local parts = { format("%04x ", pc) }
  if withBytes then
    local n = #bytes
    for i = math.max(1, n - 3), n do parts[#parts + 1] = format("%02x ", bytes[i]) end
    for _ = n + 1, 4 do parts[#parts + 1] = "   " end
  end
  return concat(parts)
end

-- The instruction text of its pieces: the mnemonic, then a blank and the operands when there are any.
function Line.instructionText(pieces)
  if #pieces <= 1 then return pieces[1] and pieces[1][1] or "" end
  local t = { pieces[1][1], " " }
  for i = 2, #pieces do t[#t + 1] = pieces[i][1] end
  return concat(t)
end

-- Assembles one instruction at address of block record g through the assembler's fastAssemble, with the
-- list's shell (or the machine itself when the list has none); rom: a protected row edited with the padlock
-- open, written into the ROM read there. Raises on failure with memory unchanged.
function Line.assemble(text, machine, g, address, cmdM, rom)
  local Asm = require("kvo.devices.cpu.z80.assembler")
  local shell = cmdM
  if not (shell and shell.machine == machine) then shell = machine end
  return Asm.fastAssemble(text, g.name, address, shell, rom)
end

function I:createElements()
  self.owner = self.parent
  self.size = self.textSize or self.size
  self.sizeShown = self.size
  self.pieces, self.readBytes, self.readLocks = {}, {}, {}
  self.addressLabel = Label.new { left = 22, top = 1, size = self.size, font = View.fixedFont, text = "" }
  self.instLabel = Label.new { left = Line.column(self.size), top = 1, size = self.size, font = View.fixedFont,
    text = "" }
  self:add(self.addressLabel, self.instLabel)
end

-- The editor over the instruction, made on the row's first edit (most rows are never edited).
function I:makeEditor()
  if self.editor then return self.editor end
  local col = Line.column(self.size)
  self.editor = require("kvo.theme").box("normal", { left = col - 4, right = 5, top = 0, h = self.size + 2,
    size = self.size, textColor = "#ccc", text = "", visible = false })
  local row = self
  function self.editor:onTextEnter(text) row:assembleText(text) end
  function self.editor:onLostFocus() row:endEdit() end
  self:add(self.editor)
  return self.editor
end

-- The list the row belongs to (kept from its creation: a pooled row is bound before it gets its parent again).
function I:list() return self.owner or self.parent end

-- (a row going back to the pool, or taken from it, at the size it has is bound again only by updateData)
function I:setTextSize(s)
  if s == self.size and s == self.textSize then return end
  self.size, self.textSize = s, s
  self:updateData(self.index, self.data)
end

-- The frame loop's walk through the views stops at a row with nothing running: its only animation is the
-- editor's caret while it edits (a list shows dozens of rows, updated at every turn of the loop).
function I:update(dt)
  local a = self.animations
  if (a == nil or next(a) == nil) and not self.onUpdate then return true end
  return Item.instances.update(self, dt)
end

-- Rows have no hover highlight.
function I:mouseEnter() end
function I:mouseLeave() end

function I:rowColor()
  if self.tint then return color(self.tint) end
  return color("#0000")
end

function I:updateElements() end

-- (`unlaid` from a new binding or drawing to the row's next layout; `laidW` the width it was laid out at: the
-- list moves a row that has neither changed instead of laying it out again)
function I:layout(w, h)
  Item.instances.layout(self, w, h)
  if not self.visible or self.noLayout then return end
  self.unlaid, self.laidW = false, self.w
end

function I:updateData(index, data)
  self.index, self.data = index, data
  self.unlaid = true
  self.hasBreakpoint, self.tint, self.locked = false, nil, false
  self.instLabel.visible = true
  local ed = self.editor
  if ed then ed.visible = false end
  if self.sizeShown ~= self.size then
    self.sizeShown = self.size
    local col = Line.column(self.size)
    self.instLabel.left = col
    self.addressLabel:setTextSize(self.size)
    self.instLabel:setTextSize(self.size)
    if ed then
      ed.left, ed.h = col - 4, self.size + 2
      ed:setTextSize(self.size)
    end
  end
  self.addressLabel:clear()
  self.instLabel:clear()
  if data then
    self.pc = data.pc
    local g = data.g
    if g.getD then self.hasBreakpoint = g.getD(data.machine, data.pc) ~= 0 end
    dasm.disN(self, 1)
  end
  self:invalidateAll()
end

function I:clear()
  Item.instances.clear(self)
  self.hasBreakpoint, self.tint = false, nil
  if self.addressLabel then
    self.addressLabel:clear()
    self.instLabel:clear()
  end
end

-- The disassembler's client while drawing --------------------------------------------------------------------

function I:read()
  local d, pc = self.data, self.pc
  local v, lock = d.g.get(d.machine, pc)
  self.lockFlag = lock == true
  self.pc = (pc + 1) % 65536
  local rb = self.readBytes
  rb[#rb + 1] = v
  self.readLocks[#rb] = self.lockFlag
  return v
end

function I:ppc()
  self.pcn = self.pc
  self.readBytes, self.readLocks, self.pieces = {}, {}, {}
end

local function put(self, text, c)
  local p = self.pieces
  p[#p + 1] = { text, c }
  return self
end

function I:opcode(m)
  local L = self:list()
  put(self, m, L and L.opcodeColor)
  if self.highlightPC or (L and L.highlightPC) then
    self.tint = (L and self.data.pc == L.ipc) and self.backgroundPC or nil
  elseif self.lockFlag then
    self.locked = true
    self.tint = (L == nil or L.lock) and self.lockColor or self.unlockColor
  else
    self.tint, self.locked = nil, false
  end
  return self
end

function I:reg(name) return put(self, name, self:list() and self:list().regColor) end
function I:token(t) return put(self, t, self:list() and self:list().tokenColor) end
function I:num(v) return put(self, format("#%02x", v), self:list() and self:list().numColor) end
function I:num16(v) return put(self, format("#%04x", band(v, 0xFFFF)), self:list() and self:list().num16Color) end
function I:dis(v) return put(self, format("%+d", v >= 128 and v - 256 or v), self:list() and self:list().numColor) end
function I:continue() return true end

function I:endln()
  local L = self:list()
  local d = self.data
  local a = self.addressLabel
  a:clear()
  a:printc(L and L.addressColor or "white", "%04x ", self.pcn)
  if not L or L.bytes ~= false then
    local rb = self.readBytes
    local n = #rb
    local t = {}
    for i = math.max(1, n - 3), n do t[#t + 1] = format("%02x ", rb[i]) end
    for _ = n + 1, 4 do t[#t + 1] = "   " end
    a:printc(L and L.byteColor or "white", "%s", concat(t))
  end
  local l = self.instLabel
  l:clear()
  local p = self.pieces
  for i, piece in ipairs(p) do
    local text = piece[1]
    if i == 1 and #p > 1 then text = text .. " " end
    l:printc(piece[2] or self.textColor, "%s", text)
  end
  self.bytesShown, self.locksShown = self.readBytes, self.readLocks
  return d
end

-- Drawing ----------------------------------------------------------------------------------------------------

-- The row's text is drawn as one mesh: the address and instruction runs, each laid out as its label lays it
-- out, copied to the labels' places (a list draws dozens of rows each frame; one draw a row instead of two).
-- It is made again when a text or a place changed. A row being edited, or with a label hidden, draws its views
-- as they stand.
local function copyRun(m, label)
  local run = label.run
  if run.dirty then run:layout() end
  local n = run:count()
  if n == 0 then return end
  Mesh.appendMoved(m.vertices, run.vertices, n, label.x, label.y + label.offsetY)
end

-- The row's text mesh, up to date, or nil when the row draws its views as they stand. `textVersion` counts the
-- mesh's changes (a list drawing its rows' texts as one mesh copies them again only then).
function I:textMeshNow()
  local a, l, ed = self.addressLabel, self.instLabel, self.editor
  if (ed and ed.visible) or not (a.visible and l.visible) or a.mask or l.mask then return nil end
  -- (the labels' program, made as a label makes it at its first drawing)
  if not (a.program or l.program) then
    local p = TexturedBrush.solidDistanceField("#fff", 6 / a.size)
    a.program, l.program = p, p
  end
  if a.program ~= l.program or a.run.textures[1] ~= l.run.textures[1] then return nil end
  local m, shown = self.textMesh, self.textShown
  if not m then
    m = Mesh.new(128, "quads")
    shown = {}
    self.textMesh, self.textShown = m, shown
  end
  if shown[1] ~= a.text or shown[2] ~= l.text or shown[3] ~= a.x or shown[4] ~= a.y or shown[5] ~= l.x
      or shown[6] ~= l.y or shown[7] ~= a.offsetY or shown[8] ~= l.offsetY or shown[9] ~= a.run.size
      or shown[10] ~= a.run.dirty or shown[11] ~= l.run.dirty or a.run.dirty or l.run.dirty then
    m:clear()
    copyRun(m, a)
    copyRun(m, l)
    m:update()
    shown[1], shown[2], shown[3], shown[4], shown[5], shown[6], shown[7], shown[8], shown[9] = a.text, l.text, a.x,
      a.y, l.x, l.y, a.offsetY, l.offsetY, a.run.size
    shown[10], shown[11] = false, false
    self.textVersion = (self.textVersion or 0) + 1
  end
  m.textures, m.program = a.run.textures, a.program
  return m
end

function I:render(r)
  local m = self:textMeshNow()
  if not m then return Item.instances.render(self, r) end
  self:preRender(r)
  if m:count() > 0 then r:draw(m) end
  self:postRender(r)
end

-- Whether the row draws anything beside its text: its tint or its breakpoint marker.
function I:hasDecor() return self.tint ~= nil or self.hasBreakpoint end

-- Marker, gutter and editing ---------------------------------------------------------------------------------

function I:postRender(r)
  if not self.hasBreakpoint then return end
  if not self.marker then
    self.marker = Mesh.fromAtlasRegion(View.atlas, "sliderNotch", 18, 18)
    self.marker.program = TexturedBrush.solidTexture(color(self.breakpointLocalColor))
  end
  local p = self.h / 2 + (self.size == 20 and 2 or 0)
  local k = self.size / 20
  r:push()
  r:affine2d(p, p, 0, k, k, 9, 9)
  r:draw(self.marker)
  r:pop()
end

local function controllerOf(d) return d and d.machine and d.machine.controller end

-- A gutter press toggles the breakpoint (live breakpoints, or the machine stopped in the debugger).
function I:toggleBreakpoint()
  local d = self.data
  local c = controllerOf(d)
  if not (d and c) then return false end
  if not (d.breakpointsLive or c:debug()) then return false end
  c:toggleBreakpoint(d.block, d.pc)
  self:updateData(self.index, d)
  return true
end

function I:postMouseDown(b, x, y)
  if not self.data then return true end
  if bit.band(b or 1, 7) == 1 and x < 22 * self.size / 16 then
    self:toggleBreakpoint()
  else
    self:edit()
  end
  return true
end

-- Starts editing: refused by a noEdit list and, while the list is locked, on a protected row.
function I:edit()
  local L = self:list()
  if not self.data or (L and L.noEdit) or self.noEdit then return false end
  if self.locked and (L == nil or L.lock) then return false end
  local ed = self:makeEditor()
  ed:setText(self.instLabel.text)
  self.instLabel.visible = false
  ed.visible = true
  ed:focus()
  self:invalidateAll()
  return true
end

function I:endEdit()
  if self.editor then self.editor.visible = false end
  self.instLabel.visible = true
  self:invalidateAll()
end

function I:assembleText(text)
  local L, d = self:list(), self.data
  if not d then return end
  local delegate = L and L.delegate
  local ok, err = pcall(Line.assemble, text, d.machine, d.g, d.pc, L and L.cmdM, self.lockFlag)
  if ok then
    self:endEdit()
    local nextIndex = (self.index or 0) + 1
    if L then
      L:reload()
      L:scrollTo(nextIndex, function(v) if v then v:edit() end end)
    end
    if delegate and delegate.onError then delegate:onError() end
  elseif delegate and delegate.onError then
    delegate:onError(tostring(err))
  end
end

-- True when memory under the row (its bytes or their protection), or the breakpoint at its address, differs
-- from what it shows.
function I:check()
  local d = self.data
  if not (d and self.bytesShown) then return false end
  local locks = self.locksShown
  for i, b in ipairs(self.bytesShown) do
    local v, lock = d.g.get(d.machine, d.pc + i - 1)
    if v ~= b or (lock == true) ~= locks[i] then return true end
  end
  if d.g.getD then
    if (d.g.getD(d.machine, d.pc) ~= 0) ~= self.hasBreakpoint then return true end
  end
  return false
end

-- Whether the row, showing element `data`, may stay as it is in a new listing that has the element again: memory
-- and the breakpoint unchanged. The start's tint follows the list's new start.
function I:keeps(data)
  if self.data ~= data or self:check() then return false end
  local L = self:list()
  if self.highlightPC or (L and L.highlightPC) then
    local tint = (L and data.pc == L.ipc) and self.backgroundPC or nil
    if tint ~= self.tint then
      self.tint = tint
      self:invalidate()
    end
  end
  return true
end

return Line
