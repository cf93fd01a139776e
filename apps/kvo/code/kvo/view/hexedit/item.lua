-- A row of the hex editor: the address, up to 16 bytes in hexadecimal and the same bytes as characters, with a
-- blinking block caret in the hexadecimal zone (one nibble) or the character zone (one byte). Typing writes the
-- byte under the caret straight through the block's `set`; a byte the block reports as protected (its `get`'s
-- second result) is refused while the editor is locked, and written into the ROM (`setRom`) while it is not.
--
-- Columns of the fixed font: the address from column 0, byte j from column 5 + 3j, its character at 53 + j.
-- The class functions (caretAt, nibble, navigate, char) hold the arithmetic and need no GL.
--
-- Writes take no controller lock: each is one byte written by the application thread into emulated memory
-- that the emulation may be running over; `check` picks up what the machine changes.
local bit = require("bit")
local View = require("brx.view")
local Item = require("brx.view.list.item")
local Label = require("brx.view.label")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")

local band, bor, lshift = bit.band, bit.bor, bit.lshift
local floor, min, max = math.floor, math.min, math.max
local char, format = string.char, string.format

local Row = Item:derive("kvo.view.hexedit.item")
local I = Row.instances

Row._defaultOptions = { size = 20, caretSpeed = 0.5, addressColor = "tan", hexColor = "cadetBlue",
  asciiColor = "darkCyan", hexColorBlock = "lightSalmon", asciiColorBlock = "salmon",
  hexColorUnblock = "paleGreen", asciiColorUnblock = "darkSeaGreen", caretColor = "white", caretColor2 = "#909" }

Row.HEX, Row.ASCII = 5, 53   -- first columns of the two zones
local MARGIN = 4             -- the text's distance from the row's left edge

function Row.itemHeight() return 22 end

-- The caret for x (row text coordinates) with character width w over a row of `count` bytes: zone and index
-- (a nibble index in the hexadecimal zone, a byte index in the character zone), or nil.
function Row.caretAt(x, w, count)
  if x > Row.HEX * w and x < Row.ASCII * w then
    local q = (x + w / 2 - Row.HEX * w) / (3 * w)
    local cell = floor(q)
    if cell >= count then return nil end
    return "hex", cell * 2 + (q - cell > 0.5 and 1 or 0)
  elseif x > Row.ASCII * w then
    local i = min(floor((x - Row.ASCII * w) / w), 15)
    if i >= count then return nil end
    return "ascii", i
  end
  return nil
end

-- The byte with the nibble at index ipos (even: high, odd: low) replaced by digit.
function Row.nibble(old, ipos, digit)
  if ipos % 2 == 0 then return bor(lshift(digit, 4), band(old, 0x0F)) end
  return bor(band(old, 0xF0), digit)
end

-- The last caret index of a zone in a row of count bytes.
function Row.lastPos(zone, count) return zone == "hex" and count * 2 - 1 or count - 1 end

-- Where a key takes the caret: the row offset (-1, 0, 1) and the index there, or nil for keys that do not
-- move it. nextCount is the byte count of the next row.
function Row.navigate(zone, pos, key, count, nextCount)
  local last = Row.lastPos(zone, count)
  if key == "Left" then
    if pos > 0 then return 0, pos - 1 end
    return -1, Row.lastPos(zone, 16)
  elseif key == "Right" then
    if pos < last then return 0, pos + 1 end
    if count < 16 then return 0, pos end
    return 1, 0
  elseif key == "Up" then
    return -1, pos
  elseif key == "Down" then
    return 1, min(pos, Row.lastPos(zone, nextCount or 16))
  end
  return nil
end

-- The character column's text of a byte.
function Row.char(b)
  if b >= 32 and b <= 127 then return char(b) end
  return "."
end

-- The address of the byte under a caret index.
function Row.byteIndex(zone, ipos) return zone == "hex" and floor(ipos / 2) or ipos end

-- The width of one character of the fixed font at a text size.
function Row.charWidthFor(size)
  local f = View.fixedFont
  local adv = f.char and f:char(88).advance or 64
  return (adv - 1) * size * (f.k or 1)
end

-- The width a row needs to show all its columns (with room for the list's scroll bar).
function Row.widthFor(size) return math.ceil(MARGIN + (Row.ASCII + 16) * Row.charWidthFor(size) + 16) end

function I:init(options)
  self.bytes, self.lock = {}, {}
  self.caretVisible = false
  Item.instances.init(self, options)
  return self
end

function I:createElements()
  self.owner = self.parent
  self.size = self.textSize or self.size
  self.label = Label.new { left = MARGIN, top = 0, size = self.size, font = View.fixedFont, text = "",
    autoHeight = true }
  self:add(self.label)
  self:measure()
end

function I:measure()
  local f = View.fixedFont
  self.charWidth = Row.charWidthFor(self.size)
  self.lineHeight = (f.advance or 1) * self.size * (f.k or 1)
end

function I:setTextSize(s)
  -- (a pooled row bound again at the size it has keeps its text: updateData writes it)
  if s == self.size and self.textSize == s and self.label then return self:measure() end
  self.size = s
  self.textSize = s
  self.laidW = nil
  if self.label then self.label:setTextSize(s) end
  self:measure()
  self:redraw()
end

-- The editor the row belongs to (kept from its creation: a pooled row is bound before it gets its parent again).
function I:editor() return self.owner or self.parent end

local function locked(self)
  local e = self:editor()
  return e == nil or e.lock ~= false
end

-- The texts of a byte in the two zones, made once.
local HEXTEXT, CHARTEXT = {}, {}
for b = 0, 255 do HEXTEXT[b], CHARTEXT[b] = format("%02x ", b), Row.char(b) end
local shade = Item.shade

-- The label's text from the cached bytes, in as few coloured pieces as the colours allow (bytes of one colour
-- side by side are one piece): a row scrolled into view is written again, at every frame a moving list shows a
-- new one. The pieces' tables are the row's own, refilled in place. (No closure is made here: the JIT compiles
-- no function that makes one.)
local pieceText = {}

-- Piece n + 1 of runs: the colour of option spec and the texts pieceText[1..k]; returns n + 1.
local function piece(runs, n, spec, k)
  n = n + 1
  local r = runs[n]
  if not r then
    r = {}
    runs[n] = r
  end
  r[1], r[2] = shade(spec), table.concat(pieceText, "", 1, k)
  return n
end

function I:redraw()
  local l, d = self.label, self.data
  if not l then return end
  if not d then
    l:clear()
    return
  end
  local isLocked = locked(self)
  local runs, n = self.runs, 0
  if not runs then
    runs = {}
    self.runs = runs
  end
  local bytes, lock, count = self.bytes, self.lock, d.count
  local hexBlock = isLocked and self.hexColorBlock or self.hexColorUnblock
  local asciiBlock = isLocked and self.asciiColorBlock or self.asciiColorUnblock
  local current, k = self.addressColor, 1
  pieceText[1] = format("%04x ", d.address)
  for j = 0, 15 do
    local c, text = self.hexColor, "   "
    if j < count then
      if lock[j] then c = hexBlock end
      text = HEXTEXT[bytes[j]]
    end
    if c ~= current then
      n, k = piece(runs, n, current, k), 0
      current = c
    end
    k = k + 1
    pieceText[k] = text
  end
  for j = 0, count - 1 do
    local c = lock[j] and asciiBlock or self.asciiColor
    if c ~= current then
      n, k = piece(runs, n, current, k), 0
      current = c
    end
    k = k + 1
    pieceText[k] = CHARTEXT[bytes[j]]
  end
  n = piece(runs, n, current, k)
  for i = n + 1, #runs do runs[i] = nil end
  l:setRuns(runs)
  self:invalidate()
end

-- Reads the row's bytes and protected flags from memory.
local function load(self)
  local d = self.data
  for j = 0, (d and d.count or 0) - 1 do
    local v, p = d.g(d.machine, d.address + j)
    self.bytes[j], self.lock[j] = v, p == true
  end
end

-- (`laidW`: the width the row was last laid out at, nil from a new binding or text size to its next layout; the
-- list moves a row laid out at its width instead of laying it out again)
function I:layout(w, h)
  Item.instances.layout(self, w, h)
  if not self.visible or self.noLayout then return end
  self.laidW = self.w
end

function I:updateData(index, data)
  self.laidW = nil
  if data ~= self.data then
    self.zone, self.caretIpos = nil, nil
    if self.caretVisible then self:stopBlink() end
  end
  self.index, self.data = index, data
  load(self)
  self:redraw()
end

function I:updateElements() end

-- (the caret's blink is the row's only animation: see Item.quietUpdate)
I.update = Item.quietUpdate

function I:clear()
  if self.caretVisible then self:stopBlink() end
  self.zone, self.caretIpos = nil, nil
  self.data, self.index, self.over = nil, nil, false
  if self.label then self.label:clear() end
end

-- Reloads the row when memory differs from what it shows; true when it did.
function I:check()
  local d = self.data
  if not d then return false end
  for j = 0, d.count - 1 do
    local v, p = d.g(d.machine, d.address + j)
    if v ~= self.bytes[j] or (p == true) ~= self.lock[j] then
      load(self)
      self:redraw()
      return true
    end
  end
  return false
end

-- Rows have no hover highlight.
function I:mouseEnter() end
function I:mouseLeave() end

function I:onStatus()
  local d = self.data
  if not d or not d.delegate or not d.delegate.status then return end
  if self.zone then
    d.delegate:status(d.block, d.address + Row.byteIndex(self.zone, self.caretIpos))
  else
    d.delegate:status()
  end
end

-- Places the caret (zone, index), focuses the row and reports the status.
function I:placeCaret(zone, ipos)
  self.zone, self.caretIpos = zone, ipos
  local col = zone == "hex" and Row.HEX + 3 * floor(ipos / 2) + ipos % 2 or Row.ASCII + ipos
  self.caretPos = col * self.charWidth
  if not self:hasFocusSafe() then self:focus() else self:invalidate() end
  self:onStatus()
end

function I:hasFocusSafe()
  local w = self:getWindow()
  return w ~= nil and w.focusView == self
end

function I:postMouseDown(b, x, y)
  local d = self.data
  if not d then return true end
  local zone, ipos = Row.caretAt(x - MARGIN, self.charWidth, d.count)
  if zone then
    self:placeCaret(zone, ipos)
  else
    local w = self:getWindow()
    if w then w:focus(nil) end
  end
  return true
end

function I:setCaretColor(c1, c2)
  if c1 then self.caretColor = c1 end
  if c2 then self.caretColor2 = c2 end
  self.caretShade = self.caretColor
  self:invalidate()
end

function I:getFocus()
  if not self.caretVisible then
    local t, second = 0, false
    self.caretShade = self.caretColor
    -- (quiet: the field is drawn again when the caret changes, not at every frame; a turn of the loop that came
    -- late, after more than a blink, changes it once)
    self:addAnimation(self, "caretBlink", {
      quiet = true,
      animate = function(_, dt)
        t = t + dt
        if t >= self.caretSpeed then
          t = t % self.caretSpeed
          second = not second
          self.caretShade = second and self.caretColor2 or self.caretColor
          self:invalidate()
        end
        return true
      end,
    })
  end
  self.caretVisible = true
  self:invalidate()
end

function I:stopBlink()
  self.caretVisible = false
  self:removeAnimation(self, "caretBlink")
  self:invalidate()
end

function I:lostFocus()
  self:stopBlink()
  if self.zone then
    self.zone = nil
    local d = self.data
    if d and d.delegate and d.delegate.status then d.delegate:status() end
  end
end

-- The row of the list at offset drow from this one, handed to f (now or after the list scrolled to it).
function I:withRow(drow, f)
  local list, d = self:editor(), self.data
  if not list or not self.index then return end
  local i = self.index + drow
  if drow == 0 then return f(self) end
  if i < 1 or i > #list.data then return end
  list:scrollTo(i, function(v) if v then f(v) end end)
end

-- Writes one input at the caret: a hexadecimal digit (or 0 for the clear code) in the hexadecimal zone, a
-- character in the other. True when the byte was written.
function I:input(text)
  local d = self.data
  if not d or not self.zone then return false end
  local j = Row.byteIndex(self.zone, self.caretIpos)
  local a = d.address + j
  local old, protected = d.g(d.machine, a)
  if protected == true and locked(self) then return false end
  local new
  if self.zone == "hex" then
    local digit = text == "\0" and 0 or (#text == 1 and tonumber(text, 16))
    if not digit then return false end
    new = Row.nibble(old, self.caretIpos, digit)
  else
    local b = text:byte(1)
    if not b or not (b == 0 or (b >= 32 and b <= 127)) then return false end
    new = b
  end
  ;(protected == true and d.sr or d.s)(d.machine, a, new)
  self.bytes[j] = new
  load(self)
  self:redraw()
  return true
end

function I:goPrevious() self:move("Left") end
function I:goNext() self:move("Right") end

-- Moves the caret by a key; then(row) runs on the row that has it afterwards.
function I:move(key, thenDo)
  local d = self.data
  if not d or not self.zone then return end
  local list = self:editor()
  local nextRec = list and self.index and list.data[self.index + 1]
  local drow, pos = Row.navigate(self.zone, self.caretIpos, key, d.count, nextRec and nextRec.count)
  if not drow then return end
  local zone = self.zone
  self:withRow(drow, function(v)
    v:placeCaret(zone, pos)
    if thenDo then thenDo(v) end
  end)
end

function I:keyDown(event)
  local k = event.keyName
  if not self.zone then return false end
  if k == "Left" or k == "Right" or k == "Up" or k == "Down" then
    self:move(k)
  elseif k == "Backspace" then
    local row, pos = self, self.caretIpos
    self:move("Left", function(v)
      if (v ~= row or v.caretIpos ~= pos) and not v:input("\0") then v:move("Right") end
    end)
  elseif k == "Delete" then
    self:input("\0")
  else
    return false
  end
  return true
end

function I:textInput(event)
  local text = event.text or ""
  if text == "" or not self.zone then return end
  if self:input(text) then self:move("Right") end
end

function I:preRender(r)
  Item.instances.preRender(self, r)
  self:drawCaret(r)
end

-- Whether the row shows its caret now.
function I:caretShown() return self.caretVisible and self.zone and self.caretPos and true or false end

-- The caret, in the row's coordinates (height at most `limit` when given).
function I:drawCaret(r, limit)
  if not self:caretShown() then return end
  if not self.caretQuad then self.caretQuad = Mesh.newQuad(1, 1) end
  local shade = self.caretShade or self.caretColor
  self.caretPrograms = self.caretPrograms or {}
  local p = self.caretPrograms[shade]
  if not p then
    p = Painted.solid(color(shade))
    self.caretPrograms[shade] = p
  end
  self.caretQuad.program = p
  local l = self.label
  r:push()
  local h = max(self.lineHeight, 1)
  if limit and h > limit - l.y then h = max(limit - l.y, 1) end
  r:affine2d(MARGIN + self.caretPos, l.y, 0, self.charWidth, h)
  r:draw(self.caretQuad)
  r:pop()
end

return Row
