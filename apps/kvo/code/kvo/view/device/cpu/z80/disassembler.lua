-- A disassembly list: one row per instruction of a stretch of a memory block, decoded from a description
-- {machine, address (block and address), n, cmdM}. The list is the disassembler's client while it decodes (it
-- only records where each instruction starts); each row (kvo.view.device.cpu.z80.disline) decodes its own
-- instruction again to draw it.
--
--   local list = Dis.new { left = 0, right = 0, top = 40, bottom = 0, textSize = 16,
--     data = { machine = m, address = Address.new("cpu:0"), n = 100 } }
--   list:updateData { machine = m, address = Address.new("cpu:#8000"), n = 100 }
--   list:reload()                  -- decode again, keeping the scroll position
--
-- With autoLines the number of instructions follows the list's height: the rows of 22 points that fit, plus one.
local List = require("brx.view.list")
local Line = require("kvo.view.device.cpu.z80.disline")
local Mesh = require("brx.render.mesh")
local dasm = require("kvo.devices.cpu.z80.disassembler")

local floor, min, max = math.floor, math.min, math.max

local Dis = List:derive("kvo.view.device.cpu.z80.disassembler")
local I = Dis.instances

local function ink(name) return require("kvo.theme").color(name) end

Dis._defaultOptions = { highlightPC = false, bytes = true, breakpointsLive = true, autoLines = false, noEdit = false,
  minTextSize = 10, maxTextSize = 200, color1 = "#272727", color2 = "#4c4c4c", textSize = 20, canSelect = false }

-- The number of instructions an autoLines list of height h decodes.
function Dis.autoLines(h)
  return max(0, floor((tonumber(h) or 0) / 22)) + 1
end

function I:init(options)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  o.itemClass = o.itemClass or Line
  o.description = o.description or o.data or o.ddata
  o.data, o.ddata = nil, nil
  o.textSize = o.textSize or o.size or Dis._defaultOptions.textSize
  o.itemHeight = o.textSize + 2
  o.addressColor = o.addressColor or ink("ink5")
  o.byteColor = o.byteColor or ink("ink7")
  o.numColor = o.numColor or ink("ink0")
  o.num16Color = o.num16Color or ink("ink0")
  o.opcodeColor = o.opcodeColor or ink("ink3")
  o.regColor = o.regColor or ink("ink2")
  o.tokenColor = o.tokenColor or ink("ink4")
  o.itemOptions = { noEdit = o.noEdit, highlightPC = o.highlightPC }
  self.lock = true
  return List.instances.init(self, o)
end

-- The disassembler's client while decoding: it keeps only where each instruction starts (self.pcs[1..rowCount]);
-- the element of a row is made when the row shows (itemAt).

function I:read()
  local pc = self.pc
  self.pc = (pc + 1) % 65536
  return (self.g.get(self.machine, pc))
end

function I:ppc()
  local k = self.rowCount + 1
  self.rowCount = k
  self.pcs[k] = self.pc
end

local function none(self) return self end
I.opcode, I.reg, I.token, I.num, I.num16, I.dis, I.endln = none, none, none, none, none, none, none
function I:continue() return true end

-- Decoding ---------------------------------------------------------------------------------------------------

-- Decodes the held description: the instructions' addresses, and what their elements share (`shared`: machine,
-- block name, block record g, bytes, breakpointsLive), kept while it stays the same.
function I:decode()
  local d = self.description
  self.pcs, self.rowCount = self.pcs or {}, 0
  if not (d and d.machine and d.address) then return end
  local n = tonumber(d.n) or 0
  if self.autoLines then n = Dis.autoLines(self.h) end
  self.lines = n
  self.machine, self.cmdM = d.machine, d.cmdM or self.cmdM
  self.block = d.address.block
  self.g = d.machine:getBlock(self.block)
  if not self.g then error(string.format('Unknown memory block "%s"', tostring(self.block)), 0) end
  local s = self.shared
  if not (s and s.machine == self.machine and s.g == self.g and s.block == self.block and s.bytes == self.bytes
      and s.breakpointsLive == self.breakpointsLive) then
    s = { machine = self.machine, g = self.g, block = self.block, bytes = self.bytes,
      breakpointsLive = self.breakpointsLive }
    self.shared, self.sharedMeta = s, { __index = s }
  end
  self.pc = (tonumber(d.address.address) or 0) % 65536
  self.ipc = self.pc
  dasm.disN(self, n)
end

function I:count() return self.rowCount or 0 end

-- The element of row i: { pc = its address, __index = i } over the shared fields. A parked row of the same
-- address (see recycleRow) comes back with its element and its drawing when memory and the breakpoint under it
-- are unchanged.
function I:itemAt(i)
  if not self.pcs or i < 1 or i > (self.rowCount or 0) then return nil end
  local e = self.items[i]
  if e then return e end
  local pc = self.pcs[i]
  local v = self.parked and self.parked[pc]
  if v then
    self.parked[pc] = nil
    self.parkedCount = self.parkedCount - 1
    local old = v.data
    if old and getmetatable(old) == self.sharedMeta and v:keeps(old) then
      old.__index = i
      self.items[i], self.bound[old] = old, v
      return old
    end
    List.instances.recycleRow(self, v)
  end
  e = setmetatable({ pc = pc, __index = i }, self.sharedMeta)
  self.items[i] = e
  return e
end

function I:numberElements() end

-- Rows that leave the screen are parked with their drawing, by address, for a later listing that shows the same
-- instruction (a list following PC through a loop shows the same few addresses again and again); at most
-- PARKED rows, all dropped when there are more, and at every redraw of all rows.
Dis.PARKED = 96

function I:recycleRow(v)
  local e = v.data
  if not e or (v.editor and v.editor.visible) then return List.instances.recycleRow(self, v) end
  self.bound[e] = nil
  local parked = self.parked or {}
  self.parked, self.parkedCount = parked, self.parkedCount or 0
  local other = parked[e.pc]
  if other then
    List.instances.recycleRow(self, other)
  else
    self.parkedCount = self.parkedCount + 1
  end
  parked[e.pc] = v
  if self.parkedCount > Dis.PARKED then self:dropParked() end
end

function I:dropParked()
  local parked = self.parked
  if not parked then return end
  self.parked, self.parkedCount = nil, 0
  for _, v in pairs(parked) do List.instances.recycleRow(self, v) end
end

function I:setTextSize(s)
  self:dropParked()
  return List.instances.setTextSize(self, s)
end

-- True when the listing just decoded is the one shown (the same addresses) and every row on screen still shows
-- what is there: then the rows stay as they are (a stopped machine's listing, redecoded every frame).
function I:sameListing(pcs, count)
  if count ~= self.rowCount then return false end
  local now = self.pcs
  for i = 1, count do
    if pcs[i] ~= now[i] then return false end
  end
  for e, v in pairs(self.bound) do
    if not v:keeps(e) then return false end
  end
  return true
end

-- A description: keep it and decode it again (the rows on screen that still show the same instruction stay as
-- they are); without one, decode the held one again. `reload` redraws every row.
function I:updateData(data)
  if type(data) == "table" and data.machine then self.description = data end
  local shared = self.shared
  local soft = self.bound ~= nil and next(self.bound) ~= nil and not self.redrawAll
  local before, count = self.pcs, self.rowCount
  self.pcs = {}
  self:decode()
  if soft and self.shared == shared and self:sameListing(before, count) then return end
  self.items = {}
  if not soft or self.shared ~= shared then
    self:dropParked()
    return List.instances.updateData(self, self.pcs)
  end
  -- the rows on screen are parked: the rows of the new listing take back those that show the same instruction
  local rows = {}
  for _, v in pairs(self.bound) do rows[#rows + 1] = v end
  for _, v in ipairs(rows) do self:recycleRow(v) end
  self.content.y = 0
  self:layoutInPlace()
end

-- Lays the rows out at once where the list was laid out before and the window has no layout pending: the rows
-- change nothing outside the list (its size is its parent's business), so the window is not laid out again for
-- them. Otherwise the window's next layout does it. The list keeps its place and size, and a row that came back
-- with its drawing (laid out at this width, nothing shown changed since) only moves to its new place: a list
-- following PC lays out just the rows of instructions it did not show the update before.
function I:layoutInPlace()
  local w = self:getWindow()
  if not (w and self.parentW) or w.mustLayout then return self:invalidateAll() end
  self:layoutData()
  self.laidY = self.content.y
  local width, height = self.w, self.h
  for _, v in ipairs(self.views) do
    if v ~= self.scrollBar then
      if v.data and v.laidW == width and not v.unlaid then
        v.y = v.top
        v:updateMatrix()
      else
        v:layout(width, height)
      end
    end
  end
  w.mustLayout = false
  self:invalidate()
end

-- A description to show from the list's next drawing on: decoded once before the window draws (or lays out),
-- however many updates gave one meanwhile (a list following PC is told at every update of the frame loop, and
-- frames are drawn less often). Without a window, at once.
function I:follow(data)
  local w = self:getWindow()
  if not (w and w.relayoutText) then return self:updateData(data) end
  self.pending = data
  w:relayoutText(self)
end

local function takePending(self)
  local d = self.pending
  if d then
    self.pending = nil
    self:updateData(d)
  end
end

-- (the window's call before drawing: see follow)
function I:layoutText() takePending(self) end

function I:reload()
  local y = self.content.y
  self.redrawAll = true
  self:updateData()
  self.redrawAll = false
  self.content.y = y
  self:invalidateAll()
end

function I:layout(w, h)
  takePending(self)
  List.instances.layout(self, w, h)
  if self.autoLines and self.visible and Dis.autoLines(self.h) ~= self.lines and self.description then
    self:updateData()
    List.instances.layout(self, w, h)
  end
end

-- Drawing ----------------------------------------------------------------------------------------------------

-- The rows' texts are drawn as one mesh, each row's text mesh copied to the row's place (one draw for the list
-- instead of one a row), when every row draws plainly (shown, white, not edited) in the same program, texture
-- and size. Each row's tint and breakpoint marker lie inside the row, under no other row's text: they are drawn
-- first, then the texts, then what the list holds after its rows (the scroll bar). Otherwise each row draws
-- itself. The mesh is copied again only when a row's text or place, or the rows, changed.

-- The rows' text meshes when they can be drawn as one (nil otherwise); texts[i] is row rows[i]'s.
local function plainTexts(self, rows, texts)
  local n, first = 0, nil
  for _, v in ipairs(self.views) do
    if v.data then
      local c = v.color
      if not (v.visible and v.textMeshNow) or v.cached or c.r ~= 1 or c.g ~= 1 or c.b ~= 1 or c.a ~= 1 then return nil end
      local m = v:textMeshNow()
      if not m then return nil end
      if first then
        if m.textures[1] ~= first.textures[1] or v.size ~= rows[1].size then return nil end
      else
        first = m
      end
      n = n + 1
      rows[n], texts[n] = v, m
    end
  end
  for i = n + 1, #rows do rows[i], texts[i] = nil, nil end
  return first ~= nil
end

-- Copies the rows' texts into the list's mesh when something shown changed (shown: the rows, their text
-- versions and places as last copied).
local function gather(self, rows, texts)
  local all, shown = self.allText, self.allShown
  local same = #shown == 4 * #rows
  for i, v in ipairs(rows) do
    local k = 4 * (i - 1)
    if same and (shown[k + 1] ~= v or shown[k + 2] ~= v.textVersion or shown[k + 3] ~= v.x or shown[k + 4] ~= v.y) then
      same = false
    end
    shown[k + 1], shown[k + 2], shown[k + 3], shown[k + 4] = v, v.textVersion, v.x, v.y
  end
  for i = 4 * #rows + 1, #shown do shown[i] = nil end
  if same then return end
  all:clear()
  for i, v in ipairs(rows) do
    local m = texts[i]
    local n = m:count()
    if n > 0 then Mesh.appendMoved(all.vertices, m.vertices, n, v.x, v.y) end
  end
  all:update()
end

function I:render(r)
  if self.content.y ~= self.laidY and self.parentW then self:layout(self.parentW, self.parentH) end
  local rows, texts = self.plainRows, self.plainMeshes
  if not rows then
    rows, texts = {}, {}
    self.plainRows, self.plainMeshes = rows, texts
    self.allText, self.allShown = Mesh.new(1024, "quads"), {}
  end
  if not plainTexts(self, rows, texts) then
    self.allShown = {}
    return List.instances.render(self, r)
  end
  r:pushMask(0, 0, self.w, self.h)
  local views, rowsFrom = self.views, nil
  for i, v in ipairs(views) do
    if v.data then
      rowsFrom = rowsFrom or i
      if v:hasDecor() then
        r:push(v.matrix)
        v:preRender(r)
        v:postRender(r)
        r:pop()
      end
    elseif not rowsFrom then
      v:draw(r)
    end
  end
  gather(self, rows, texts)
  local all = self.allText
  if all:count() > 0 then
    all.textures, all.program = texts[1].textures, texts[1].program
    r:draw(all)
  end
  for i = rowsFrom, #views do
    local v = views[i]
    if not v.data then v:draw(r) end
  end
  r:popMask(0, 0, self.w, self.h)
end

function I:changeSize(f)
  local s = min(self.maxTextSize, max(self.minTextSize, self.textSize * f))
  self:setTextSize(s)
end

function I:increaseSize() self:changeSize(1.1) end
function I:decreaseSize() self:changeSize(0.9) end

-- Every row on screen runs its change check; the first change reloads the list. True when it did.
function I:checkRows()
  local ih = self.itemHeight
  local bound = self.bound
  for i = math.floor(self.content.y / ih) + 1, self:count() do
    local row = bound[self:itemAt(i)]
    if not row then break end
    if row:check() then
      self:reload()
      return true
    end
  end
  return false
end

-- The lines of a ".asm" file: count instructions from address of block record g, each "    %-16s%s" with the
-- instruction text and the comment ";#%04x " and "#%02x " per byte.
function Dis.asmLines(machine, g, address, count)
  local lines = {}
  local get = function(a) return (g.get(machine, a)) end
  local c = dasm.textClient(get, address)
  c.onLine = function(l)
    local parts = { string.format(";#%04x ", l.address) }
    for _, b in ipairs(l.bytes) do parts[#parts + 1] = string.format("#%02x ", b) end
    lines[#lines + 1] = string.format("    %-16s%s", l.text, table.concat(parts))
  end
  dasm.disN(c, count)
  return lines
end

return Dis
