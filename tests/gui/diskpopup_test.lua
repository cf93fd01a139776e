-- The CPC 6128's drive pop-ups, with the mouse: for an unformatted disk in drive A, "Explore" is disabled and the
-- pop-up says why; a disk in drive B turned to "Unprotected", written by BASIC's SAVE and turned back to "Write
-- protected" while the drive is still at work keeps what was written: the file is written once the drive is idle.
-- (The changes were dropped without a word.) Pictures: gui-out/diskpopup_explore.png, diskpopup_protected.png.
local gui = require("guitest")
local bit = require("bit")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end

local home = gui.home("diskpopup")
gui.timeout = math.max(gui.timeout, 120)
noShader = true
require("kvo.architectures")
local Emulation = require("kvo.controller.emulation")
local Machine = require("kvo.machine")
local New = require("kvo.layers.panels.device.disk.new")
local File = require("lumo.io.file")
local saveJob = require("kvo.devices.storage.disk.saveJob")

local slurp = gui.slurp

local function button(title)
  for _, b in ipairs(New.BUTTONS) do
    if b[1] == title then return b end
  end
end
local function newDisk(name, format)
  local path, size = home .. "/" .. name .. ".dsk", New.SIZES[2]
  require(New.FORMATS[2].writer).createNew(path, size.tracks, size.sides, New.specOf(button(format)))
  return path
end
local blank = newDisk("BLANK", "Unformated")
local work = newDisk("WORK", "CPC-Data 178k")
local file = home .. "/cpc6128.lson"
check(File.save(file, "{ class : 'kvo.machine.amstradcpc.cpc6128' }"), "the machine file")

local win = Emulation.window(function() return assert(Machine.load(file)) end, nil, {}, 900)
local ctl = gui.stepInUpdate(win.controller)
local m = ctl.machine

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return ctl:running() and tonumber(m:frame()) > 100 end)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  local panel = m.diskPanel
  check(panel, "the disk panel")
  ctl:transition(panel, false)
  gui.frameWait("the disk panel", function() return ctl.monitor.view.parent == panel end)
  local menu = panel.menu
  local function click(v, x, y)
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, v, x, y)))
  end
  local function popup(b)
    click(b, 30, 14)
    gui.frameWait("the pop-up", function() return menu:isOpen() and not menu.moving end)
  end
  local function insert(b, unit, path)
    function win.openPanel(_, _, done) done(path) end
    popup(b)
    click(menu.insert, 20, 10)
    gui.frameWait("the disk in", function() return m.disks[unit] ~= nil and not menu.visible end)
  end
  insert(panel.buttonA, 0, blank)
  insert(panel.buttonB, 1, work)

  -- drive A: nothing the explorer could show
  popup(panel.buttonA)
  check(menu.explore.enabled == false, "Explore disabled")
  check(menu.exploreWhy.visible and menu.exploreWhy.text:find("No file system", 1, true), "the reason shown: %s",
    tostring(menu.exploreWhy.text))
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/diskpopup_explore.png")
  click(menu.explore, 20, 10)
  gui.frames(10)
  check(not panel.explorer:isOpen(), "no explorer opened")
  click(menu.cancel, 20, 10)
  gui.frameWait("closed", function() return not menu.visible end)

  -- drive B: unprotected, SAVE typed, protected again while the drive works
  popup(panel.buttonB)
  check(menu.explore.enabled ~= false and not menu.exploreWhy.visible, "Explore enabled for a CP/M disk")
  check(menu.switch.visible and not menu.switch.state, "drive B write-protected (a disk opened from the dialog)")
  click(menu.switch, 40, 15)
  gui.frameWait("unprotected", function() return m.disks[1].handle.wp == 0 end)
  click(menu.cancel, 20, 10)
  gui.frameWait("closed", function() return not menu.visible end)
  local before = slurp(work)
  ctl:stop()
  -- (typed with the machine stopped: typeCommand runs the frames itself)
  m:typeCommand('10 print "kestova"\\n')
  m:typeCommand('save "b:k1"\\n')
  local u, disk = m:driveRecord(), m.disks[1]
  local written = false
  for _ = 1, 1500 do
    if disk.handle.dirty ~= 0 and bit.band(u.control, saveJob.HEAD_LOADED) ~= 0 then
      written = true
      break
    end
    m:runFrames(1)
  end
  check(written, "the drive writing")
  popup(panel.buttonB)
  check(menu.switch.state, "unprotected")
  click(menu.switch, 40, 15)
  gui.frameWait("protected", function() return disk.handle.wp == 1 end)
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/diskpopup_protected.png")
  click(menu.cancel, 20, 10)
  -- the machine runs on (a few frames a step) until the drive is idle: the save job then writes the changes
  gui.frameWait("the changes written to the file", function()
    if bit.band(u.control, saveJob.HEAD_LOADED) ~= 0 then m:runFrames(5) end
    return disk.handle.dirty == 0 and slurp(work) ~= before
  end)
  check(m.disks[1] == disk and disk.handle.wp == 1, "still protected")
  gui.finish()
end)
