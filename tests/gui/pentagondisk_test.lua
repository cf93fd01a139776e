-- The Pentagon's four-drive panel with the pointer (its firmware is not needed: the machine stays off): drive A's
-- pop-up makes a new disk, whose chooser offers TRD first; the TR-DOS disk (80 tracks, two sides) is written as
-- TR-DOS formats one, goes into drive A writable, and "Explore" opens the explorer on its empty catalogue. A TRD with
-- files put in drive B through the pop-up's "Insert" lists its catalogue there (a file named twice kept apart), and a
-- file read through the machine's file system has its bytes from the disk; the catalogue is read only. Pictures of
-- the chooser and the explorer go to the output folder.
local gui = require("guitest")
local check = gui.check

local home = gui.home("pentagondisk")
local shared = os.getenv("KVO_SHARED_DIR") or "../shared"
local sample = home .. "/savetrd1.trd"
local gz = shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz"
if os.execute(string.format("gzip -dc '%s' > '%s' 2>/dev/null", gz, sample)) ~= 0 then
  return gui.skip("no TRD sample at " .. gz)
end
local slurp = gui.slurp
local empty = home .. "/emptytrd.trd"
local egz = shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/emptytrd.trd.gz"
if os.execute(string.format("gzip -dc '%s' > '%s' 2>/dev/null", egz, empty)) ~= 0 then empty = nil end

require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")
local New = require("kvo.layers.panels.device.disk.new")

local m = assert(classes.get("machine", "kvo.machine.zxspectrum.pentagon")).new { path = home .. "/pentagon.lson" }
local win = Emulation.window(m, nil, {}, 900)
local ctl = gui.stepInUpdate(win.controller)

-- A pop-up shown whole at its place: open, its slide over.
local function shown(p) return p.visible and p:isOpen() and not p.moving and p[p.from] == p.margin end

gui.steps(function()
  gui.frameWait("the window", function() return ctl.firmwareState ~= nil end)
  local name = "kvo pentagondisk"
  win:title(name)
  gui.frameWait("the title", function()
    local ok = os.execute("xdotool search --name '^" .. name .. "$' >/dev/null 2>&1")
    return ok == 0 or ok == true
  end)
  local xdo = gui.xdotool(name)
  xdo("windowraise WIN windowfocus --sync WIN")
  local function click(v, x, y)
    local px, py
    gui.frameWait("a place for the click", function()
      local qx, qy = gui.at(win, v, x or v.w / 2, y or v.h / 2)
      local same = qx == px and qy == py
      px, py = qx, qy
      return same
    end)
    xdo(string.format("mousemove --window WIN %d %d click 1", px, py))
  end
  ctl:cmdAction("betadisk")
  local panel = m.diskPanel
  gui.frameWait("the four-drive panel", function() return ctl.monitor.view.parent == panel end)
  panel.sound = function() end   -- (the drive sounds: samples the host keeps to its end)
  gui.frames(20)
  local menu, chooser = panel.menu, panel.menu.new

  -- New: TRD, 80 tracks and two sides, TR-DOS's formatting.
  click(panel.drives[0].button)
  gui.frameWait("drive A's pop-up", function() return shown(menu) end)
  check(not menu.explore.enabled, "Explore disabled on an empty drive")
  click(menu.newB)
  gui.frameWait("the format step", function() return shown(chooser) and chooser.step == "format" end)
  local tiles = chooser.grid.views
  check(#tiles == 3 and tiles[1].value.ext == "trd" and tiles[2].value.ext == "hfe" and tiles[3].value.ext == "dsk",
    "TRD offered first, then HFE and EDSK (%d tiles)", #tiles)
  gui.frames(3)
  gui.save(gui.present(win), gui.out .. "/pentagondisk_formats.png")
  click(tiles[1])
  gui.frameWait("the size step", function() return shown(chooser) and chooser.step == "size" end)
  check(#chooser.grid.views == 1 and chooser.grid.views[1].value.tracks == 80, "one size: 80 tracks, two sides")
  click(chooser.grid.views[1])
  gui.frameWait("the formatting step", function() return shown(chooser) and chooser.step == "dformat" end)
  local b = chooser.grid.views[1]
  check(#chooser.grid.views == 1 and b.row[1] == "TR-DOS 640k" and b.enabled ~= false, "TR-DOS's formatting")
  local asked, answer
  function win.savePanel(_, groups, callback) asked, answer = groups, callback end
  click(b)
  gui.frameWait("the save dialog", function() return answer ~= nil end)
  check(asked[1][1] == "trd", "saved as a TRD")
  answer(home .. "/NEWDISK")
  gui.frameWait("the new disk in drive A", function() return panel.disk[0] ~= nil end)
  local made = slurp(home .. "/NEWDISK.trd")
  local info = made:sub(8 * 256 + 1, 9 * 256)
  check(#made == 655360 and info:byte(0xE3 + 1) == 22 and info:byte(0xE7 + 1) == 16
    and info:byte(0xE5 + 1) + 256 * info:byte(0xE6 + 1) == 2544 and info:byte(0xE2 + 1) == 1
    and info:sub(0xF5 + 1, 0xF5 + 8) == "NEWDISK ", "an empty TR-DOS disk of 80 tracks and two sides")
  if empty then
    -- (as another tool formats one, but for the label)
    local other = slurp(empty)
    check(made:sub(1, 8 * 256 + 0xF5) == other:sub(1, 8 * 256 + 0xF5)
      and made:sub(8 * 256 + 0xFD + 1) == other:sub(8 * 256 + 0xFD + 1), "formatted as TR-DOS formats it")
  end
  check(panel.disk[0].handle.wp == 0 and m.disks[0] == panel.disk[0], "drive A holds the new disk, writable")

  -- Explore: the empty catalogue of drive A.
  click(panel.drives[0].button)
  gui.frameWait("drive A's pop-up again", function() return shown(menu) end)
  check(menu.explore.enabled ~= false and menu.eject.enabled ~= false, "Explore and Eject enabled")
  click(menu.explore)
  local ex = panel.explorer
  gui.frameWait("the explorer", function() return ex:isOpen() and not ex.moving end)
  check(ex.volumeB[1].title == "a@" and #ex.data == 0, "drive A's empty catalogue (%d entries)", #ex.data)
  check(ex.freeLabel.text:find("636.00 KBytes free", 1, true), "the free space: %s", tostring(ex.freeLabel.text))
  ex:close()
  gui.frameWait("the explorer closed", function() return not ex.visible end)

  -- Insert: a TRD with files into drive B; Explore lists its catalogue.
  click(panel.drives[1].button)
  gui.frameWait("drive B's pop-up", function() return shown(menu) end)
  function win.openPanel(_, _, callback) callback(sample) end
  click(menu.insert)
  gui.frameWait("the TRD in drive B", function() return panel.disk[1] ~= nil and not menu.visible end)
  click(panel.drives[1].button)
  gui.frameWait("drive B's pop-up again", function() return shown(menu) end)
  click(menu.explore)
  gui.frameWait("the explorer again", function() return ex:isOpen() and not ex.moving end)
  check(ex.volumeB[1].title == "a@" and ex.volumeB[2].title == "b@", "both drives' catalogues")
  ex:volumePressed(2)
  local names = {}
  for _, e in ipairs(ex.data) do names[#names + 1] = e.name end
  check(table.concat(names, " ") == "_myfile2.B myfile1.C myfile1~2.C myfile3.B", "drive B's catalogue: %s",
    table.concat(names, " "))
  gui.frames(5)
  gui.save(gui.present(win), gui.out .. "/pentagondisk_explorer.png")
  -- a file's bytes, from its sectors (the BASIC program of 509 bytes at logical track 5, sector 0)
  local trd = slurp(sample)
  local d = m.io:readAll("b@/_myfile2.B")
  check(d and d.sz == 509 and tostring(d) == trd:sub(5 * 4096 + 1, 5 * 4096 + 509), "the program's bytes")
  local code = m.io:readAll("b@/myfile1~2.C")
  check(code and code.sz == 256, "the second myfile1.C: %s", tostring(code and code.sz))
  -- read only: a copy into the catalogue is refused, the disk unchanged
  local ok, err = m.io:copyFile("b@/myfile3.B", "b@/COPY.B")
  check(not ok and tostring(err):find("Readonly", 1, true), "a copy refused: %s", tostring(err))
  check(m.io:rename("b@/myfile3.B", "b@/other.B") == nil, "a rename refused")
  check(panel.disk[1].handle.dirty == 0, "drive B's disk unchanged")
  ex:close()
  gui.frames(10)
  gui.finish()
end)
