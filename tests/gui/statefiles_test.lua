-- The file dialogs of an emulation window (the 48K), through the menu and the keys: "Save State" writes the file
-- with its ".kvostate" ending when the name is typed without it (the dialog hands back the name as typed), so
-- that "Load State" lists it and loads it; Alt+O's dialog lists ZIP archives among the supported files. An SZX
-- snapshot chosen in either dialog is refused in the window, the format named as one not read.
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.zxspectrum.spectrum48k") then return end

local home = gui.home("statefiles")
noShader = true
local classes = require("kvo.classes")
for _, name in ipairs(require("kvo.machine.zxspectrum.models")) do
  if not classes.has("machine", name) then classes.register("machine", name) end
end
local Emulation = require("kvo.controller.emulation")
local m = require("kvo.machine.zxspectrum.spectrum48k").new { path = home .. "/zx48.lson" }
local win = Emulation.window(m, nil, { window = { show = function() end } }, 900)
local ctl = gui.stepInUpdate(win.controller)
win:title("state files")

-- The dialogs: their filters kept, answered with the path the test gives.
local asked = {}
local function answer(kind)
  return function(_, groups, cb)
    asked[#asked + 1] = { kind = kind, groups = groups }
    cb(win.answer)
  end
end
win.savePanel, win.openPanel = answer("save"), answer("open")

local function has(group, ext)
  for _, e in ipairs(group) do
    if e == ext then return true end
  end
  return false
end

local function exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return tonumber(m:frame()) > 50 end)
  os.execute("timeout 60 xdotool search --sync --name '^state files$' >/dev/null")
  local xdo = gui.xdotool("state files")
  xdo("windowfocus --sync WIN")
  local s = win:scale()
  local function click(v, x, y)
    local sx, sy = v:screenCoords(x, y)
    xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(sx * s), math.floor(sy * s)))
  end
  -- The bar comes out with the pointer's motion and goes back two seconds after the last one: on a busy host more
  -- than that passes between a motion and the click on the bar's menu button (frames of a second and more), so
  -- here it stays out once it has come.
  ctl.mouseDelay = math.huge
  local moves = gui.countCalls(ctl, "mouseMove")
  -- The menu's row i.
  local function row(i)
    local chrome = ctl.chrome
    xdo(string.format("mousemove --window WIN %d %d", math.floor(400 * s), math.floor(300 * s)))
    xdo(string.format("mousemove --window WIN %d %d", math.floor(420 * s), math.floor(300 * s)))
    local out = gui.waitUpTo(60, function()
      if not chrome.visible then
        xdo(string.format("mousemove --window WIN %d %d", math.floor(400 * s), math.floor((300 + math.random(20)) * s)))
      end
      return chrome.visible and chrome.top == 0
    end)
    check(out, "the bar out: visible %s, top %s, %d pointer motions seen", tostring(chrome.visible),
      tostring(chrome.top), moves())
    click(chrome.menuButton, 10, 10)
    gui.frameWait("the menu open", function() return ctl.menuOpen and not ctl.layerStack:busy() end)
    local before = #asked
    click(ctl.menu.list, 150, 58 * (i - 1) + 29)
    gui.frameWait("the dialog", function() return #asked > before end)
    gui.frameWait("the menu closed", function() return not ctl.menuOpen and not ctl.layerStack:busy() end)
  end

  -- "Save State" with a name typed without its ending.
  win.answer = home .. "/snap"
  row(2)
  check(asked[#asked].kind == "save", "the save dialog")
  gui.frameWait("the state file", function() return exists(home .. "/snap.kvostate") end)
  check(not exists(home .. "/snap"), "no file without the ending")
  -- "Load State" lists it (its filter has the ending) and loads it.
  win.answer = home .. "/snap.kvostate"
  row(1)
  local load = asked[#asked]
  check(load.kind == "open" and has(load.groups[1], "kvostate"), "Load State's filter")

  -- Alt+O: ZIP archives among the supported files, and a group of their own.
  local before = #asked
  win.answer = nil
  xdo("key --window WIN alt+o")
  gui.frameWait("the open dialog", function() return #asked > before end)
  local groups = asked[#asked].groups
  check(has(groups[1], "zip") and has(groups[1], "tap"), "All supported files: %s", table.concat(groups[1], " "))
  local zipGroup = false
  for _, g in ipairs(groups) do
    if g.name == "ZIP archives" and has(g, "zip") then zipGroup = true end
  end
  check(zipGroup, "a group of ZIP archives")

  -- An SZX snapshot through "Load State" and through Alt+O: refused by its format, the machine running on.
  local szx = home .. "/game.szx"
  local f = assert(io.open(szx, "wb"))
  f:write("ZXST\1\4\0\0")
  f:close()
  local NOT_READ = "SZX snapshots are not read (SNA and Z80 snapshots are)"
  local function refused(text, subtext)
    gui.frameWait("the message " .. text, function() return ctl.msg and ctl.msg.text == text end)
    check(ctl.msg.subtext == subtext, "%s: %s", text, tostring(ctl.msg.subtext))
  end
  win.answer = szx
  row(1)
  refused("Error loading snapshot", szx .. ": " .. NOT_READ)
  ctl:closeMessage()
  before = #asked
  xdo("key --window WIN alt+o")
  gui.frameWait("the open dialog", function() return #asked > before end)
  refused("Cannot open the file.", "game.szx: " .. NOT_READ)
  local f0 = tonumber(m:frame())
  gui.frameWait("the machine running on", function() return tonumber(m:frame()) > f0 + 5 end)
  gui.save(gui.presentSettled(win, "the refusal"), gui.out .. "/statefiles_szx.png")
  gui.finish()
end)
