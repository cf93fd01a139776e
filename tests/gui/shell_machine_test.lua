-- Shell commands change a running machine: the emulation window over the test machine (the native 48K on the
-- shared 48K ROM, null audio), and a batch file run through the command manager on the window's controller that
-- fills the Spectrum's bitmap with set pixels and its attributes with red ink, then shows port #FE with
-- `spectrum` (the border white, as the ROM left it). The next emulated frames show the paper area in red ink
-- (gui-out/shell_machine.png).
local gui = require("guitest")

local tw = require("testwindow")

local check = gui.check

local t = tw.open("shellmachine")
if not t then return gui.skip(tw.skipped) end
local Terminal = require("brx.view.terminal")
local Manager = require("kvo.commandManager")

local m, win, ctl, home = t.m, t.win, t.ctl, t.home

local batch = home .. "/paint.txt"
local f = assert(io.open(batch, "w"))
f:write("fill 16384 6144 255\nfill 22528 768 2\nspectrum\n")
f:close()

gui.steps(function()
  tw.running(t)
  m:registerCommand(require("kvo.command.machine.zxspectrum.spectrum"))
  local term = Terminal.new { w = 600, h = 300 }
  local cmdM = Manager.new(ctl, term)
  cmdM:parse("exec " .. batch, false)
  gui.frameWait("the batch file", function() return not cmdM.thread end)
  local text = {}
  for _, line in ipairs(term.data) do
    for _, r in ipairs(line.runs) do text[#text + 1] = r[2] end
    text[#text + 1] = "\n"
  end
  text = table.concat(text)
  check(not text:find("ERROR", 1, true), "the batch ran: %s", text)
  check(text:find("EAR: OFF\nMIC: OFF\nBorder: WHITE\n", 1, true), "spectrum's lines: %s", text)
  local frame = tonumber(m:frame())
  gui.frameWait("the next emulated frames", function() return tonumber(m:frame()) > frame + 2 end)
  gui.frames(2)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/shell_machine.png")
  -- the picture's middle and a point left of it are paper area: red ink everywhere now
  for _, dx in ipairs({ 0, -0.2, 0.2 }) do
    local x, y = math.floor(img.w * (0.5 + dx)), math.floor(img.h * 0.5)
    local r, g, b = gui.pixel(img, x, y)
    check(r > 150 and g < 80 and b < 80, "red ink at %d,%d: %d %d %d", x, y, r, g, b)
  end
  local r, g, b = gui.pixel(img, 10, 10)
  check(r > 150 and g > 150 and b > 150, "the border still white: %d %d %d", r, g, b)
  gui.finish()
end)
