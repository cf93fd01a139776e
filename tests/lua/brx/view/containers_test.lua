-- The containers' logic without a display: stack and grid placement, the scroll bar's thumb arithmetic, the
-- virtual list's row pool, selection and keys, menus, sheets, layer stacks, panels, inner windows, expansions,
-- the app bar and the combo box, driven by synthetic pointer and key calls (drawing: tests/gui).
local t = require("testing")
t.textViews()
local Layer = require("brx.view.layer")
local View = require("brx.view")
local Stack = require("brx.view.stack")
local ScrollBar = require("brx.view.scrollBar")
local List = require("brx.view.list")
local Item = require("brx.view.list.item")
local Sheet = require("brx.view.layer.sheet")
local Panel = require("brx.view.panel")

local function isNaN(v) return v ~= v end

-- A window stand-in: a layer that is its own window and records the exclusive pointer.
local function fakeWindow(w, h)
  local win = Layer.new { w = w or 800, h = h or 600 }
  win.getWindow = function(self) return self end
  win.exclusiveMouse = function(self, v) self.exclusive = v end
  win.cursor = function(self, name) self.cursorName = name end
  win.focus = function(self, v) self.focusView = v end
  return win
end

local function step(root, seconds, dt)
  dt = dt or 0.05
  local t0 = 0
  while t0 < seconds - 1e-9 do
    root:update(dt)
    t0 = t0 + dt
  end
end

t.case("scroll bar: thumb size and position, paging, dragging, content that fits", function()
  local view = { h = 200, content = { y = 0, h = 20000 } }
  local bar = ScrollBar.new { view = view, w = 12, h = 200 }
  bar:compute()
  t.eq(bar.ts.s, 10, "a 10-point thumb over content 100 times taller")
  view.content.h = 800
  bar:compute()
  t.eq({ bar.ts.s, bar.ts.p }, { 50, 0 })
  local pages = { -- press y, thumb position after it, content offset after it
    { 150, 50, 200 }, { 150, 100, 400 }, { 190, 150, 600 }, { 190, 150, 600 }, { 10, 100, 400 }, { 0, 50, 200 },
    { 20, 0, 0 },
  }
  for i, p in ipairs(pages) do
    t.eq(bar:mouseDown(1, 5, p[1]), true)
    t.eq({ bar.ts.p, view.content.y }, { p[2], p[3] }, "press " .. i)
  end
  bar:mouseDown(1, 5, 20) -- on the thumb (0..50): a drag 20 points into it
  t.eq(bar.ts.dragging, true)
  bar:mouseMove(0, 5, 1000)
  t.eq({ bar.ts.p, view.content.y }, { 150, 600 })
  bar:mouseMove(0, 5, -1000)
  t.eq({ bar.ts.p, view.content.y }, { 0, 0 })
  bar:mouseMove(0, 5, 95)
  t.eq(view.content.y, 300)
  bar:mouseUp(1, 5, 95)
  t.eq(bar.ts.dragging, false)
  t.eq(bar:mouseMove(0, 5, 150), false)
  t.eq(bar:mouseWheel(0, 5, 5, 0, 10000), true)
  t.eq(view.content.y, 600, "the wheel clamps to content minus view")
  bar:mouseWheel(0, 5, 5, 0, -10000)
  t.eq(view.content.y, 0)
  for _, ch in ipairs({ 200, 150, 0 }) do
    view.content.h, view.content.y = ch, 0
    bar:compute()
    t.ok(not isNaN(view.content.y) and view.content.y == 0, "content " .. ch .. ": " .. tostring(view.content.y))
    t.eq({ bar.ts.p, bar.ts.s }, { 0, 200 })
    bar:mouseWheel(0, 5, 5, 0, 35)
    t.eq(view.content.y, 0)
  end
end)

local function box(w, h, o)
  local v = View.new { w = w, h = h }
  for k, x in pairs(o or {}) do v[k] = x end
  return v
end
local function frames(views)
  local r = {}
  for i, v in ipairs(views) do r[i] = { v.x, v.y, v.w, v.h } end
  return r
end

t.case("stack: rows and columns with padding and fill", function()
  local pad = { l = 2, r = 3, t = 4, b = 5 }
  local cases = { -- orientation, child options, expected frames, content length
    { "horizontal", { {}, {}, {} }, { { 2, 0, 10, 10 }, { 17, 0, 20, 10 }, { 42, 0, 30, 10 } }, 77 },
    { "horizontal", { {}, { fill = true }, {} }, { { 2, 0, 10, 10 }, { 17, 0, 183, 100 }, { 205, 0, 30, 10 } }, 240 },
    { "horizontal", { { fill = true }, {}, { fill = true } }, { { 2, 0, 10, 100 }, { 17, 0, 20, 10 }, { 42, 0, 158, 100 } }, 205 },
    { "horizontal", { { top = 0, bottom = 0 }, {}, {} }, { { 2, 0, 10, 91 }, { 17, 0, 20, 10 }, { 42, 0, 30, 10 } }, 77 },
    { "vertical", { {}, {}, {} }, { { 0, 4, 10, 10 }, { 0, 23, 20, 10 }, { 0, 42, 30, 10 } }, 61 },
    { "vertical", { {}, { fill = true }, {} }, { { 0, 4, 10, 10 }, { 0, 23, 200, 77 }, { 0, 109, 30, 10 } }, 128 },
    { "vertical", { { left = 0, right = 0 }, {}, {} }, { { 0, 4, 195, 10 }, { 0, 23, 20, 10 }, { 0, 42, 30, 10 } }, 61 },
  }
  for i, c in ipairs(cases) do
    local s = Stack.new { orientation = c[1], w = 200, h = 100, padding = pad }
    local kids = {}
    for j, o in ipairs(c[2]) do kids[j] = box(10 * j, 10, o) end
    s:add(kids[1], kids[2], kids[3])
    local root = Layer.new { w = 200, h = 100 }
    root:add(s)
    root:layoutChildren(200, 100)
    t.eq(frames(kids), c[3], "case " .. i)
    t.eq(c[1] == "horizontal" and s.content.w or s.content.h, c[4], "content of case " .. i)
  end
  -- add stops at the first missing argument; invisible children take no room
  local s = Stack.new { w = 100, h = 20 }
  local a, b, hidden = box(10, 10), box(10, 10), box(50, 10, { visible = false })
  s:add(a, hidden, nil, b)
  t.eq(#s.views, 2)
  s:layout(100, 20)
  t.eq(s.content.w, 10)
  s:changePadding(3)
  t.eq(s.padding, { t = 3, r = 3, b = 3, l = 3 })
  s:changePadding(1, 2)
  t.eq(s.padding, { t = 1, r = 2, b = 0, l = 0 })
end)

t.case("stack: autoSize with margins, verticalAlign", function()
  local cases = { -- orientation, verticalAlign, stack size, frames of the two children
    { "horizontal", nil, { 41, 34 }, { { 4, 7 }, { 20, 2 } } },
    { "horizontal", "top", { 41, 34 }, { { 4, 0 }, { 20, 0 } } },
    { "horizontal", "middle", { 41, 34 }, { { 4, 12 }, { 20, 2 } } },
    { "horizontal", "bottom", { 41, 34 }, { { 4, 24 }, { 20, 4 } } },
    { "vertical", nil, { 22, 59 }, { { 4, 7 }, { 1, 27 } } },
  }
  for i, c in ipairs(cases) do
    local s = Stack.new { orientation = c[1], autoSize = true, verticalAlign = c[2], x = 0, y = 0, w = 0, h = 0,
      padding = { l = 1, r = 1, t = 2, b = 2 } }
    local a = box(10, 10, { margin = { l = 3, r = 4, t = 5, b = 6 } })
    local b = box(20, 30)
    s:add(a, b)
    local root = Layer.new { w = 500, h = 500 }
    root:add(s)
    root:layoutChildren(500, 500)
    root:layoutChildren(500, 500) -- a second layout lands in the same places
    t.eq({ s.w, s.h }, c[3], "size of case " .. i)
    t.eq({ { a.x, a.y }, { b.x, b.y } }, c[4], "case " .. i)
  end
end)

t.case("stack: scrolling content with its bar", function()
  local s = Stack.new { orientation = "vertical", scroll = true, w = 100, h = 100 }
  for _ = 1, 10 do s:add(box(50, 40)) end
  local root = Layer.new { w = 100, h = 100 }
  root:add(s)
  root:layoutChildren(100, 100)
  t.eq(s.content.h, 400)
  t.eq({ s.scrollBar.x, s.scrollBar.w, s.scrollBar.h }, { 88, 12, 100 })
  t.eq(s:mouseWheel(0, 10, 10, 0, 1000), true)
  t.eq(s.content.y, 300)
  -- a press on the bar reaches it in the stack's own space, not the scrolled one
  t.eq(s:viewAt(95 + s.content.x, 5 + s.content.y)[1], s.scrollBar)
  s:mouseDown(1, 95, 5)
  t.eq(s.content.y, 200, "one thumb (25 points of bar) up")
end)

-- A list of n elements named "row i" in a w x h layer.
local function makeList(n, opts)
  local data = {}
  for i = 1, n do data[i] = { name = "row " .. i } end
  local o = { left = 0, right = 0, top = 0, bottom = 0, data = data }
  for k, v in pairs(opts or {}) do o[k] = v end
  local list = List.new(o)
  local root = Layer.new { w = 300, h = 250 }
  root:add(list)
  root:layoutChildren(300, 250)
  return list, data, root
end

local function rows(list)
  local r = {}
  for _, v in ipairs(list.views) do
    if v:isKind("brx.view.list.item") then r[#r + 1] = v end
  end
  return r
end

t.case("list: rows exist only on screen and are reused while scrolling", function()
  local list, data = makeList(1000)
  t.eq(list.itemHeight, 25)
  local seen, count = {}, 0
  local function check(y, what)
    list.content.y = y
    list:layout(300, 250)
    local rs = rows(list)
    t.ok(#rs <= 11, what .. ": " .. #rs .. " rows")
    local first = math.floor(y / 25) + 1
    for _, v in ipairs(rs) do
      if not seen[v] then
        seen[v] = true
        count = count + 1
      end
      t.eq(v.data, data[v.index], what)
      t.ok(v.index >= first and v.index < first + 11, what)
      t.eq(v.y, (v.index - 1) * 25 - y, what .. ": row placed by its index")
      t.eq(v.label.text, "row " .. v.index)
    end
  end
  check(0, "top")
  check(12, "half a row down")
  local made = count
  t.eq(made, 11)
  for _, y in ipairs({ 12000, 12013, 24750, 100, 0 }) do check(y, "offset " .. y) end
  t.eq(count, made, "no new row views while scrolling")
  -- the wheel binds and places rows but lays no text out: that (and any new glyph) waits for the draw, which
  -- has the window's GL context
  local font = View.proportionalFont
  local realChar, glyphs = font.char, 0
  font.char = function(...) glyphs = glyphs + 1; return realChar(...) end
  t.eq(list:mouseWheel(0, 10, 10, 0, 1e6), true)
  font.char = realChar
  t.eq(glyphs, 0, "no text laid out by the wheel")
  t.eq(list.content.y, 1000 * 25 - 250, "the wheel clamps at the end")
  t.eq(rows(list)[1].index, 991)
  t.eq(rows(list)[1].y, 0)
  list:mouseWheel(0, 10, 10, 0, -1e7)
  t.eq(list.content.y, 0)
  -- a short list: the wheel is not consumed, the offset stays 0
  local short = makeList(5)
  t.eq(short:mouseWheel(0, 10, 10, 0, 35), false)
  short.content.y = 40
  short:layout(300, 250)
  t.eq(short.content.y, 0)
  -- 10,000 elements hold the same rows
  local big = makeList(10000)
  big.content.y = 123456
  big:layout(300, 250)
  t.ok(#rows(big) <= 11)
end)

t.case("list: keys move the selection and scroll to it; Return double-clicks", function()
  local cases = { -- selected index before (nil: none), key, selected after
    { nil, "Down", 1 }, { 5, "Down", 6 }, { 5, "Up", 4 }, { 1, "Up", 1 }, { 5, "PageDown", 15 }, { 15, "PageUp", 5 },
    { 5, "PageUp", 1 }, { 500, "Home", 1 }, { 5, "End", 1000 }, { 995, "PageDown", 1000 }, { 1000, "Down", 1000 },
  }
  for i, c in ipairs(cases) do
    local list, data = makeList(1000)
    if c[1] then
      list:selectRelative(0)
      list:selectRelative(c[1] - 1)
    end
    t.eq(list:keyDown({ keyName = c[2], flags = 0 }), true)
    list:layout(300, 250)
    t.eq(list.selectedIndex, c[3], "case " .. i)
    t.eq(list.selectedData, { data[c[3]] })
    t.eq(list.bound[data[c[3]]] ~= nil, true, "case " .. i .. ": the selected row is on screen")
  end
  local list, data = makeList(1000)
  list:keyDown({ keyName = "End", flags = 0 })
  list:selectRelative(10)
  t.eq(list.selectedIndex, 1000, "selectRelative past the end keeps the last")
  t.eq(data[1000].__selected, true)
  local got
  function list:onDoubleClick(e) got = e end
  list:keyDown({ keyName = "Return", flags = 0 })
  t.eq(got, data[1000])
  got = nil
  list:updateData(data)
  t.eq(list:keyDown({ keyName = "Keypad Enter", flags = 0 }), false)
  t.eq(got, nil, "no selection, no double click")
end)

t.case("list: presses select rows, Ctrl toggles, callbacks", function()
  local list, data = makeList(50, { canMultiSelect = true })
  local calls = {}
  function list:onSelection(sel, e) calls[#calls + 1] = { #sel, e } end
  -- a press on the third row (y 50..75)
  t.eq(list:mouseDown(1, 20, 60, 0, 0, 1), true)
  t.eq(list.selectedData, { data[3] })
  t.eq(calls[1], { 1, data[3] })
  list:mouseDown(1, 20, 60, 0, 0, 1)
  t.eq(list.selectedData, {}, "a press on the selected row clears it")
  list:mouseDown(1, 20, 60, 0, 0, 1)
  list:keyDown({ keyName = "Left Ctrl", flags = 2 })
  list:mouseDown(1, 20, 130, 0, 0, 1) -- row 6
  list:mouseDown(1, 20, 10, 0, 0, 1)  -- row 1
  t.eq(list.selectedData, { data[3], data[6], data[1] })
  list:mouseDown(1, 20, 60, 0, 0, 1)
  t.eq(list.selectedData, { data[6], data[1] }, "Ctrl and a selected row: out")
  t.eq(data[3].__selected, nil)
  list:keyUp({ keyName = "Left Ctrl", flags = 0 })
  list:mouseDown(1, 20, 60, 0, 0, 1)
  t.eq(list.selectedData, { data[3] }, "without Ctrl one element again")
  local dbl, right
  function list:onDoubleClick(e) dbl = e end
  function list:onRightClick(e) right = e end
  list:mouseDown(1, 20, 110, 0, 0, 2)
  list:mouseDown(2, 20, 35, 0, 0, 1)
  t.eq({ dbl, right }, { data[5], data[2] })
  -- hover colour follows the pointer, also after the wheel
  local big = makeList(100)
  big:mouseMove(0, 20, 10)
  local r1 = big.bound[big.data[1]]
  t.eq(r1.over, true)
  big:mouseWheel(0, 20, 10, 0, 35)
  t.eq(r1.over, false, "the wheel replays the move: the hovered row changes")
  local now = nil
  for _, v in ipairs(rows(big)) do
    if v.over then now = v.index end
  end
  t.eq(now, 2)
  -- without canSelect only onSelection(nil, element)
  local plain = makeList(5, { canSelect = false })
  local seen
  function plain:onSelection(sel, e) seen = { sel, e } end
  plain:mouseDown(1, 20, 10, 0, 0, 1)
  t.eq(seen, { nil, plain.data[1] })
  t.eq(plain.selectedData, {})
end)

t.case("list: scrollTo, updateData, foreach, setTextSize, row class check", function()
  local list, data = makeList(1000)
  list.content.y = 500 * 25
  list:layout(300, 250)
  for _, i in ipairs({ 3, 505, 509, 700, 1000, 2000, -5 }) do
    local got
    list:scrollTo(i, function(v) got = v end)
    list:layout(300, 250)
    local want = math.max(1, math.min(1000, i))
    t.ok(got and got.data == data[want], "scrollTo " .. i)
    local top = got.y
    t.ok(top >= 0 and top + 25 <= 250, "scrollTo " .. i .. ": the row is fully shown (" .. top .. ")")
  end
  list:selectRelative(3)
  list.content.y = 3000
  list:updateData(data)
  t.eq({ list.content.y, #list.selectedData, list.selectedIndex }, { 0, 0, nil })
  list:layout(300, 250)
  local names = {}
  list:foreach(function(v)
    names[#names + 1] = v.label.text
    return #names < 3
  end)
  t.eq(names, { "row 1", "row 2", "row 3" })
  list:setTextSize(30)
  list:layout(300, 250)
  t.eq(list.itemHeight, 32)
  t.eq(rows(list)[2].y, 32)
  t.eq(rows(list)[2].h, 32)
  t.eq(list:count(), 1000)
  t.eq(list:indexOf(function(e) return e.name == "row 7" end), 7)
  -- a row class that is not a list item falls back to the default one
  local Other = Layer:derive("test.notARow")
  local l2 = makeList(3, { itemClass = Other })
  t.eq(l2.itemClass, Item)
  t.eq(rows(l2)[1]._class, Item)
  local Tall = Item:derive("test.tallRow")
  function Tall.itemHeight() return 40 end
  local l3 = makeList(3, { itemClass = Tall })
  t.eq({ l3.itemHeight, rows(l3)[2].y }, { 40, 40 })
end)

t.case("sheet: slides down on show and up on hide, holding the pointer", function()
  local win = fakeWindow()
  local sheet = Sheet.new { w = 300, h = 200, margin = 10 }
  win:add(sheet)
  win:layoutChildren(800, 600)
  t.eq({ sheet.visible, sheet.open, sheet.top }, { false, false, -200 })
  local shown, hidden = 0, 0
  function sheet:onShow() shown = shown + 1 end
  function sheet:onHide() hidden = hidden + 1 end
  sheet:show()
  t.eq({ sheet.visible, shown, win.exclusive }, { true, 1, sheet })
  step(win, 0.5)
  t.ok(sheet.top > -200 and not sheet.open, "half way")
  sheet:show()
  t.eq(shown, 1, "show while sliding is ignored")
  step(win, 0.6)
  t.eq({ sheet.top, sheet.open }, { 10, true })
  win:layoutChildren(800, 600)
  t.eq({ sheet.x, sheet.y }, { 250, 10 })
  sheet:hide()
  t.eq({ hidden, win.exclusive }, { 1, nil })
  step(win, 1.1)
  t.eq({ sheet.top, sheet.open, sheet.visible }, { -200, false, false })
  sheet:hide()
  t.eq(hidden, 1)
end)

t.case("panel: split rules, separator drag, unsplit and removePanel", function()
  local function panel(w, h, o)
    local root = Layer.new { w = w, h = h }
    local p = Panel.new(o)
    root:add(p)
    root:layoutChildren(w, h)
    return p, root
  end
  local cases = { -- size, mode, point, splits
    { 600, 400, "horizontal", nil, true }, { 200, 400, "horizontal", nil, true }, -- tall enough: canSplitV
    { 200, 200, "horizontal", nil, false }, { 200, 200, "horizontal", 100, true }, { 261, 100, "vertical", nil, true },
    { 260, 260, "vertical", nil, false },
  }
  for i, c in ipairs(cases) do
    local p = panel(c[1], c[2], { mode = c[3] })
    t.eq(p:split(c[4]), c[5], "case " .. i)
    t.eq(p.splitted, c[5])
  end
  local p, root = panel(600, 400)
  local a, b = View.new { w = 5, h = 5 }, View.new { w = 5, h = 5 }
  p:add(a)
  local cb
  t.eq(p:split(nil, function(panel, one, two) cb = { panel, one, two } end), true)
  t.eq(p:split(), false, "a split panel does not split again")
  t.eq(cb, { p, p.one, p.two })
  t.eq({ p.one.views[1], #p.two.views, p.one.parentPanel }, { a, 0, p })
  p.two:add(b)
  root:layoutChildren(600, 400)
  t.eq({ p.one.x, p.one.w, p.two.x, p.two.w, p.two.h }, { 0, 298, 302, 298, 400 })
  -- dragging the separator clamps to the halves' minimum widths
  t.eq(p:mouseDown(1, 301, 50, 0, 0, 1), true)
  p:mouseMove(0, 20, 50)
  t.eq(p.point, 128)
  p:mouseMove(0, 590, 50)
  t.eq(p.point, 472)
  p:mouseMove(0, 350, 50)
  p:mouseUp(1, 350, 50)
  root:layoutChildren(600, 400)
  t.eq({ p.one.w, p.two.x }, { 348, 352 })
  p:mouseMove(0, 500, 50)
  t.eq(p.point, 350, "released: moves no longer drag")
  -- a split half widens the minimum
  p.two:split(100)
  t.eq(p:minWidth(), 348 + 4 + (p.two.one.w + 4 + 128))
  p.two.one:add(View.new { w = 1, h = 1 })
  local c = p.two.one.views[1]
  local d = p.two.two
  p.two.two:add(View.new { w = 1, h = 1 })
  local dv = d.views[1]
  -- removing the first half keeps the second one's own split
  p:removePanel(p.one)
  t.eq(p.splitted, true)
  t.eq({ p.one.views[1], p.two.views[1], p.one.parentPanel }, { c, dv, p })
  p:removePanel(p.one)
  t.eq({ p.splitted, #p.views, p.views[1] }, { false, 1, dv })
  t.eq(dv.parent, p)
end)


t.case("grid: items wrap into rows and glide to their places", function()
  local Grid = require("brx.view.grid")
  local g = Grid.new { left = 0, top = 0, w = 200, h = 100, padding = { r = 5, b = 5 } }
  local items = {}
  for i = 1, 7 do items[i] = box(50, 30 + (i == 2 and 10 or 0)) end
  local scaled = {}
  items[1].scale = function(v, s) scaled[#scaled + 1] = s end
  g:add(items[1], items[2], items[3], items[4], items[5], items[6], items[7])
  t.eq(scaled, { 1 })
  local root = Layer.new { w = 200, h = 100 }
  root:add(g)
  root:layoutChildren(200, 100)
  t.eq({ items[3].x, items[3].y }, { 0, 0 }, "items start where they stand")
  step(root, 0.05, 0.05)
  t.eq({ items[3].x, items[3].y }, { 70, 5 }, "half way after 0.05 s")
  step(root, 0.1, 0.05)
  -- slots: x = 10, 10 + 50 + 15 = 75, 140, then 205 + 50 > 200 wraps below the tallest: (10 + 40) + 5 + 10
  t.eq(frames(items), { { 10, 10, 50, 30 }, { 75, 10, 50, 40 }, { 140, 10, 50, 30 }, { 10, 65, 50, 30 },
    { 75, 65, 50, 30 }, { 140, 65, 50, 30 }, { 10, 110, 50, 30 } })
  t.eq(g.content.h, 140)
  t.eq(g.scrollBar.ts.s, 100 * 100 / 140)
  t.eq(g:mouseWheel(0, 5, 5, 0, 1000), true)
  t.eq(g.content.y, 40)
  -- an exact fit: the content is as tall as the grid, offset 0 and no NaN
  local fit = Grid.new { left = 0, top = 0, w = 200, h = 50 }
  fit:add(box(50, 30))
  local r2 = Layer.new { w = 200, h = 40 }
  r2:add(fit)
  r2:layoutChildren(200, 40)
  t.eq(fit.content.h, 40)
  t.eq(fit.content.y, 0)
  local sel, calls = {}, {}
  items[2].select = function(v) sel[#sel + 1] = "sel2" end
  items[2].deselect = function(v) sel[#sel + 1] = "desel2" end
  function g:onSelect(item) calls[#calls + 1] = item end
  g:selectItem(items[2])
  g:selectItem(items[3])
  t.eq(sel, { "sel2", "desel2" })
  t.eq(calls, { items[2], items[3] })
  g:removeAll()
  t.eq(#g.views, 0)
end)

t.case("menu: placement inside the parent, modal pointer, choosing runs action then itemSelected", function()
  local Menu = require("brx.view.menu")
  local win = fakeWindow(800, 600)
  local order = {}
  local target = {}
  local data = {
    { name = "Reset", icon = "menu", target = target, action = function(tg, e) order[#order + 1] = { "action", tg, e.name } end },
    { name = "Quit" },
  }
  local m = Menu.new { w = 200, h = 100, itemHeight = 30, data = data }
  function m:itemSelected(e) order[#order + 1] = { "selected", self, e.name } end
  win:add(m)
  win:layoutChildren(800, 600)
  t.eq(m.visible, false)
  local places = { -- showModal x, y -> menu x, y
    { 100, 100, 105, 95 }, { 700, 100, 590, 95 }, { 790, 590, 590, 490 }, { -20, 2, 0, 0 }, { nil, nil, 15, 5 },
  }
  for i, p in ipairs(places) do
    m:showModal(p[1], p[2])
    t.eq({ m.x, m.y, m.visible, m.modal, win.exclusive }, { p[3], p[4], true, true, m }, "place " .. i)
    m:showModal(0, 0)
    t.eq({ m.x, m.y }, { p[3], p[4] }, "already modal: ignored")
    t.eq(m:mouseDown(1, 1, 1, 0, 0, 1), true, "a press outside is consumed")
    t.eq({ m.modal, win.exclusive }, { false, nil })
    step(win, 0.25)
    t.eq(m.visible, false)
  end
  m:showModal(100, 100)
  step(win, 0.1)
  t.ok(m.alpha > 0 and m.alpha < 1 and m.sx > 1 and m.sx < 3, "fading in")
  step(win, 0.15)
  t.eq({ m.alpha, m.sx }, { 1, 1 })
  m:layoutChildren(m.w, m.h)
  t.eq(m.list.bound[data[1]].icon.visible, true)
  t.eq(m.list.bound[data[2]].icon.visible, false)
  m:mouseDown(1, m.x + 20, m.y + 10, 0, 0, 1) -- the first row
  t.eq(order, { { "action", target, "Reset" }, { "selected", m, "Reset" } })
  t.eq(m.modal, false)
  m:showModal(100, 100)
  order = {}
  m:mouseDown(1, m.x + 20, m.y + 40, 0, 0, 1)
  t.eq(order, { { "selected", m, "Quit" } }, "no action: only itemSelected")
end)

t.case("layer stack: push and pop, stack and unstack, one transition at a time", function()
  local LayerStack = require("brx.view.layer.stack")
  t.eq(LayerStack.name, "brx.layer.stack")
  local win = fakeWindow(400, 300)
  local nav = LayerStack.new { duration = 0.5 }
  win:add(nav)
  local home = Layer.new { left = 0, right = 0, top = 0, bottom = 0 }
  nav:add(home)
  win:layoutChildren(400, 300)
  local a = Layer.new { top = 0, bottom = 0 }
  local b = Layer.new { top = 0, bottom = 0 }
  t.eq(nav:push(a), true)
  t.eq({ a.left, a.right }, { -400, 400 })
  t.eq(nav:push(b), false, "a second push while one slides is ignored")
  t.eq(nav:pop(), false)
  step(win, 0.25)
  win:layoutChildren(400, 300)
  t.ok(a.x > -400 and a.x < 0 or a.x >= 0, "moving")
  step(win, 0.3)
  win:layoutChildren(400, 300)
  t.eq({ a.left, a.right, a.x, a.w, home.visible, #nav.views }, { 0, 0, 0, 400, false, 2 })
  t.eq(nav:push(b, "right", 0.2), true)
  t.eq({ b.left, b.right }, { 400, -400 })
  step(win, 0.25)
  t.eq({ b.left, b.right, a.visible }, { 0, 0, false })
  t.eq(nav:pop("right"), true)
  t.eq(a.visible, true)
  step(win, 0.55)
  t.eq({ #nav.views, nav.views[2], b.parent }, { 2, a, nil })
  nav:pop()
  step(win, 0.55)
  t.eq({ #nav.views, home.visible }, { 1, true })
  -- stack slides the top layer aside to uncover the new one beneath it
  local side = Layer.new { w = 120, top = 0, bottom = 0 }
  local done = 0
  t.eq(nav:stack(side, function() done = done + 1 end), true)
  t.eq(nav:stack(Layer.new {}), false)
  t.eq({ nav.views[1], side.right }, { side, 0 })
  step(win, 0.55)
  t.eq({ home.right, home.left, done }, { 120, -120, 1 })
  win:layoutChildren(400, 300)
  t.eq({ home.x, home.w }, { -120, 400 }, "slid aside, its width kept")
  t.eq(nav:unstack(function() done = done + 1 end), true)
  step(win, 0.55)
  t.eq({ home.right, home.left, done, #nav.views, nav.views[1] }, { 0, 0, 2, 1, home })
end)

t.case("inner window: drag, resize within its limits, front on press", function()
  local IWindow = require("brx.view.iwindow")
  local root = Layer.new { w = 800, h = 600 }
  local other = IWindow.new { x = 0, y = 0, w = 50, h = 50 }
  local w = IWindow.new { x = 100, y = 100, w = 200, h = 150, minw = 120, maxw = 300, minh = 100, maxh = 260 }
  root:add(w, other)
  local realPrint = print
  print = function() end
  local cases = { -- drag from the corner by (dx, dy): size after
    { 50, 50, 250, 200 }, { 500, 500, 300, 260 }, { -500, -500, 120, 100 }, { -60, 200, 140, 260 },
  }
  for i, c in ipairs(cases) do
    w.w, w.h = 200, 150
    local cx, cy = w.x + w.w - 10, w.y + w.h - 10
    t.eq(w:mouseDown(1, cx, cy, 0, 0, 1), true)
    t.eq(w.resizing, true)
    w:mouseMove(0, cx + c[1], cy + c[2])
    w:mouseUp(1, cx + c[1], cy + c[2])
    t.eq({ w.w, w.h, w.x, w.y }, { c[3], c[4], 100, 100 }, "case " .. i)
  end
  print = realPrint
  t.eq(root.views[2], w, "the pressed window came to the front")
  w.w, w.h = 200, 150
  w:mouseDown(1, 150, 120, 0, 0, 1)
  t.eq(w.dragging, true)
  w:mouseMove(0, 170, 90)
  w:mouseUp(1, 170, 90)
  t.eq({ w.x, w.y, w.w, w.h, w.dragging }, { 120, 70, 200, 150, false })
  local fixedSize = IWindow.new { x = 0, y = 0, w = 100, h = 100, resizable = false }
  fixedSize:mouseDown(1, 90, 90, 0, 0, 1)
  t.eq({ fixedSize.resizing, fixedSize.dragging }, { nil, true })
end)

t.case("expansion: heights while folding, errors without header or body", function()
  local Expansion = require("brx.view.expansion")
  local root = Layer.new { w = 400, h = 400 }
  local header, body = box(300, 30), box(200, 120)
  local e = Expansion.new { header = header, body = body, left = 0, top = 0 }
  root:add(e)
  t.eq({ e.h, e.w, body.top, body.visible, e.contentH }, { 30, 300, 30, false, 120 })
  e:expand()
  t.eq(body.visible, true)
  step(root, 0.2)
  t.ok(e.h > 30 and e.h == body.h + 30, "growing: " .. e.h)
  step(root, 0.3)
  t.eq({ e.h, body.h, e.percent }, { 150, 120, 1 })
  root:layoutChildren(400, 400)
  t.eq(e.h, 150, "layout keeps the folded height")
  e:toggle(0.1)
  step(root, 0.15)
  t.eq({ e.h, body.h, body.visible }, { 30, 0, false })
  e:collapse()
  t.eq(e.folding, nil, "already shut")
  local ok1, err1 = pcall(Expansion.new, { body = body })
  local ok2, err2 = pcall(Expansion.new, { header = header })
  t.eq({ ok1, ok2 }, { false, false })
  t.ok(tostring(err1):find("Header mising in expansion view", 1, true), err1)
  t.ok(tostring(err2):find("Body missing in expansion view", 1, true), err2)
end)

t.case("app bar: a title that is not an image is refused; stacks and the full-screen button", function()
  local AppBar = require("brx.view.appBar")
  for _, title in ipairs({ "logo", View.new {}, 5 }) do
    local ok, err = pcall(AppBar.new, { title = title })
    t.eq(ok, false)
    local name = type(title) == "table" and "brx.view" or type(title)
    t.ok(tostring(err):find("title of the appBar must be and image (" .. name .. ").", 1, true), err)
  end
  local win = fakeWindow(640, 480)
  local menuCalls = 0
  win.controller = { onMainMenu = function() menuCalls = menuCalls + 1 end }
  local bar = AppBar.new { hasMenu = true }
  win:add(bar)
  local a, b = box(30, 20), box(40, 30)
  bar:addRight(a, b)
  win:layoutChildren(640, 480)
  t.eq({ bar.x, bar.y, bar.w, bar.h }, { 0, 0, 640, 40 })
  t.eq(bar.fullButton.x, 640 - 20 - 20)
  local rs = bar.rightStack
  t.eq({ rs.w, rs.x }, { 30 + 8 + 40 + 8, 640 - 52 - 86 })
  t.eq({ a.y, b.y }, { 10, 5 }, "right stack items centred vertically")
  t.eq(bar.leftStack.views[1], bar.menuButton)
  bar.menuButton:click()
  t.eq(menuCalls, 1)
  t.eq(bar:mouseMove(0, 300, 20, 0, 0, 0), true, "the bar takes pointer moves")
  bar:removeRight(a)
  t.eq(rs.views, { b })
  local plain = AppBar.new { fullB = false }
  t.eq(plain.fullButton, nil)
end)

t.case("combo box: opens down or up, chooses, closes on a press outside, first element at start", function()
  local Combobox = require("brx.view.combobox")
  local data = { { name = "PAL", value = 50 }, { name = "NTSC", value = 60 }, { name = "Other" } }
  for _, dir in ipairs({ "down", "up" }) do
    local win = fakeWindow(800, 600)
    local holder = Layer.new { left = 100, top = 300, w = 300, h = 100 }
    win:add(holder)
    local calls = {}
    local c = Combobox.new { left = 20, top = 10, w = 160, h = 28, menuH = 120, direction = dir, data = data }
    function c:onSelection(e, i) calls[#calls + 1] = { e.name, i } end
    holder:add(c)
    win:layoutChildren(800, 600)
    t.eq({ c.selected, c.button.title, #calls }, { data[1], "PAL", 0 }, "first element without notification")
    c.button:mouseDown(1, 5, 5, 0, 0, 1)
    t.eq({ c:isOpen(), win.exclusive, win.views[#win.views] }, { true, c.drop, c.drop })
    win:layoutChildren(800, 600)
    local d = c.drop
    if dir == "down" then
      t.eq({ d.x, d.y, d.w, d.h }, { 120, 338, 160, 120 })
    else
      t.eq({ d.x, d.y + d.h, d.w, d.h }, { 120, 305, 160, 120 }, "the drop-down ends 5 points above the button")
    end
    -- a press outside the list closes without choosing
    d:mouseDown(1, 10, 10, 0, 0, 1)
    t.eq({ c:isOpen(), win.exclusive, d.parent, #calls }, { false, nil, nil, 0 })
    c:toggle()
    win:layoutChildren(800, 600)
    d:mouseDown(1, d.x + 20, d.y + 25 + 10, 0, 0, 1) -- second row
    t.eq(calls, { { "NTSC", 2 } })
    t.eq({ c.button.title, c.selected, c:isOpen() }, { "NTSC", data[2], false })
  end
  local c = Combobox.new { w = 100, h = 20, data = data }
  local n = 0
  function c:onSelection() n = n + 1 end
  c:selectValue(60)
  c:selectName("Other", true)
  t.eq({ c.selectedIndex, n }, { 3, 1 })
  c:updateData({ { name = "A" }, { name = "B" } })
  t.eq({ c.button.title, n }, { "A", 1 })
  c:setMenuHeight(80)
  t.eq(c.drop.h, 80)
end)
