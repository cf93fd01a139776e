-- The command shell in a terminal window over the 48K Spectrum: "help" and "=#ff" typed with xdotool and Return
-- run through the command manager on the application thread's loop, and the coloured output matches its reference
-- picture (gui-out/shell_help.png). Then Tab completes a path of the home folder in the prompt line and a second
-- Tab offers the next candidate. The registry holds the built-in commands only, so the picture does not change
-- as command families are added.
local gui = require("guitest")
local Window = require("brx.window")
local Background = require("brx.view.background")
local Terminal = require("brx.view.terminal")

local home = gui.home("shell")
local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Manager = require("kvo.commandManager")

m.commands, m.acommands, m.commandList = {}, {}, {}
for _, name in ipairs({ "kvo.command.help", "kvo.command.clear", "kvo.command.exec", "kvo.command.test" }) do
  m:registerCommand(require(name))
end
os.execute("mkdir -p '" .. home .. "/games/arcade' && touch '" .. home .. "/games/jetpac.tap' '" .. home .. "/gamma.txt'")

local v = {}
local ctl = {}
function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#141414", color2 = "#141414" }
  v.term = Terminal.new { left = 0, top = 0, right = 0, bottom = 0, size = 18, color1 = "#141414",
    color2 = "#141414" }
  bg:add(v.term)
  win:add(bg)
end
gui.driveController(ctl)

local win = Window.new(ctl, "shell test", 760, 420, 0, 0)

gui.steps(function()
  gui.frames(3)
  local controller = { machine = m, lock = function() end, unlock = function() end }
  local cmdM = Manager.new(controller, v.term)
  local t = v.term
  local xdo = gui.xdotool("shell test")
  t:focus()
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  local function enter(line, what, pred)
    xdo("type --window WIN --delay 15 '" .. line .. "'")
    gui.frameWait("typing " .. line, function() return t.textEdit.text == line end)
    xdo("key --window WIN Return")
    gui.frameWait(what, function() return not cmdM.thread and pred() end)
  end
  local function text()
    local out = {}
    for _, line in ipairs(t.data) do
      for _, r in ipairs(line.runs) do out[#out + 1] = r[2] end
      out[#out + 1] = "\n"
    end
    return table.concat(out)
  end
  enter("help", "the help list", function() return text():find("=(#f<<4) & #c0", 1, true) end)
  gui.check(text():find(" 4 available commands:", 1, true), "the count: %s", text())
  enter("=#ff", "the value", function() return text():find("#00ff - 255 - 11111111", 1, true) end)
  gui.check(not t.readonly and t.textEdit.visible ~= false, "the prompt line is back")
  gui.frames(3)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/shell_help.png")
  gui.matches(img, "shell_help", { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.005) })

  -- Tab in the prompt line: "test ga" becomes the first match of the home folder, the next Tab the second
  xdo("type --window WIN --delay 15 'test ga'")
  gui.frameWait("typing", function() return t.textEdit.text == "test ga" end)
  xdo("key --window WIN Tab")
  gui.frameWait("the completion", function() return t.textEdit.text == "test games" end)
  xdo("key --window WIN Tab")
  gui.frameWait("the next completion", function() return t.textEdit.text == "test gamma.txt" end)
  t.textEdit:setText("")
  xdo("type --window WIN --delay 15 'test games/'")
  gui.frameWait("typing", function() return t.textEdit.text == "test games/" end)
  xdo("key --window WIN Tab")
  gui.frameWait("the folder's first entry", function() return t.textEdit.text == "test games/arcade" end)
  m.chain:free()
  gui.finish()
end)
