-- The two-drive floppy panel: drive A in the machine's body and the external drive B with its power switch, both
-- on the machine's uPD765. It inserts images (mounted in the machine's file system as drives "a" and "b"),
-- ejects them, switches drive B's power, shows the activity and power lights, opens the drive pop-up (insert,
-- eject, write protection, a new disk) and the file explorer on the disks in the drives.
--
-- Every native change (inserting, removing, power, write protection) happens under the controller's lock; the
-- sounds play after it is free. A machine with its own `setDisk (unit, disk, ro)` (which inserts under the lock
-- and saves the disk it replaces) gets the disks through it.
--
--   local p = Panel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
--   p:loadDisk("/disks/games.dsk", false, 1)
local ffi = require("ffi")
local bit = require("bit")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Sample = require("brx.audio.sample")
local Led = require("kvo.view.led")
local DiskView = require("kvo.view.media.disk")
local IO = require("kvo.io")
local lock = require("kvo.controller.lock")
local ChosenMedia = require("kvo.chosenMedia")
local CornerBox = require("kvo.view.cornerBox")
local saveJob = require("kvo.devices.storage.disk.saveJob")
require("kvo.interfaces.devices.storage.disk.upd765")
local C = ffi.C

local band, bor, bxor, bnot = bit.band, bit.bor, bit.bxor, bit.bnot

local Panel = Layer:derive("kvo.layers.panels.device.disk.cpc664")
local I = Panel.instances

-- (a drive with no controller record of its own is never busy)
local IDLE = { control = 0 }

Panel.SOUNDS = {
  insert = { "kvo_audio_devices_diskdrive_insert", 44100, false, "mono" },
  eject = { "kvo_audio_devices_diskdrive_eject", 44100, false, "mono" },
  switch = { "kvo_audio_devices_diskdrive_switch", 44800, true, "stereo" },
}

-- Shared by the disk panels ----------------------------------------------------------------------------------------

-- The decoder table of a source (`name`, `ext`, `decoders`, and `new`: the formats the new-disk chooser offers)
-- with "zip" added to the extensions.
function Panel.decoderTable(src)
  src = src or {}
  local ext = {}
  for i, e in ipairs(src.ext or {}) do ext[i] = e end
  ext[#ext + 1] = "zip"
  return { name = src.name or "Disk files", ext = ext, decoders = src.decoders or {}, new = src.new }
end

-- The file name without folders and extension of the last "@:zip:@" part of a path, and its lower-case extension;
-- nil when that part is not a valid path.
function Panel.nameOf(path)
  local last = IO.lastMember(tostring(path))
  local p = require("lumo.path").new(last)
  if not p or not p.filename then return nil end
  return p.name or p.filename, p.ext and p.ext:lower()
end

function Panel.mixin(I_)
  function I_:lock(f, ...)
    if self.withLock then return self.withLock(self.controller, f, ...) end
    return lock.withLock(self.controller, f, ...)
  end

  function I_:audio()
    local ctl = self.controller
    return type(ctl) == "table" and ctl.audio or nil
  end

  -- Plays one of the drive sounds (never under the lock).
  function I_:sound(name)
    local s = Panel.SOUNDS[name]
    local a = self:audio()
    if not (s and a and a.playSample) then return end
    local sample = Sample.named(s[1], "float", s[2], s[3])
    if sample then return a:playSample(sample, s[4], "normal") end
  end

  function I_:machine()
    local ctl = self.controller
    return type(ctl) == "table" and ctl.machine or nil
  end

  function I_:io()
    local m = self:machine()
    return self.fsio or (m and m.io)
  end

  function I_:message(text, color, subtext)
    local ctl = self.controller
    if type(ctl) == "table" and ctl.message then
      ctl:message { text = text, subtext = subtext, icon = "floppy", color = color or "#08c" }
    end
  end

  -- Mounts an image in a unit; true when inserted. A path whose last part is not a valid path or whose extension
  -- has no decoder gives false and changes nothing; an image its decoder refuses gives false with its message.
  function I_:loadDisk(path, writable, unit, readOnly)
    unit = unit or self.selected
    local name, ext = Panel.nameOf(path)
    if not name then return false end
    if not (ext and self.decoders.decoders[ext]) then return false end
    local ok, err = self:setDisk(unit, path, name, writable == true, readOnly)
    if not ok then
      self:message("Disk not inserted.", "#a00", err)
      return false
    end
    self:sound("insert")
    return true
  end

  -- The pop-up's file dialog: the selected unit is ejected first; a ZIP goes to the controller's picker, any
  -- other file is loaded write-protected (the switch unprotects it) and remembered as chosen (kvo.chosenMedia).
  function I_:insertDisk()
    local unit = self.selected
    self:eject(unit)
    local ctl = self.controller
    local win = type(ctl) == "table" and ctl.window
    if not (win and win.openPanel) then return end
    local d = self.decoders
    local group = { name = d.name }
    for _, e in ipairs(d.ext) do group[#group + 1] = e end
    win:openPanel({ group }, function(path)
      if not path then return end
      if tostring(path):lower():sub(-4) == ".zip" then
        if ctl.zipSelect then ctl:zipSelect(path, group, { unit = unit }) end
        return
      end
      if self:loadDisk(path, false, unit) then ChosenMedia.remember(path) end
    end)
  end

  -- Opens the drive pop-up for a unit.
  function I_:openMenu(unit)
    self.selected = unit
    self.menu:setUnit(unit, self.disk[unit], self:showsSwitch(unit), self:exploreRefusal(unit))
    self.menu:open()
  end

  -- Why the explorer has nothing to show of a unit's disk, or nil: no file system whose folder it can list was
  -- found on the disk (an unformatted disk, or one of a format it does not know).
  function I_:exploreRefusal(unit)
    if not self.disk[unit] then return nil end
    local io = self:io()
    local letter = string.char(97 + unit)
    local drive = io and io.drives[letter]
    if drive and drive.volumesI and drive.volumesI[1] then
      local ok, list = pcall(io.dir, io, letter .. "@")
      if ok and list then return nil end
    end
    return "No file system on this disk that the explorer can read"
  end

  -- The controller record the save job asks whether a drive is busy (none: always idle).
  function I_:saveRecord()
    local u = self.fdc and self:fdc() or nil
    if u ~= nil then return u end
    return IDLE
  end

  -- The pop-up's write-protection switch: the native `wp` toggled under the lock. Turned back on over changes the
  -- machine made that are not saved yet, the disk is saved first (a disk whose file is never written says why);
  -- while a command uses the drive, the save job writes them once it is idle (protection does not stop it).
  function I_:toggleProtection(handle)
    if handle == nil then return end
    if handle.wp == 0 and handle.dirty ~= 0 then
      for _, disk in pairs(self.disk) do
        if disk and disk.handle == handle then
          local ok, err = saveJob.saveDrive(self.controller, self:saveRecord(), disk)
          if ok == nil then self:message("Error saving disk.", "#a00", err) end
        end
      end
    end
    self:lock(function() handle.wp = bxor(handle.wp, 1) end)
  end
end

Panel.mixin(I)

-- Life -------------------------------------------------------------------------------------------------------------

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local m = self:machine()
  self.decoders = Panel.decoderTable(m and m.diskDecoders and m:diskDecoders() or nil)
  self.disk = {}
  self.selected = 0
  self:createViews()
end

-- The machine's uPD765.
function I:fdc()
  if self.upd765 then return self.upd765 end
  local m = self:machine()
  if not m then return nil end
  if m.drives then
    local u = m:drives()
    if u ~= nil then return u end
  end
  if m.upd765 ~= nil then return m.upd765 end
  return m.handle and m.handle.upd765 or nil
end

local function at(o) return o end

-- The drives' views (given as right and bottom offsets from the panel's corner) go into `box`, a layer of the case's
-- width: in a window narrower than the case it is drawn smaller as a whole, and the picture's place above it
-- (placeHolder, whose right and bottom offsets are given at full size) with it. The pop-ups keep their size.
function I:createBox(caseW, placeHolder, views)
  self.placeHolder = View.new(placeHolder)
  self.placeShape = { right = placeHolder.right, bottom = placeHolder.bottom }
  local h = 0
  for _, v in ipairs(views) do h = math.max(h, (v.bottom or 0) + v.h + 10) end
  self.box = CornerBox.new { w = caseW + 20, h = h }
  self.box:add(unpack(views))
  self:add(self.placeHolder, self.box)
end

function I:layout(w, h)
  local box, p = self.box, self.placeShape
  if box and self.visible then
    local s = math.min(1, w / box.w)
    box.scale = s
    for _, v in ipairs { self.placeHolder, self.monitorView } do
      if v.parent == self then v.right, v.bottom = math.max(10, p.right * s), math.max(10, p.bottom * s) end
    end
  end
  Layer.instances.layout(self, w, h)
end

function I:createViews()
  local panel = self
  self.chasis = ImageView.new { right = 10, bottom = 10, w = 1651, h = 259, image = "kvo_devices_disk_cpc664_chasis" }
  self.chasisB = ImageView.new { right = 33, bottom = 300, w = 292, h = 211, image = "kvo_devices_disk_fd1_chasis" }
  local function driveButton(unit, bottom)
    local b = ImageButton.new { right = 60, bottom = bottom, w = 74, h = 28, normal = "kvo_devices_disk_cpc664_button",
      over = "kvo_devices_disk_cpc664_button_on", push = "kvo_devices_disk_cpc664_button_on", unit = unit }
    function b:click() panel:openMenu(self.unit) end
    return b
  end
  self.buttonA = driveButton(0, 140)
  self.buttonB = driveButton(1, 393)
  self.diskLome = {
    [0] = DiskView.new { right = 65, bottom = 190, w = 232, h = 16, type = "lome", visible = false },
    [1] = DiskView.new { right = 65, bottom = 443, w = 232, h = 16, type = "lome", visible = false },
  }
  self.powerB = ImageButton.new { right = 70, bottom = 320, w = 48, h = 48, normal = "kvo_devices_disk_fd1_swoff",
    push = "kvo_devices_disk_fd1_swon", toggle = true }
  function self.powerB:click() panel:togglePowerB() end
  local function ledBit(n)
    return function()
      local u = panel:fdc()
      return u ~= nil and band(u.led, n) ~= 0
    end
  end
  self.ledA = Led.new { right = 280, bottom = 150, w = 15, h = 5, offColor = "#300", onColor = "#f20", check = ledBit(1) }
  self.ledB = Led.new { right = 280, bottom = 403, w = 15, h = 5, offColor = "#300", onColor = "#f20", check = ledBit(2) }
  self.powerLedB = Led.new { right = 180, bottom = 335, w = 15, h = 5, offColor = "#050", onColor = "#0c0",
    check = function() return panel.powerB.state == true end }
  self.menu = require("kvo.layers.panels.device.disk.cpc664.menu").new { right = -600, bottom = 10, w = 500, h = 500,
    panel = self }
  self.explorer = require("kvo.view.popup.explorer").new { io = self:io() }
  self:createBox(1651, { left = 10, right = 10, top = 10, bottom = 460 }, { self.chasis, self.chasisB, self.buttonA,
    self.buttonB, self.diskLome[0], self.diskLome[1], self.powerB, self.ledA, self.ledB, self.powerLedB })
  self:add(self.menu, self.explorer)
  local u = self:fdc()
  if u ~= nil then self.powerB.state = band(u.power, 2) ~= 0 end
end

-- Drive A hides the write-protection switch for a read-only disk.
function I:showsSwitch(unit)
  local d = self.disk[unit]
  return not (unit == 0 and d and d.ro)
end

-- Drive B's power: on exactly when bit 1 of `power` was clear.
function I:togglePowerB()
  local u = self:fdc()
  local on = not self.powerB.state
  if u ~= nil then
    on = self:lock(function()
      local now = band(u.power, 2) == 0
      if now then u.power = bor(u.power, 2) else u.power = band(u.power, bnot(2)) end
      return now
    end)
  end
  self.powerB.state = on
  self:sound("switch")
  self:invalidateAll()
  return on
end

-- Mounts without checks; (true) or (nil, message) when the image cannot be mounted (the unit stays empty).
function I:setDisk(unit, path, name, writable, readOnly)
  local io = self:io()
  if not io then return nil, "No file system" end
  local letter = unit == 1 and "b" or "a"
  local drive, err = io:mount(path, letter)
  if not drive then return nil, err end
  local disk = drive.dec
  if not disk or disk.handle == nil then
    io:umount(letter)
    return nil, "Not a disk image"
  end
  disk.ro, disk.name = readOnly and true or false, name
  local m = self:machine()
  local u = self:fdc()
  if m and m.setDisk then
    m:setDisk(unit, disk, not writable)
  elseif disk.holdFile then
    local why = disk:holdFile()
    if why then self:message("Disk write-protected", "#f80", why) end
  end
  -- (a disk whose file is never written goes in write-protected: read-only, held by another machine, ...)
  local wp = (writable and not disk:fileRefusal()) and 0 or 1
  self:lock(function()
    disk.handle.wp = wp
    if not (m and m.setDisk) and u ~= nil then C.kvoUpd765InsertDisk(u, disk.handle, unit) end
  end)
  self.disk[unit] = disk
  local lome = self.diskLome[unit]
  lome:setImage(disk.image, "lome")
  lome:setText(name)
  lome.visible = true
  self:invalidateAll()
  return true
end

function I:eject(unit)
  unit = unit or self.selected
  local disk = self.disk[unit]
  local m = self:machine()
  local u = self:fdc()
  if disk then
    if m and m.setDisk then
      m:setDisk(unit, nil)
    elseif u ~= nil then
      self:lock(function() C.kvoUpd765InsertDisk(u, nil, unit) end)
    end
    if disk.releaseFile then disk:releaseFile() end
  end
  self.diskLome[unit].visible = false
  self.disk[unit] = nil
  local io = self:io()
  if io then io:umount(unit == 1 and "b" or "a") end
  if disk then self:sound("eject") end
  self:invalidateAll()
end

-- Opens the explorer on the first volume of each mounted drive (nothing without one).
function I:explore()
  local io = self:io()
  if not io then return false end
  local a, b = io.drives.a, io.drives.b
  if not a and not b then return false end
  local any = false
  for _, d in ipairs({ a or false, b or false }) do
    if d and d.volumesI and d.volumesI[1] then any = true end
  end
  if not any then return false end
  self.explorer.io = io
  self.explorer:setFloppyDrives(a, b)
  self.explorer:open()
  return true
end

-- The machine's disks changed outside the panel (a drop, a machine file): the label strips follow them, and each
-- disk gets its name as one inserted here has it (the drive pop-up shows it).
function I:updateData()
  local m = self:machine()
  if not (m and m.disks) then return end
  for unit = 0, 1 do
    local d = m.disks[unit]
    if d ~= self.disk[unit] then
      self.disk[unit] = d
      local lome = self.diskLome[unit]
      if d then
        d.name = d.name or (d.path and Panel.nameOf(d.path)) or ""
        lome:setImage(d.image, "lome")
        lome:setText(d.name)
        lome.visible = true
      else
        lome.visible = false
      end
    end
  end
  self:invalidateAll()
end

return Panel
