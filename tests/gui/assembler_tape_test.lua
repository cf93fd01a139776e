-- A tape made by the asm command in the emulation window of the Spectrum 48K: a batch file's "a loader.asm" writes
-- a TAP (a BASIC loader and a code block), the tape goes into the deck through the machine's loadMedia, LOAD "" is
-- typed on the window with xdotool, and once the deck has played the tape the code's marker (the first pixel row
-- of the screen, ink and paper in turn) is in the window's picture.
local gui = require("guitest")
local bit = require("bit")

local check = gui.check
local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path

local home = gui.home("asmtape")
noShader = true
local m = require("spectrumtest").machines(home, "48k")
if not m then return end

local Emulation = require("kvo.controller.emulation")
local Manager = require("kvo.commandManager")
local Terminal = require("brx.view.terminal")

local PROJECT = here .. "/lua/kvo/devices/cpu/z80/fixtures/loader"
local out = home .. "/tapes"
os.execute("mkdir -p '" .. out .. "'")
do
  local f = assert(io.open(out .. "/make.txt", "w"))
  f:write(string.format("a sys@%s/loader.asm OUT='%s'\n", PROJECT, out))
  f:close()
end

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
local panel = m:tapeDeck()

local function dark(r, g, b) return r + g + b < 150 end
local function frame() return tonumber(m:frame()) end
-- How many keys of the matrix are down.
local function pressed()
  local n, rows = 0, m:zx().keyboard
  for r = 0, 7 do
    local v = bit.bnot(rows[r])
    for b = 0, 4 do if bit.band(v, bit.lshift(1, b)) ~= 0 then n = n + 1 end end
  end
  return n
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)

  -- the batch file through a shell over this machine
  local shellCtl = { machine = m }
  function shellCtl:lock() require("ffi").C.kvoEmulationControllerLock(ctl.handle) end
  function shellCtl:unlock() require("ffi").C.kvoEmulationControllerUnlock(ctl.handle) end
  local term = Terminal.new { w = 600, h = 300, left = 0, top = 0 }
  local cmdM = Manager.new(shellCtl, term)
  cmdM:parse(string.format("exec sys@%s/make.txt", out), false, term)
  gui.frameWait("the batch file run", function() return not cmdM.thread end)
  local tap = out .. "/loader.tap"
  local f = io.open(tap, "rb")
  check(f, "no tape written: %s", gui.terminalText(term))
  f:close()

  check(m:loadMedia(tap) == true, "the tape in the deck")
  -- LOAD "": J, Symbol Shift (left Ctrl) + P twice, Enter. The machine stays stopped in the debugger meanwhile and
  -- runs a frame at a time once the window has passed each press or release to its keyboard rows: every key is
  -- down for 4 of the machine's frames and up for 8 (the ROM takes a key again only after 5 frames up, and repeats
  -- one held for 35), however late a busy host delivers xdotool's events.
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  check(ctl:debug(true), "the machine stopped in the debugger")
  local function run(n)
    for _ = 1, n do check(ctl:stepMonitorFrame(), "a frame run in the debugger") end
  end
  for _, key in ipairs({ "j", "ctrl+p", "ctrl+p", "Return" }) do
    local keys = {}
    for k in key:gmatch("[^+]+") do keys[#keys + 1] = k end
    for _, k in ipairs(keys) do xdo("keydown --window WIN " .. k) end
    gui.frameWait("the key " .. key .. " in the keyboard rows", function() return pressed() == #keys end)
    run(4)
    for i = #keys, 1, -1 do xdo("keyup --window WIN " .. keys[i]) end
    gui.frameWait("the key " .. key .. " released in the keyboard rows", function() return pressed() == 0 end)
    run(8)
  end
  ctl:debug(false)
  panel:playKey(true)
  ctl:toggleWarp()
  gui.frameWait("the tape loaded", function() return not panel.playing end, 120)
  if ctl:warping() then ctl:toggleWarp() end
  gui.frameWait("the marker written", function() return m:getM(0x401F) == 0xAA end)
  -- (the deck's message off the picture)
  ctl:closeMessage()
  ctl.messageBox.visible = false
  local f1 = frame()
  gui.frameWait("two more frames", function() return frame() >= f1 + 2 end)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/assembler_tape.png")

  -- The marker row: the first dark pixel from the top near the picture's middle column, then along that row the
  -- 256 pixels from its first dark one alternate ink and paper.
  local view, s = ctl.monitor.view, win:scale()
  local x, y, aw, ah = view:pictureRect()
  local c = view.coords
  local px = aw * s / ((c[2] - c[1]) * m.chain.w)
  local cx = math.floor((x + aw / 2) * s)
  local row
  for sy = math.floor(y * s), math.floor((y + ah / 2) * s) do
    for dx = -3, 3 do
      local r, g, b = gui.pixel(img, cx + dx, sy)
      if dark(r, g, b) then row = sy break end
    end
    if row then break end
  end
  check(row, "no marker row")
  row = math.floor(row + px / 2)
  local left
  for sx = math.floor(x * s), math.floor((x + aw) * s) do
    local r, g, b = gui.pixel(img, sx, row)
    if dark(r, g, b) then
      left = sx
      break
    end
  end
  check(left, "no ink on the marker row")
  for k = 0, 255 do
    local sx = math.floor(left + (k + 0.5) * px)
    if k % 2 == 0 then
      gui.probe(img, sx, row, { 0, 0, 0, 255 }, 40)
    else
      local r, g, b = gui.pixel(img, sx, row)
      check(not dark(r, g, b), "paper at pixel %d (%d, %d): %d %d %d", k, sx, row, r, g, b)
    end
  end
  -- the row under the marker is paper
  local r, g, b = gui.pixel(img, math.floor(left + 0.5 * px), math.floor(row + px))
  check(not dark(r, g, b), "paper under the marker: %d %d %d", r, g, b)

  -- (the deck's samples live as long as the program)
  panel:stop()
  for _, n in ipairs(require("kvo.layers.panels.device.taperecorder").SOUNDS) do panel:sample(n):free() end
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
