-- The breakpoint and memory windows of the emulation window, over the test machine (the native 48K on the shared
-- 48K ROM) with the null audio back end: the breakpoint window lists cpu:&0038, its Remove clears the debug byte
-- and the row, Remove All on an empty list does nothing; the memory window at cpu:#5c00 takes bytes typed with
-- xdotool into RAM, refuses a ROM byte under "Roms Locked" and takes it under "Roms Unlocked", is reused after
-- closing, and matches its references at both text sizes (machine stopped); the memory panel's status line
-- matches its reference.
local gui = require("guitest")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("mem")
if not t then return gui.skip(tw.skipped) end
local Address = require("kvo.command.util.address")
local Window = require("brx.window")
local Mem = require("kvo.window.mem")

local m, win, ctl = t.m, t.win, t.ctl

-- Clicks at a view's local point in the window titled `title`.
local click = tw.click

-- The pointer off every window (no hover colours in the pictures).
local pointerAway = tw.pointerAway

local compare = tw.compare

gui.steps(function()
  tw.running(t)
  local cpu = m:getBlock("cpu")

  -- Breakpoints: the row of a breakpoint at 0x38 (the machine stops there at its next interrupt).
  ctl:addBreakpoint { block = "cpu", address = 0x38 }
  local bw = ctl:breakpointWindow()
  check(bw and ctl.breakpointsWin == bw and ctl.debuggerWindows[bw], "the breakpoint window is made and registered")
  gui.frameWait("the breakpoint window shown", function() return bw.window.visible end)
  gui.frameWait("the stop at 0x38", function() return ctl:debug() end)
  gui.frames(3)
  local row = bw.list.bound[bw.list.data[1]]
  check(row and row.label.text == "cpu:&0038", "row text %q", row and row.label.text or "-")
  gui.save(gui.present(bw.window), gui.out .. "/breakpoints_window.png")
  click("Breakpoints", row.remove, 35, 12)
  gui.frameWait("the row removed", function() return #bw.list.data == 0 end)
  check(cpu.getD(m, 0x38) % 2 == 0 and #ctl:breakpoints() == 0, "Remove clears the debug byte and the entry")
  click("Breakpoints", bw.removeAll, 60, 15)
  gui.frames(3)
  check(#bw.list.data == 0 and #ctl:breakpoints() == 0, "Remove All on an empty list")
  check(ctl:breakpointWindow() == bw, "made once")

  -- The memory window at cpu:#5c00; typing over the first byte.
  local mw = ctl:memWindow(Address.new("cpu:#5c00"))
  check(ctl.debuggerWindows[mw], "the memory window is registered")
  gui.frameWait("the memory window shown", function() return mw.window.visible end)
  gui.frames(3)
  local xdo = gui.xdotool("Memory view")
  check(mw.addressBox.text == "#5c00" and mw.lengthBox.text == "1024", "boxes %s %s", mw.addressBox.text,
    mw.lengthBox.text)
  local editor = mw.editor
  local first = editor.bound[editor.data[1]]
  local w = first.charWidth
  cpu.set(m, 0x5c00, 0x00)
  first:check()
  click("Memory view", first, 4 + 5.5 * w, 10)
  gui.frameWait("the caret", function() return first.zone == "hex" and first.caretIpos == 0 end)
  check(mw.statusLabel.text == "Address: cpu:0x5c00", "status %q", mw.statusLabel.text)
  xdo("type --window WIN --delay 30 'a5'")
  gui.frameWait("the typed byte", function() return cpu.get(m, 0x5c00) == 0xA5 end)
  gui.save(gui.present(mw.window), gui.out .. "/memory_window_caret.png")
  check(first.caretIpos == 2, "the caret on the next byte: %d", first.caretIpos)

  -- A ROM byte: refused while locked, taken unlocked.
  mw:addressEntered("#0000")
  gui.frames(2)
  first = editor.bound[editor.data[1]]
  local rom0 = cpu.get(m, 0)
  check(select(2, cpu.get(m, 0)) == true, "the ROM reports protected")
  click("Memory view", first, 4 + 5.5 * w, 10)
  gui.frameWait("the caret on ROM", function() return first.zone == "hex" and first.caretIpos == 0 end)
  local ups = gui.countCalls(mw, "keyUp")
  xdo("type --window WIN --delay 30 '5'")
  gui.frameWait("the key typed", function() return ups() > 0 end)
  gui.frames(2)
  check(cpu.get(m, 0) == rom0 and first.caretIpos == 0, "a ROM byte is refused under Roms Locked")
  click("Memory view", mw.padlock, 10, 18)
  gui.frameWait("Roms Unlocked", function() return editor.lock == false end)
  check(mw.padlock.label.text == "Roms Unlocked", "padlock text %q", mw.padlock.label.text)
  click("Memory view", first, 4 + 5.5 * w, 10)
  xdo("type --window WIN --delay 30 '5'")
  gui.frameWait("the ROM byte written", function() return cpu.get(m, 0) ~= rom0 end)
  cpu.set(m, 0, rom0)
  click("Memory view", mw.padlock, 10, 18)
  gui.frameWait("Roms Locked", function() return editor.lock == true end)

  -- References at both text sizes, at cpu:#5c00 of the stopped machine, no caret.
  mw.window:focus(nil)
  mw:addressEntered("#3d00")
  pointerAway()
  gui.pointerGone(mw.window)
  gui.frames(3)
  compare(gui.present(mw.window), "memory_window_20")
  click("Memory view", mw.sizeSelector, 20, 15)
  gui.frameWait("the small size", function() return editor.size == 16 and mw.window.w == Mem.widthFor(1) end)
  pointerAway()
  gui.pointerGone(mw.window)
  gui.frames(3)
  compare(gui.present(mw.window), "memory_window_16")

  -- Closing keeps the window for the next memWindow.
  mw.window:close()
  gui.frames(2)
  check(not ctl.debuggerWindows[mw], "a closed window is detached")
  local again = ctl:memWindow(Address.new("cpu:#4000"))
  check(again == mw and ctl.debuggerWindows[mw] and mw.addressBox.text == "#4000", "the closed window is reused")
  gui.frameWait("shown again", function() return mw.window.visible end)

  -- The memory panel in a window of its own; its status line for cpu:#3d00.
  local MemPanel = require("kvo.layers.panels.debugger.mem")
  local host = {}
  function host:init(w2)
    self.win = w2
    local bg = require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#333",
      color2 = "#333" }
    self.panel = MemPanel.new { controller = ctl }
    bg:add(self.panel)
    w2:add(bg)
  end
  local pw = Window.new(host, "Memory panel", 820, 420, 0, 0)
  gui.frameWait("the panel shown", function() return pw.visible end)
  host.panel:addressEntered("#3d00")
  host.panel:countEntered("#100")
  host.panel:status("cpu", 0x3d00)
  gui.frames(3)
  check(host.panel.statusLabel.text:find("Address: cpu:#3d00 Byte: #00 (0) Word: #0000 (0) DWord: #00000000 (0)", 1,
    true),
    "panel status %q", host.panel.statusLabel.text)
  pointerAway()
  compare(gui.present(pw), "memory_panel")
  gui.finish()
end)
