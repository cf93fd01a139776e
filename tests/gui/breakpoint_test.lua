-- A shell breakpoint stops the machine in the emulation window: the window over the test machine (the native 48K
-- on the shared 48K ROM, null audio) runs a RAM loop that changes the border colour on every pass, started by a
-- batch file through the command manager on the window's controller. Pictures a second apart differ while it
-- runs; after `break` on the loop the machine holds there and they are the same; `break -x` and `run` make it
-- move again (gui-out/breakpoint_*.png).
local gui = require("guitest")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("breakpoint")
if not t then return gui.skip(tw.skipped) end
local Terminal = require("brx.view.terminal")
local Manager = require("kvo.commandManager")
local C = require("ffi").C

local m, win, ctl, home = t.m, t.win, t.ctl, t.home

-- DI; loop: INC HL; LD A,H; XOR L; AND 7; OUT (#FE),A; JR loop (the colours follow HL, so no two frames of a
-- few seconds show the same stripes, whatever the number of frames between them)
local batch = home .. "/loop.txt"
local f = assert(io.open(batch, "w"))
f:write("stop\npoke #8000 #f3 #23 #7c #ad #e6 #07 #d3 #fe #18 #f7\nz80 pc=#8000\nrun\n")
f:close()

-- Pixels whose channels differ by more than the tolerance of the reference comparisons (2).
local function differing(a, b)
  local n = 0
  for i = 0, a.w * a.h * 4 - 1 do
    if math.abs(a.data[i] - b.data[i]) > 2 then n = n + 1 end
  end
  return n
end

-- Two pictures a second apart, the second saved under `name`.
local function secondApart(name)
  local a = gui.present(win)
  local t0 = C.brxTimerGetTime()
  gui.frameWait("a second", function() return C.brxTimerGetTime() - t0 > 1 end)
  local b = gui.present(win)
  gui.save(b, gui.out .. "/breakpoint_" .. name .. ".png")
  return differing(a, b)
end

gui.steps(function()
  tw.running(t)
  local term = Terminal.new { w = 600, h = 300 }
  local cmdM = Manager.new(ctl, term)
  local function shell(line)
    cmdM:parse(line, false)
    gui.frameWait(line, function() return not cmdM.thread end)
  end
  shell("exec " .. batch)
  local frame = tonumber(m:frame())
  gui.frameWait("the loop running", function() return ctl:running() and tonumber(m:frame()) > frame + 5 end)
  check(secondApart("running") > 0, "the border moves while the loop runs")
  shell("break #8006")
  gui.frameWait("the breakpoint", function() return ctl:debug() end)
  check(tonumber(m.handle.z80.ipc) == 0x8006, "held at the breakpoint, ipc #%04x", tonumber(m.handle.z80.ipc))
  gui.frames(3)
  local still = secondApart("held")
  check(still == 0, "the picture stands still at the breakpoint (%d pixels differ)", still)
  shell("break -x")
  shell("run")
  gui.frameWait("running again", function() return not ctl:debug() and ctl:running() end)
  check(secondApart("again") > 0, "the border moves again after run")
  local text = {}
  for _, line in ipairs(term.data) do
    for _, r in ipairs(line.runs) do text[#text + 1] = r[2] end
    text[#text + 1] = "\n"
  end
  text = table.concat(text)
  check(not text:find("ERROR", 1, true), "no command failed: %s", text)
  gui.finish()
end)
