-- A ZIP archive holding one disk, inserted into the CPC 6128's drive B from drive B's pop-up ("Insert", the archive
-- chosen in the dialog), puts its disk into drive B; the ZIP button's key (Alt+Z) opens the archive again and its
-- disk goes back into drive B, drive A keeping its own disk. (It went into drive A at once, replacing the disk
-- there.) The machine file written and the machine opened again from it: the ZIP command still fills drive B.
-- Pictures:
-- gui-out/zipdrive_panel.png.
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end

local home = gui.home("zipdrive")
gui.timeout = math.max(gui.timeout, 120)
noShader = true
require("kvo.architectures")
local Emulation = require("kvo.controller.emulation")
local Machine = require("kvo.machine")
local New = require("kvo.layers.panels.device.disk.new")
local Data = require("lumo.data")
local ZipWriter = require("lumo.io.zipwriter")
local File = require("lumo.io.file")
local lson = require("lumo.data.lson")

local slurp = gui.slurp

-- Drive A's disk (a file of its own) and the archive with one disk.
local function newDisk(name)
  local path, size = home .. "/" .. name .. ".dsk", New.SIZES[2]
  require(New.FORMATS[2].writer).createNew(path, size.tracks, size.sides, New.specOf(New.BUTTONS[1]))
  return path
end
local own = newDisk("OWN")
local zipped = newDisk("ZIPPED")
local zip = home .. "/one.zip"
local w = assert(ZipWriter.new(zip))
w:compress("ZIPPED.dsk", Data.new(slurp(zipped)))
check(w:close(), "the archive")
os.remove(zipped)
local file = home .. "/cpc6128.lson"
check(File.save(file, "{ class : 'kvo.machine.amstradcpc.cpc6128' }"), "the machine file")

-- The machine's window, opened from its file as the library opens it (its updates drive the script's steps).
local function window()
  local win = Emulation.window(function() return assert(Machine.load(file)) end, nil, {}, 900)
  return win, gui.stepInUpdate(win.controller)
end
local firstWin, firstCtl = window()

-- A window running, with the keyboard's focus.
local function running(win, ctl)
  local m = ctl.machine
  ctl:start()
  gui.frameWait("running", function() return ctl:running() and tonumber(m:frame()) > 10 end)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  gui.frames(2)
  return win, ctl, m, xdo
end

-- Which disk each drive holds: "OWN", "ZIPPED" or "-".
local function drives(m)
  local function name(d)
    if not d then return "-" end
    return tostring(d.path):match("([^/@]+)%.dsk$") or tostring(d.path)
  end
  return name(m.disks[0]) .. " " .. name(m.disks[1])
end

-- Alt+Z (or the command it runs): the archive's disk goes in again (a new disk object in one of the drives).
local function altZ(m, press)
  local a, b = m.disks[0], m.disks[1]
  press()
  gui.frameWait("the archive's disk in again", function() return m.disks[0] ~= a or m.disks[1] ~= b end)
  gui.frames(3)
  check(m.disks[0] == a, "drive A keeps its disk (%s)", drives(m))
  check(drives(m) == "OWN ZIPPED", "the archive's disk in drive B: %s", drives(m))
end

gui.steps(function()
  local win, ctl, m, xdo = running(firstWin, firstCtl)
  local panel = m.diskPanel
  check(panel, "the disk panel")
  ctl:transition(panel, false)
  gui.frameWait("the disk panel", function() return ctl.monitor.view.parent == panel end)
  local function at(v, x, y) return gui.at(win, v, x, y) end
  -- each drive's pop-up, "Insert", the file chosen in the dialog
  local function insert(button, unit, path)
    function win.openPanel(_, _, done) done(path) end
    xdo(string.format("mousemove --window WIN %d %d click 1", at(button, 30, 14)))
    gui.frameWait("the pop-up", function() return panel.menu:isOpen() and not panel.menu.moving end)
    xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.menu.insert, 20, 10)))
    gui.frameWait("the disk in", function() return m.disks[unit] ~= nil and not panel.menu.visible end)
  end
  insert(panel.buttonA, 0, own)
  insert(panel.buttonB, 1, zip)
  check(drives(m) == "OWN ZIPPED", "the archive's disk in drive B: %s", drives(m))
  check(m.disks[1].handle.wp == 1, "a disk from an archive is write-protected")
  gui.frames(10)
  gui.save(gui.present(win), gui.out .. "/zipdrive_panel.png")
  altZ(m, function() xdo("key --window WIN alt+z") end)
  -- the machine file written as the window's close writes it, and the machine opened again from it in a new
  -- window (the first one stays, stopped: its updates drive this script too)
  ctl:stop()
  check(ctl:saveMachine(), "the machine file written")
  local saved = lson.decode(slurp(file))
  check(saved and saved.misc and saved.misc.zipfile == zip and saved.misc.zipunit == 1,
    "the machine file keeps the archive and its drive")
  local win2, ctl2 = window()
  local m2 = ctl2.machine
  ctl2:start()
  gui.frameWait("the second window running", function() return ctl2:running() and tonumber(m2:frame()) > 10 end)
  gui.frameWait("the disks back", function() return m2.disks[0] ~= nil and m2.disks[1] ~= nil end)
  check(drives(m2) == "OWN ZIPPED", "the disks back in their drives: %s", drives(m2))
  -- (the command Alt+Z runs: two windows of one title are open)
  altZ(m2, function() ctl2:cmdAction("zip") end)
  check(win2 ~= nil, "the second window")
  ctl2:stop()
  gui.frames(5)
  gui.finish()
end)
