-- The Z80 CPU window, the Dis view window and the disassembly panels over the test machine (the native 48K on
-- the shared 48K ROM) in the emulation window, with the null audio back end: the CPU window's step buttons
-- follow the run state, HEX/DEC redraws every field, the flags label is written only when F changes, MEM and DIS
-- open their windows at HL and PC; in the Dis view a gutter click sets the breakpoint bit of cpuD while stopped,
-- "ld a,5" typed over a row writes 3E 05 and moves the editor on, an invalid instruction shows "ERROR" and a ROM
-- row refuses editing under "Roms Locked"; the Z80 Disassembly panel follows PC and ignores gutter clicks while
-- running; the Disassembly View panel reports a save that cannot be written; references of the CPU window and
-- the Dis view on the stopped machine.
local gui = require("guitest")
local ffi = require("ffi")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("z80")
if not t then return gui.skip(tw.skipped) end
local Window = require("brx.window")

local m, win, ctl, home = t.m, t.win, t.ctl, t.home

local click = tw.click

local pointerAway = tw.pointerAway

local compare = tw.compare

-- A host window for a workspace panel.
local function panelWindow(title, cls, w, h)
  local host = {}
  function host:init(hw)
    self.win = hw
    local bg = require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#333",
      color2 = "#333" }
    self.panel = require(cls).new { controller = ctl }
    bg:add(self.panel)
    hw:add(bg)
  end
  function host:update() return true end
  local hw = Window.new(host, title, w, h, 0, 0)
  return host, hw
end

local function rowOf(list, i) return list.bound[list:itemAt(i)] end

gui.steps(function()
  tw.running(t)
  local cpuB = m:getBlock("cpu")
  local cpu = ctl:cpu()

  -- The CPU window while running: step buttons disabled.
  local zw = ctl:z80Window()
  check(zw and ctl:z80Window() == zw and ctl.debuggerWindows[zw], "the CPU window is made once and registered")
  gui.frameWait("the CPU window shown", function() return zw.window.visible end)
  -- (its refresh acts on every sixth call; the calls are made here so that a slow frame loop does not matter)
  local function refreshed() for _ = 1, 6 do zw:update() end end
  refreshed()
  check(zw.debugState == false, "the running state seen")
  check(not zw.stepI.enabled and not zw.stepO.enabled and not zw.stepT.enabled, "step buttons disabled while running")
  ctl:debug(true)
  refreshed()
  check(zw.debugState == true, "the stopped state seen")
  check(zw.stepI.enabled and zw.stepO.enabled and zw.stepT.enabled, "step buttons enabled while stopped")

  -- HEX/DEC: every field redraws at once.
  click("CPU: Z80", zw.modeSelector, 50, 15)
  gui.frameWait("decimal fields", function()
    for _, f in ipairs(zw.fields) do
      if f.text:find("#", 1, true) then return false end
    end
    return true
  end)
  click("CPU: Z80", zw.modeSelector, 15, 15)
  gui.frameWait("hexadecimal fields", function()
    for _, f in ipairs(zw.fields) do
      if not f.text:find("^#") then return false end
    end
    return true
  end)
  -- the flags label is written only when F changes
  local writes = zw.flagWrites
  zw.allChange = true
  zw:updateValues()
  check(zw.flagWrites == writes, "flags not rewritten for the same F")
  cpu.r.f = bit.bxor(cpu.r.f, 0x01)
  zw:updateValues()
  check(zw.flagWrites == writes + 1, "flags rewritten when F changed")

  -- MEM at HL, DIS at PC.
  cpu.r.hl, cpu.r.pc = 0x5c3a, 0x0038
  click("CPU: Z80", zw.mem, 25, 15)
  gui.frameWait("the memory window", function()
    for w in pairs(ctl.debuggerWindows) do
      if w.addressBox and w.editor and w.window.visible and w.addressBox.text == "#5c3a" then return true end
    end
  end)
  click("CPU: Z80", zw.dis, 25, 15)
  local dw
  gui.frameWait("the Dis view", function()
    for w in pairs(ctl.debuggerWindows) do
      if w.list and w.countBox and w.window.visible then dw = w end
    end
    return dw ~= nil
  end)
  check(dw.addressBox.text == "#0038" and dw.countBox.text == "1024", "Dis view at PC: %s %s", dw.addressBox.text,
    dw.countBox.text)

  -- Dis view: the gutter while stopped, editing a RAM row, an invalid edit, a ROM row.
  dw:addressEntered("#8000")
  for a = 0x8000, 0x8007 do cpuB.set(m, a, 0) end
  dw.list:reload()
  gui.frames(3)
  local r1 = rowOf(dw.list, 1)
  click("Dis view", r1, 8, 10)
  gui.frameWait("the breakpoint bit", function() return cpuB.getD(m, 0x8000) % 2 == 1 end)
  click("Dis view", r1, 8, 10)
  gui.frameWait("the breakpoint removed", function() return cpuB.getD(m, 0x8000) % 2 == 0 end)
  r1 = rowOf(dw.list, 1)
  click("Dis view", r1, 250, 10)
  gui.frameWait("the row editor", function() return r1.editor and r1.editor.visible end)
  local xdo = gui.xdotool("Dis view")
  xdo("key --window WIN ctrl+a")
  r1.editor:setText("")
  xdo("type --window WIN --delay 20 'ld a,5'")
  gui.frameWait("the typed text", function() return r1.editor.text == "ld a,5" end)
  xdo("key --window WIN Return")
  gui.frameWait("3E 05 written", function() return cpuB.get(m, 0x8000) == 0x3E and cpuB.get(m, 0x8001) == 0x05 end)
  local r2
  gui.frameWait("the editor on the next row", function()
    r2 = rowOf(dw.list, 2)
    return r2 and r2.editor and r2.editor.visible and dw.window.focusView == r2.editor
  end)
  check(rowOf(dw.list, 1).instLabel.text == "ld a,#05", "row 1 reads %q", rowOf(dw.list, 1).instLabel.text)
  r2.editor:setText("")
  xdo("type --window WIN --delay 20 'ld q,q'")
  gui.frameWait("the invalid text", function() return r2.editor.text == "ld q,q" end)
  xdo("key --window WIN Return")
  gui.frameWait("ERROR", function() return dw.messageLabel.text == "ERROR" end)
  check(cpuB.get(m, 0x8002) == 0, "memory unchanged after the failed edit")
  dw:addressEntered("#0000")
  gui.frames(3)
  local rom = rowOf(dw.list, 1)
  local ups = gui.countCalls(dw, "mouseUp")
  click("Dis view", rom, 250, 10)
  gui.frameWait("the click on the ROM row", function() return ups() > 0 end)
  gui.frames(2)
  check(rom.locked and not (rom.editor and rom.editor.visible), "a ROM row refuses editing under Roms Locked")

  -- References: fixed registers on the stopped machine, no caret, every field settled.
  local saved = ffi.new("regs")
  ffi.copy(saved, cpu.r, ffi.sizeof("regs"))
  local savedIpc = cpu.ipc
  local fixed = { af = 0x1234, bc = 0x5678, de = 0x9abc, hl = 0xdef0, afp = 0x0102, bcp = 0x0304, dep = 0x0506,
    hlp = 0x0708, ix = 0x1122, iy = 0x3344, sp = 0x3d00, pc = 0x0038, ir = 0x3f00 }
  for k, v in pairs(fixed) do cpu.r[k] = v end
  cpu.ipc = 0x0038
  zw.allChange = true
  zw:updateValues()
  for _, f in ipairs(zw.fields) do f:updateValue() end
  zw.window:focus(nil)
  dw.window:focus(nil)
  dw:onError()
  pointerAway()
  -- (the window hears the pointer leave: no button of it stays lit as hovered in the picture)
  gui.pointerGone(zw.window)
  gui.frames(8)
  local pcRow = rowOf(zw.list, 1)
  check(pcRow.data.pc == 0x38 and pcRow.tint == pcRow.backgroundPC, "the PC row tinted: %s %s", tostring(pcRow.tint),
    tostring(pcRow.data.pc))
  compare(gui.present(zw.window), "z80_cpu_window")
  compare(gui.present(dw.window), "z80_dis_view")
  -- the machine's own state back; the listing windows closed
  ffi.copy(cpu.r, saved, ffi.sizeof("regs"))
  cpu.ipc = savedIpc
  dw.window:close()
  for w in pairs(ctl.debuggerWindows) do
    if w.editor then w.window:close() end
  end

  -- The Z80 Disassembly panel follows PC; its gutter does nothing while running.
  local zp, zpw = panelWindow("Z80 Disassembly", "kvo.layers.panels.debugger.z80dis", 420, 440)
  gui.frameWait("the panel shown", function() return zpw.visible end)
  for _ = 1, 3 do
    ctl:step()
    gui.frames(2)
    local first = zp.panel.list:itemAt(1)
    check(first and first.pc == tonumber(cpu.ipc), "the listing starts at PC %04x", tonumber(cpu.ipc))
  end
  ctl:debug(false)
  gui.frameWait("running", function() return not ctl:debug() end)
  local zr = rowOf(zp.panel.list, 1)
  local at = zr.data.pc
  zr:postMouseDown(1, 5, 8)
  gui.frames(3)
  check(cpuB.getD(m, at) % 2 == 0, "no breakpoint from a gutter click while running")

  -- The Disassembly View panel: a save that cannot be written is reported; a good one is written.
  local dp = panelWindow("Disassembly View", "kvo.layers.panels.debugger.dis", 500, 440)
  dp.panel:countEntered("4")
  check(dp.panel:saveTo("/proc/kvo-no-such-folder/x.asm") == false and dp.panel.message.text:find("Save failed", 1, true),
    "the failed save is shown: %q", dp.panel.message.text)
  check(dp.panel:saveTo(home .. "/rom.asm") and dp.panel.message.text == "Saved", "a good save")
  local f = assert(io.open(home .. "/rom.asm"))
  local text = f:read("*a")
  f:close()
  check(text:find("^    di              ;#0000 #f3 \n"), "the saved listing: %q", text:sub(1, 60))
  ctl:debug(true)
  gui.frames(2)
  gui.finish()
end)
