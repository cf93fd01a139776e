-- A CPC 6128 opened from a machine file someone else wrote: drive A holds a disk the user never chose here, drive B
-- a disk inside a ZIP archive. With developer mode on (the menu's switch), `cp` typed into the drop-down terminal
-- (Alt+C) is refused for both drives with "Disk write-protected" and the reason, and so is the explorer's copy
-- of a dropped host file (the disk panel's "Explore"); the disk image, the archive and the folder beside them
-- stay as they were (no "d.zip@:zip:@zd.dsk" appears). Pictures: gui-out/diskprotect_terminal.png,
-- diskprotect_explorer.png.
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end

local home = gui.home("diskprotect")
noShader = true
require("kvo.architectures")
local Emulation = require("kvo.controller.emulation")
local New = require("kvo.layers.panels.device.disk.new")
local Data = require("lumo.data")
local ZipWriter = require("lumo.io.zipwriter")
local File = require("lumo.io.file")

local slurp = gui.slurp

-- The folder's names and bytes (the machine file and the settings folders are the program's own: it rewrites
-- them as it runs).
local function folder()
  local out, list = {}, {}
  local p = io.popen("ls -A '" .. home .. "'")
  for name in p:lines() do
    if name ~= ".config" and name ~= ".local" and name ~= ".cache" and name ~= "cpc6128.lson" then
      local path = home .. "/" .. name
      out[name] = File.type(path) == 1 and slurp(path) or true
      list[#list + 1] = name
    end
  end
  p:close()
  return out, table.concat(list, " ")
end

-- The disks (made by the new-disk chooser's writer), the archive, the host file and the machine file.
local host = home .. "/hostname"
check(File.save(host, "kestova-host\n"), "the host file")
local dsk = home .. "/theirs.dsk"
local size = New.SIZES[2]
require(New.FORMATS[2].writer).createNew(dsk, size.tracks, size.sides, New.specOf(New.BUTTONS[1]))
local zip = home .. "/d.zip"
local w = assert(ZipWriter.new(zip))
w:compress("zd.dsk", Data.new(slurp(dsk)))
check(w:close(), "the archive")
local file = home .. "/cpc6128.lson"
check(File.save(file, string.format("{ class : 'kvo.machine.amstradcpc.cpc6128', media : { " ..
  "{ type : 'disk', unit : 0, path : '%s', ro : false }, { type : 'disk', unit : 1, path : '%s', ro : false } } }",
  dsk, zip .. "@:zip:@zd.dsk")), "the machine file")
local before, beforeNames = folder()

local win = Emulation.window(function() return assert(require("kvo.machine").load(file)) end, nil, {}, 900)
local ctl = gui.stepInUpdate(win.controller)
local m = ctl.machine

local function unchanged(what)
  local after, names = folder()
  check(names == beforeNames, "%s: the folder holds %s (before: %s)", what, names, beforeNames)
  for name, bytes in pairs(before) do check(after[name] == bytes, "%s: %s unchanged", what, name) end
end

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return ctl:running() and tonumber(m:frame()) > 50 end)
  check(m.disks[0] and m.disks[1], "both disks in")
  check(m.disks[0].handle.wp == 1 and m.disks[1].handle.wp == 1, "both write-protected")

  -- developer mode, as the menu's switch sets it; Alt+C shows the terminal
  ctl.developerMode = true
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  xdo("key --window WIN alt+c")
  local dt = ctl.terminal
  gui.frameWait("the terminal shown", function() return dt.visible and dt.state == 1 and dt.terminal end)
  local term = dt.terminal
  gui.frameWait("the input line", function() return win.focusView == term.textEdit end)
  local reasons = { a = "was not chosen on this computer", b = "the disk is a member of a ZIP archive" }
  for _, drive in ipairs({ "a", "b" }) do
    local shown = #gui.terminalText(term)
    xdo(string.format("type --window WIN --delay 20 'cp -y sys@%s %s@HOST.TXT'", host, drive))
    xdo("key --window WIN Return")
    gui.frameWait("cp into " .. drive, function()
      return gui.terminalText(term):find("ERROR", shown, true) and not dt.cmdM.thread
    end)
    local text = gui.terminalText(term):sub(shown)
    check(text:find("Disk write-protected: ", 1, true) and text:find(reasons[drive], 1, true),
      "cp into %s refused with the reason: %s", drive, text)
  end
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/diskprotect_terminal.png")
  unchanged("the shell")
  xdo("key --window WIN alt+c")
  xdo("key --window WIN alt+c")
  xdo("key --window WIN alt+c")
  gui.frameWait("the terminal hidden", function() return not dt.visible end)

  -- the disk panel's "Explore", then a host file dropped on the explorer
  local panel = m.diskPanel
  check(panel, "the disk panel")
  ctl:transition(panel, false)
  check(panel:explore(), "the explorer opened")
  local ex = panel.explorer
  gui.frameWait("the explorer", function() return ex.visible and not ex.moving end)
  ex:dropFiles({ host })
  gui.frameWait("the copy refused", function() return ex.taskBox.title.text == "Error" and not ex.task end)
  local detail = ex.taskBox.detail.text
  check(detail:find("Disk write-protected: ", 1, true) and detail:find(reasons.a, 1, true),
    "the explorer's copy refused with the reason: %s", detail)
  gui.frameWait("the box in place", function() return not ex.taskBox.moving end)
  gui.frames(5)
  gui.save(gui.present(win), gui.out .. "/diskprotect_explorer.png")
  unchanged("the explorer")
  check(m.disks[0].handle.dirty == 0 and m.disks[1].handle.dirty == 0, "the disks in the drives unchanged")
  ctl:stop()
  gui.frames(5)
  unchanged("the end")
  gui.finish()
end)
