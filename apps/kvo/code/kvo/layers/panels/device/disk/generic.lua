-- The four-drive floppy panel: drives A to D driven through a delegate (a disk interface), each with its button,
-- power switch and lights, and the file explorer on the disks in the drives. Every delegate operation is optional:
-- `diskDecoders ()`, `powerChange (panel)`, `leds (unit)` and `insertDisk (unit, disk)` (nil on ejection). Changed
-- disks are written back at most once every 50 updates: their image bytes are taken under the controller's lock,
-- the file written after it; a failed write marks the disk changed again and says so. Inside the application's
-- event loop a round runs as a task of its own whose encoding yields every millisecond, so a whole changed disk
-- does not hold up a frame; elsewhere (no running loop) it runs at once.
--
--   local p = Generic.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, delegate = beta }
--   p:loadDisk("/disks/game.trd", false, 2)
local Layer = require("brx.view.layer")
local View = require("brx.view")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Label = require("brx.view.label")
local Led = require("kvo.view.led")
local Base = require("kvo.layers.panels.device.disk.cpc664")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local Loop = require("lumo.loop")

local Generic = Layer:derive("kvo.layers.panels.device.disk.generic")
local I = Generic.instances

Generic.UNITS = 4
Generic.SAVE_EVERY = 50
Generic.SLICE = 0.0003 -- seconds a save round's task encodes before it yields
-- the four-drive interfaces have no uPD765 whose head could be loaded
local IDLE = { control = 0 }

Base.mixin(I)

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local d = self.delegate
  self.decoders = Base.decoderTable(d and d.diskDecoders and d:diskDecoders() or nil)
  self.disk, self.drives = {}, {}
  self.selected, self.c = 0, 0
  self.failed = {}
  self:createViews()
  if d and d.powerChange then d:powerChange(self) end
  local ctl = self.controller
  if type(ctl) == "table" and ctl.addJob then self.job = ctl:addJob(function() self:tick() end, 0) end
end

function I:console(text)
  local ctl = self.controller
  local term = type(ctl) == "table" and ctl.console
  if term and term.print then term:print(text .. "\n") else io.stderr:write(text, "\n") end
end

-- The drives' still parts (chassis, button, power switch, letter and disk strip) lie in one layer drawn from a
-- picture of itself (brx.view.cache), made again only when one of them changes; the lights, which move while a
-- drive works, are drawn over it. (Each drive's views keep their places: the layer spans the four drives from
-- the panel's bottom right corner, 10 pixels in, and the views are placed 10 pixels less far in it.)
local UNITS_W, UNITS_H = 333, 375

function I:createViews()
  local panel = self
  self.placeHolder = View.new { left = 10, right = 10, top = 10, bottom = 400 }
  self.units = Layer.new { right = 10, bottom = 10, w = UNITS_W, h = UNITS_H, cached = true }
  self:add(self.placeHolder, self.units)
  local lights = {}
  for i = 3, 0, -1 do
    local y = 92 * i
    local u = {}
    u.chasis = ImageView.new { right = 0, bottom = y, w = 333, h = 99, image = "kvo_devices_disk_drive" }
    u.button = ImageButton.new { right = 40, bottom = 14 + y, w = 50, h = 32, normal = "kvo_devices_disk_drive_button",
      over = "kvo_devices_disk_drive_button_on", push = "kvo_devices_disk_drive_button_on", unit = i }
    function u.button:click() panel:openMenu(self.unit) end
    u.power = ImageButton.new { right = 300, bottom = 60 + y, w = 30, h = 30, normal = "kvo_devices_disk_fd1_swoff",
      push = "kvo_devices_disk_fd1_swon", toggle = true }
    u.power.s = i == 0
    u.power.state = u.power.s
    function u.power:click() panel:togglePower(i) end
    u.powerLed = Led.new { right = 317, bottom = 59 + y, w = 15, h = 5, offColor = "#500", onColor = "#b00",
      check = function() return u.power.s end }
    u.led = Led.new { right = 220, bottom = 45 + y, w = 15, h = 5, offColor = "#041", onColor = "#0a2",
      check = function()
        local d = panel.delegate
        return d ~= nil and d.leds ~= nil and d:leds(i) and true or false
      end }
    u.label = Label.new { right = 291, bottom = 11 + y, w = 30, h = 30, size = 20, textColor = "#111",
      text = string.char(65 + i), align = "center" }
    u.diskLome = ImageView.new { right = 32, bottom = 59 + y, w = 249, h = 11, image = "kvo_media_disk_312lome",
      visible = false }
    self.drives[i] = u
    self.units:add(u.chasis, u.button, u.power, u.label, u.diskLome)
    lights[#lights + 1] = u.powerLed
    lights[#lights + 1] = u.led
  end
  for _, v in ipairs(lights) do v.baseRight = v.right end
  self.lights = lights
  self:add(unpack(lights))
  self.menu = require("kvo.layers.panels.device.disk.cpc664.menu").new { right = -600, bottom = 10, w = 500, h = 500,
    panel = self }
  self.explorer = require("kvo.view.popup.explorer").new { io = self:io() }
  self:add(self.menu, self.explorer)
end

-- A panel narrower than the drives and their margins (the main menu open beside a small window) takes the margin
-- at the right from the drives, and their lights with them.
function I:layout(w, h)
  local inset = math.max(0, math.min(10, w - UNITS_W))
  if self.units and self.units.right ~= inset then
    self.units.right = inset
    for _, v in ipairs(self.lights or {}) do v.right = v.baseRight + inset - 10 end
  end
  Layer.instances.layout(self, w, h)
end

function I:showsSwitch() return true end

-- A power switch: its state flips, the delegate hears of it, the switch sound plays.
function I:togglePower(i)
  local p = self.drives[i].power
  p.s = not p.s
  p.state = p.s
  local d = self.delegate
  if d and d.powerChange then d:powerChange(self) end
  self:sound("switch")
  p:invalidateAll()
  return p.s
end

local function tell(self, unit, disk)
  local d = self.delegate
  if not d then
    self:console("Delegate missing")
  elseif not d.insertDisk then
    self:console("Delegate not implement insert disk")
  else
    d:insertDisk(unit, disk)
  end
end

-- Mounts without checks as drive "a" + unit; (true) or (nil, message).
function I:setDisk(unit, path, name, writable, readOnly)
  local io = self:io()
  if not io then return nil, "No file system" end
  local letter = string.char(97 + unit)
  local drive, err = io:mount(path, letter)
  if not drive then return nil, err end
  local disk = drive.dec
  if not disk or disk.handle == nil then
    io:umount(letter)
    return nil, "Not a disk image"
  end
  disk.ro, disk.readOnly, disk.name = readOnly and true or false, readOnly and true or nil, name
  -- (a disk replaced without an eject gives up its file; the new one holds its own, or goes in write-protected
  -- with the reason: read-only, held by another machine)
  local old = self.disk[unit]
  if old and old ~= disk and old.releaseFile then old:releaseFile() end
  local why = disk.holdFile and disk:holdFile()
  if why then self:message("Disk write-protected", "#f80", why) end
  self.disk[unit] = disk
  local lome = self.drives[unit].diskLome
  lome.visible = true
  lome:invalidateAll()
  self:lock(function()
    tell(self, unit, disk)
    disk.handle.wp = (writable and not disk:fileRefusal()) and 0 or 1
  end)
  self:invalidateAll()
  return true
end

function I:eject(unit)
  unit = unit or self.selected
  local disk = self.disk[unit]
  local lome = self.drives[unit].diskLome
  lome.visible = false
  lome:invalidateAll()
  self.disk[unit] = nil
  self:lock(function() tell(self, unit, nil) end)
  if disk and disk.releaseFile then disk:releaseFile() end
  local io = self:io()
  if io then io:umount(string.char(97 + unit)) end
  if disk then self:sound("eject") end
  self:invalidateAll()
end

-- Opens the explorer on the first volume of each mounted drive, A to D (a TR-DOS disk's catalogue, read only, or a
-- CP/M disk's files); nothing without one.
function I:explore()
  local io = self:io()
  if not io then return false end
  local drives, any = {}, false
  for unit = 0, Generic.UNITS - 1 do
    local d = io.drives[string.char(97 + unit)]
    drives[unit + 1] = d or false
    if d and d.volumesI and d.volumesI[1] then any = true end
  end
  if not any then return false end
  self.explorer.io = io
  self.explorer:setFloppyDrives(drives[1] or nil, drives[2] or nil, drives[3] or nil, drives[4] or nil)
  self.explorer:open()
  return true
end

-- Saves one unit's changed disk: true when written, false when there was nothing to write, nil and the message
-- when the write failed (the disk is marked changed again).
function I:saveUnit(unit, pace)
  local disk = self.disk[unit]
  if not disk then return false end
  return saveJob.saveDrive(self.controller, IDLE, disk, pace)
end

-- Writes back each changed disk (read-only ones only lose the mark); pace as saveJob.saveDrive's.
function I:saveRound(pace)
  for unit = 0, Generic.UNITS - 1 do
    local disk = self.disk[unit]
    if disk and disk.handle ~= nil and disk.handle.dirty ~= 0 then
      local ok, err = self:saveUnit(unit, pace)
      if ok then
        self.failed[disk] = nil
      elseif ok == nil and not self.failed[disk] then
        self.failed[disk] = true
        self:message("Error saving disk.", "#a00", err)
      end
    end
  end
end

-- Every update: on every 50th a save round (none while the last one's task still runs).
function I:tick()
  self.c = self.c + 1
  if self.c % Generic.SAVE_EVERY ~= 0 or self.saving then return end
  local l = Loop.thread() and Loop.current()
  if not l then return self:saveRound() end
  local panel = self
  -- (a slice counts from the task's resumption; `reserve`: seconds of work the caller is about to do that cannot
  -- yield, the copy under the lock)
  local last
  local function pace(reserve)
    if Loop.time() - last > Generic.SLICE - (reserve or 0) then
      Loop.yield()
      last = Loop.time()
    end
  end
  self.saving = l:add(function()
    last = Loop.time()
    local ok, err = pcall(panel.saveRound, panel, pace)
    panel.saving = nil
    if not ok then error(err, 0) end
  end)
end

return Generic
