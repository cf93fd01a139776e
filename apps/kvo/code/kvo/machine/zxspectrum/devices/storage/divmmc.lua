-- The DivMMC interface of the Spectrum classes: its native record (EEPROM, RAM, two SD-card slots) hooked into
-- the machine at every initialize, its cards mounted in the machine's file system as "sd" (slot 0) and "sdb"
-- (slot 1), its firmware, its part of machine files and saved state, and the "sd" media button that opens the
-- DivMMC panel.
--
--   local d = Divmmc.new({ io = m.io, controller = ctl })   -- no firmware: ROM disabled, the cards still work
--   m:addDevice(d)                                           -- configure (machine) attaches it
--   d:insertCard("card.img", 0)                              -- the card, or nil and the message
--   d:flashMMCRom(bytes); m:reset(true)
--
-- Every change to a running machine goes through withLock (kvo.controller.lock). Saved records are checked
-- whole before anything is applied: a bad one is refused with its reason and the device stays as it was.
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local classes = require("kvo.classes")
local SD = require("kvo.devices.storage.sdspi")
local ChosenMedia = require("kvo.chosenMedia")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum.devices.divmmc")
local C = ffi.C

local band, bor, bxor = bit.band, bit.bor, bit.bxor
local format, type, tostring, tonumber, pairs, ipairs, floor, min = string.format, type, tostring, tonumber, pairs,
  ipairs, math.floor, math.min

local Divmmc = Device:derive("kvo.machine.zxspectrum.devices.storage.divmmc")
local I = Divmmc.instances

I.name = "DIVMMC"
I.icon = "kvo_devices_zxspectrum_divmmc"
I._recordKeys = { "rom", "snapshot", "cards", "status" }

local PAGE = 8192
local BANKS = 16
local RAM = PAGE * BANKS
local DRIVES = { [0] = "sd", [1] = "sdb" }
Divmmc.DRIVES = DRIVES
Divmmc.PANEL = "kvo.layers.panels.device.divmmc"

-- Firmware images the panel offers: {name, res, sys (SHA-1 of the matching sys/esxdos.sys, when known)}; only
-- those this build carries or the firmware vault holds are listed.
Divmmc.FIRMWARE = {
  { name = "esxDOS 0.8.9", res = "kvo_rom_esxdos_esxmmc089" },
  { name = "esxDOS 0.8.8", res = "kvo_rom_esxdos_esxmmc088" },
  { name = "esxDOS 0.8.7", res = "kvo_rom_esxdos_esxmmc087" },
  { name = "esxDOS 0.8.6", res = "kvo_rom_esxdos_esxmmc086" },
  { name = "esxDOS 0.8.5", res = "kvo_rom_esxdos_esxmmc085" },
}

-- The firmware entries present in this build: {name, res, data, sha}.
function Divmmc.firmwareList()
  local out = {}
  for _, f in ipairs(Divmmc.FIRMWARE) do
    local d = require("kvo.romvault").firmware(f.res, PAGE)
    if d then out[#out + 1] = { name = f.name, res = f.res, data = d, sha = d:sha1str(), sys = f.sys } end
  end
  return out
end

-- Memory blocks ----------------------------------------------------------------------------------------------------

local function dev(m) return m.divmmc end
local function zp(m) return ffi.cast("zxSpectrumS*", m.handle) end

local function mapped(h) return band(h.status, 0x80) ~= 0 and (band(h.status, 4) ~= 0 or band(h.control, 0x80) ~= 0) end

I.mblocks = {
  cpu = {
    name = "cpu", size = 65536,
    -- (the byte, and true where a write is refused: the EEPROM unless CONMEM and write enabled, RAM 3 under
    -- MAPRAM, and what the machine's own block protects)
    get = function(m, a)
      local h = dev(m).handle
      if a < 0x4000 and mapped(h) then
        local v = C.divmmcGetNoMap(zp(m).z80, a)
        if a < 0x2000 then
          return v, band(h.control, 0xC0) == 0x40 or band(h.control, 0x80) == 0 or band(h.status, 0x40) == 0
        end
        return v, band(h.control, 0x40) ~= 0 and h.mappedBank == 3
      end
      local own = m._class.instances.mblocks
      if own and own.cpu then return own.cpu.get(m, a) end
      return C.divmmcGetNoMap(zp(m).z80, a)
    end,
    set = function(m, a, v)
      local h = dev(m).handle
      if a < 0x4000 and mapped(h) then
        h.bank[floor(a / PAGE)][a % PAGE] = v
      else
        local z = zp(m).z80
        z.setD(z, a, v)
      end
    end,
    getD = function(m, a) return m.handle.cpuD[a] end,
    setD = function(m, a, v) m.handle.cpuD[a] = v end,
  },
  mmcrom = { name = "mmcrom", size = PAGE, get = function(m, a) return dev(m).handle.rom[0][a] end,
    set = function(m, a, v) dev(m).handle.rom[0][a] = v end },
}
for b = 0, BANKS - 1 do
  local name = format("mmcram%02d", b)
  I.mblocks[name] = { name = name, size = PAGE, get = function(m, a) return dev(m).handle.ram[b][a] end,
    set = function(m, a, v) dev(m).handle.ram[b][a] = v end }
end

-- Checks -----------------------------------------------------------------------------------------------------------

local function isWhole(v, lo, hi) return type(v) == "number" and v == floor(v) and v >= lo and v <= hi end

-- A zlib block (lumo.data, or Base64 text of one) inflated to exactly `size` bytes; nil and the reason.
local function inflated(v, size, what)
  if type(v) == "string" then
    if #v == 0 or not base64.valid(v) then return nil, what .. " is not data" end
    v = base64.decode(v)
  end
  if not Data.isData(v) then return nil, what .. " is not data" end
  local raw, err = v:uz(size)
  if not raw then return nil, format("%s does not inflate: %s", what, tostring(err)) end
  if raw.sz ~= size then return nil, format("%s holds %d bytes, not %d", what, raw.sz, size) end
  return raw
end

local function notify(self, text, color)
  local c = self.controller
  if type(c) == "table" and c.message then c:message { text = text, icon = "sd", color = color or "#a00" } end
end

-- Life -------------------------------------------------------------------------------------------------------------

-- Options (from the machine file or the devices panel): `rom` (zlib of the 8 KB EEPROM), `status`, `cards`
-- ({[0] = card record, [1] = ...}), `snapshot`, `io`, `controller`. A record that fails its checks raises with
-- the reason (the machine file is refused); a saved card that cannot be opened leaves its slot empty, and one the
-- user did not choose on this computer goes in write-protected (SD.restore).
function I:init(options)
  options = options or {}
  local rom, snap = options.rom, options.snapshot
  local cards, status = options.cards, options.status
  for _, k in ipairs({ "rom", "snapshot", "cards", "status" }) do options[k] = nil end
  Device.instances.init(self, options)
  local romData
  if rom ~= nil then
    local err
    romData, err = inflated(rom, PAGE, "DivMMC firmware")
    if not romData then error(err, 0) end
  end
  if status ~= nil and not isWhole(status, 0, 255) then error(format("DivMMC status %s is out of range", tostring(status)), 0) end
  if snap ~= nil then
    local ok, err = self:checkSnapshot(snap)
    if not ok then error(err, 0) end
  end
  local h = C.divmmcCreate()
  if h == nil then error("DivMMC: out of memory", 0) end
  self.handle = ffi.gc(h, C.divmmcFree)
  if romData then ffi.copy(h.rom[0], romData.bytes, PAGE) end
  -- (no firmware: the EEPROM stays erased and the ROM disabled, so the machine boots its own ROM)
  h.status = status or (romData and 0xC0 or 0x40)
  if snap ~= nil then self:loadSnapshot(snap) end
  self.cards = {}
  if type(cards) == "table" then
    for n = 0, 1 do
      local rec = cards[n]
      if type(rec) == "table" then
        local card, err = SD.restore(rec)
        if card then
          self.cards[n] = card
          h.cards[n] = card.handle
          if err then ChosenMedia.notice(self, "SD card", err, "sd") end
        else
          notify(self, tostring(err))
        end
      end
    end
  end
  self:mountCards()
  return self
end

-- Mounts the inserted cards in the machine's file system (once it is known).
function I:mountCards()
  local io = self.io
  if not io then return end
  for n = 0, 1 do
    local card = self.cards[n]
    if card and not self.mounted then io:mount(card.path, DRIVES[n], nil, nil, card:writeRefusal()) end
  end
  self.mounted = true
end

-- Hooks the record into the machine (the machine's configure has just put its own callbacks back).
function I:configure(machine)
  self.machine = machine
  self.controller = machine.controller or self.controller
  self:attached(withLock(self.controller, C.divmmcAttach, self.handle, ffi.cast("zxSpectrumS*", machine.handle)),
    machine)
  if not self.io then
    self.io = machine.io
    self:mountCards()
  end
  machine.divmmc = self
  if self.panel then self.panel.io = self.io end
  self:configurePanel()
end

-- The "sd" media button and the panel, made once when the machine is in an emulation window.
function I:configurePanel()
  local ctl = self.controller
  if self.button or type(ctl) ~= "table" or not ctl.addMediaButton then return end
  if not (package.loaded["brx.view"] and classes.found(Divmmc.PANEL)) then return end
  local panel = require(Divmmc.PANEL).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, device = self,
    io = self.io }
  self.panel = panel
  self.button = ctl:addMediaButton({ icon = "sd", tooltip = "SD Card", size = 22, w = 16, h = 36 }, "sd", function()
    if panel.updateFirmware then panel:updateFirmware() end
    ctl:transition(panel, false)
  end)
end

function I:remove()
  local ctl = self.controller
  if self.button and type(ctl) == "table" and ctl.removeMediaButton then ctl:removeMediaButton(self.button, "sd") end
  self.button = nil
  if type(ctl) == "table" and self.panel and ctl.panel == self.panel and ctl.transition then ctl:transition(nil) end
  -- the machine's next configure drops the callbacks; the record lives as long as the machine may still call it
  local m = self.machine
  if m then
    m._retiredDevices = m._retiredDevices or {}
    m._retiredDevices[#m._retiredDevices + 1] = self.handle
    if m.divmmc == self then m.divmmc = nil end
  end
  for n = 0, 1 do
    if self.cards[n] then self:ejectCard(n) end
  end
end

-- Cards ------------------------------------------------------------------------------------------------------------

local function slotOf(n)
  n = tonumber(n) or 0
  if n ~= 0 and n ~= 1 then return nil end
  return n
end

-- Inserts the image at `path` into slot n (0 or 1, default 0) and mounts it as "sd" or "sdb". The card, or nil
-- and the message (the slot is then as it was). A card that can only be read is inserted write-protected. The
-- user chose the file: its path is remembered (kvo.chosenMedia), so the machine file brings it back writable.
function I:insertCard(path, n, options)
  n = slotOf(n)
  if not n then return nil, "DivMMC: no such card slot" end
  local old = self.cards[n]
  -- (the card leaving the slot gives up its image first: the same image may be coming back in)
  if old then old:release() end
  local card, err = SD.new { path = path, ro = type(options) == "table" and options.ro or nil }
  if not card then
    if old and not old.readOnly then old.fileHold = ChosenMedia.hold(old.path) end
    return nil, err
  end
  ChosenMedia.remember(path)
  withLock(self.controller, function()
    self.handle.cards[n] = card.handle
    self.cards[n] = card
  end)
  if old and self.io then self.io:umount(DRIVES[n]) end
  if self.io then
    local drive, merr = self.io:mount(path, DRIVES[n], nil, nil, card:writeRefusal())
    if not drive then self.mountError = merr end
  end
  return card
end

-- Ejects slot n's card: detached under the lock, then unmounted; the native card is freed with its object.
function I:ejectCard(n)
  n = slotOf(n)
  if not n or not self.cards[n] then return false end
  local card = self.cards[n]
  withLock(self.controller, function()
    self.handle.cards[n] = nil
    self.cards[n] = nil
  end)
  if self.io then self.io:umount(DRIVES[n]) end
  card:release()
  return true
end

-- Firmware ---------------------------------------------------------------------------------------------------------

-- Copies a firmware image (text, lumo.data, or a pointer with its size) into the EEPROM: what it holds, at most
-- 8192 bytes, the rest erased (0xFF). The number of bytes taken.
function I:flashMMCRom(data, size)
  local bytes
  if type(data) == "string" then
    bytes, size = data, #data
  elseif Data.isData(data) then
    bytes, size = data.bytes, data.sz
  else
    bytes, size = data, tonumber(size) or PAGE
  end
  local n = min(size, PAGE)
  withLock(self.controller, function()
    local rom = self.handle.rom[0]
    ffi.fill(rom, PAGE, 0xFF)
    ffi.copy(rom, bytes, n)
  end)
  return n
end

function I:romSHA() return Data.sha1str(ffi.string(self.handle.rom[0], PAGE)) end

-- Sets or clears bits of `status` (the panel's switches), under the lock.
function I:setStatusBit(mask, on)
  withLock(self.controller, function()
    local h = self.handle
    h.status = on and bor(h.status, mask) or band(h.status, bxor(0xFF, mask))
  end)
end

-- Saving -----------------------------------------------------------------------------------------------------------

function I:save(running)
  local h = self.handle
  local t = { class = self._className, status = h.status, rom = Data.new(ffi.string(h.rom[0], PAGE)):z() }
  t.cards = {}
  for n = 0, 1 do
    if self.cards[n] then t.cards[n] = self.cards[n]:save(running) end
  end
  if running then t.snapshot = self:saveSnapshot() end
  return t
end

function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    local ram = Data.new(RAM)
    for b = 0, BANKS - 1 do ffi.copy(ram.bytes + b * PAGE, h.ram[b], PAGE) end
    return { control = h.control, mappedBank = h.mappedBank, ram = ram:z() }
  end)
end

-- The snapshot checked: true and the inflated RAM, or nil and the reason.
function I:checkSnapshot(s)
  if type(s) ~= "table" then return nil, "DivMMC state refused: not a table" end
  if not isWhole(s.control, 0, 255) then return nil, format("DivMMC state refused: control %s", tostring(s.control)) end
  if not isWhole(s.mappedBank, 0, BANKS - 1) then
    return nil, format("DivMMC state refused: mappedBank %s is not a bank (0-15)", tostring(s.mappedBank))
  end
  local ram, err = inflated(s.ram, RAM, "DivMMC RAM")
  if not ram then return nil, "DivMMC state refused: " .. err end
  return true, ram
end

-- The snapshot checked and ready to apply ({control, mappedBank, ram}); raises with the reason. With
-- saveAddonState and loadAddonState it is the DivMMC's part of the machine's saved states.
function I:checkAddonState(s)
  local ok, ram = self:checkSnapshot(s)
  if not ok then error(ram, 0) end
  return { control = s.control, mappedBank = s.mappedBank, ram = ram }
end

function I:loadAddonState(r)
  withLock(self.controller, function()
    local h = self.handle
    h.control, h.mappedBank = r.control, r.mappedBank
    for b = 0, BANKS - 1 do ffi.copy(h.ram[b], r.ram.bytes + b * PAGE, PAGE) end
    C.divmmcRemap(h)
  end)
end

I.saveAddonState = I.saveSnapshot

-- Restores control, mappedBank and the RAM; checked first: a bad snapshot raises and changes nothing.
function I:loadSnapshot(s)
  self:loadAddonState(self:checkAddonState(s))
  return true
end

-- Debugger ---------------------------------------------------------------------------------------------------------

local function region(origin, name, write)
  return { read = { origin = origin, size = PAGE, name = name }, write = { origin = origin, size = PAGE, name = write or name } }
end

-- While mapped, the DivMMC's two 8 KB regions replace the first 16 KB of the machine's map.
function I:memMap(list)
  list = list or {}
  local h = self.handle
  if not mapped(h) then return list end
  local out = {}
  local maprom = band(h.control, 0xC0) == 0x40
  local low = maprom and "mmcram03" or "mmcrom"
  local lowW = (band(h.control, 0x80) ~= 0 and band(h.status, 0x40) ~= 0) and "mmcrom" or "NULL"
  local bankName = format("mmcram%02d", h.mappedBank)
  local highW = (band(h.control, 0x40) ~= 0 and h.mappedBank == 3) and "NULL" or bankName
  out[1] = region(0, low, lowW)
  out[2] = region(0x2000, bankName, highW)
  for _, r in ipairs(list) do
    local o = r.read and r.read.origin or 0
    if o >= 0x4000 then out[#out + 1] = r end
  end
  return out
end

return Divmmc
