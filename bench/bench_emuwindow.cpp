// The emulation window in steady state: "-b zx48k", "-b zx+3", "-b cpc6128" and "-b cpc6128plus" through the
// program's own boot path in a 1280 x 720 window with the plain picture (-noshader), and "-b zx48k" with the CRT
// picture of the default preset in its monitor at 1280 x 720 and 1920 x 1080, with the null audio back end,
// each idle at its start-up screen. Prints, per run, the time from the process start to the first drawn frame, the application thread's CPU
// time per drawn frame, the drawn and emulated frames per second and the CPU time of the whole process (every
// thread: emulation, drawing, the GL driver's) per emulated second, also in cores; the CRT runs also the time
// from Alt+1's command to the first frame that shows the video panel. "-b zx128k" runs with the chrome shown and
// the audio panel open (meters, mixer strips, visualiser) from a second after its first frame, and prints the time
// from Alt+2's command to the first frame that shows that panel; a second "-b zx128k" run does the same with the
// devices panel (Alt+3). A "-b zx48k" run loads a long tape with the deck panel shown (reels turning, counter
// moving): the time from the "tape" media button to the first frame that shows the deck, then the same figures
// while the tape plays (the tape dropped and the button pressed at the first frame; KVO_BENCH_TAPE_AT=S: S seconds
// after it, once the window has made its warm-up draws; KVO_BENCH_PARTS: the drop's and the button's time and each
// frame of the opening with its layout, drawing, flushes and present; KVO_BENCH_PHASE=open: the profile over it).
// "-b smsntsc" runs a homebrew game of the shared test material dropped on the window at its first frame (skipped
// without it), with the plain picture and again with the CRT picture (a picture that changes); "-b hx10" runs the
// MSX on C-BIOS with the plain picture. A "-b zx48k" run opens a memory window
// over the whole 64 KB of the running machine and scrolls it one row per frame (the debugger windows open four
// seconds after the first frame, the chrome shown in the first second and hidden again, as a
// user comes to them; KVO_BENCH_OPEN_AT_ONCE=1 opens them at the first frame): the time from
// memWindow to the window's first drawn frame (its making and its first drawing apart), then the application
// thread's time per drawn frame of the emulation window and the memory window's own share of it; a last one times
// the Disassembly View's first listing (the panel made and laid out over 65536 instructions) and opens the CPU
// window (the same figures); another opens a monitor window showing Raster & Previous on the running machine (the
// same figures; it refreshes at every emulated frame). A "-b zx48k" run shows the debugger workspace with the Z80
// Disassembly and the Disassembly View side by side (the time from openDebugger to its first frame, then the
// application thread per drawn frame). A "-b cpc6128" run adds the X-Mem at its first frame and shows its
// panel and ROM sheet (32 slot rows): the application thread per drawn frame with the sheet shown, from 2 s after
// the sheet came to rest. Environment for finding causes: KVO_BENCH_PROFILE (LuaJIT's profiler over the measured
// span, see the script), KVO_BENCH_JIT (trace aborts), KVO_BENCH_PARTS (a debugger window's parts). "-b zx48k" runs
// with the drop-down terminal at full height while "mem 0 #4000" prints into it, again and again: the application
// thread's time per drawn frame, then the time from terminalWindow to the terminal window's first drawn frame;
// another with the drop-down terminal open and idle (nothing typed, its caret blinking): the same figures as the
// plain picture's.
// A "-b zx48k" run opens the file explorer over a 128 MB FAT32 card image and copies a 64 MB host file into it
// through the explorer's task: the pop-up's open to its first drawn frame, the rate, the longest gap between two
// drawn frames and the application thread's time per drawn frame outside the task's slices. A Pentagon window
// (not started: no Pentagon firmware is at hand) opens its four-drive panel with an 80-track double-sided TRD in
// drive A and EDSK in drive B, then marks every track of one and then the other changed, three times each: the
// disk button to the panel's first drawn frame, and the application thread's longest turn of the frame loop and
// the longest gap between drawn frames while the panel saves a disk, against the median turn's.
// "-b zxuno" runs the ZX-Uno with the test firmware (its boot ROM assembled with pasmo, a flash holding the shared
// 48K ROM) at 3.5 and at 28 MHz (skipped without them). Each run has its own process on the display it is given
// (bench/run.sh gives it a private server).
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/runtime.h"
#include "kvo_paths.h"

namespace {

// Runs on the application thread of the program's boot scripts (GUI test mode: the main module is this file).
const char *kScript = R"LUA(
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } kvoBenchTime;
int clock_gettime(int clock, kvoBenchTime *t);
int setenv(const char *name, const char *value, int overwrite);
]]
local C = ffi.C
require("brx.interfaces.render.context")
-- KVO_BENCH_PROFILE=FMT samples the application thread with LuaJIT's profiler (FMT a dumpstack format, e.g.
-- "F" or "pl;" with KVO_BENCH_DEPTH frames) over the measured span and prints the commonest stacks at the end.
-- KVO_BENCH_PHASE=open samples the opening of a debugger window instead (to its first drawn frame).
local profFmt, profCounts, profTotal = os.getenv("KVO_BENCH_PROFILE"), {}, 0
local profOpen = os.getenv("KVO_BENCH_PHASE") == "open"
-- KVO_BENCH_PHASE=window: only the samples taken in the debugger window's own update and drawing
local profWindow, inWindow = os.getenv("KVO_BENCH_PHASE") == "window", false
local profRunning = false
local function profStart()
  if not profFmt or profTotal > 0 or profFmt == "done" then return end
  profRunning = true
  local profile = require("jit.profile")
  local depth = tonumber(os.getenv("KVO_BENCH_DEPTH")) or 1
  profile.start("i1", function(thread, samples, vmstate)
    if profWindow and not inWindow then return end
    local key = profile.dumpstack(thread, profFmt, depth) .. " [" .. vmstate .. "]"
    profTotal = profTotal + samples
    profCounts[key] = (profCounts[key] or 0) + samples
  end)
end
-- KVO_BENCH_JIT=1 counts the JIT compiler's trace events over the same span and prints the commonest aborts, and
-- where traces start and stop (in a steady state traces still made there point at code the JIT keeps failing on
-- or branching from).
local jitEvents, jitAborts = {}, {}
if os.getenv("KVO_BENCH_JIT") then
  local jutil = require("jit.util")
  jit.attach(function(what, tr, func, pc, otr, oex)
    if not profRunning then return end
    jitEvents[what] = (jitEvents[what] or 0) + 1
    if what == "start" or what == "stop" then
      local fi = jutil.funcinfo(func, pc)
      local key = string.format("trace %s at %s%s", what, tostring(fi.loc), otr and (" (side of " .. tostring(otr) .. ")") or "")
      jitAborts[key] = (jitAborts[key] or 0) + 1
    end
    if what == "abort" then
      local fi = jutil.funcinfo(func, pc)
      local msg = require("jit.vmdef").traceerr[otr]
      if msg and oex then
        if type(oex) == "number" and oex >= 0 and require("jit.vmdef").ffnames[oex] and msg:find("%%s") then
          oex = require("jit.vmdef").ffnames[oex]
        end
        msg = string.format(msg, oex)
      end
      local key = string.format("abort %s %s", tostring(fi.loc), tostring(msg or otr))
      jitAborts[key] = (jitAborts[key] or 0) + 1
    end
  end, "trace")
end
local function jitDump()
  if not os.getenv("KVO_BENCH_JIT") then return end
  local t = {}
  for k, v in pairs(jitEvents) do t[#t + 1] = k .. "=" .. v end
  print("  jit events: " .. table.concat(t, " "))
  local rows = {}
  for k, c in pairs(jitAborts) do rows[#rows + 1] = { k, c } end
  table.sort(rows, function(a, b) return a[2] > b[2] end)
  for i = 1, math.min(#rows, 40) do print(string.format("  %5d %s", rows[i][2], rows[i][1])) end
end
local function profDump()
  if not profFmt or profFmt == "done" then return end
  profFmt = "done"
  profRunning = false
  jitDump()
  require("jit.profile").stop()
  local rows, counts = {}, profCounts
  if os.getenv("KVO_BENCH_INCLUSIVE") then
    -- each function once per sampled stack (format "F;" and a depth): the time under it
    counts = {}
    for k, c in pairs(profCounts) do
      local seen = {}
      for f in k:gsub(" %[.%]$", ""):gmatch("[^;]+") do
        if not seen[f] then
          seen[f] = true
          counts[f] = (counts[f] or 0) + c
        end
      end
    end
  end
  for k, c in pairs(counts) do rows[#rows + 1] = { k, c } end
  table.sort(rows, function(a, b) return a[2] > b[2] end)
  print(string.format("  profile: %d samples", profTotal))
  for i = 1, math.min(#rows, tonumber(os.getenv("KVO_BENCH_ROWS")) or 40) do print(string.format("  %5.1f%% %s", rows[i][2] * 100 / profTotal, rows[i][1])) end
end
local ts = ffi.new("kvoBenchTime")
-- The CPU time of the GL driver's own threads (Mesa's llvmpipe rasterisers, its GL dispatch thread), in seconds:
-- with a software GL the cost of drawing, which a busy machine moves far less than the frame rate.
ffi.cdef "int getpid(void);"
local function driverCpu()
  local task, sum = "/proc/" .. C.getpid() .. "/task/", 0
  local ls = io.popen("ls " .. task)
  for tid in ls:lines() do
    local f = io.open(task .. tid .. "/comm")
    local name = f and f:read("*l") or ""
    if f then f:close() end
    if name:match("^llvmpipe") or name:match("gl%d+$") or name:match("^gdrv") then
      local s = io.open(task .. tid .. "/schedstat")
      local ns = s and tonumber((s:read("*l") or ""):match("^(%d+)"))
      if s then s:close() end
      sum = sum + (ns or 0)
    end
  end
  ls:close()
  return sum * 1e-9
end
-- (clock("driver"): that time)
local function clock(id)
  if id == "driver" then return driverCpu() end
  C.clock_gettime(id, ts)
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end
local MONO, PROCESS, THREAD = 1, 2, 3
local id, home, t0 = arg[2], arg[3], tonumber(arg[4])
-- (crtcart: the homebrew game of the cart run with the CRT picture, a picture that changes at every frame)
local crt, ww, wh = arg[5] == "crt" or arg[5] == "crtcart", tonumber(arg[6]), tonumber(arg[7])
-- the side panel a run opens a second after its first frame: key, panel field, title
local side = ({ audio = { "2", "audioPanel", "audio panel" }, devices = { "3", "devicesPanel", "devices panel" } })[arg[5]]
local audio = side ~= nil
local tape = arg[5] == "tape"
local cart, game = arg[5] == "cart" or arg[5] == "crtcart", arg[8]
local xmem = arg[5] == "xmem"
-- the file explorer copying a 64 MB host file into a FAT32 card image; the four-drive panel saving changed disks
local explorer, disks = arg[5] == "explorer", arg[5] == "disks"
local ex, exAsked, exShown
-- a debugger window opened after the first frame: its maker and how it moves every frame
local debugWin = ({ mem = "memory window", z80 = "CPU window", monitor = "monitor window (Raster & Previous)" })[arg[5]]
-- the debugger panel (Alt+D's action) or the workspace with four panels, opened four seconds after the first frame
-- as a user comes to it (KVO_BENCH_OPEN_AT_ONCE=1: at the first frame)
local debugView = ({ debugger = "debugger panel", workspace = "debugger workspace with four panels",
  dispanels = "debugger workspace with the Z80 Disassembly and the Disassembly View" })[arg[5]]
local dvAsked, dvShown
-- the drop-down terminal printing, then the terminal window
local shell = arg[5] == "terminal"
local shellAsked, twAsked, twShown = false, nil, nil
-- (termidle: the drop-down terminal open (Alt+C's action) a second after the first frame, nothing typed, its caret
-- blinking; shellAsked once it is, arg[5] asked where it matters: the main function has no upvalue to spare)
-- the ZX-Uno with the test firmware (arg[8]: the boot ROM, arg[9]: the flash), at 3.5 MHz or (three speed steps
-- up) 28 MHz
local uno = arg[5] == "uno" or arg[5] == "uno28"
if uno then
  local Data = require("lumo.data")
  local function file(p)
    local fh = assert(io.open(p, "rb"))
    local d = Data.new(fh:read("*a"))
    fh:close()
    return d
  end
  local boot, flash = file(arg[8]), file(arg[9])
  require("kvo.machine.zxspectrum.zxuno").firmware = function() return boot, flash end
end
C.setenv("HOME", home, 1)
C.setenv("XDG_DATA_HOME", home .. "/.local/share", 1)
C.setenv("KVO_AUDIO_DRIVER", "null", 1)
local lson = require("lumo.data.lson")
local settings = require("kvo.settings")
local f = assert(settings.folder())
local out = assert(io.open(f.options, "w"))
out:write(lson.encode({ boot = { w = ww, h = wh, x = 0, y = 0 } }))
out:close()
local startup = require("kvo.startup")
startup.globals()
noShader = not crt

local firstDraw, drawn, stats = nil, 0, nil
-- the process's and the application thread's CPU time at the first drawn frame (steadier than the wall clock on a
-- busy machine)
local launchCpu
local panelAsked, panelShown
local audioAsked, audioShown
local m, win
if disks then
  -- (not started: no Pentagon firmware is at hand; its window and panels work all the same)
  require("kvo.architectures")
  m = assert(require("kvo.classes").get("machine", "kvo.machine.zxspectrum.pentagon")).new { path = home .. "/pentagon.lson" }
  win = require("kvo.controller.emulation").window(m, nil, {}, ww)
else
  m, win = startup.boot(id, function(machine, callback)
    return require("kvo.controller.emulation").window(machine, callback)
  end)
end
if not m then os.exit(1) end
local draw = win.draw
-- (KVO_BENCH_PARTS with "tape": the opening's frames, from the media button to the deck's first frame)
local opening = { on = false }
function opening.wrap(obj, name, label)
  local f = obj[name]
  obj[name] = function(...)
    if not opening.on then return f(...) end
    local c0, w0 = clock(THREAD), clock(MONO)
    local a, b, c = f(...)
    local fr = opening.frame
    fr[label] = (fr[label] or 0) + clock(THREAD) - c0
    fr[label .. " wall"] = (fr[label .. " wall"] or 0) + clock(MONO) - w0
    return a, b, c
  end
end
function win:draw(...)
  local fr
  if opening.on then
    fr = { t0 = clock(MONO) - opening.t0, c0 = clock(THREAD) }
    opening.frame = fr
    opening[#opening + 1] = fr
  end
  local r = draw(self, ...)
  if fr then fr.t1, fr.thread = clock(MONO) - opening.t0, clock(THREAD) - fr.c0 end
  drawn = drawn + 1
  if not firstDraw then
    firstDraw = clock(MONO)
    if not launchCpu then launchCpu = { clock(PROCESS), clock(THREAD) } end
  end
  local p = self.controller.panel
  if panelAsked and not panelShown and p and p.color.a > 0 then panelShown = clock(MONO) end
  if dvAsked and not dvShown then
    local c = self.controller
    if arg[5] == "debugger" and p and p == c.debuggerPanel and p.color.a > 0 or arg[5] ~= "debugger"
        and c.debugger2 and c.debugger2.parent then
      dvShown = clock(MONO)
    end
  end
  if exAsked and not exShown and ex.visible and ex.color.a > 0 then exShown = clock(MONO) end
  if self.controller.afterDraw then self.controller:afterDraw() end
  if audioAsked and not audioShown and p and p == self.controller[side[2]] and p.color.a > 0 then
    audioShown = clock(MONO)
  end
  return r
end
local ctl = win.controller
ctl.opening = opening
local update = ctl.update
local MB = 1048576

-- (KVO_BENCH_PARTS: the parts instrumentation below, for the explorer's copy; returns the table it fills)
local explorerParts
-- The explorer's copy: a 64 MB host file into a 128 MB FAT32 card image. Prints the rate, the longest gap between
-- two drawn frames while it runs, the application thread's time per drawn frame outside the task's slices (the
-- task's own time measured from each resumption to its next yield), and the pop-up's open to its first frame.
local copy
local function explorerStep(self, now)
  if not ex then
    local Drive, Mbr, Fat32 = require("kvo.fs.drive"), require("kvo.fs.mbr"), require("kvo.fs.fat32")
    local src = home .. "/big.bin"
    local f = assert(io.open(src, "wb"))
    local block = string.rep("0123456789abcdef", 65536)
    for _ = 1, 64 do f:write(block) end
    f:close()
    local card = home .. "/card.img"
    local d = assert(Drive.createNew(card, 512 + 128 * MB))
    assert(Mbr.format(d, { { size = 128 * MB / 512, type = 0x0C } }))
    assert(Fat32.format(d, 512, 128 * MB, "BENCH"))
    d:close()
    local vio = require("kvo.io").new()
    assert(vio:mount(card, "sd"))
    ex = require("kvo.view.popup.explorer").new { io = vio }
    ex.src = src
    self.background:add(ex)
    ex:setDrive(vio.drives.sd)
    exAsked = clock(MONO)
    ex:open()
  elseif exShown and not ex.moving and not copy then
    copy = { t0 = clock(MONO), thread = clock(THREAD), drawn = drawn, task = 0, longest = 0, last = clock(MONO) }
    local slice, done = ex.slice, ex.taskDone
    function ex:slice()
      local t, before = clock(THREAD), self.lastYield
      if not copy.resumed then copy.resumed = t end
      copy.entered = t
      slice(self)
      copy.entered = nil
      if self.lastYield ~= before then
        copy.task = copy.task + (t - copy.resumed)
        copy.resumed = clock(THREAD)
      end
    end
    -- (the task's first run begins with its box shown, before its first slice: that part is the task's too)
    local showTask = ex.showTask
    function ex:showTask(...)
      if not copy.resumed and require("lumo.loop").thread() then copy.resumed = clock(THREAD) end
      return showTask(self, ...)
    end
    function ex:taskDone(...)
      if copy.resumed then copy.task = copy.task + (clock(THREAD) - copy.resumed) end
      copy.resumed = nil
      copy.t1, copy.thread1, copy.drawn1 = clock(MONO), clock(THREAD), drawn
      return done(self, ...)
    end
    function self:afterDraw()
      local t = clock(MONO)
      if not copy.t1 and t - copy.last > copy.longest then copy.longest, copy.longestAt = t - copy.last, copy.last - copy.t0 end
      copy.last = t
      if copy.frames and not copy.t1 then
        -- (the task's slice it yielded from is added to its time once it resumes: counted here already)
        local pending = copy.entered and copy.entered - copy.resumed or 0
        copy.frames[#copy.frames + 1] = { t - copy.t0, clock(THREAD) - copy.thread - copy.task - pending,
          copy.parts and getmetatable(copy.parts).snapshot() }
      end
    end
    -- KVO_BENCH_FRAMES=1: each drawn frame's application-thread time outside the task's slices (from the last
    -- frame's end to its own), with its time into the copy
    if os.getenv("KVO_BENCH_FRAMES") then copy.frames = {} end
    if os.getenv("KVO_BENCH_PARTS") then
      local parts = explorerParts(self.window, self)
      getmetatable(parts).reset()
      copy.parts = parts
      -- the explorer's own drawing and that of its list, task box and status bar, and the whole window's
      for label, v in pairs({ ["explorer draw"] = ex, ["  its list"] = ex.list, ["  its task box"] = ex.taskBox,
          ["  its status bar"] = ex.statusBar, ["window draw"] = self.window }) do
        local f = v.draw
        function v.draw(...)
          local c0 = clock(THREAD)
          f(...)
          parts[label] = (parts[label] or 0) + clock(THREAD) - c0
        end
      end
    end
    profStart()
    ex:copyFiles({ "sys@" .. ex.src })
  elseif copy and not copy.t1 then
    copy.turns = (copy.turns or 0) + 1
  elseif copy and copy.t1 then
    profDump()
    local secs = copy.t1 - copy.t0
    local frames = math.max(copy.drawn1 - copy.drawn, 1)
    print(string.format("%s (%s), window %d x %d, the file explorer copying a 64 MB host file into a FAT32 card image:",
      id, m.description or "", self.window.w, self.window.h))
    print(string.format("  explorer open to its first drawn frame: %.0f ms (target under 300 ms)", (exShown - exAsked) * 1000))
    print(string.format("  copy: %.2f s = %.1f MB/s (target at least 10), %d frames drawn, longest gap between two %.1f ms (target under 50 ms)",
      secs, 64 / secs, frames, copy.longest * 1000))
    print(string.format("  the longest gap began %.0f ms into the copy", (copy.longestAt or 0) * 1000))
    print(string.format("  application thread outside the task's slices: %.2f ms per drawn frame (target under 2 ms); the task %.0f ms in all",
      ((copy.thread1 - copy.thread) - copy.task) * 1000 / frames, copy.task * 1000))
    if copy.frames then
      local prev, row = 0, {}
      for _, f in ipairs(copy.frames) do
        row[#row + 1] = string.format("%.0f:%.2f", f[1] * 1000, (f[2] - prev) * 1000)
        prev = f[2]
      end
      print("    frames (ms into the copy: its ms outside the task): " .. table.concat(row, " "))
      -- (with KVO_BENCH_PARTS: the first frames' parts, each its own; a frame's "window draw" ends after it is
      -- counted and shows in the next)
      local before = {}
      for i = 1, math.min(#copy.frames, 3) do
        local snap = copy.frames[i][3]
        if snap then
          local keys = {}
          for k, v in pairs(snap) do
            if math.abs(v - (before[k] or 0)) > 0.005 then keys[#keys + 1] = k end
          end
          table.sort(keys)
          for n, k in ipairs(keys) do keys[n] = string.format("%s %.2f", k, snap[k] - (before[k] or 0)) end
          print(string.format("    frame %d: %s", i, table.concat(keys, ", ")))
          before = snap
        end
      end
    end
    if copy.parts then
      print(string.format("    %.2f turns of the frame loop per drawn frame", (copy.turns or 0) / frames))
      local rows = {}
      for k, v in pairs(copy.parts) do rows[#rows + 1] = k end
      table.sort(rows)
      for _, k in ipairs(rows) do print(string.format("    %s: %.2f ms per drawn frame", k, copy.parts[k] * 1000 / frames)) end
      getmetatable(copy.parts).print(frames)
    end
    local ok, err = ex.io:umount("sd")
    self.window:close()
    return true
  end
end

-- The four-drive panel (the Pentagon's): its open to the first drawn frame, then (a second later, the panel's
-- opening over) rounds that mark every track of
-- an 80-track double-sided disk changed (a TRD in drive A, an EDSK in drive B) and wait for the panel to have saved
-- it: the application thread's time per turn of the frame loop (from one update to the next: the update, the
-- frame drawn, any task the loop ran) during each round, the longest and the count, against the median turn's
-- outside the rounds.
local dk
local function disksStep(self, now)
  local panel = m.diskPanel
  if not dk then
    local Data = require("lumo.data")
    local Dsk = require("kvo.devices.storage.disk.decoder.dsk")
    local trd = home .. "/big.trd"
    local raw = Data.new(80 * 2 * 16 * 256)
    ffi.fill(raw.bytes, raw.sz, 0)
    raw.bytes[8 * 256 + 0xE3] = 0x16   -- TR-DOS: 80 tracks, double-sided
    raw.bytes[8 * 256 + 0xE7] = 0x10
    local fh = assert(io.open(trd, "wb"))
    fh:write(tostring(raw))
    fh:close()
    local spec = { xdpb = { 3, 129, 80, 9, 2, 1, 4, 4, 42, 82 } }
    for t = 0, 79 do spec[t] = { { s = 1, e = 9 }, { s = 1, e = 9 } } end
    local dsk = home .. "/big.dsk"
    Dsk.createNew(dsk, 82, 2, spec)
    panel.sound = function() end
    assert(m:loadDiskPath(trd, 0, false, true), "the TRD in drive A")
    assert(m:loadDiskPath(dsk, 1, false, true), "the EDSK in drive B")
    dk = { rounds = {}, turns = {} }
    function self:afterDraw()
      local t = clock(MONO)
      if dk.active and dk.lastDraw then dk.active.gap = math.max(dk.active.gap, t - dk.lastDraw) end
      dk.lastDraw = t
    end
    -- the save task's own time in each turn: from its resumption to its next yield
    local Loop = require("lumo.loop")
    local yield = Loop.yield
    local function resumed(rec, ...)
      if rec and rec == panel.saving then dk.resumed = clock(THREAD) end
      return ...
    end
    function Loop.yield(...)
      local rec = Loop.thread()
      if dk.active and rec and rec == panel.saving and dk.resumed then
        dk.slice = (dk.slice or 0) + clock(THREAD) - dk.resumed
      end
      return resumed(rec, yield(...))
    end
    local round = panel.saveRound
    function panel:saveRound(...)
      dk.resumed = clock(THREAD)
      round(self, ...)
      if dk.active then dk.slice = (dk.slice or 0) + clock(THREAD) - dk.resumed end
      dk.resumed = nil
    end
    local save = panel.saveUnit
    function panel:saveUnit(unit, ...)
      if dk.active then dk.active.saved = true end
      return save(self, unit, ...)
    end
    panelAsked = clock(MONO)
    self:cmdAction("betadisk")
  elseif panelShown and not dk.shown then
    dk.shown = panelShown - panelAsked
  elseif dk.shown and #dk.rounds < 6 and not dk.active and now - panelShown > 1 then
    local unit = #dk.rounds % 2
    local h = panel.disk[unit].handle
    require("kvo.controller.lock").withLock(self, function()
      for t = 0, h.tracks - 1 do h.index[t].dirty = 1 end
      h.dirty = 1
    end)
    dk.active = { unit = unit, max = 0, turns = 0, t0 = now, h = h, gap = 0 }
    -- (the round's first turn starts after the marks: they stand for the controller's writes, made on the
    -- emulation thread in a running machine, not for the panel's work)
    dk.prev, dk.kb = clock(THREAD), collectgarbage("count")
  elseif dk.active and dk.active.saved and not panel.saving and dk.active.h.dirty == 0 then
    dk.active.wall = now - dk.active.t0
    dk.rounds[#dk.rounds + 1] = dk.active
    dk.active = nil
  elseif #dk.rounds >= 6 then
    table.sort(dk.turns)
    print(string.format("%s (%s), window %d x %d, the four-drive panel saving changed 80-track double-sided disks:",
      id, m.description or "", self.window.w, self.window.h))
    print(string.format("  disk button to the first drawn frame with the panel: %.0f ms (target under 300 ms)", dk.shown * 1000))
    for _, r in ipairs(dk.rounds) do
      print(string.format("  saving the %s: application thread at most %.2f ms per turn over %d turns (target under 2 ms), longest gap between drawn frames %.0f ms, %.0f ms from the marks",
        r.unit == 0 and "TRD" or "EDSK", r.max * 1000, r.turns, r.gap * 1000, r.wall * 1000))
      print(string.format("    the longest turn (turn %d): the save task's slice %.2f ms, script heap %+.0f KB", r.maxAt, r.maxSlice * 1000, r.maxKb))
    end
    print(string.format("  application thread, median turn outside the saves: %.2f ms, the longest %.2f ms over %d turns",
      dk.turns[math.ceil(#dk.turns / 2)] * 1000, dk.turns[#dk.turns] * 1000, #dk.turns))
    print(string.format("    that longest turn: %.0f ms after the panel first showed, after %d saves, script heap %+.0f KB",
      (dk.outAt or 0) * 1000, dk.outRounds or 0, dk.outKb or 0))
    self.window:close()
    return true
  end
end
local warm, span = 2, tonumber(os.getenv("KVO_BENCH_SPAN")) or 5
local deckAsked, deckShown = false, nil
-- dwCost: the application thread's time in the debugger window's own update and draw
local dw, dwAsked, dwShown, dwDrawn, listing, dwCost = nil, nil, nil, 0, nil, 0
-- the opening's parts: making the window (wall, thread), its first drawing (wall, thread)
local dwMade, dwFirst
-- KVO_BENCH_PARTS=1: the thread time of a window's parts (its layout, drawing, present, its controller's update),
-- printed per drawn frame at the end.
local parts
local counts, printCounts
local function instrument(win, ctrl)
  parts = {}
  local function wrap(obj, name, label)
    local f = obj[name]
    if not f then return end
    obj[name] = function(...)
      local c0 = clock(THREAD)
      local a, b, c = f(...)
      parts[label] = (parts[label] or 0) + clock(THREAD) - c0
      return a, b, c
    end
  end
  wrap(win, "layout", "window layout")
  wrap(win.render, "present", "present")
  wrap(win.render, "pushMask", "pushMask")
  wrap(win.render, "popMask", "popMask")
  wrap(win.render, "flush", "flush")
  wrap(ctrl, "update", "controller update")
  wrap(ctrl, "updateValues", "updateValues")
  for _, l in ipairs(win.layers) do
    wrap(l, "draw", "layers draw")
    wrap(l, "update", "layers update")
  end
  setmetatable(parts, { reset = function()
      for k, v in pairs(counts) do if type(v) == "number" then counts[k] = 0 end end
      counts.byView, counts.viewTime, counts.gl0 = {}, {}, require("brx.render").draws
    end, print = function(frames) printCounts(frames) end,
    -- (every figure so far, parts and counts: a frame's own are the difference of two)
    snapshot = function()
      local t = {}
      for k, v in pairs(parts) do t[k] = v * 1000 end
      for k, v in pairs(counts or {}) do if type(v) == "number" and k ~= "gl0" then t[k] = v end end
      t.glDraws = require("brx.render").draws - (counts and counts.gl0 or 0)
      return t
    end })
  if counts then return end
  -- counts per drawn frame: GL draws, drawables handed to the render context (by the class of the view drawing
  -- them, its own, not its children's), text layouts, mesh and texture uploads
  counts = { glDraws = 0, byView = {} }
  local Render = require("brx.render")
  counts.gl0 = Render.draws
  local timed = os.getenv("KVO_BENCH_PARTS") == "2"
  local function count(cls, name, label)
    local f = cls[name]
    cls[name] = function(...)
      counts[label] = (counts[label] or 0) + 1
      if not timed then return f(...) end
      local c0 = clock(THREAD)
      local a, b = f(...)
      counts[label .. " (ms)"] = (counts[label .. " (ms)"] or 0) + (clock(THREAD) - c0) * 1000
      return a, b
    end
  end
  count(require("brx.render.textRun").instances, "layout", "text layouts")
  count(require("brx.render.mesh").instances, "update", "mesh uploads")
  for _, n in ipairs({ "update", "updateBuffer", "updateZone" }) do
    count(require("brx.render.texture").instances, n, "texture uploads")
  end
  -- (=2: and the thread time of the debugger panels' updates, each with what it calls)
  if timed then
    for name, mod in pairs(package.loaded) do
      if type(mod) == "table" and name:match("^kvo%.layers%.panels%.debug") and mod.instances
          and rawget(mod.instances, "update") then
        local f = mod.instances.update
        local label = "update " .. name .. " (ms)"
        mod.instances.update = function(...)
          local c0 = clock(THREAD)
          local a, b = f(...)
          counts[label] = (counts[label] or 0) + (clock(THREAD) - c0) * 1000
          return a, b
        end
      end
    end
  end
  -- (KVO_BENCH_TIME="module:method,...": the calls of each such instance method and its thread time, with what
  -- it calls)
  for spec in (os.getenv("KVO_BENCH_TIME") or ""):gmatch("[^,]+") do
    local name, method = spec:match("^%s*([^:]+):(%S+)%s*$")
    local ok, mod = pcall(require, name or "")
    local cls = ok and type(mod) == "table" and (mod.instances or mod)
    local f = cls and cls[method]
    if type(f) == "function" then
      local label, calls = "time " .. spec .. " (ms)", "calls " .. spec
      cls[method] = function(...)
        counts[calls] = (counts[calls] or 0) + 1
        local c0 = clock(THREAD)
        local a, b, c = f(...)
        counts[label] = (counts[label] or 0) + (clock(THREAD) - c0) * 1000
        return a, b, c
      end
    else
      print("  KVO_BENCH_TIME: no method " .. spec)
    end
  end
  if timed then
    local D = require("kvo.view.device.cpu.z80.disassembler").instances
    for _, n in ipairs({ "decode", "sameListing", "layoutInPlace", "recycleRow", "dropParked" }) do
      local f = D[n]
      if f then
        D[n] = function(...)
          local c0 = clock(THREAD)
          local a, b = f(...)
          counts["dis " .. n .. " (ms)"] = (counts["dis " .. n .. " (ms)"] or 0) + (clock(THREAD) - c0) * 1000
          return a, b
        end
      end
    end
  end
  local current = "(outside views)"
  local rdraw = Render.instances.draw
  function Render.instances.draw(...)
    counts.byView[current] = (counts.byView[current] or 0) + 1
    return rdraw(...)
  end
  -- (KVO_BENCH_PARTS=2: also the thread time each view class spends drawing, its own)
  counts.viewTime = {}
  local vdraw = require("brx.view").instances.draw
  local childTime = 0
  require("brx.view").instances.draw = function(v, r)
    local outer = current
    current = v._class and v._class.name or "?"
    if timed then
      local c0, saved = clock(THREAD), childTime
      childTime = 0
      vdraw(v, r)
      local total = clock(THREAD) - c0
      counts.viewTime[current] = (counts.viewTime[current] or 0) + total - childTime
      childTime = saved + total
    else
      vdraw(v, r)
    end
    current = outer
  end
end
function printCounts(frames)
  if not counts then return end
  counts.glDraws = require("brx.render").draws - counts.gl0
  local rows = {}
  for k, v in pairs(counts) do
    if type(v) == "number" and k ~= "gl0" then rows[#rows + 1] = string.format("    %s: %.2f per drawn frame", k, v / frames) end
  end
  table.sort(rows)
  for _, l in ipairs(rows) do print(l) end
  local byView = {}
  for k, v in pairs(counts.byView) do byView[#byView + 1] = { k, v } end
  table.sort(byView, function(a, b) return a[2] > b[2] end)
  for i = 1, math.min(#byView, 25) do print(string.format("      %6.1f drawables from %s", byView[i][2] / frames, byView[i][1])) end
  local vt = {}
  for k, v in pairs(counts.viewTime) do vt[#vt + 1] = { k, v } end
  table.sort(vt, function(a, b) return a[2] > b[2] end)
  for i = 1, math.min(#vt, 25) do print(string.format("      %6.3f ms drawing %s", vt[i][2] * 1000 / frames, vt[i][1])) end
end
explorerParts = function(win, ctrl)
  instrument(win, ctrl)
  return parts
end
-- Opens the run's debugger window and counts its drawn frames.
local function openDebugWindow(self)
  local Address = require("kvo.command.util.address")
  if arg[5] == "mem" then
    dw = self:memWindow(Address.new("cpu:0"))
    dw:lengthEntered("65536")
  elseif arg[5] == "z80" then
    -- the Disassembly View's first listing: the panel as the workspace makes it, 65536 instructions from cpu:0,
    -- to its rows laid out
    local c0 = clock(THREAD)
    if os.getenv("KVO_BENCH_PHASE") == "listing" then profStart() end
    local panel = require("kvo.layers.panels.debugger.dis").new { controller = self }
    panel:layout(600, 700)
    listing = clock(THREAD) - c0
    if os.getenv("KVO_BENCH_PHASE") == "listing" then profDump() end
    assert(panel.list:count() == 65536, "the listing holds 65536 instructions")
    dw = self:z80Window()
  elseif arg[5] == "monitor" then
    dw = self:debugMonitor(require("kvo.layers.emulation.debugMonitor").viewList(m))
    dw.monitor:select(3)
  end
  if os.getenv("KVO_BENCH_PARTS") then instrument(dw.window, dw) end
  local wdraw, wupdate = dw.window.draw, dw.window.update
  function dw.window:update(...)
    local c0 = clock(THREAD)
    inWindow = true
    local r = wupdate(self, ...)
    inWindow = false
    dwCost = dwCost + clock(THREAD) - c0
    return r
  end
  function dw.window:draw(...)
    local c0, c1 = clock(THREAD), clock(MONO)
    inWindow = true
    local r = wdraw(self, ...)
    inWindow = false
    dwCost = dwCost + clock(THREAD) - c0
    dwDrawn = dwDrawn + 1
    if not dwShown then
      dwShown = clock(MONO)
      dwFirst = { dwShown - c1, clock(THREAD) - c0 }
      if profOpen then profDump() end
    end
    return r
  end
end
-- One row further every frame (back to the top at the end).
local function moveDebugWindow()
  local e = dw.editor
  if not e then return end
  local last = math.max(e.content.h - e.h, 1)
  e.content.y = (e.content.y + e.itemHeight) % last
  e:placeRows()
end
local P = "kvo.layers.panels.debugger."
-- the workspace's layout: registers | disassembly over memory | terminal
local FOUR = { splitted = true, mode = "horizontal", point = 0.3, one = { class = P .. "z80regs" },
  two = { splitted = true, mode = "vertical", point = 0.5, one = { class = P .. "z80dis" },
    two = { splitted = true, mode = "horizontal", point = 0.5, one = { class = P .. "mem" }, two = { class = P .. "terminal" } } } }
-- both disassembly panels side by side
local TWO = { splitted = true, mode = "horizontal", point = 0.4, one = { class = P .. "z80dis" },
  two = { class = P .. "dis" } }
function ctl:update(dt, fps)
  local now = clock(MONO)
  if dk and dk.shown then
    local t = clock(THREAD)
    if dk.prev then
      local a = dk.active
      if a then
        if t - dk.prev > a.max then
          a.maxSlice, a.maxKb, a.maxAt = dk.slice or 0, collectgarbage("count") - (dk.kb or 0), a.turns
        end
        a.max, a.turns = math.max(a.max, t - dk.prev), a.turns + 1
      else
        dk.turns[#dk.turns + 1] = t - dk.prev
        if t - dk.prev > (dk.outMax or 0) then
          dk.outMax, dk.outKb, dk.outAt = t - dk.prev, collectgarbage("count") - (dk.kb or 0), now - panelShown
          dk.outRounds = #dk.rounds
        end
      end
    end
    dk.prev, dk.slice, dk.kb = t, 0, collectgarbage("count")
  end
  if explorer and firstDraw then
    if explorerStep(self, now) then return true end
    return update(self, dt, fps)
  end
  if disks and firstDraw then
    if disksStep(self, now) then return true end
    return update(self, dt, fps)
  end
  if debugView and firstDraw and not dvAsked and (os.getenv("KVO_BENCH_OPEN_AT_ONCE") or now - firstDraw > 4) then
    dvAsked = now
    if arg[5] == "debugger" then
      self:cmdAction("debug")
    else
      m.debuggerSnap = arg[5] == "dispanels" and TWO or FOUR
      self:openDebugger()
    end
  elseif debugView and dvShown and not self.dvWarm then
    self.dvWarm = true
    if os.getenv("KVO_BENCH_PARTS") then instrument(self.window, self) end
    firstDraw, warm = now, 1
  end
  -- (the plain window's parts, the baseline of the runs that add a view to it)
  if arg[5] == "plain" and firstDraw and not parts and os.getenv("KVO_BENCH_PARTS") then instrument(self.window, self) end
  -- As a user comes to it: the chrome shown for a second, then hidden again, and the window opened three seconds
  -- later (KVO_BENCH_OPEN_AT_ONCE=1: at the first frame, before anything else was drawn)
  local atOnce = os.getenv("KVO_BENCH_OPEN_AT_ONCE")
  if debugWin and firstDraw and not atOnce and not self.chromeShown then
    self.chromeShown = true
    self.barPin = true
    self:animateIn()
  elseif debugWin and self.chromeShown and not self.chromeHidden and now - firstDraw > 1 then
    self.chromeHidden = true
    self.barPin = false
    self:animateOut()
  end
  if debugWin and firstDraw and not dwAsked and (atOnce or now - firstDraw > 4) then
    dwAsked = clock(MONO)
    if profOpen then profStart() end
    local c0 = clock(THREAD)
    openDebugWindow(self)
    dwMade = { clock(MONO) - dwAsked, clock(THREAD) - c0 }
  elseif debugWin and dwShown then
    moveDebugWindow()
    if not stats and warm > 1 then firstDraw, warm = now, 0.5 end
  end
  if audio and firstDraw and not audioAsked and now - firstDraw > 1 then
    self.barPin = true
    self:animateIn()
    audioAsked = now
    self:cmdAction(self.keyCommands[side[1]])
  end
  if xmem and firstDraw and not self.xmemAdded then
    local name = "kvo.machine.amstradcpc.devices.mem.xmem"
    require("kvo.classes").register("device", name)
    self.xmemAdded = true
    self:addDevice(require(name).new { controller = self })
    self:cmdAction("roms")
    m.devices[1].panel:showRoms()
    self.xmemSheet = m.devices[1].panel.sheet
    firstDraw, warm = now, math.huge
  elseif xmem and self.xmemSheet and not self.xmemSettled and self.xmemSheet.open and not self.xmemSheet.sliding then
    -- the figures from 2 s after the sheet came to rest (the JIT compiles the sheet's new paths meanwhile)
    self.xmemSettled = true
    firstDraw, warm = now, 2
  end
  if cart and firstDraw and not self.cartDropped then
    self.cartDropped = true
    self:dropFiles({ game })
  end
  if tape and firstDraw and not deckAsked and now - firstDraw >= (tonumber(os.getenv("KVO_BENCH_TAPE_AT")) or 0) then
    -- a tape of 40 data blocks of 6 KB (about 9 minutes), dropped on the window; the deck from its button
    local TAP = require("kvo.devices.storage.tape.formats.tap")
    local parts = {}
    for i = 1, 40 do parts[i] = TAP.rawBlock("\255" .. string.rep(string.char(i), 6144)) end
    local path = home .. "/long.tap"
    local tf = assert(io.open(path, "wb"))
    tf:write(table.concat(parts))
    tf:close()
    deckAsked = true
    local opening = self.opening
    if os.getenv("KVO_BENCH_PARTS") then
      opening.on, opening.t0, opening.frame = true, clock(MONO), {}
      opening.wrap(self.window, "layout", "layout")
      opening.wrap(self.window.render, "present", "present")
      opening.wrap(self.window.render, "flush", "flush")
      for _, l in ipairs(self.window.layers) do opening.wrap(l, "draw", "layers draw") end
      opening.wrap(self, "update", "update")
    end
    if profOpen then profStart() end
    local c0, w0 = clock(THREAD), clock(MONO)
    self:dropFiles({ path })
    if opening.on then opening.drop = { clock(MONO) - w0, clock(THREAD) - c0 } end
    panelAsked = clock(MONO)
    c0 = clock(THREAD)
    self:cmdAction("tape")
    if opening.on then opening.button = { clock(MONO) - panelAsked, clock(THREAD) - c0 } end
  elseif tape and deckAsked and not deckShown and panelShown then
    deckShown = panelShown - panelAsked
    if profOpen then profDump() end
    local opening = self.opening
    if opening.on then
      opening.on = false
      print(string.format("  opening: drop %.1f ms (thread %.1f), button %.1f ms (thread %.1f)",
        opening.drop[1] * 1000, opening.drop[2] * 1000, opening.button[1] * 1000, opening.button[2] * 1000))
      for i, fr in ipairs(opening) do
        local t = {}
        for k, v in pairs(fr) do
          if k ~= "t0" and k ~= "t1" and k ~= "c0" and k ~= "thread" then
            t[#t + 1] = string.format("%s %.1f", k, v * 1000)
          end
        end
        table.sort(t)
        print(string.format("  frame %d: %.1f-%.1f ms, thread %.1f ms; %s", i, fr.t0 * 1000, (fr.t1 or 0) * 1000,
          (fr.thread or 0) * 1000, table.concat(t, ", ")))
      end
    end
    panelShown, panelAsked = nil, nil
    m.tapePanel:play()
    firstDraw, warm = now, 0.5
  end
  if arg[5] == "termidle" and firstDraw and not shellAsked and now - firstDraw > 1 then
    shellAsked = true
    self:cmdAction("terminal")
    -- (measured once the window's warm-up draws are made, as for the plain picture)
    warm = now - firstDraw + 2
  end
  if shell and firstDraw and not shellAsked and now - firstDraw > 1 then
    -- the drop-down terminal at full height (three presses of its key)
    shellAsked = true
    for _ = 1, 3 do self:cmdAction("terminal") end
    warm = now - firstDraw + 0.5
    if os.getenv("KVO_BENCH_PARTS") then
      -- the window's parts, the terminal view's layout and drawing, and the shell's task from each resumption
      -- to its next yield
      instrument(self.window, self)
      local term = self.terminal.terminal
      for label, name in pairs({ ["terminal layout"] = "layout", ["terminal draw"] = "draw" }) do
        local f = term[name]
        term[name] = function(...)
          local c0 = clock(THREAD)
          local a, b = f(...)
          parts[label] = (parts[label] or 0) + clock(THREAD) - c0
          return a, b
        end
      end
      local Loop = require("lumo.loop")
      local yield, resumed = Loop.yield, nil
      local ctl = self
      function Loop.yield(...)
        local mine = ctl.cmdM and Loop.thread() == ctl.cmdM.thread
        if mine and resumed then parts["shell task"] = (parts["shell task"] or 0) + clock(THREAD) - resumed end
        local a, b = yield(...)
        if mine then resumed = clock(THREAD) end
        return a, b
      end
    end
  end
  if shell and shellAsked and self.cmdM and not self.cmdM.thread and not twAsked then
    self.cmdM:parse("mem 0 #4000", false, self.terminal.terminal)
  end
  if shell and twShown then
    print(string.format("  terminalWindow to its first drawn frame: %.0f ms (target under 300 ms)",
      (twShown - twAsked) * 1000))
    twShown = nil
    self.window:close()
    return true
  end
  if uno and arg[5] == "uno28" and firstDraw and not self.unoFast then
    self.unoFast = true
    for _ = 1, 3 do m:toggleFreq() end
  end
  if (shell or arg[5] == "termidle") and not shellAsked then
    -- (waits for the terminal)
  elseif tape and not deckShown or debugWin and not dwShown or debugView and not self.dvWarm then
    -- (waits for the deck or the debugger window)
  elseif firstDraw and not stats and now - firstDraw > warm then
    stats = { t = now, thread = clock(THREAD), process = clock(PROCESS), drawn = drawn, dwDrawn = dwDrawn,
      frames = tonumber(m:frame()), dwCost = dwCost, driver = crt and clock("driver") }
    if not profOpen then profStart() end
    -- the parts over the measured span only (not the opening's first drawing)
    if parts then
      getmetatable(parts).reset()
      for k in pairs(parts) do parts[k] = 0 end
      stats.partsFrom = debugWin and dwDrawn or drawn
    end
  elseif stats and now - stats.t > span then
    local wall = now - stats.t
    local frames = tonumber(m:frame()) - stats.frames
    local draws = drawn - stats.drawn
    local emuSeconds = frames / m:framesSec()
    profDump()
    print(string.format("%s (%s), window %d x %d, %s:", id, m.description or "", self.window.w, self.window.h,
      crt and ("CRT picture, default preset" .. (cart and ", a homebrew game dropped at the first frame" or ""))
      or audio and ("plain picture, chrome and " .. side[3])
      or tape and "plain picture, loading a tape with the deck shown"
      or cart and "plain picture, a homebrew game dropped at the first frame"
      or xmem and "plain picture, the X-Mem's panel and ROM sheet shown"
      or debugWin and ("plain picture and a " .. debugWin .. " moving every frame")
      or debugView and ("the " .. debugView .. ", running")
      or shell and "plain picture, the drop-down terminal at full height printing mem 0 #4000"
      or arg[5] == "termidle" and "plain picture, the drop-down terminal open and idle"
      or uno and string.format("plain picture, %g MHz", m:cpufreq()) or "plain picture"))
    if tape then
      print(string.format("  media button to the first frame with the deck: %.0f ms (target under 300 ms)",
        deckShown * 1000))
      print(string.format("  the deck's counter at %.1f, the reels %s", m.tapePanel:counterReading(),
        m.tapePanel.running and "turning" or "still"))
    elseif debugWin then
      print(string.format("  opening the %s to its first drawn frame: %.0f ms (target under 300 ms)", debugWin,
        (dwShown - dwAsked) * 1000))
      print(string.format("    making it %.0f ms (application thread %.0f ms), its first drawing %.0f ms (%.0f ms)",
        dwMade[1] * 1000, dwMade[2] * 1000, dwFirst[1] * 1000, dwFirst[2] * 1000))
      if listing then
        print(string.format("  the Disassembly View's first listing of 65536 instructions: %.0f ms (target under 100 ms)",
          listing * 1000))
      end
    elseif debugView then
      print(string.format("  %s to the first drawn frame with the %s: %.0f ms (target under 300 ms)",
        arg[5] == "debugger" and "Alt+D" or "openDebugger", debugView, (dvShown - dvAsked) * 1000))
    elseif not xmem then
      print(string.format("  launch to the first drawn frame: %.0f ms (target under 300 ms); CPU time to it: %.0f ms"
        .. " of the process (every thread), %.0f ms of the application thread", (firstDraw - t0) * 1000,
        launchCpu[1] * 1000, launchCpu[2] * 1000))
    end
    if audioShown then
      print(string.format("  Alt+%s to the first frame with the %s: %.0f ms (target under 300 ms)", side[1], side[3],
        (audioShown - audioAsked) * 1000))
    end
    -- (a picture standing still is not drawn again: with fewer drawn frames than half the emulated ones a figure
    -- per drawn frame would mostly divide the turns between frames by them, so the thread's time is then given per
    -- emulated frame, the budget a frame has; the time per emulated second is printed in every case)
    if draws * 2 >= frames then
      print(string.format("  application thread: %.2f ms per drawn frame%s (target under 2 ms)",
        (clock(THREAD) - stats.thread) * 1000 / math.max(draws, 1), debugWin and " of the emulation window" or ""))
    else
      print(string.format("  application thread: %.2f ms per emulated frame, the picture mostly still (target under 2 ms)",
        (clock(THREAD) - stats.thread) * 1000 / math.max(frames, 1)))
    end
    print(string.format("  application thread: %.0f ms CPU per emulated second, %d frames drawn in %.1f s",
      (clock(THREAD) - stats.thread) * 1000 / emuSeconds, draws, wall))
    if parts then
      for k, v in pairs(parts) do
        print(string.format("    %s: %.2f ms per drawn frame", k, v * 1000 / math.max((debugWin and dwDrawn or drawn) - (stats.partsFrom or 0), 1)))
      end
    end
    if parts then getmetatable(parts).print(math.max(draws, 1)) end
    if debugWin then
      -- (per drawn frame of the emulation window, or per emulated frame while its picture stands still, as above)
      local own = dwDrawn - stats.dwDrawn
      local per, unit = draws, "drawn frame of the emulation window"
      if draws * 2 < frames then per, unit = frames, "emulated frame" end
      print(string.format("  the %s: drawn %.1f fps, its update and drawing %.2f ms per %s, %.2f ms per its own "
        .. "drawn frame", debugWin, own / wall, (dwCost - stats.dwCost) * 1000 / math.max(per, 1), unit,
        (dwCost - stats.dwCost) * 1000 / math.max(own, 1)))
    end
    print(string.format("  drawn %.1f fps, emulated %.1f fps (target %d)", draws / wall, frames / wall, m:framesSec()))
    if stats.driver then
      -- (the drawing's cost per frame, steadier than the frame rate on a busy machine)
      print(string.format("  per drawn frame: %.1f ms CPU of the whole process, %.1f ms of the GL driver's threads",
        (clock(PROCESS) - stats.process) * 1000 / math.max(draws, 1), (clock("driver") - stats.driver) * 1000
        / math.max(draws, 1)))
    end
    local cpu = (clock(PROCESS) - stats.process) / emuSeconds
    print(string.format("  whole process, idle: %.0f ms CPU per emulated second = %.2f cores (target under 0.5 on %s)",
      cpu * 1000, cpu, ffi.string(C.brxRenderRenderer())))
    stats.t = math.huge
    if shell then
      twAsked = clock(MONO)
      local tw = self:terminalWindow()
      local twin = tw.window
      local twDraw = twin.draw
      function twin:draw(...)
        local r = twDraw(self, ...)
        if not twShown then twShown = clock(MONO) end
        return r
      end
      return update(self, dt, fps)
    end
    if not crt or cart then
      -- closing the window stops the machine and its sound and ends the program
      self.window:close()
      return true
    end
    panelAsked = clock(MONO)
    self:cmdAction(self.keyCommands["1"])
  elseif panelShown then
    print(string.format("  Alt+1 to the first frame with the video panel: %.0f ms (target under 300 ms)",
      (panelShown - panelAsked) * 1000))
    panelShown = nil
    self.window:close()
    return true
  end
  return update(self, dt, fps)
end
)LUA";

// The ZX-Uno's test firmware in `dir`: the boot ROM (tests' zxunoboot.asm assembled with pasmo, 8 KB) and a 4 MB
// flash image holding the shared 48K ROM, the rest erased. False (and why) when pasmo or the ROM is missing.
bool unoFirmware(const std::string &dir, std::string &boot, std::string &flash, std::string &why) {
    boot = dir + "/unoboot.bin";
    flash = dir + "/unoflash.bin";
    const std::string asmFile = KVO_SOURCE_DIR "/tests/native/machines/programs/zxunoboot.asm";
    const std::string cmd = "pasmo --bin '" + asmFile + "' '" + boot + "' >/dev/null 2>&1";
    if (access("/usr/bin/pasmo", X_OK) != 0 || system(cmd.c_str()) != 0) {
        why = "pasmo is not installed";
        return false;
    }
    if (truncate(boot.c_str(), 8192) != 0) {
        why = "cannot pad the boot ROM";
        return false;
    }
    FILE *r = fopen(KVO_SHARED_DIR "/firmware/spectrum/48.rom", "rb");
    if (!r) {
        why = "no 48K ROM under the shared firmware folder";
        return false;
    }
    std::string img(4194304, '\xFF');
    const size_t n = fread(&img[0], 1, 16384, r);
    fclose(r);
    FILE *w = fopen(flash.c_str(), "wb");
    const bool ok = n == 16384 && w && fwrite(img.data(), 1, img.size(), w) == img.size();
    if (w) fclose(w);
    if (!ok) why = "cannot write the flash image";
    return ok;
}

double monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

}  // namespace

// With an argument, only the runs of that kind ("plain", "crt", "audio", "devices", "tape", "mem"...).
int main(int argc, char **argv) {
    char dir[] = "/tmp/kvo-bench-emu-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("bench_emuwindow: mkdtemp");
        return 1;
    }
    std::string script = std::string(dir) + "/emuwindow.lua";
    FILE *f = fopen(script.c_str(), "w");
    if (!f) return 1;
    fputs(kScript, f);
    fclose(f);
    int failures = 0;
    struct Run {
        const char *id, *picture, *w, *h;
    };
    const Run runs[] = {{"zx48k", "plain", "1280", "720"},
                        {"zx+3", "plain", "1280", "720"},
                        {"cpc6128", "plain", "1280", "720"},
                        {"cpc6128plus", "plain", "1280", "720"},
                        {"cpc6128", "xmem", "1280", "720"},
                        {"zx48k", "explorer", "1280", "720"},
                        {"pentagon128", "disks", "1280", "720"},
                        {"zx128k", "audio", "1280", "720"},
                        {"zx128k", "devices", "1280", "720"},
                        {"zx48k", "crt", "1280", "720"},
                        {"zx48k", "crt", "1920", "1080"},
                        {"zx48k", "tape", "1280", "720"},
                        {"smsntsc", "cart", "1280", "720"},
                        {"smsntsc", "crtcart", "1280", "720"},
                        {"hx10", "plain", "1280", "720"},
                        {"zx48k", "mem", "1280", "720"},
                        {"zx48k", "z80", "1280", "720"},
                        {"zx48k", "monitor", "1280", "720"},
                        {"zx48k", "debugger", "1280", "720"},
                        {"zx48k", "workspace", "1280", "720"},
                        {"zx48k", "dispanels", "1280", "720"},
                        {"zx48k", "terminal", "1280", "720"},
                        {"zx48k", "termidle", "1280", "720"},
                        {"zxuno", "uno", "1280", "720"},
                        {"zxuno", "uno28", "1280", "720"}};
    const std::string game = KVO_SHARED_DIR "/testdata/media/sms-cartridge/blockhead.sms";
    std::string unoBoot, unoFlash, unoWhy;
    const bool uno = unoFirmware(dir, unoBoot, unoFlash, unoWhy);
    for (const Run &run : runs) {
        if (argc > 1 && std::string(argv[1]) != run.picture) continue;
        const char *id = run.id;
        if ((!strcmp(run.picture, "cart") || !strcmp(run.picture, "crtcart")) && access(game.c_str(), R_OK) != 0) {
            printf("%s: skipped (no homebrew game at %s)\n", id, game.c_str());
            continue;
        }
        const bool isUno = !strncmp(run.picture, "uno", 3);
        if (isUno && !uno) {
            printf("%s: skipped (no test firmware: %s)\n", id, unoWhy.c_str());
            continue;
        }
        std::string home = std::string(dir) + "/" + id + "-" + run.picture + "-" + run.w;
        mkdir(home.c_str(), 0700);
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            char t0[32];
            snprintf(t0, sizeof t0, "%.6f", monotonic());
            char *args[] = {argv[0], (char *)script.c_str(), (char *)id, (char *)home.c_str(), t0,
                            (char *)run.picture, (char *)run.w, (char *)run.h,
                            (char *)(isUno ? unoBoot.c_str() : game.c_str()), (char *)unoFlash.c_str(), nullptr};
            int rc = kvoProcessMain(10, args, "");
            fflush(stdout);
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_emuwindow: %s failed (status %d)\n", id, status);
            failures++;
        }
    }
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_emuwindow: cannot remove %s\n", dir);
    return failures ? 1 : 0;
}
