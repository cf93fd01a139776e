-- The ROMBA cartridge of the CPC classes: an 8 MB ROM that supplies the machine's firmware (page 7) and every upper
-- ROM, with a copy engine and a sample player whose DAC is one more input of the machine's mixer. It needs its
-- built-in image (pages 0-7); without it the device is refused. The media button "romba" (beside a Plus's own "cart") opens its panel, and the
-- shell command "romba" clears, flashes and saves the image.
--
-- Sizes: a file flashed from the panel holds at most 506 pages; a machine file keeps the whole 512 pages and
-- gives back all but the last one.
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local classes = require("kvo.classes")
local common = require("kvo.machine.amstradcpc.devices.common")
require("kvo.interfaces.machine.amstradcpc.devices.cartridge.romba")
local C = ffi.C

local band = bit.band
local type, tostring, tonumber = type, tostring, tonumber

local Romba = Device:derive("kvo.machine.amstradcpc.devices.cartridge.romba")
local I = Romba.instances

I.name = "CPC Romba"
I.slot = "cartridge"
I.icon = "kvo_device_amstradcpc_romba"
I._recordKeys = { "rom" }

local PAGE = common.PAGE
local SIZE = 512 * PAGE            -- the record
Romba.SIZE = SIZE
Romba.LOADED = 511 * PAGE          -- what a machine file gives back
Romba.LIMIT = 506 * PAGE           -- the largest file flashed
Romba.FIRMWARE = 8 * PAGE
Romba.RESOURCE = "kvo_rom_cpcromba"
Romba.PANEL = "kvo.layers.panels.device.amstradcpc.romba"
Romba.COMMAND = "kvo.command.device.amstradcpc.cartridge.romba"

function Romba.image()
  return require("kvo.romvault").firmware(Romba.RESOURCE, Romba.FIRMWARE)
end
function Romba:firmwareNames() return { Romba.RESOURCE } end

-- The board replaces the machine's firmware: without its own it cannot boot.
function Romba:romAvailable() return Romba.image() ~= nil end

function I:checkRecord(rec)
  if type(rec) ~= "table" then return nil, "CPC Romba record refused: not a table" end
  local ready = {}
  if rec.rom ~= nil then
    local d, err = common.inflated(rec.rom, SIZE, "CPC Romba image")
    if not d then return nil, "CPC Romba record refused: " .. err end
    ready.rom = d
  end
  return ready
end

-- Life -------------------------------------------------------------------------------------------------------------

function I:init(options)
  options = options or {}
  local rec = { rom = options.rom }
  Device.instances.init(self, common.without(options, { "rom" }))
  local ready, err = self:checkRecord(rec)
  if not ready then error(err, 0) end
  local h = C.kvoCPCRombaCreate()
  if h == nil then error("CPC Romba: out of memory", 0) end
  self.handle = ffi.gc(h, C.kvoCPCRombaFree)
  local image = Romba.image()
  if image then ffi.copy(h.rom, image.bytes, Romba.FIRMWARE) end
  if ready.rom then self.stored = ready end
  local ctl = self.controller
  if type(ctl) == "table" and type(ctl.machine) == "table" then self:registerWith(ctl.machine) end
  return self
end

-- The machine's `romba` and its shell command.
function I:registerWith(machine)
  machine.romba = self
  if machine.registerCommand and classes.found(Romba.COMMAND) and machine.commands then
    machine:registerCommand(require(Romba.COMMAND))
  end
end

function I:configure(machine)
  self.machine = machine
  self.controller = machine.controller or self.controller
  local function attach(h, mh)
    h.dac = nil
    return C.kvoCPCRombaAttach(h, mh)
  end
  common.attach(self, machine, attach, function()
    if machine.mixer then self.channel = tonumber(machine.mixer:addChannels(1)) end
  end)
  self:registerWith(machine)
  self:configurePanel()
end

function I:configureAudio(machine)
  local mixer = machine.mixer
  if not (mixer and self.channel) then return end
  local h = mixer.handle
  local c = self.channel
  common.withLock(self, function()
    self.handle.dac = h.input + c
    h.inputVol[c], h.inputPan[c] = 0.33, 0.5
  end)
  local spec = { dmaChannels = { { title = "Tape", channel = 0, volume = 0.05, max = 0.33 },
    { title = "Romba", channel = c, volume = 0.33, max = 0.66 } }, ays = { { title = "AY-8912", channel = 1 } } }
  local v = self.audioMixer
  if not v then
    local View = package.loaded["brx.view"]
    if type(machine.controller) == "table" and type(View) == "table" and View.atlas
        and classes.found("kvo.view.audio.mixer") then
      spec.machine = machine
      v = require("kvo.view.audio.mixer").new(spec)
    else
      v = spec
    end
    self.audioMixer = v
  elseif type(v.apply) == "function" then
    v:apply()
  end
  machine.audioMixer = v
end

function I:configurePanel()
  common.mediaPanel(self, Romba.PANEL,
    common.toolbarButton("romba", { icon = "mini-sd", tooltip = "CPC Romba", color = "#bbb" }), "romba")
end

function I:remove()
  local ctl = self.controller
  common.dropPanel(self, "romba")
  local m = self.machine
  if m then
    if m.romba == self then m.romba = nil end
    if m.unregisterCommand and m.commands and classes.found(Romba.COMMAND) then
      m:unregisterCommand(require(Romba.COMMAND))
    end
    -- (the machine's own mixer view comes back at its next configureAudio)
    if m.audioMixer == self.audioMixer then m.audioMixer = nil end
  end
  common.retire(self)
end

-- Records ----------------------------------------------------------------------------------------------------------

function I:apply(ready)
  common.withLock(self, function()
    if ready.rom then ffi.copy(self.handle.rom, ready.rom.bytes, Romba.LOADED) end
    common.remap(self.machine)
  end)
end

I.load = common.load

function I:save(running)
  return { class = self._className, rom = common.withLock(self, common.deflated, self.handle.rom, SIZE) }
end

function I:saveSnapshot() return {} end
function I:loadSnapshot() return true end

-- The image ----------------------------------------------------------------------------------------------------------

-- Writes `size` bytes at `offset` of the image under the lock (`fill` first over [offset, offset + clear)), then
-- runs the paging again.
function I:writeImage(offset, bytes, size, clear, fill)
  common.withLock(self, function()
    local rom = self.handle.rom
    if clear and clear > 0 then ffi.fill(rom + offset, clear, fill or 0) end
    if size > 0 then ffi.copy(rom + offset, bytes, size) end
    common.remap(self.machine)
  end)
end

-- A cartridge image of at most 506 pages, copied to the start of the zeroed image. True, or false and the reason.
function I:flashFromFile(path)
  local d, err = common.readFile(path, Romba.LIMIT)
  if not d then return false, err end
  self:writeImage(0, d.bytes, d.sz, Romba.LIMIT, 0)
  return true
end

-- Debugger ---------------------------------------------------------------------------------------------------------

function I:memMap(r)
  r = r or {}
  local m = self.machine
  if not (m and r[4]) then return r end
  if common.lowerRom(m) then r[1].read.name = "RBAFW" end
  if common.upperRom(m) then r[4].read.name = "RBA" .. tonumber(self.handle.romSel) end
  return r
end

return Romba
