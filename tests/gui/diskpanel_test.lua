-- The two-drive floppy panel in an emulation window over the CPC 664 (its built-in firmware), with the mouse
-- alone: the panel from its media button against a reference picture, a click on drive B's button opens the
-- pop-up with the disk, "Eject" empties the drive (the controller sees it empty), "Explore" opens the explorer
-- on drive A's disk.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc664") then return end

local home = gui.home("diskpanel")
require("kvo.architectures")
local classes = require("kvo.classes")
local class = classes.get("machine", "kvo.machine.amstradcpc.cpc664")
if not class then return gui.skip("no CPC 664 class") end
local m = class.new { path = home .. "/cpc664.lson" }
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end

local Emulation = require("kvo.controller.emulation")
local New = require("kvo.layers.panels.device.disk.new")

local win = Emulation.window(m, nil, {}, 1100)
local ctl = gui.stepInUpdate(win.controller)

local function at(v, x, y) return gui.at(win, v, x, y) end

-- two new CP/M data disks
local function newDisk(name)
  local n = New.new {}
  n.format, n.size = New.FORMATS[2], New.SIZES[2]
  n.controller = nil
  return n:createDisk(home .. "/" .. name, New.BUTTONS[1])
end

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return tonumber(m:frame()) > 10 end)
  local panel = m.diskPanel
  check(panel and panel._className == "kvo.layers.panels.device.disk.cpc664", "the machine made the two-drive panel")
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  local a, b = newDisk("GAMES"), newDisk("WORK")
  check(panel:loadDisk(a, false, 0) and panel:loadDisk(b, true, 1), "two disks in")
  local u = m:drives()
  check(u.disk[0] ~= nil and u.disk[1] ~= nil and u.disk[0].wp == 1 and u.disk[1].wp == 0, "both in the controller")
  ctl:transition(panel, false)
  gui.frameWait("the disk panel", function() return ctl.monitor.view.parent == panel end)
  gui.frames(40)
  gui.movePointer(win, xdo, at(panel.placeHolder, 5, 5))
  gui.frames(5)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/diskpanel_cpc664.png")
  -- (the drives, below the machine's picture, which follows the clock)
  local top = select(2, at(panel.chasisB, 0, 0))
  local strip = { w = img.w, h = img.h - top }
  strip.data = ffi.new("u8[?]", strip.w * strip.h * 4)
  ffi.copy(strip.data, img.data + top * img.w * 4, strip.w * strip.h * 4)
  gui.matches(strip, "diskpanel_cpc664", { tolerance = 8, maxDiff = 600 })

  -- drive B's button: the pop-up with its disk; "Eject" empties the drive
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.buttonB, 30, 14)))
  gui.frameWait("the pop-up", function() return panel.menu:isOpen() and not panel.menu.moving end)
  check(panel.selected == 1 and panel.menu.diskView.visible and panel.menu.switch.state, "drive B's disk, unprotected")
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/diskpanel_menu.png")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.menu.eject, 20, 10)))
  gui.frameWait("drive B empty", function() return panel.disk[1] == nil and not panel.menu.visible end)
  check(u.disk[1] == nil and u.disk[0] ~= nil, "the controller sees B empty and A in")
  check(m.io.drives.b == nil and m.io.drives.a ~= nil, "drive b unmounted")

  -- drive A's button, then "Explore": the explorer on A's disk
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.buttonA, 30, 14)))
  gui.frameWait("the pop-up again", function() return panel.menu:isOpen() and not panel.menu.moving end)
  check(not panel.menu.switch.visible == false, "drive A's switch shown for a disk from a file")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.menu.explore, 20, 10)))
  gui.frameWait("the explorer", function() return panel.explorer:isOpen() and not panel.explorer.moving end)
  check(panel.explorer.volumeB[1].title == "a@" and not panel.explorer.newFolderB.visible, "drive A's volume")
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/diskpanel_explorer.png")
  ctl:stop()
  gui.frames(30)
  -- the drive sounds live as long as the program: freed once no voice plays them
  local Sample = require("brx.audio.sample")
  for _, snd in pairs(require("kvo.layers.panels.device.disk.cpc664").SOUNDS) do
    local made = Sample.named(snd[1], "float", snd[2], snd[3])
    if made then made:free() end
  end
  gui.finish()
end)
