// The view toolkit on the application thread: a library-window-sized window (1024 x 640) with a tree of 300
// views (30 panels of 10 boxes). Prints the application thread's CPU time of a full layout, of a draw and of
// an idle frame with nothing dirty (messages, timed works and updates only), each the median of many runs.
// A second scene, a panel of 200 controls (buttons, labels, icons, sliders), times a whole frame (update and
// draw) while one button is hovered and one slider dragged every frame. A list of 100,000 elements scrolled one
// wheel step per frame, and a terminal that receives 100,000 lines, time their frames and printing. Last, the
// command shell runs a 5,000-line batch file of "help" over a running 48K: the application thread's time per frame
// (the loop's tasks and the draw) and the batch lines per second; then "mem 0 #ffff" on the same machine
// (KVO_BENCH_PARTS=1: the step, the draw and the draw's parts; KVO_BENCH_PROFILE: LuaJIT's profiler over the exec).
//
//   bench_ui     (needs a display: bench/run.sh runs it on a private Xvfb server)
//
// The scene is a script run by the program's own entry on the application thread, as the GUI tests are.
#include "scene_bench.h"

static const char *kScene = R"LUA(
local Window = require("brx.window")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Mesh = require("brx.render.mesh")
local Painted = require("brx.render.program.painted")
local Timer = require("brx.timer")
local Queue = require("brx.thread.queue")

local programs = {}
local Box = View:derive("bench.box")
function Box.instances:render(r)
  if not self.mesh or self.mw ~= self.w or self.mh ~= self.h then
    self.mesh = Mesh.newQuad(self.w, self.h)
    programs[self.fill] = programs[self.fill] or Painted.solid(self.fill)
    self.mesh.program = programs[self.fill]
    self.mw, self.mh = self.w, self.h
  end
  r:draw(self.mesh)
end
function Box.instances:mouseMove() return false end

local fills = { "#c0392b", "#27ae60", "#2980b9", "#f1c40f", "#8e44ad" }
local ctl = {}
function ctl:init(win)
  local root = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  for p = 0, 29 do
    local panel = Layer.new { pleft = (p % 6) / 6, pw = 1 / 6, ptop = math.floor(p / 6) / 5, ph = 1 / 5,
      left = 4, right = 4, top = 4, bottom = 4 }
    for i = 0, 9 do
      panel:add(Box.new { left = 2, right = 2, top = 2 + i * 12, h = 10, fill = fills[(p + i) % 5 + 1] })
    end
    root:add(panel)
  end
  win:add(root)
end
local win = Window.new(ctl, "bench_ui", 1024, 640, 0, 0)
win:show()
win.mustShow = false


for _ = 1, 20 do win:draw() end -- warm the meshes, programs and the JIT
local layout = median(function() win:layout() end, 200)
local draw = median(function() win.dirty = true; win:draw() end, 200)
Timer.sleep(200) -- let the mapping's expose messages arrive, then take them and draw once
repeat local more, pending = Window.doEvent() until not pending
win:draw()
local redraws = 0
local idle = median(function()
  repeat local more, pending = Window.doEvent() until not pending
  Timer.doWorks(1 / 60)
  for _, w in pairs(Window.windows) do
    w:update(1 / 60, 60)
    if w.dirty then redraws, w.dirty = redraws + 1, false end
  end
end, 2000)
if redraws > 0 then print(redraws .. " idle frames had a window message that asked for a redraw") end
print(string.format("300 views, 1024 x 640: layout %.3f ms, draw %.3f ms, idle frame %.4f ms (application thread CPU)",
  layout, draw, idle))

-- Scene 2: 200 controls, one hovered and one dragged per frame.
local Button = require("brx.view.button")
local Label = require("brx.view.label")
local Icon = require("brx.view.icon")
local Slider = require("brx.view.slider")
local panel = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
local buttons, sliders = {}, {}
for i = 0, 199 do
  local col, row = i % 8, math.floor(i / 8)
  local x, y = 8 + col * 126, 8 + row * 25
  local kind = i % 4
  local v
  if kind == 0 then
    v = Button.new { left = x, top = y, w = 118, h = 22, title = "Button " .. i, size = 14 }
    buttons[#buttons + 1] = v
  elseif kind == 1 then
    v = Label.new { left = x, top = y, w = 118, text = "Label " .. i, size = 14, textColor = "#fff" }
  elseif kind == 2 then
    v = Icon.new { left = x, top = y, w = 22, h = 22, icon = "menu", size = 20 }
  else
    v = Slider.new { left = x, top = y, w = 118, h = 18, value = (i % 10) / 10 }
    sliders[#sliders + 1] = v
  end
  panel:add(v)
end
win.layers = {}
win:add(panel)
win:draw()
local frame = 0
local controls = median(function()
  frame = frame + 1
  local b = buttons[frame % #buttons + 1]
  local s = sliders[frame % #sliders + 1]
  local bx, by = b.x + 10, b.y + 10
  panel:mouseMove(0, bx, by, 0, 0, 0)
  panel:mouseDown(1, s.x + (frame % 100), s.y + 5, 0, 0, 1)
  s:mouseMove(0, s.x + (frame * 7 % 118), s.y + 5)
  s:mouseUp(1, s.x, s.y + 5)
  win:update(1 / 60, 60)
  win:draw()
end, 300)
print(string.format("200 controls, one hovered and one dragged per frame: %.3f ms per frame (application thread CPU)",
  controls))

-- Scene 3: a list of 100,000 elements scrolled by one wheel step per frame.
local List = require("brx.view.list")
local data = {}
for i = 1, 100000 do data[i] = { name = "Element " .. i } end
local list = List.new { left = 0, top = 0, right = 0, bottom = 0, data = data }
win.layers = {}
win:add(list)
win.mustLayout = true
win:draw()
local step, maxRows = 35, 0
local scroll = median(function()
  if list.content.y + list.h >= list.content.h then step = -35 elseif list.content.y <= 0 then step = 35 end
  list:mouseWheel(0, 100, 100, 0, step, 0)
  win:draw()
  local rows = 0
  for _, v in ipairs(list.views) do
    if v.data then rows = rows + 1 end
  end
  if rows > maxRows then maxRows = rows end
end, 1000)
print(string.format("list of 100,000 elements, one wheel step per frame: %.3f ms per frame (layout and draw, " ..
  "application thread CPU), at most %d row views for %d visible rows", scroll, maxRows,
  math.ceil(list.h / list.itemHeight) + 1))

-- Scene 4: a terminal receiving 100,000 lines, then frames at the bottom and in the middle.
local Terminal = require("brx.view.terminal")
local term = Terminal.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#111", color2 = "#111" }
win.layers = {}
win:add(term)
win.mustLayout = true
win:draw()
collectgarbage()
collectgarbage()
local kb0 = collectgarbage("count")
local c0 = cpu()
for i = 1, 100000 do term:printc("#ccc", "line %d of the terminal's output\n", i) end
local perLine = (cpu() - c0) / 100000 * 1e6
collectgarbage()
collectgarbage()
local perLineBytes = (collectgarbage("count") - kb0) * 1024 / 100000
win.mustLayout = true
local bottom = median(function() win.dirty = true; win.mustLayout = true; win:draw() end, 200)
local middle = median(function()
  term.content.y = 50000 * term.itemHeight
  win.dirty = true
  win:draw()
end, 200)
print(string.format("terminal: printc %.2f us per line, %.0f bytes of script memory per stored line; frame %.3f ms " ..
  "at the bottom, %.3f ms in the middle of 100,000 lines (application thread CPU)", perLine, perLineBytes, bottom,
  middle))

-- Scene 5: the command shell over a running 48K (null audio): exec of a 5,000-line batch file of "help", the
-- loop's tasks stepped and the window drawn once per frame.
do
  require("kvo.architectures")
  require("kvo.interfaces.controller.emulation")
  require("brx.interfaces.audio")
  pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
  local C = ffi.C
  local Loop = require("lumo.loop")
  local Manager = require("kvo.commandManager")
  local cls = assert(require("kvo.classes").get("machine", "kvo.machine.zxspectrum.spectrum48k"))
  local dir = os.tmpname()
  os.remove(dir)
  os.execute("mkdir -p " .. dir)
  local m = cls.new { path = dir .. "/zx48.lson" }
  if m:romAvailable() ~= "ok" then
    print("shell: skipped, the 48K firmware is not in this build")
  else
    C.setenv("KVO_AUDIO_DRIVER", "null", 1)
    local audio = C.brxAudioDeviceNew(48000, 480)
    local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
    handle.audioFrec = m.audioFrec
    local ctl = { handle = handle, machine = m, volume = 0.8 }
    function ctl:lock() C.kvoEmulationControllerLock(handle) end
    function ctl:unlock() C.kvoEmulationControllerUnlock(handle) end
    function ctl:message() end
    m.controller = ctl
    m:load()
    m:loadRoms()
    C.kvoEmulationControllerStart(handle)
    local lines = {}
    for i = 1, 5000 do lines[i] = "help" end
    local f = assert(io.open(dir .. "/batch.txt", "w"))
    f:write(table.concat(lines, "\n"), "\n")
    f:close()
    local shellTerm = Terminal.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#111", color2 = "#111" }
    win.layers = {}
    win:add(shellTerm)
    win.mustLayout = true
    win:draw()
    local l = Loop.new(function() while true do Loop.yield() end end)
    local cmdM = Manager.new(ctl, shellTerm)
    cmdM.loop = l
    local frames = {}
    local emulated0 = tonumber(handle.frame)
    local wall0, c0 = Timer.time(), cpu()
    -- KVO_BENCH_PARTS=1: the frame's parts (the loop's step, the draw, and in the draw the window's layout, the
    -- terminal's rows bound to their lines, the text runs laid out, the present), printed per frame after each
    -- run; KVO_BENCH_PROFILE=FMT samples the exec run with LuaJIT's profiler (see bench_emuwindow)
    local parts, step = os.getenv("KVO_BENCH_PARTS") and {}, 0
    local function timed(obj, name, label)
      local f = obj[name]
      obj[name] = function(...)
        local t0 = cpu()
        local a, b, c = f(...)
        parts[label] = (parts[label] or 0) + cpu() - t0
        return a, b, c
      end
    end
    local runs = 0
    if parts then
      timed(win, "layout", "layout")
      timed(shellTerm, "layoutData", "layout / rows bound to lines")
      timed(require("brx.render.textRun").instances, "layout", "layout / text runs laid out")
      timed(win.render, "present", "present")
      local layout = require("brx.render.textRun").instances.layout
      require("brx.render.textRun").instances.layout = function(...)
        runs = runs + 1
        return layout(...)
      end
    end
    local function printParts(n)
      if not parts then return end
      print(string.format("  the loop's step %.3f ms per frame, the draw %.3f ms; %.1f text runs laid out per frame",
        step * 1000 / n, (parts.draw or 0) * 1000 / n, runs / n))
      local keys = {}
      for k in pairs(parts) do if k ~= "draw" then keys[#keys + 1] = k end end
      table.sort(keys)
      for _, k in ipairs(keys) do print(string.format("    %s: %.3f ms per frame", k, parts[k] * 1000 / n)) end
      for k in pairs(parts) do parts[k] = nil end
      step, runs = 0, 0
    end
    local prof, counts, total = os.getenv("KVO_BENCH_PROFILE"), {}, 0
    if prof then
      local profile = require("jit.profile")
      local depth = tonumber(os.getenv("KVO_BENCH_DEPTH")) or 1
      profile.start("i1", function(th, n, vm)
        local k = profile.dumpstack(th, prof, depth) .. " [" .. vm .. "]"
        counts[k] = (counts[k] or 0) + n
        total = total + n
      end)
    end
    cmdM:parse("exec " .. dir .. "/batch.txt", false)
    repeat
      local f0 = cpu()
      l:step()
      local f1 = cpu()
      win.dirty = true
      win:draw()
      if parts then step, parts.draw = step + f1 - f0, (parts.draw or 0) + cpu() - f1 end
      frames[#frames + 1] = (cpu() - f0) * 1000
    until not cmdM.thread
    local wall, used = Timer.time() - wall0, cpu() - c0
    if prof then
      require("jit.profile").stop()
      local rows = {}
      for k, c in pairs(counts) do rows[#rows + 1] = { k, c } end
      table.sort(rows, function(a, b) return a[2] > b[2] end)
      print(string.format("  profile: %d samples", total))
      for i = 1, math.min(#rows, 30) do print(string.format("  %5.1f%% %s", rows[i][2] * 100 / total, rows[i][1])) end
    end
    table.sort(frames)
    local rows = #shellTerm.data
    print(string.format("shell: exec of 5,000 lines of help on a running 48K: %d frames, application thread " ..
      "%.3f ms per frame (median), %.3f ms (95th percentile), %.3f ms (worst); %.0f batch lines per second of " ..
      "application thread CPU, %.0f per second of wall time; %d terminal rows; the machine ran %d frames meanwhile",
      #frames, frames[math.floor(#frames / 2) + 1], frames[math.max(1, math.floor(#frames * 0.95))], frames[#frames],
      5000 / used, 5000 / wall, rows, tonumber(handle.frame) - emulated0))
    printParts(#frames)
    -- mem 0 #ffff on the running machine: 4,096 rows, the loop served every millisecond
    shellTerm:clear()
    frames = {}
    cmdM:parse("mem 0 #ffff", false)
    repeat
      local f0 = cpu()
      l:step()
      local f1 = cpu()
      win.dirty = true
      win:draw()
      if parts then step, parts.draw = step + f1 - f0, (parts.draw or 0) + cpu() - f1 end
      frames[#frames + 1] = (cpu() - f0) * 1000
    until not cmdM.thread
    table.sort(frames)
    print(string.format("shell: mem 0 #ffff on a running 48K: %d frames, application thread %.3f ms per frame " ..
      "(median), %.3f ms (95th percentile), %.3f ms (worst); %d terminal rows", #frames,
      frames[math.floor(#frames / 2) + 1], frames[math.max(1, math.floor(#frames * 0.95))], frames[#frames],
      #shellTerm.data))
    printParts(#frames)
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
  end
  os.execute("rm -rf " .. dir)
end
Queue.new(__out):push("quit")
)LUA";

int main(int, char **argv) { return runSceneScript(kScene, argv[0], "bench_ui"); }
