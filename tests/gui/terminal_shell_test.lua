-- The shell's terminals over the running test machine (the native 48K on the shared 48K ROM, null audio) in the
-- emulation window with developer mode on: the drop-down terminal by Alt+C (made on first use), commands typed
-- into it, its four states and the keyboard focus, the frames an idle one costs, the background's transparency
-- keys, Ctrl+C (a batch waiting, a long listing), the window's key commands held while it types; the "Debugger
-- terminal" window answering its own lines; the terminal panel's own shell and title icons; Alt+C doing nothing
-- without developer mode or on a class without debugging.
-- Pictures: gui-out/terminal_dropdown.png, terminal_window.png (both against references).
local gui = require("guitest")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local check = gui.check

if not tm:romAvailable() then return gui.skip("no firmware " .. tm.ROM) end

local home = gui.home("terminal")
noShader = true

local Emulation = require("kvo.controller.emulation")
local DTerminal = require("kvo.layers.dterminal")

-- The whole text of a terminal view.
local function textOf(term)
  local out = {}
  for i, line in ipairs(term.data) do
    for _, r in ipairs(line.runs) do out[#out + 1] = r[2] end
    if i < #term.data then out[#out + 1] = "\n" end
  end
  return table.concat(out)
end

-- the banners' version, build and date fixed for the reference pictures
__version = { major = 2, minor = 1, revision = 2, tag = "test", build = 1234, date = "2026/01/02 03:04:05" }

local m = tm.new { mode = "boot" }
function m:debugEnabled() return true end
local resets, joys = 0, 0
local reset = m.reset
function m:reset(hard)
  resets = resets + 1
  return reset(self, hard)
end
function m:toggleJoyEmu() joys = joys + 1 end

local win = Emulation.window(m, function(ctl)
  ctl.noreset = true
  m:bootFast()
end, nil, 800)
local ctl = gui.stepInUpdate(win.controller)

-- a file the batch's cp asks about
local f = assert(io.open(home .. "/a.txt", "w"))
f:write("a")
f:close()
f = assert(io.open(home .. "/b.txt", "w"))
f:write("b")
f:close()
-- no line after the cp: its question waits for the user
f = assert(io.open(home .. "/ask.txt", "w"))
f:write("cp a.txt b.txt")
f:close()

gui.steps(function()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 260 end)
  check(ctl.developerMode, "developer mode (boot)")
  local dt = ctl.terminal
  check(dt and dt:isKind("kvo.layers.dterminal") and not dt.visible, "the drop-down terminal, hidden")
  check(dt.terminal == nil and ctl.cmdM == nil, "nothing of it made before it is first shown")
  local before = gui.present(win)

  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  gui.frames(2)

  -- Alt+C: 200 high, typing into it, the window's key commands held; the banner first.
  xdo("key --window WIN alt+c")
  gui.frameWait("the terminal shown", function() return dt.visible and dt.state == 1 end)
  local term = dt.terminal
  check(ctl.cmdM == dt.cmdM and dt.cmdM.terminal == term, "the controller's shell is the terminal's")
  check(win.focusView == term.textEdit and ctl.commandLocked, "the input line has the keys")
  check(textOf(term):find("^Kestova v%d+%.%d+%.%d+ "), "the banner: %s", textOf(term))
  gui.frames(3)
  check(term.textEdit.text == "", "Alt+C typed nothing: %q", term.textEdit.text)
  -- Open and idle (the picture still, the window's warm-up over), the window is drawn when the caret blinks, twice
  -- a second, not at every refresh of the display: a few frames in two seconds.
  gui.frameWait("the window's warm-up", function() return not win:warmingUp() end)
  local Timer = require("brx.timer")
  local t0, f0 = Timer.time(), win.frames
  gui.frameWait("two seconds of the idle terminal", function() return Timer.time() - t0 >= 2 end)
  local drawn = win.frames - f0
  check(drawn >= 2 and drawn <= 8, "%d frames drawn in two idle seconds", drawn)
  check(math.abs(dt.h - 200) < 0.5 and math.abs(dt.y + dt.h - win.h) < 0.5, "200 high at the bottom: %g %g",
    dt.y, dt.h)

  xdo("type --window WIN --delay 30 help")
  xdo("key --window WIN Return")
  gui.frameWait("help's list", function() return textOf(term):find("Shows help for the available commands", 1, true) end)
  local text = textOf(term)
  for _, name in ipairs({ "help", "exec", "clear", "asm" }) do
    check(text:find("\n%s*" .. name .. "[%s%(]") or text:find(" " .. name .. " "), "%s listed: %s", name, text)
  end
  check(not text:find(": nil", 1, true), "every command listed with its description: %s", text)
  xdo("type --window WIN --delay 30 '=#ff'")
  xdo("key --window WIN Return")
  gui.frameWait("the value", function() return textOf(term):find("255", #text, true) end)
  gui.frames(3)
  local shot = gui.present(win)
  gui.save(shot, gui.out .. "/terminal_dropdown.png")
  gui.matches(shot, "terminal_dropdown", { tolerance = 12, maxDiff = 2500 })

  -- Ctrl with a keypad digit: the background's two colours (Keypad 0 opaque, Keypad 9 almost clear).
  local s = win:scale()
  local px, py = math.floor((win.w - 20) * s), math.floor((win.h - 100) * s)
  local under = { gui.pixel(before, px, py) }
  local function expected(d)
    local c1, c2 = DTerminal.colors(d)
    local k = (win.h - 100 - dt.y) / dt.h
    local out = {}
    for i, ch in ipairs({ "r", "g", "b" }) do
      local v = c1[ch] + (c2[ch] - c1[ch]) * k
      local a = c1.a + (c2.a - c1.a) * k
      out[i] = math.floor((v * 255) * a + under[i] * (1 - a) + 0.5)
    end
    out[4] = 255
    return out
  end
  for _, d in ipairs({ 0, 9 }) do
    -- (the keypad's keys by their names without Num Lock: KP_Insert is "Keypad 0", KP_Prior "Keypad 9")
    xdo("key --window WIN ctrl+" .. (d == 0 and "KP_Insert" or "KP_Prior"))
    local want = DTerminal.colors(d)
    gui.frameWait("the background of Keypad " .. d, function() return dt.background:getColors().a == want.a end)
    gui.frames(3)
    gui.probe(gui.present(win), px, py, expected(d), 12)
  end
  local ctrlKeys = gui.countCalls(term, "ctrlKey")
  xdo("key --window WIN ctrl+KP_Next")

  -- Ctrl+C: nothing while idle; a batch waiting for input is dropped. (Both Ctrl keys waited for: a Ctrl+C arriving
  -- late, on a busy host, would drop the batch started below.)
  local n = #term.data
  xdo("key --window WIN ctrl+c")
  gui.frameWait("Ctrl+Keypad 3 and Ctrl+C", function() return ctrlKeys() == 2 end)
  check(#term.data == n and not textOf(term):find("Canceled", 1, true), "Ctrl+C idle did nothing")
  dt.cmdM:parse("exec " .. home .. "/ask.txt", false, term)
  gui.frameWait("cp asking", function() return dt.cmdM.waiting end)
  xdo("key --window WIN ctrl+c")
  gui.frameWait("the batch dropped", function() return dt.cmdM.thread == nil end)
  check(textOf(term):find("Command Canceled ^C", 1, true), "canceled: %s", textOf(term))
  local bf = assert(io.open(home .. "/b.txt"))
  check(bf:read("*a") == "b", "b.txt untouched")
  bf:close()
  -- A listing of a million instructions typed: the window keeps drawing while it runs, the process does not grow
  -- with it, and Ctrl+C drops it within a few frames.
  local function rss()
    local sf = assert(io.open("/proc/self/statm"))
    local _, resident = sf:read("*n", "*n")
    sf:close()
    return resident * 4096
  end
  collectgarbage()
  local rss0, peak = rss(), 0
  xdo("type --window WIN --delay 30 'dis 0 1000000'")
  xdo("key --window WIN Return")
  local f1
  gui.frameWait("ten frames drawn while dis runs", function()
    peak = math.max(peak, rss())
    if not dt.cmdM.thread then return false end
    f1 = f1 or win.frames
    return win.frames >= f1 + 10
  end)
  xdo("key --window WIN ctrl+c")
  local f2 = win.frames
  gui.frameWait("dis dropped", function()
    peak = math.max(peak, rss())
    return dt.cmdM.thread == nil
  end)
  check(win.frames - f2 <= 10, "%d frames drawn before the Ctrl+C took", win.frames - f2)
  check(textOf(term):find("Command Canceled ^C\n\n$"), "canceled: %s", textOf(term):sub(-300))
  check(peak - rss0 < 256 * 2 ^ 20, "the process grew by %d MB", (peak - rss0) / 2 ^ 20)

  -- While the terminal types: F11 and Alt+R do nothing.
  local r0 = resets
  local arrived = gui.countKeyCommands(ctl)
  xdo("key --window WIN F11")
  xdo("key --window WIN alt+r")
  gui.frameWait("Alt+R", function() return arrived("R") == 1 end)
  gui.frames(3)
  check(joys == 0 and resets == r0, "F11 and Alt+R held: %d %d", joys, resets - r0)

  -- Alt+C three more times: large, full height, hidden (and the keys back with the picture).
  xdo("key --window WIN alt+c")
  gui.frameWait("large", function() return dt.state == 2 and math.abs(dt.h - 500) < 0.5 end)
  check(win.focusView == term.textEdit, "still typing")
  xdo("key --window WIN alt+c")
  -- (under the bar: none of its lines under the bar's buttons)
  local bar = ctl.chrome.h
  gui.frameWait("full height", function()
    return dt.state == 3 and dt.y == bar and math.abs(dt.h - (win.h - bar)) < 0.5
  end)
  xdo("key --window WIN alt+c")
  gui.frameWait("hidden", function() return dt.state == 0 and not dt.visible end)
  check(win.focusView == ctl.monitor.view and not ctl.commandLocked, "the picture has the keys again")
  xdo("keydown --window WIN p")
  gui.frameWait("P on the matrix", function() return m.handle.keyboard[5] % 2 == 0 end)
  xdo("keyup --window WIN p")
  xdo("key --window WIN F11")
  xdo("key --window WIN alt+r")
  gui.frameWait("F11 and Alt+R acting", function() return joys == 1 and resets > r0 end)

  -- The terminal window: its own lines answer in it, the drop-down terminal's in that one.
  local tw = ctl:terminalWindow()
  check(tw and tw.cmdM == ctl.cmdM and tw.window.titleText == "Debugger terminal", "the window on the shared shell")
  check(ctl.debuggerWindows[tw], "attached")
  local wt = tw.terminal
  check(textOf(wt):find("^Kestova v%d+%.%d+%.%d+ ") and textOf(wt):find("Type help for help"), "its banner: %s",
    textOf(wt))
  for _ = 1, 60 do tw.seg:onSelect(1) end
  check(wt.textSize == 10, "smaller stops at 10: %g", wt.textSize)
  for _ = 1, 80 do tw.seg:onSelect(2) end
  check(wt.textSize == 64, "larger stops at 64: %g", wt.textSize)
  wt:setTextSize(20)
  gui.frames(2)
  local xw = gui.xdotool("Debugger terminal")
  xw("windowfocus --sync WIN")
  gui.frames(2)
  local dtText = textOf(term)
  xw("type --window WIN --delay 30 '=#1234'")
  xw("key --window WIN Return")
  gui.frameWait("the window's answer", function() return textOf(wt):find("4660", 1, true) end)
  check(textOf(term) == dtText, "nothing in the drop-down terminal")
  local wshot = gui.present(tw.window)
  gui.save(wshot, gui.out .. "/terminal_window.png")
  gui.matches(wshot, "terminal_window", { tolerance = 12, maxDiff = 600 })

  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("key --window WIN alt+c")
  gui.frameWait("shown again", function() return dt.state == 1 and win.focusView == term.textEdit end)
  local wText = textOf(wt)
  xdo("type --window WIN --delay 30 '=#20'")
  xdo("key --window WIN Return")
  gui.frameWait("the drop-down terminal's answer", function() return textOf(term):find("32", #dtText, true) end)
  check(textOf(wt) == wText, "nothing in the window")

  -- CLEAR: the window's banner alone.
  tw.clearB.click()
  check(textOf(wt):find("^Kestova") and not textOf(wt):find("4660", 1, true), "cleared: %s", textOf(wt))

  -- Closing detaches the window; asking again shows the same one.
  tw.window:close()
  check(not ctl.debuggerWindows[tw], "detached")
  gui.frames(3)
  check(ctl:terminalWindow() == tw and ctl.debuggerWindows[tw], "the same window again")
  gui.frames(3)

  -- The terminal panel in a plain layer: a shell of its own, the title icons.
  local Layer = require("brx.view.layer")
  local Stack = require("brx.view.stack")
  local Panel = require("kvo.layers.panels.debugger.terminal")
  check(Panel.minw == 290 and Panel.minh == 420, "panel's smallest size")
  local pane = Layer.new { left = 0, top = 0, w = 400, h = 500 }
  pane.controlr = Stack.new { right = 0, top = 0, w = 100, h = 20 }
  local other = require("brx.view").new { w = 16, h = 16 }
  pane.controlr:add(other)
  local panel = Panel.new { controller = ctl, left = 0, top = 20, right = 0, bottom = 0 }
  pane:add(pane.controlr, panel)
  ctl.background:add(pane)
  check(panel.cmdM ~= ctl.cmdM and textOf(panel.terminal):find("^Kestova"), "its own shell, with the banner")
  local cwd = ctl.cmdM:getCwd().path
  check(panel.cmdM:getCwd().path == cwd, "both start at home: %s", panel.cmdM:getCwd().path)
  panel.terminal:onTextEnter("cd ..")
  gui.frameWait("cd in the panel", function() return panel.cmdM.thread == nil and panel.cmdM:getCwd().path ~= cwd end)
  check(ctl.cmdM:getCwd().path == cwd, "the drop-down terminal's directory kept: %s %s", ctl.cmdM:getCwd().path,
    panel.cmdM:getCwd().path)
  panel:configureLayer(pane)
  local v = pane.controlr.views
  check(v[1] == panel.clear and v[2] == panel.fontMinus and v[3] == panel.fontPlus and v[4] == other,
    "clear, fontMinus, fontPlus first")
  local ts = panel.terminal.textSize
  panel.fontPlus.click()
  check(math.abs(panel.terminal.textSize - ts * 1.1) < 1e-9, "larger")
  panel.fontMinus.click()
  check(math.abs(panel.terminal.textSize - ts * 1.1 * 0.9) < 1e-9, "smaller")
  panel.clear.click()
  check(textOf(panel.terminal) == "", "cleared")
  panel:removeLayer(pane)
  check(#pane.controlr.views == 1 and pane.controlr.views[1] == other, "the icons gone")
  ctl.background:remove(pane)

  -- Alt+C hides the terminal, then does nothing without developer mode or on a class without debugging.
  xdo("key --window WIN alt+c")
  xdo("key --window WIN alt+c")
  xdo("key --window WIN alt+c")
  gui.frameWait("hidden", function() return dt.state == 0 end)
  ctl.developerMode = false
  local c0 = arrived("C")
  xdo("key --window WIN alt+c")
  gui.frameWait("Alt+C", function() return arrived("C") == c0 + 1 end)
  gui.frames(3)
  check(dt.state == 0 and not dt.visible, "no developer mode: nothing")
  ctl.developerMode = true
  m.debugEnabled = nil
  xdo("key --window WIN alt+c")
  gui.frameWait("Alt+C again", function() return arrived("C") == c0 + 2 end)
  gui.frames(3)
  check(dt.state == 0 and not dt.visible, "no debugging on the class: nothing")
  gui.finish()
end)
