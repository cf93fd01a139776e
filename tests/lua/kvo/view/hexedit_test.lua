-- The hex editor, the memory window's and panel's entries and the protected flags of the Spectrum blocks, without
-- a window: caret placement from x, nibble and character typing through a row (refused on a protected byte
-- while locked), the keys across rows and in a short last row, the rows of a length, the address reduced in its
-- block, the lengths the window and the panel take, the panel's status values at the end of a block, the
-- panel's saved layout loaded back and its font size icons.
local t = require("testing")
t.textViews()
local HexEdit = require("kvo.view.hexedit")
local Row = require("kvo.view.hexedit.item")
local Mem = require("kvo.window.mem")
local MemPanel = require("kvo.layers.panels.debugger.mem")
local zxt = require("zxspectrum")

-- A block over a Lua table: `size` bytes, the first `rom` of them protected.
local function block(size, rom)
  local bytes = {}
  for i = 0, size - 1 do bytes[i] = 0 end
  return {
    name = "mem", size = size, bytes = bytes,
    get = function(_, a) a = a % size return bytes[a], a < (rom or 0) or nil end,
    set = function(_, a, v) bytes[a % size] = v end,
  }
end

-- An editor laid out over `limit` bytes of b, with its rows made, and a delegate recording the status.
local function editor(b, limit, address)
  local status = {}
  local delegate = { status = function(_, blk, a) status[#status + 1] = blk and (blk .. ":" .. a) or "-" end }
  local e = HexEdit.new { left = 0, top = 0, w = 800, h = 600, size = 20, delegate = delegate, machine = {} }
  e:setMemory(address or 0, limit, b)
  e:layout(800, 600)
  -- a stand-in window, so that focus moves between rows
  local win = { focus = function(w, v)
    if w.focusView and w.focusView.lostFocus then w.focusView:lostFocus() end
    w.focusView = v
    if v and v.getFocus then v:getFocus() end
  end }
  function e:getWindow() return win end
  function e:addAnimation() end
  function e:removeAnimation() end
  return e, status, win
end

local function row(e, i) return e.bound[e.data[i]] end

t.case("caret positions from x in both zones and outside the bytes", function()
  local w = 10
  local cases = {
    { 5.2 * w, 16, "hex", 0 }, { 6.5 * w, 16, "hex", 1 }, { 7.6 * w, 16, "hex", 2 }, { 8.5 * w, 16, "hex", 2 },
    { 9.5 * w, 16, "hex", 3 }, { 51.5 * w, 16, "hex", 31 },
    { 53.5 * w, 16, "ascii", 0 }, { 68.2 * w, 16, "ascii", 15 }, { 90 * w, 16, "ascii", 15 },
    { 17.5 * w, 4, nil, nil },  -- the fifth byte of a 4-byte row
    { 57.5 * w, 4, nil, nil },
    { 2 * w, 16, nil, nil }, { 5 * w, 16, nil, nil }, { 53 * w, 16, nil, nil },
  }
  for _, c in ipairs(cases) do t.eq({ Row.caretAt(c[1], w, c[2]) }, { c[3], c[4] }, tostring(c[1] / w)) end
  t.eq({ Row.nibble(0x00, 0, 0xA), Row.nibble(0xA0, 1, 5), Row.nibble(0xFF, 1, 0) }, { 0xA0, 0xA5, 0xF0 })
  t.eq({ Row.char(0x20), Row.char(0x41), Row.char(0x7F), Row.char(0x80), Row.char(0x1F) }, { " ", "A", "\127", ".", "." })
end)

t.case("rows of a length, and the window's and panel's address and length entries", function()
  local b = block(65536)
  local rows = HexEdit.rows(0xFFF8, 20, b, nil, nil)
  t.eq({ #rows, rows[1].address, rows[1].count, rows[2].address, rows[2].count }, { 2, 0xFFF8, 16, 0x0008, 4 })
  t.eq(#HexEdit.rows(0, 65536, b), 4096)
  local m = { getBlock = function(_, name) if name == "mem" then return b end end }
  local got, a = Mem.parseAddress(m, "mem", "0x12345")
  t.eq({ got == b, a }, { true, 0x2345 })
  t.eq(Mem.parseAddress(m, "mem", "zz zz"), nil)
  t.eq(Mem.parseAddress(m, "nosuch", "#10"), false)
  local lengths = { { "100000", 65536 }, { "#400", 1024 }, { "0", nil }, { "x", nil } }
  for _, c in ipairs(lengths) do t.eq(Mem.parseLength(c[1]), c[2], c[1]) end
  t.eq({ MemPanel.validLength(MemPanel.number("#ffffffff")), MemPanel.validLength(MemPanel.number("100000")),
    MemPanel.validLength(MemPanel.number("#1000000")), MemPanel.validLength(MemPanel.number("0")) },
    { false, true, true, false })
  -- the status at the last byte of a block reads the wrapped bytes
  b.bytes[0xFFFF], b.bytes[0], b.bytes[1], b.bytes[2] = 0x11, 0x22, 0x33, 0x44
  t.eq({ MemPanel.values(m, b, 0xFFFF) }, { 0x11, 0x2211, 0x44332211 })
end)

t.case("typing over bytes: nibbles, characters, protection and the lock", function()
  local b = block(65536, 2)
  local e, status = editor(b, 20, 0)
  local r1 = row(e, 1)
  t.ok(r1 and row(e, 2), "two rows made")
  r1:placeCaret("hex", 4)
  t.eq(status[#status], "mem:2")
  r1:textInput { text = "a" }
  t.eq({ b.bytes[2], r1.caretIpos }, { 0xA0, 5 })
  r1:textInput { text = "5" }
  t.eq({ b.bytes[2], r1.caretIpos }, { 0xA5, 6 })
  r1:textInput { text = "g" }      -- not a digit: nothing happens
  t.eq({ b.bytes[3], r1.caretIpos }, { 0, 6 })
  r1:placeCaret("ascii", 3)
  r1:textInput { text = "K" }
  t.eq({ b.bytes[3], r1.caretIpos }, { 75, 4 })
  r1:textInput { text = "\200" }   -- outside 32..127
  t.eq({ b.bytes[4], r1.caretIpos }, { 0, 4 })
  -- protected bytes: refused while locked, taken when unlocked
  b.bytes[0] = 0x12
  r1:placeCaret("hex", 0)
  r1:textInput { text = "f" }
  t.eq({ b.bytes[0], r1.caretIpos }, { 0x12, 0 })
  r1:keyDown { keyName = "Delete" }
  t.eq(b.bytes[0], 0x12)
  e.lock = false
  r1:textInput { text = "f" }
  t.eq({ b.bytes[0], r1.caretIpos }, { 0xF2, 1 })
  r1:keyDown { keyName = "Delete" }
  t.eq({ b.bytes[0], r1.caretIpos }, { 0xF0, 1 })
  -- check picks up what changed in memory
  b.bytes[5] = 0x77
  t.eq({ r1:check(), r1.bytes[5], r1:check() }, { true, 0x77, false })
end)

t.case("keys across rows and in a short last row", function()
  local b = block(65536)
  local e, _, win = editor(b, 20, 0)
  local function caret() local v = win.focusView return v.index, v.zone, v.caretIpos end
  local function key(k) win.focusView:keyDown { keyName = k } end
  row(e, 1):placeCaret("hex", 31)
  key("Right")
  t.eq({ caret() }, { 2, "hex", 0 })
  key("Left")
  t.eq({ caret() }, { 1, "hex", 31 })
  key("Down")
  t.eq({ caret() }, { 2, "hex", 7 }, "clamped to the 4-byte row")
  key("Right")
  t.eq({ caret() }, { 2, "hex", 7 }, "stops at the last byte")
  key("Up")
  t.eq({ caret() }, { 1, "hex", 7 })
  key("Up")
  t.eq({ caret() }, { 1, "hex", 7 }, "no row above the first")
  row(e, 2):placeCaret("ascii", 0)
  key("Left")
  t.eq({ caret() }, { 1, "ascii", 15 })
  -- Backspace: one back, then that byte cleared; across a row boundary too
  b.bytes[15], b.bytes[16] = 0x41, 0x42
  e:check()
  row(e, 2):placeCaret("ascii", 0)
  key("Backspace")
  t.eq({ caret() }, { 1, "ascii", 15 })
  t.eq({ b.bytes[15], b.bytes[16] }, { 0, 0x42 })
  -- Backspace onto a protected byte: refused, the caret moves forward again
  local p = block(65536, 1)
  p.bytes[0] = 0x99
  local e2, _, win2 = editor(p, 20, 0)
  row(e2, 1):placeCaret("hex", 2)
  win2.focusView:keyDown { keyName = "Backspace" }
  t.eq({ p.bytes[0], win2.focusView.caretIpos }, { 0x99, 2 })
end)

t.case("protected flags: the Spectrum ROM blocks and the ROM slots of the cpu block", function()
  local function flag(m, name, a) return select(2, m:getBlock(name).get(m, a)) == true end
  local m48 = zxt.new("spectrum48k")
  t.eq({ flag(m48, "cpu", 0), flag(m48, "cpu", 0x3FFF), flag(m48, "cpu", 0x4000), flag(m48, "rom", 5),
    flag(m48, "ram0", 5) }, { true, true, false, true, false })
  t.eq(m48:getM(0x4000), m48:getBlock("cpu").get(m48, 0x4000))
  local m128 = zxt.new("spectrum128k")
  t.eq({ flag(m128, "cpu", 0), flag(m128, "cpu", 0xC000), flag(m128, "rom0", 0), flag(m128, "rom1", 0),
    flag(m128, "ram7", 0) }, { true, false, true, true, false })
  local pent = zxt.new("pentagon")
  t.eq({ flag(pent, "romD", 0), flag(pent, "cpu", 0) }, { true, true })
  -- the +3 in its all-RAM mode: no slot holds a ROM
  local p3 = zxt.new("plus3")
  p3.handle.memory7f, p3.handle.memory1f = 0, 1
  p3:remap()
  t.eq({ flag(p3, "cpu", 0), flag(p3, "rom3", 0) }, { false, true })
  p3.handle.memory1f = 4
  p3:remap()
  t.eq(flag(p3, "cpu", 0), true)
end)

t.case("the memory panel: its saved layout loads back the same, and its font size icons in a pane", function()
  local b = block(65536)
  local m = { getBlock = function(_, name)
    if name == nil then return { mem = b } end
    if name == "mem" then return b end
  end }
  local function panel() return MemPanel.new { controller = { machine = m }, w = 600, h = 500 } end
  local p = panel()
  local fresh = p:save()
  t.eq(fresh, { address = "#0000", count = "#10000", block = "mem" })
  -- saved, loaded into another panel and saved again: the same texts (older layouts' short forms too)
  local cases = { fresh, { address = "#5c00", count = "#100", block = "mem" }, { address = "#0", count = "#10000" },
    { address = "23296", count = "16" } }
  local expected = { fresh, { address = "#5c00", count = "#0100", block = "mem" }, fresh,
    { address = "#5b00", count = "#0010", block = "mem" } }
  for i, s in ipairs(cases) do
    local q = panel()
    q:load(s)
    local saved = q:save()
    t.eq(saved, expected[i], s.address)
    local r = panel()
    r:load(saved)
    t.eq(r:save(), saved, s.address .. " again")
  end
  -- text typed but not entered is not saved
  p.addressBox:setText("#4000")
  t.eq(p:save().address, "#0000")
  -- the pane's right-hand controls get the two icons in front, which change the editor's text size
  local Stack = require("brx.view.stack")
  local View = require("brx.view")
  local close = View.new { w = 16, h = 16 }
  local pane = { rightStack = Stack.new { orientation = "horizontal", autoSize = true } }
  pane.rightStack:add(close)
  p:configureLayer(pane)
  local views = pane.rightStack.views
  t.eq({ #views, views[3] == close, views[1].tooltip, views[2].tooltip },
    { 3, true, "Increase Font Size", "Decrease Font Size" })
  local size = p.editor.size
  views[1].click()
  t.ok(math.abs(p.editor.size - size * 1.05) < 1e-9, "larger")
  views[2].click()
  t.ok(math.abs(p.editor.size - size * 1.05 * 0.95) < 1e-9, "smaller")
  p:removeLayer(pane)
  t.eq({ #pane.rightStack.views, pane.rightStack.views[1] == close }, { 1, true })
end)
