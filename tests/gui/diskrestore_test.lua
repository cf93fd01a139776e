-- A CPC 6128 reopened with the disk its machine file names: the disk is mounted as drive A with its volume as an
-- inserted one is (the drive panel's "Explore" did nothing, and the shell's `ls a@` said "Invalid path", until
-- the disk was ejected and inserted again).
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end

local home = gui.home("diskrestore")
gui.timeout = math.max(gui.timeout, 90)
require("kvo.architectures")
local Emulation = require("kvo.controller.emulation")
local New = require("kvo.layers.panels.device.disk.new")

-- The machine as the library reopens it: from its file, which names a new CP/M data disk in drive A (made as the
-- window opens: the disk chooser is a view).
local file = home .. "/cpc6128.lson"
local function reopen()
  local n = New.new {}
  n.format, n.size = New.FORMATS[2], New.SIZES[2]
  local disk = n:createDisk(home .. "/WORK", New.BUTTONS[1])
  check(disk, "the new disk")
  local f = assert(io.open(file, "wb"))
  f:write(string.format("{ class : 'kvo.machine.amstradcpc.cpc6128', media : { { type : 'disk', unit : 0, "
    .. "path : '%s', ro : false } } }", disk))
  f:close()
  return assert(require("kvo.machine").load(file))
end
local win = Emulation.window(reopen, nil, {}, 900)
local ctl = gui.stepInUpdate(win.controller)
local m = ctl.machine

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return tonumber(m:frame()) > 10 end)
  check(m.disks and m.disks[0] ~= nil, "the disk restored in drive A")
  local panel = m.diskPanel
  check(panel, "the drive panel")
  -- drive A of the machine's file system is that disk, with its CP/M volume: what the panel's "Explore" and the
  -- shell's `ls a@` open
  local a = m.io.drives.a
  check(a and a.dec == m.disks[0], "drive A is the disk in the drive")
  check(a.volumesI and a.volumesI[1], "the disk's volume")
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
