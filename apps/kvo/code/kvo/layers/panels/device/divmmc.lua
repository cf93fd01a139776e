-- The DivMMC panel: the board with its two SD-card slots, the "Write Protected"/"Write Enabled" and "ROM
-- Enabled"/"ROM Disabled" switches, the firmware line (a warning, "Firmware:" and a choice of the firmware images
-- this build carries plus "Custom Firmware"), and the card animations. A click on a slot opens the SD card
-- pop-up (kvo.layers.panels.device.sd) when the program has it, else inserts an image through the open dialog
-- (or ejects the card that is in). The ZX-Uno panel derives it and replaces `createViews`.
--
--   local p = DivmmcPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, device = d, io = m.io }
--   p:insertCard("card.img", 0)     -- through the device; the card slides in
--
-- The SD pop-ups call back `device`, `io`, `insertCard`, `ejectCard`, `newCard`, `explore` and `doSoftware`.
local bit = require("bit")
local View = require("brx.view")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Label = require("brx.view.label")
local Animation = require("brx.animation")
local Image = require("brx.render.image")
local resources = require("brx.resources")
local classes = require("kvo.classes")
local withLock = require("kvo.controller.lock").withLock

local format, type, ipairs, min, max = string.format, type, ipairs, math.min, math.max

local Panel = Layer:derive("kvo.panels.device.divmmc")
local I = Panel.instances

local easing = Animation.easing
Panel._defaultOptions = { cardDuration = 0.75, menuDuration = 0.3, menuEasing = easing.outBounce,
  cardInEasing = easing.outBack, cardOutEasing = easing.inBack }

Panel.CUSTOM = "Custom Firmware"
Panel.NO_FIRMWARE = "No firmware: the machine boots its own ROM"
Panel.FIRMWARE_FILTER = { { name = "Firmware ROM", "bin", "rom" } }
Panel.CARD_FILTER = { { name = "Hard Disk Image (*.img)", "img", "mmc", "dmg", "hdf" } }
Panel.POPUP = "kvo.layers.panels.device.sd"
Panel.PARTITION = "kvo.layers.panels.device.sd.partition"
Panel.SOFTWARE = "kvo.layers.panels.device.sd.software"
Panel.EXPLORER = "kvo.view.popup.explorer"
Panel.MAX_FIRMWARE = 1048576   -- a bigger file is no firmware

-- The card picture: the shared SD card's, or the board's own.
function Panel.cardImage()
  if resources.named and resources.named("kvo_devices_sdhc") then return "kvo_devices_sdhc" end
  return "kvo_devices_zxspectrum_divmmc_card"
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  self:createViews()
  self:createPopups()
  for n = 0, 1 do
    if self.device and self.device.cards and self.device.cards[n] then self:showCard(n, true, true) end
  end
  self:updateFirmware()
end

local SLOTS = { [0] = { slot = 204, card = 220 }, [1] = { slot = 71, card = 87 } }

function I:createViews()
  local panel = self
  self.placeHolder = View.new { left = 10, top = 10, right = 390, bottom = 10 }
  self.board = ImageView.new { right = 10, bottom = 10, w = 360, h = 294, image = "kvo_devices_zxspectrum_divmmc_board" }
  self:add(self.placeHolder, self.board)
  self.slots, self.cardViews = {}, {}
  for n = 0, 1 do
    local b = ImageButton.new { right = SLOTS[n].slot, bottom = 140, w = 142, h = 152,
      normal = "kvo_devices_zxspectrum_divmmc_sdslot", over = "kvo_devices_zxspectrum_divmmc_sdsloton",
      push = "kvo_devices_zxspectrum_divmmc_sdsloton", unit = n }
    function b:click() panel:openCard(self.unit) end
    self.slots[n] = b
    local c = ImageView.new { right = SLOTS[n].card, bottom = 160, w = 112, h = 147, image = Panel.cardImage(),
      visible = false }
    self.cardViews[n] = c
    self:add(b)
  end
  self:add(self.cardViews[0], self.cardViews[1])
  local base = 330
  if not self.noSwitches then
    local Switch = require("brx.view.switch")
    self.writeSwitch = Switch.new { right = 10, bottom = 330, w = 360, h = 34, size = 20, onText = "Write Protected",
      offText = "Write Enabled", type = "padlock" }
    self.romSwitch = Switch.new { right = 10, bottom = 370, w = 360, h = 34, size = 20, onText = "ROM Enabled",
      offText = "ROM Disabled" }
    self.writeSwitch.onChange = function(state) panel:setWriteProtect(state) end
    self.romSwitch.onChange = function(state) panel:setRomEnabled(state) end
    self:add(self.writeSwitch, self.romSwitch)
    base = 410
  end
  self:addFirmwareLine(base, 360)
end

-- The firmware line over `bottom`: the warning (`w` wide), "Firmware:" and the firmware choice.
function I:addFirmwareLine(bottom, w)
  local panel = self
  self.warning = Label.new { right = 10, bottom = bottom + 40, w = w, h = 24, size = 16, textColor = "orange",
    autoHeight = false, text = "" }
  self.firmwareLabel = Label.new { right = 300, bottom = bottom + 10, w = 80, h = 24, size = 18, textColor = "#ccc",
    autoHeight = false, text = "Firmware:" }
  self:add(self.warning, self.firmwareLabel)
  if classes.found("brx.view.combobox") then
    self.combo = require("brx.view.combobox").new { right = 10, bottom = bottom, w = 285, h = 28,
      data = self:firmwareEntries(), direction = "up" }
    function self.combo:onSelection(e) panel:chooseFirmware(e) end
    self:add(self.combo)
  end
end

-- The pop-ups of the SD cards, when the program has them.
function I:createPopups()
  if classes.found(Panel.POPUP) then
    self.cardPopup = require(Panel.POPUP).new { right = -600, bottom = 10, w = 500, h = 400, visible = false,
      panel = self, controller = self.controller }
    self:add(self.cardPopup)
  end
  if classes.found(Panel.PARTITION) then
    self.partition = require(Panel.PARTITION).new { right = -700, bottom = 10, w = 600, h = 560, visible = false,
      panel = self, controller = self.controller }
    self:add(self.partition)
  end
  if classes.found(Panel.SOFTWARE) then
    local o = { right = -600, bottom = 10, w = 420, h = 500, visible = false, panel = self,
      controller = self.controller, io = self.io }
    for k, v in pairs(self.softwareO or {}) do o[k] = v end
    self.software = require(Panel.SOFTWARE).new(o)
    self:add(self.software)
  end
end

-- Cards -------------------------------------------------------------------------------------------------------------

local function message(self, o)
  local c = self.controller
  if type(c) == "table" and c.message then c:message(o) end
end

-- A slot clicked: the card pop-up, or without it the open dialog (an empty slot) or the eject (a full one).
function I:openCard(n)
  if self.cardPopup then return self.cardPopup:open(n) end
  if self.device.cards[n] then return self:ejectCard(n) end
  local win = self.controller and self.controller.window
  if win and win.openPanel then win:openPanel(Panel.CARD_FILTER, function(path) self:insertCard(path, n) end) end
end

-- Inserts the image into slot n through the device (which mounts it); the card slides in. True, or false and the
-- message shown.
function I:insertCard(path, n)
  n = n or 0
  local card, err = self.device:insertCard(path, n)
  if not card then
    message(self, { text = "SD card refused.", subtext = err, icon = "sd", color = "#a00" })
    return false, err
  end
  if card.readOnly then
    message(self, { text = "SD Card Inserted (write-protected).", subtext = card.why, icon = "sd", color = "#c70" })
  else
    message(self, { text = "SD Card Inserted.", icon = "sd" })
  end
  self:showCard(n, true)
  self:updateFirmware()
  return true
end

function I:ejectCard(n)
  n = n or 0
  if not self.device:ejectCard(n) then return false end
  message(self, { text = "SD Card Ejected.", icon = "sd" })
  self:showCard(n, false)
  self:updateFirmware()
  return true
end

function I:newCard(n)
  local p = self.partition
  if not p then return end
  p.card = n
  if p.clear then p:clear() end
  p:open()
end

-- The installer, when the build carries a collection to install.
function I:doSoftware(n)
  if self.software and self.software:offers() then self.software:open(n) end
end

-- The file explorer on the slot's drive (made on first use).
function I:explore(n)
  local drive = require("kvo.machine.zxspectrum.devices.storage.divmmc").DRIVES[n or 0]
  local io = self.io
  if not (io and io.drives and io.drives[drive]) or not classes.found(Panel.EXPLORER) then return false end
  if not self.explorer then
    self.explorer = require(Panel.EXPLORER).new { io = io }
    self:add(self.explorer)
  end
  self.explorer:setDrive(io.drives[drive])
  self.explorer:open()
  return true
end

-- The card picture of slot n in or out: fading in while dropping from bottom 400 to its place, or the reverse.
function I:showCard(n, inserted, now)
  local v = self.cardViews and self.cardViews[n]
  if v then self:slideCard(v, "card" .. n, "bottom", 160, 400, inserted, now) end
end

-- Moves a card view along one of its edges (`edge`) between `home` (inserted) and `away`, fading with it; `now`
-- (or a panel not shown) puts it in place at once. `name` names the animation.
function I:slideCard(v, name, edge, home, away, inserted, now)
  if now or not self.parent then
    v.visible = inserted
    v[edge] = home
    v.color.a = 1
    self:invalidateAll()
    return
  end
  local d = self.cardDuration
  local ease = inserted and self.cardInEasing or self.cardOutEasing
  local t = 0
  v.visible = true
  self:addAnimation(self, name, {
    animate = function(_, dt)
      t = min(d, t + dt)
      local k = ease(t / d)
      local a = inserted and k or 1 - k
      v[edge] = away + (home - away) * a
      v.color.a = max(0, min(1, inserted and t / d or 1 - t / d))
      self:invalidateAll()
      if t >= d then
        v.visible = inserted
        return false
      end
      return true
    end,
  })
end

-- Switches and firmware -------------------------------------------------------------------------------------------

function I:setWriteProtect(on) self.device:setStatusBit(0x40, not on) end
function I:setRomEnabled(on) self.device:setStatusBit(0x80, on) end

-- The firmware choices: the built-in images, then "Custom Firmware".
function I:firmwareEntries()
  local out = {}
  for _, f in ipairs(require("kvo.machine.zxspectrum.devices.storage.divmmc").firmwareList()) do
    out[#out + 1] = { name = f.name, data = f.data, sha = f.sha, sys = f.sys }
  end
  out[#out + 1] = { name = Panel.CUSTOM }
  return out
end

local function reset(self)
  local m = self.device.machine
  if m and m.reset then withLock(self.controller, function() m:reset(true) end) end
end

-- A firmware entry chosen: its image flashed (ROM enabled), the line refreshed and a hard reset; "Custom
-- Firmware" asks for a file first.
local function romOn(self)
  if self.device.setStatusBit then self.device:setStatusBit(0x80, true) end
end

function I:chooseFirmware(e)
  if e.data then
    self.device:flashMMCRom(e.data)
    romOn(self)
    self:updateFirmware()
    reset(self)
    return true
  end
  local win = self.controller and self.controller.window
  if win and win.openPanel then win:openPanel(Panel.FIRMWARE_FILTER, function(path) self:loadFirmware(path) end,
    function() self:updateFirmware() end) end
end

-- A custom firmware file: what it holds (at most 8192 bytes, the rest erased), ROM enabled, a hard reset. A
-- file that cannot be read changes nothing. True, or false and the message.
function I:loadFirmware(path)
  local d, err = require("kvo.io").load(path, Panel.MAX_FIRMWARE)
  if not d or d.sz == 0 then
    err = err or "The file is empty"
    message(self, { text = "Error loading firmware.", subtext = err, icon = "alert-circle", color = "#a00" })
    self:updateFirmware()
    return false, err
  end
  local n = self.device:flashMMCRom(d)
  romOn(self)
  if d.sz < 8192 then
    message(self, { text = "Firmware loaded.", subtext = format("%d bytes; the rest of the 8 KB is erased", d.sz),
      icon = "memory", color = "#c70" })
  elseif d.sz > 8192 then
    message(self, { text = "Firmware loaded.", subtext = format("Only the first 8192 of %d bytes are used", d.sz),
      icon = "memory", color = "#c70" })
  else
    message(self, { text = "Firmware loaded.", icon = "memory" })
  end
  self.customBytes = n
  self:updateFirmware()
  reset(self)
  return true
end

-- The name of the system files on card 0 ("sd@/sys/esxdos.sys") by their SHA-1, or nil when there are none.
function I:systemFiles(entries)
  local io = self.io
  if not (io and io.readAll and io.drives and io.drives.sd) then return nil end
  local ok, d = pcall(io.readAll, io, "sd@/sys/esxdos.sys")
  if not ok or not d or type(d) == "string" then return nil end
  local sha = d:sha1str()
  for _, e in ipairs(entries) do
    if e.sys == sha then return e.name end
  end
  return "Unknown"
end

-- Refreshes the switches, the chosen firmware and the warning line.
function I:updateFirmware()
  local dev = self.device
  if not dev or not dev.romSHA then return end
  if self.writeSwitch then
    local status = dev.handle.status
    self.writeSwitch:setState(bit.band(status, 0x40) == 0)
    self.romSwitch:setState(bit.band(status, 0x80) ~= 0)
  end
  local entries = self:firmwareEntries()
  local sha = dev:romSHA()
  local rom
  for i, e in ipairs(entries) do
    if e.sha == sha then rom = i end
  end
  if self.combo then self.combo:selectIndex(rom or #entries, false) end
  local romName = rom and entries[rom].name or Panel.CUSTOM
  local erased = sha == require("lumo.data").sha1str(string.rep("\255", 8192))
  local text
  if erased then
    text = self.noFirmwareText or Panel.NO_FIRMWARE
  else
    local sys = self:systemFiles(entries)
    if sys and sys ~= romName then text = format("ROM Software Mismatch (%s - %s)", romName, sys) end
  end
  self.warningText = text
  self.warning:setText(text or "")
  self.warning.visible = text ~= nil
  self:invalidateAll()
end

return Panel
