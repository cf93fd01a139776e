-- The Spectrum disk models in their emulation windows: the +3's disk button shows its two-drive panel with the
-- CP/M disk put in drive A, whose eject button opens the drive pop-up; the Pentagon's disk button shows the
-- four-drive panel, a TRD goes into drive A through it, the light of the drive in use follows the controller and
-- only drive A's power light is on. The +3 panel against a reference picture; screenshots of both panels go to the
-- output folder.
local gui = require("guitest")
local bit = require("bit")
local ffi = require("ffi")
local check = gui.check

local home = gui.home("spectrumdisk")
noShader = false

require("kvo.architectures")
local classes = require("kvo.classes")
local withLock = require("kvo.controller.lock").withLock
local function machine(suffix)
  local cls = assert(classes.get("machine", "kvo.machine.zxspectrum." .. suffix))
  return cls.new { path = home .. "/" .. suffix .. ".lson" }
end

local dsk, trd = home .. "/cpm.dsk", home .. "/savetrd1.trd"
local shared = os.getenv("KVO_SHARED_DIR")
if os.execute(string.format("dskform -format pcw180 -type edsk '%s' >/dev/null 2>&1", dsk)) ~= 0 then
  gui.skip("dskform (cpmtools) is not installed")
  return
end
local gz = shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz"
if os.execute(string.format("gzip -dc '%s' > '%s' 2>/dev/null", gz, trd)) ~= 0 then
  gui.skip("no TRD sample at " .. gz)
  return
end
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")

-- The part of a screenshot right of and below a view's top left corner.
local function cornerFrom(win, img, view)
  local sx, sy = view:screenCoords(0, 0)
  local left = math.max(0, math.floor(sx * win:scale()))
  local top = math.max(0, math.floor(sy * win:scale()))
  local part = { w = img.w - left, h = img.h - top }
  part.data = ffi.new("u8[?]", part.w * part.h * 4)
  for y = 0, part.h - 1 do
    ffi.copy(part.data + y * part.w * 4, img.data + ((top + y) * img.w + left) * 4, part.w * 4)
  end
  return part
end

local function open(m)
  local win = Emulation.window(m, nil, {}, 900)
  return win, gui.stepInUpdate(win.controller)
end

local plus3, pentagon = machine("plus3"), machine("pentagon")
local win, ctl = open(plus3)
local pwin, pctl = open(pentagon)

gui.steps(function()
  -- The +3: the disk button shows the +3 panel; the disk loaded into drive A shows there; A's eject opens the
  -- drive pop-up.
  ctl:start()
  gui.frameWait("the +3 running", function() return tonumber(plus3:frame()) > 20 end)
  check(ctl.mediaButtons.disk, "a disk media button")
  check(plus3:loadMedia(dsk, { quiet = true }) == true, "the CP/M disk in drive A")
  ctl:cmdAction("disk")
  local panel = plus3.diskPanel
  check(panel and panel._className == "kvo.layers.panels.device.zxspectrum.plus3.fdd", "the +3 disk panel")
  gui.frameWait("the +3 disk panel", function() return ctl.monitor.view.parent == panel end)
  check(panel.disk[0] == plus3.disks[0] and panel.diskLome[0].visible, "drive A shows the disk")
  check(panel.chasis.w == 1139
    and panel.chasis.h == 157, "the +3's own chassis")
  gui.frames(12)
  -- (drive B and the case below it, beside the screen the firmware draws)
  local shot = gui.present(win)
  gui.matches(cornerFrom(win, shot, panel.chasisB), "spectrum_disk_plus3b", { tolerance = 8, maxDiff = 400 })
  gui.matches(cornerFrom(win, shot, panel.chasis), "spectrum_disk_plus3a", { tolerance = 8, maxDiff = 400 })
  panel.buttonA:click()
  gui.frameWait("the drive pop-up", function() return panel.menu.visible end)
  check(panel.selected == 0, "drive A selected")
  ctl:stop()
  gui.frames(4)
  gui.save(gui.present(win), gui.out .. "/plus3_disk_panel.png")

  -- The Pentagon (not started: no Pentagon firmware is at hand): the four-drive panel, the machine its delegate.
  check(pctl.mediaButtons.disk == nil and pctl.mediaButtons.betadisk, "the disk button on a key of its own")
  local ppanel = pentagon.diskPanel
  check(ppanel and ppanel._className == "kvo.layers.panels.device.disk.generic", "the four-drive panel")
  check(ppanel.delegate == pentagon, "the machine is its delegate")
  ppanel.sound = function() end   -- (the panel's insert sound: a sample the host keeps to its end)
  check(pentagon:loadMedia(trd, { quiet = true }) == true, "the TRD in drive A")
  local fdd = pentagon.handle.fdd
  check(fdd.disk[0] ~= nil and pentagon.disks[0] and ppanel.disk[0] == pentagon.disks[0], "drive A holds the TRD")
  check(bit.band(fdd.control, 0xF000) == 0x1000, "only drive A switched on (the panel's switches)")
  pctl:transition(ppanel, false)
  gui.frameWait("the Pentagon disk panel", function() return pctl.monitor.view.parent == ppanel end)
  -- the light of the selected drive while a command runs
  local function lights()
    local out = {}
    for i = 0, 3 do out[#out + 1] = ppanel.drives[i].led.check() and "1" or "0" end
    return table.concat(out)
  end
  withLock(pctl, function()
    fdd.diskS = 0
    fdd.status = bit.bor(fdd.status, 1)
  end)
  check(lights() == "1000", "drive A's light on while busy: %s", lights())
  withLock(pctl, function() fdd.diskS = 2 end)
  check(lights() == "0010", "drive C's light when C is selected: %s", lights())
  withLock(pctl, function() fdd.status = bit.band(fdd.status, bit.bnot(1)) end)
  check(lights() == "0000", "no light when idle: %s", lights())
  -- the power lights (which brighten over a few frames): only drive A's is on
  local function powerLights()
    local out = {}
    for i = 0, 3 do out[#out + 1] = string.format("%.1f", ppanel.drives[i].powerLed.v) end
    return table.concat(out, " ")
  end
  gui.frameWait("drive A's power light fully on", function() return powerLights() == "1.0 0.0 0.0 0.0" end)
  gui.frames(2)
  local shot = gui.present(pwin)
  gui.save(shot, gui.out .. "/pentagon_disk_panel.png")
  -- the drives are drawn from a picture: ejecting A takes its disk strip out of it
  local lome = ppanel.drives[0].diskLome
  local lx, ly = lome:screenCoords(lome.w / 2, lome.h / 2)
  lx, ly = math.floor(lx * pwin:scale()), math.floor(ly * pwin:scale())
  local before = { gui.pixel(shot, lx, ly) }
  ppanel:eject(0)
  gui.frames(2)
  local after = { gui.pixel(gui.present(pwin), lx, ly) }
  check(math.abs(before[1] - after[1]) + math.abs(before[2] - after[2]) + math.abs(before[3] - after[3]) > 150,
    "drive A's strip gone after the eject: %d,%d,%d then %d,%d,%d", before[1], before[2], before[3], after[1],
    after[2], after[3])
  gui.finish()
end)
