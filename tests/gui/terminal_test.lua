-- The terminal and a text field through the real frame loop and X: a focused terminal takes "print 1" typed
-- with xdotool and Return (onCommand gets it), "ñ" becomes one character (by xdotool, or as a direct text
-- message when the server's keymap cannot carry it), a narrow text field keeps its caret in view while typing
-- (pixel probe at the caret), and the terminal with coloured output matches its reference picture (written to
-- gui-out/terminal_output.png). Then the prompt line's editing keys over multi-byte text, its history and Tab
-- completion, pressed as X keys, and long output scrolled to the bottom with the prompt line in view
-- (gui-out/terminal_scrolled.png), then up with the wheel (gui-out/terminal_wheel.png).
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local Queue = require("brx.thread.queue")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Terminal = require("brx.view.terminal")
local TextEditBox = require("brx.view.textEdit.box")
require("lumo.interfaces.array")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local v = {}
local commands = {}
local ctl = {}

function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#111", color2 = "#111" }
  v.term = Terminal.new { left = 0, top = 0, right = 0, bottom = 60, size = 18, color1 = "#181818",
    color2 = "#181818" }
  function v.term:onCommand(text)
    commands[#commands + 1] = text
    self:printc("#ccc", "%s\n", text)
  end
  v.field = TextEditBox.new { left = 10, bottom = 10, w = 120, h = 30, size = 18, text = "", textColor = "#fff",
    caretColor = "#f0f", caretColor2 = "#f0f", align = "none" }
  bg:add(v.term, v.field)
  win:add(bg)
end

gui.driveController(ctl)

local win = Window.new(ctl, "terminal test", 640, 360, 0, 0)
local handle = win.handle

-- A window text message, as the main thread posts typed text.
local function textMessage(s)
  local ev = ffi.cast("brxTextEvent*", C.lumoAlloc(ffi.sizeof("brxTextEvent")))
  ev.text = ffi.cast("char*", C.lumoAlloc(#s + 1))
  ffi.copy(ev.text, s)
  Queue.new(__in):push("text", nil, handle.id, ev)
end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("terminal test")
  local t = v.term
  t:printc("#ccc", "Kestova shell\n"):green("ok "):printc("#f80", "warning"):white(" 100%\n")
  t:minimd("# Help\n**load** <<file>> [drive] -ro\n-- tape: the tape deck\n")
  t:focus()
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("type --window WIN --delay 20 'print 1'")
  xdo("key --window WIN Return")
  gui.frameWait("the command", function() return commands[1] end)
  check(commands[1] == "print 1", "command %q", commands[1])
  check(t.textEdit.text == "", "the prompt line is cleared")
  -- "ñ": one character, through X when the keymap carries it
  -- (End typed after it and heard before the text is looked at: whatever the typing sent has arrived by then, on
  -- a busy host after any count of frames)
  local ended = false
  function ctl.keyUp(_, e) if e.keyName == "End" then ended = true end end
  xdo("type --window WIN 'ñ'")
  xdo("key --window WIN End")
  gui.frameWait("the End key after the typing", function() return ended end)
  ctl.keyUp = nil
  if t.textEdit.text ~= "ñ" then
    t.textEdit:setText("")
    textMessage("ñ")
    gui.frameWait("the text message", function() return t.textEdit.text ~= "" end)
  end
  check(t.textEdit.text == "ñ" and t.textEdit.caretPos == 1, "typed %q, caret %d", t.textEdit.text,
    t.textEdit.caretPos)
  t.textEdit:setText("")
  gui.frames(3)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/terminal_output.png")
  gui.matches(img, "terminal_output", { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.005) })
  -- a field narrower than its text keeps the caret in view: its colour is at the caret's place
  local f = v.field
  local fx, fy = f:screenCoords(0, 0)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(fx + 20), math.floor(fy + 10)))
  gui.frameWait("the field's focus", function() return f.caretVisible end)
  xdo("type --window WIN --delay 10 'abcdefghijklmnopqrstuvwxyz0123456789'")
  gui.frameWait("the typing", function() return #f.text == 36 end)
  gui.frames(3)
  img = gui.present(win)
  gui.save(img, gui.out .. "/terminal_field.png")
  local cx, cy = f.textRun:rectChar(f.caretPos)
  check(f.x0 > 0, "the text scrolled: x0 %g", f.x0)
  local px = fx + f.ml + f:promptWidth() + cx - f.x0
  local py = fy + f.mt + cy - f.y0 + f.ch / 2
  check(px >= fx and px < fx + f.w, "caret at %g inside the field", px)
  gui.probe(img, math.floor(px), math.floor(py), { 255, 0, 255, 255 }, 60)

  -- Editing keys over multi-byte text, history and Tab completion on the terminal's prompt line, each key a
  -- real X key press; non-ASCII text arrives as text messages when the keymap cannot carry it.
  local e = t.textEdit
  t:focus()
  gui.frames(2)
  -- (each waited for: a text message sent next reaches the field at once, the typed keys later on a busy host)
  local function typed(s)
    xdo(string.format("type --window WIN --delay 10 '%s'", s))
    gui.frameWait("typing " .. s, function() return e.text:sub(-#s) == s end)
  end
  -- (a time-out names what the field holds and the last keys it heard)
  local heard = {}
  local keyDown = e.keyDown
  function e.keyDown(self, event)
    heard[#heard + 1] = tostring(event.keyName)
    return keyDown(self, event)
  end
  local function state(text, caret, what, keys)
    local ok, err = pcall(gui.frameWait, what, function()
      return #heard >= (keys or 0) and e.text == text and e.caretPos == caret
    end)
    if not ok then
      error(string.format("%s: the field holds %q, the caret at %d%s; the last keys heard: %s", err, e.text,
        e.caretPos, e.inAutocomplete and ", completing" or "", table.concat(heard, " ", math.max(1, #heard - 11))), 2)
    end
  end
  -- A key pressed, then waited for until the field has heard it and holds `text` with the caret at `caret`. (A key
  -- that changes nothing, Down at the newest entry, shows no change to wait for: the field already holds what it
  -- should before the key arrives, on a busy host some frames later, and a late Down after the field is emptied
  -- below brings the newest entry back. The field is emptied in the frame of the walk's last key, so a key not
  -- heard by then always comes after it.)
  local function press(key, text, caret, what)
    local keys = #heard + 1
    xdo("key --window WIN " .. key)
    state(text, caret, what, keys)
  end
  typed("a")
  textMessage("ñ€")
  typed("b")
  state("añ€b", 4, "typing a, ñ€ and b")
  local keySteps = {
    { "Left", "añ€b", 3 }, { "BackSpace", "añb", 2 }, { "Home", "añb", 0 }, { "Delete", "ñb", 0 },
    { "BackSpace", "ñb", 0 }, { "Right", "ñb", 1 }, { "Delete", "ñ", 1 }, { "Delete", "ñ", 1 },
    { "BackSpace", "", 0 }, { "BackSpace", "", 0 },
  }
  for _, k in ipairs(keySteps) do press(k[1], k[2], k[3], k[1] .. " to " .. k[2]) end
  -- history ("print 1" was entered first): Up from the newest, stops at the oldest; Down stops at the newest
  for _, c in ipairs({ "one", "two" }) do
    typed(c)
    xdo("key --window WIN Return")
    gui.frameWait("command " .. c, function() return commands[#commands] == c end)
  end
  local walk = { { "Up", "two" }, { "Up", "one" }, { "Up", "print 1" }, { "Up", "print 1" }, { "Down", "one" },
    { "Down", "two" }, { "Down", "two" } }
  for _, k in ipairs(walk) do press(k[1], k[2], #k[2], "history " .. k[1] .. " to " .. k[2]) end
  -- Tab completes only with the caret at the end: the first Tab asks autocomplete, the next autocompleteNext
  function t:autocomplete(text) return text .. "ete" end
  function t:autocompleteNext() return "completion" end
  e:setText("")
  typed("compl")
  press("Tab", "complete", 8, "the completion")
  press("Tab", "completion", 10, "the next completion")
  local keys = gui.countCalls(e, "keyDown")
  xdo("key --window WIN Left Tab")
  gui.frameWait("Left and Tab", function() return keys() == 2 end)
  check(e.text == "completion" and e.caretPos == 9, "Tab away from the end: %q %d", e.text, e.caretPos)
  -- long output scrolls to the bottom: the newest line sits just above the prompt line, inside the view
  e:setText("")
  for i = 1, 60 do t:printc("#ccc", "line %d\n", i) end
  gui.frames(4)
  img = gui.present(win)
  gui.save(img, gui.out .. "/terminal_scrolled.png")
  check(e.visible ~= false and e.y >= 0 and e.y + e.h <= t.h + 1, "the prompt line at %g..%g in 0..%g", e.y,
    e.y + e.h, t.h)
  local ink = 0
  for y = math.floor(e.y), math.floor(e.y + e.h) - 1 do
    for x = 0, 20 do
      if (gui.pixel(img, x, y)) > 150 then ink = ink + 1 end
    end
  end
  check(ink > 10, "the prompt's \">>\" is drawn at the bottom (%d lit pixels)", ink)

  -- The wheel scrolls the output up: the list binds its rows to earlier lines and lays itself out alone as it
  -- draws (the window is not laid out). Each row shows its line's text, laid out, and the rows drawn straight
  -- give the very picture the views' own walk draws (gui-out/terminal_wheel.png).
  local before = t.content.y
  local tx, ty = t:screenCoords(t.w / 2, t.h / 2)
  xdo(string.format("mousemove --window WIN %d %d click --repeat 3 4", math.floor(tx), math.floor(ty)))
  gui.frameWait("the wheel scroll", function() return t.content.y < before end)
  gui.frames(3)
  local direct = gui.present(win)
  gui.save(direct, gui.out .. "/terminal_wheel.png")
  local rows = 0
  t:foreach(function(row)
    local parts = {}
    for k, run in ipairs(row.data.runs) do parts[k] = run[2] end
    local text = table.concat(parts)
    local run = row.label.run
    check(row.label.text == text and run.text == text and not run.dirty, "row of line %d: %q (its run %q, %s) for %q",
      row.index, row.label.text, run.text, run.dirty and "not laid out" or "laid out", text)
    rows = rows + 1
    return true
  end)
  check(rows > 10 and t.content.y < before, "%d rows after the scroll from %g to %g", rows, before, t.content.y)
  local Line, View = require("brx.view.terminal.line"), require("brx.view")
  local straight = Line.instances.draw
  Line.instances.draw = View.instances.draw
  local walked = gui.present(win)
  Line.instances.draw = straight
  local ox, oy = t:screenCoords(0, 0)
  for y = math.floor(oy), math.floor(oy + t.h) - 1 do
    for x = math.floor(ox), math.floor(ox + t.w) - 13 do
      local a, b = { gui.pixel(direct, x, y) }, { gui.pixel(walked, x, y) }
      check(a[1] == b[1] and a[2] == b[2] and a[3] == b[3], "the rows drawn straight differ at %d, %d: %d %d %d "
        .. "against %d %d %d", x, y, a[1], a[2], a[3], b[1], b[2], b[3])
    end
  end
  gui.finish()
end)
