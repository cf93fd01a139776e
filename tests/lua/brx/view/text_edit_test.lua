-- The text field's keys, typed text, validation, history and autocompletion, and the terminal's output
-- lines, zoom, markup printer and prompt line, without a display (drawing: tests/gui/terminal_test.lua).
local t = require("testing")
t.textViews()
local View = require("brx.view")
local Layer = require("brx.view.layer")
local TextEdit = require("brx.view.textEdit")
local Terminal = require("brx.view.terminal")
local Color = require("lumo.color")

local function key(name, flags) return { keyName = name, flags = flags or 0 } end
local function typed(s) return { text = s } end

-- Runs events on a field: strings are typed text, tables are key names ({name, flags}).
local function play(e, events)
  for _, ev in ipairs(events) do
    if type(ev) == "string" then
      e:textInput(typed(ev))
    else
      e:keyDown(key(ev[1], ev[2]))
    end
  end
end

t.case("text field: editing keys and typed text over UTF-8", function()
  local cases = { -- start text, caret, events, text after, caret after
    { "abc", 0, { { "Backspace" } }, "abc", 0 },
    { "abc", 3, { { "Delete" } }, "abc", 3 },
    { "abc", 3, { { "Backspace" } }, "ab", 2 },
    { "abc", 1, { { "Delete" } }, "ac", 1 },
    { "ab", 1, { "ñ" }, "añb", 2 },
    { "", 0, { "€", "x" }, "€x", 2 },
    { "añ€b", 4, { { "Home" } }, "añ€b", 0 },
    { "añ€b", 0, { { "End" } }, "añ€b", 4 },
    { "añ€b", 3, { { "Backspace" }, { "Backspace" } }, "ab", 1 },
    { "añ€b", 1, { { "Delete" }, { "Delete" } }, "ab", 1 },
    { "añ", 0, { { "Left" }, { "Right" }, { "Right" }, { "Right" }, "!" }, "añ!", 3 },
    { "ab", 2, { { "Backspace", 2 }, { "A", 2 } }, "ab", 2 },
    { "50%", 3, { "%d" }, "50%%d", 5 },
  }
  for i, c in ipairs(cases) do
    local e = TextEdit.new { text = c[1], w = 200, h = 20 }
    e.caretPos = c[2]
    play(e, c[3])
    t.eq({ e.text, e.caretPos }, { c[4], c[5] }, "case " .. i)
  end
  local e = TextEdit.new { text = "x", w = 100, h = 20 }
  local changes, ctrl = {}, {}
  function e:onTextChanged(s) changes[#changes + 1] = s end
  function e:ctrl(ev) ctrl[#ctrl + 1] = ev.keyName end
  play(e, { "y", { "Backspace" }, { "Left" }, { "C", 2 } })
  t.eq(changes, { "xy", "x" })
  t.eq(ctrl, { "C" })
  e:setText(nil)
  t.eq(e.text, "x")
  e:setText("hello")
  t.eq(e.caretPos, 5)
  e.caretPos = 2
  e:addText("ñ")
  t.eq({ e.text, e.caretPos }, { "heñllo", 3 })
  e:clear()
  t.eq({ e.text, e.caretPos }, { "", 0 })
end)

t.case("text field: number and length validation", function()
  local cases = { -- validator, typed one at a time, text after
    { TextEdit.numberValidation(3), { "1", "2", "3", "4" }, "123" },
    { TextEdit.numberValidation(3), { "1", "a", "2" }, "12" },
    { TextEdit.numberValidation(3), { "12x" }, "" },
    { TextEdit.lengthValidation(2), { "a", "ñ", "c" }, "añ" },
  }
  for i, c in ipairs(cases) do
    local e = TextEdit.new { text = "", w = 100, h = 20, validation = c[1] }
    play(e, c[2])
    t.eq(e.text, c[3], "case " .. i)
  end
end)

t.case("text field: Return, history and autocompletion", function()
  local root = Layer.new { w = 300, h = 100 }
  local win = root
  win.getWindow = function(self) return self end
  function win:focus(v)
    local old = self.focusView
    if old and old.lostFocus then old:lostFocus() end
    self.focusView = v
    if v and v.getFocus then v:getFocus() end
  end
  local h = {}
  local e = TextEdit.new { text = "", w = 200, h = 20, textHistory = h, textHistoryLength = 3 }
  root:add(e)
  local entered, lost = {}, 0
  function e:onTextEnter(s)
    entered[#entered + 1] = s
    self:clear()
  end
  function e:onLostFocus() lost = lost + 1 end
  e:mouseDown(1, 5, 5)
  t.eq({ win.focusView, e.caretVisible }, { e, true })
  for _, s in ipairs({ "one", "  ", "two", "three", "four" }) do
    e:setText(s)
    e:keyDown(key("Return"))
    if win.focusView ~= e then e:focus() end
  end
  t.eq(entered, { "one", "  ", "two", "three", "four" })
  t.eq(h, { "two", "three", "four" }, "blank entries skipped, the oldest dropped when full")
  t.eq(lost, 5, "releaseFocus clears the focus on Return")
  local walk = {}
  for _, k in ipairs({ "Up", "Up", "Up", "Up", "Down", "Down", "Down" }) do
    e:keyDown(key(k))
    walk[#walk + 1] = e.text
  end
  t.eq(walk, { "four", "three", "two", "two", "three", "four", "four" })
  e:keyDown(key("Keypad Enter"))
  t.eq(entered[#entered], "four")
  t.eq(h, { "three", "four", "four" })
  -- autocompletion: first Tab autocomplete, later ones autocompleteNext, only with the caret at the end
  local calls = {}
  function e:autocomplete() calls[#calls + 1] = "first" end
  function e:autocompleteNext() calls[#calls + 1] = "next" end
  e:setText("pri")
  e:keyDown(key("Tab"))
  e:keyDown(key("Tab"))
  e:keyDown(key("Left"))
  e:keyDown(key("Tab"))
  e:keyDown(key("End"))
  e:keyDown(key("Tab"))
  e:textInput(typed("n"))
  e:keyDown(key("Tab"))
  t.eq(calls, { "first", "next", "next", "first" })
  -- without releaseFocus the field keeps the focus
  local keep = TextEdit.new { text = "a", w = 100, h = 20, releaseFocus = false }
  root:add(keep)
  keep:focus()
  keep:keyDown(key("Return"))
  t.eq(win.focusView, keep)
  keep:unfocus()
  t.eq(keep.caretVisible, false)
end)

t.case("text field: the scroll offset keeps the caret inside a narrow field", function()
  local e = TextEdit.new { text = "", w = 60, h = 20, size = 16, align = "none" }
  e.caretVisible = true
  for i = 1, 30 do
    e:textInput(typed(string.char(96 + (i % 26) + 1)))
    local cx = e:scrollToCaret()
    t.ok(cx - e.x0 >= 0 and cx - e.x0 + e.cw <= 60 + 1e-9, "caret in view after " .. i .. " characters")
  end
  t.ok(e.x0 > 0)
  e:keyDown(key("Home"))
  e:scrollToCaret()
  t.eq(e.x0, 0)
end)

-- A terminal in a w x h layer, laid out.
local function terminal(opts, w, h)
  local o = { left = 0, right = 0, top = 0, bottom = 0 }
  for k, v in pairs(opts or {}) do o[k] = v end
  local term = Terminal.new(o)
  local root = Layer.new { w = w or 400, h = h or 200 }
  root:add(term)
  root:layoutChildren(w or 400, h or 200)
  return term, root
end

local function hex(c) return string.format("%02x%02x%02x", c.r * 255 + 0.5, c.g * 255 + 0.5, c.b * 255 + 0.5) end
local function lines(term)
  local r = {}
  for i, l in ipairs(term.data) do
    local runs = {}
    for j, run in ipairs(l.runs) do runs[j] = hex(run[1]) .. ":" .. run[2] end
    r[i] = table.concat(runs, "|")
  end
  return r
end

t.case("terminal: printc runs and lines, colour printers, clear", function()
  local term = terminal()
  t.eq(term:printc("#f00", "ab"), term)
  term:printc("#f00", "cd\nef")
  term:printc("#0f0", "g")
  term:green("h"):ink("red", "%d%%", 5):printc("#ccc", "100%")
  t.eq(lines(term), { "ff0000:abcd", "ff0000:ef|00ff00:g|008000:h|ff0000:5%|cccccc:100%" })
  term:printc("#fff", "x\n\ny\n")
  t.eq(#term.data, 5)
  t.eq(lines(term)[3], "")
  t.eq(lines(term)[4], "ffffff:y")
  t.eq(term.data[5].__index, 5)
  term:ctrlKey({ keyName = "L", flags = 2 })
  t.eq(lines(term), { "" })
  -- the row on screen follows its line at the next layout, however many prints came in between
  term:printc("#fff", "first")
  term:layout(400, 200)
  local row = term.bound[term.data[1]]
  t.eq(row.label.text, "first")
  term:printc("#fff", " more"):printc("#0f0", " and more")
  term:layout(400, 200)
  t.eq(row.label.text, "first more and more")
  t.eq(row.label.run.textc[2][1], " and more")
end)

t.case("terminal: scrolls to the bottom unless locked; rows stay bounded", function()
  local term = terminal({}, 400, 200)
  for i = 1, 10000 do term:printc("#ccc", "line %d\n", i) end
  term:layout(400, 200)
  local ih = term.itemHeight
  t.eq(ih, 16)
  t.eq(term.content.y, 10001 * ih + 4 + 5 - 200, "at the bottom, with room for the taller prompt line")
  local rows = 0
  for _, v in ipairs(term.views) do
    if v:isKind("brx.view.terminal.line") then rows = rows + 1 end
  end
  t.ok(rows <= math.ceil(200 / ih) + 1, rows .. " rows")
  t.eq(term.textEdit.y, ih * 10000 - term.content.y, "the prompt line on the last line")
  t.eq(term.textEdit.y + term.textEdit.h, 200 - 5, "the whole prompt line in view, 5 px above the bottom")
  t.eq(term.views[#term.views], term.textEdit)
  term.lock = true
  term.content.y = 1000
  term:printc("#ccc", "more\n")
  term:layout(400, 200)
  t.eq(term.content.y, 1000, "locked: new output does not scroll")
  term.readonly = true
  term:layout(400, 200)
  t.eq(term.textEdit.visible, false)
  for _, v in ipairs(term.views) do t.ok(v ~= term.textEdit) end
end)

t.case("terminal: rows moved by a scroll stand at their lines' places, with their lines' text", function()
  local term = terminal({}, 400, 200)
  local n = 0
  local steps = { -- lines printed, then laid out at this width
    { 30, 400 }, { 1, 400 }, { 7, 400 }, { 0, 300 }, { 4, 300 }, { 0, 300 },
  }
  for _, step in ipairs(steps) do
    for _ = 1, step[1] do
      n = n + 1
      term:printc(n % 2 == 0 and "#ccc" or "#0f0", "line %d\n", n)
    end
    term:layout(step[2], 200)
    local ih, rows = term.itemHeight, 0
    for _, v in ipairs(term.views) do
      if v:isKind("brx.view.terminal.line") then
        rows = rows + 1
        local where = string.format("step %d/%d, line %d", step[1], step[2], v.index)
        t.eq(v.label.text, v.index <= n and "line " .. v.index or "", where)
        t.eq(v.y, ih * (v.index - 1) - term.content.y, where)
        t.eq(v.matrix.data[7], v.y, where .. ": the matrix follows the row")
        t.eq({ v.w, v.label.w }, { step[2], step[2] }, where .. ": the width")
      end
    end
    t.ok(rows > 5, rows .. " rows")
  end
end)

t.case("terminal: text size within its limits, cwidth, the prompt line", function()
  local term = terminal({}, 400, 200)
  for _ = 1, 60 do term:ctrlKey({ keyName = "Keypad +", flags = 2 }) end
  t.eq(term.textSize, 200)
  for _ = 1, 60 do term:ctrlKey({ keyName = "Keypad -", flags = 2 }) end
  t.eq(term.textSize, 6)
  term:setTextSize(20)
  term:layout(400, 200)
  t.eq({ term.itemHeight, term.textEdit.size, term.textEdit.h }, { 16, 20, 20 })
  local f = View.fixedFont
  local adv = f:char(88).advance * f.k * 20
  t.eq(term:cwidth(), math.floor(400 / adv))
  term:layout(200, 200)
  t.eq(term:cwidth(), math.floor(200 / adv))
  -- Ctrl keys through the prompt line; others reach onCtrl
  local got = {}
  function term:onCtrl(ev) got[#got + 1] = ev.keyName end
  term.textEdit:keyDown({ keyName = "C", flags = 2 })
  term.textEdit:keyDown({ keyName = "Keypad +", flags = 2 })
  t.eq(got, { "C" })
  t.eq(math.floor(term.textSize * 10 + 0.5), 220)
  -- Return on the prompt line: onCommand, the line cleared, history kept
  local cmds = {}
  function term:onCommand(s) cmds[#cmds + 1] = s end
  term:setText("print 1")
  term.textEdit:keyDown({ keyName = "Return", flags = 0 })
  t.eq({ cmds, term.textEdit.text, term.textEdit.textHistory }, { { "print 1" }, "", { "print 1" } })
  -- Tab forwards to the owner's autocomplete with the prompt line's text
  function term:autocomplete(s) return s .. "nt" end
  function term:autocompleteNext(s) return s .. "!" end
  term:setText("pri")
  term.textEdit:keyDown({ keyName = "Tab", flags = 0 })
  term.textEdit:keyDown({ keyName = "Tab", flags = 0 })
  t.eq(term.textEdit.text, "print!")
  term:prompt("$ ")
  t.eq(term.promptRun.text, "$ ")
  term:tempPrompt(function(run) run:clear(); run:printc("#f00", "? ") end)
  t.eq(term.promptRun.text, "? ")
end)

t.case("terminal: the markup printer colours each kind", function()
  local term = terminal()
  term:minimd("# Title\n**strong** __em__ <<file>> [opt] -switch plain\n-- item: after\n")
  local colours = {}
  for _, l in ipairs(term.data) do
    for _, run in ipairs(l.runs) do
      for piece in run[2]:gmatch("%S+") do colours[piece] = hex(run[1]) end
    end
  end
  local want = { Title = "ffffff", strong = "ffc0cb", em = "00ffff", ["<<file>>"] = "98fb98", ["[opt]"] = "87ceeb",
    ["-switch"] = "cd853f", plain = "cccccc", ["--"] = "ffd700", ["item:"] = "ffd700", after = "cccccc" }
  for piece, c in pairs(want) do t.eq(colours[piece], c, piece) end
  t.eq(lines(term)[#term.data], "", "ends with two line feeds")
  t.eq(lines(term)[#term.data - 1], "")
end)
