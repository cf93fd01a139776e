-- The ZX-Uno v4.1 (512 KB RAM, 4 MB flash) and the root of the v4.2 class (kvo.machine.zxspectrum.zxuno42): the
-- native board, its boot ROM and factory flash image, the flash kept in machine files as a compressed difference
-- against the factory image, the SD card in its one slot (drive "sd"), the mixer of two AYs and the DAC, memory
-- blocks over the board's 8 KB pages, the debugger's memory map and views, and the saved state.
--
--   local m = Zxuno.new({ controller = c })   -- built, flash filled from the factory image, reset
--   m:insertCard("card.img")                  -- the card, or nil and the message; mounted as "sd"
--   local t = m:saveMachine()                 -- t.flash: zlib of the difference; t.cards[0]: the card
--
-- Firmware: the boot ROM ("kvo_rom_zxspectrum_zxuno_boot_t24") and the factory flash image
-- ("kvo_rom_zxspectrum_zxuno_flash": built in zlib-compressed, or the raw 4 MB image in the firmware vault's entry
-- of that name) are read through Zxuno.firmware, which tests replace; without both the class answers "error" to
-- romAvailable and the window names the vault entries to fill.
--
-- Every record read from a file is checked whole before anything of it is applied.
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Mixer = require("kvo.audio.mixer")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local classes = require("kvo.classes")
local resources = require("brx.resources")
local Vault = require("kvo.romvault")
local ascii = require("kvo.machine.zxspectrum.keyboard.ascii")
local SD = require("kvo.devices.storage.sdspi")
local ChosenMedia = require("kvo.chosenMedia")
local Ay = require("kvo.devices.audio.ay891x")
local withLock = require("kvo.controller.lock").withLock
require("lumo")
require("kvo.interfaces.machine.zxuno")
require("kvo.interfaces.controller.emulation")
local C = ffi.C

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local format, type, ipairs, pairs, tostring, tonumber, floor = string.format, type, ipairs, pairs, tostring,
  tonumber, math.floor

local Zxuno = Spectrum:derive("kvo.machine.zxspectrum.zxuno")
local I = Zxuno.instances

Spectrum.describe(Zxuno, { description = "Zx Uno", command = "zxuno", icon = "zxuno", image = "kvo_machines_zxuno",
  name = "ZxUno" })
I.label = { w = 60, h = 32, text = "v4.1" }

I._defaultOptions = { w = 728, h = 288, sx = 3, sy = 3, audioFrec = 218750, audioWant = 2576.875, delay = 400 }
I._prefix = "zxuno"
I._flashSize = 4194304
I._ramMask = 31
I._ramBanks = 32                   -- 16 KB banks of RAM (the 8 KB pages in pairs)
I._timing = { lineT = 228, lines = 320, lineFree = 928, frameFree = 344 }
I._roms = {}
I._ulaViews = {}

local BOOT = 8192
local FACTORY = 4194304
local UZWZ = 16384
local zxunoPt = ffi.typeof("zxUnoS*")

Zxuno.BOOT_RES = "kvo_rom_zxspectrum_zxuno_boot_t24"
Zxuno.FLASH_RES = "kvo_rom_zxspectrum_zxuno_flash"

-- Firmware -----------------------------------------------------------------------------------------------------

-- Class function: the boot ROM (8192 bytes) and the factory flash image (4 MB), each lumo.data, or nil and the
-- reason. Tests replace it.
local factoryCache
function Zxuno.firmware()
  if factoryCache then return factoryCache.boot, factoryCache.flash end
  local boot = Vault.firmware(Zxuno.BOOT_RES, BOOT)
  if not boot then return nil, "no ZX-Uno boot ROM in this build or the firmware vault" end
  local flash
  local z = resources.dataNamed(Zxuno.FLASH_RES)
  if z then
    local err
    flash, err = z:uz(FACTORY)
    if not flash or flash.sz ~= FACTORY then return nil, "the built-in flash image is damaged: " .. tostring(err) end
  else
    flash = Vault.firmware(Zxuno.FLASH_RES, FACTORY)
    if not flash then return nil, "no ZX-Uno flash image in this build or the firmware vault" end
  end
  factoryCache = { boot = boot, flash = flash }
  return boot, flash
end

local function firmware()
  local boot, flash = Zxuno.firmware()
  if boot and Data.isData(boot) and boot.sz == BOOT and Data.isData(flash) and flash.sz == FACTORY then
    return boot, flash
  end
  return nil
end

function I:romAvailable() return firmware() and "ok" or "error" end

-- The firmware vault's keys of what is missing.
function I:missingFirmware()
  if firmware() then return {} end
  local out = {}
  if not Vault.firmware(Zxuno.BOOT_RES, BOOT) then out[#out + 1] = Zxuno.BOOT_RES end
  if not (resources.dataNamed(Zxuno.FLASH_RES) or Vault.firmware(Zxuno.FLASH_RES, FACTORY)) then
    out[#out + 1] = Zxuno.FLASH_RES
  end
  return out
end

-- The boot ROM, and the factory image into a flash that never had it (the firmware came after the machine).
function I:loadRoms()
  local boot = firmware()
  withLock(self.controller, function()
    local dst = self.handle.rom[0]
    ffi.fill(dst, BOOT, 0)
    if boot then ffi.copy(dst, boot.bytes, BOOT) end
    self:factoryFlash()
  end)
  return true
end

function I:crcRoms() return { bootrom = Data.new(ffi.string(self.handle.rom[0], BOOT)):crc32() } end

-- A boot ROM stored in a snapshot (`rom.bootrom`, zlib): checked, then copied. True, or nil and the reason.
function I:loadRomsSnap(snap)
  local v = type(snap) == "table" and type(snap.rom) == "table" and snap.rom.bootrom
  if v == nil or v == false then return true end
  if type(v) == "string" and base64.valid(v) then v = base64.decode(v) end
  if not Data.isData(v) then return nil, "bootrom is not data" end
  local raw, err = v:uz(BOOT)
  if not raw then return nil, "bootrom: " .. tostring(err) end
  if raw.sz ~= BOOT then return nil, format("bootrom holds %d bytes, not %d", raw.sz, BOOT) end
  withLock(self.controller, function() ffi.copy(self.handle.rom[0], raw.bytes, BOOT) end)
  return true
end

function I:saveRoms() return nil end
function I:romsha1() return Data.sha1str(ffi.string(self.handle.rom[0], BOOT)) end
function I:romBlockSha1(i) if i == 1 then return self:romsha1() end end
function I:roms() return { { name = "Boot ROM", data = Data.new(ffi.string(self.handle.rom[0], BOOT)) } } end
function I:configurableRoms() return {} end
function I:setRom() return false, "The ZX-Uno's firmware is in its flash" end

-- Life ---------------------------------------------------------------------------------------------------------

function I:init(options)
  Machine.instances.init(self, options)
  self:configureGamepads()
  self.symbCount = 0
  self.flashSize = self._flashSize
  self.ramMask = self._ramMask
  self:createHandle()
  self.recreShift = 1
  self.machine = self
  self.image = self._image
  self.name = self._name
  local saved = self.cards
  self.cards = {}
  if type(saved) == "table" then self:restoreCards(saved) end
  self.asciiTable = ascii.table
  self:configure()
  self:reset(true)
  return self
end

-- The cards of a saved record: slot 0 opened and mounted (write-protected unless the user chose the image on
-- this computer, SD.restore: the reason is shown when the machine loads); a card that cannot be opened leaves the
-- slot empty and other slots are reported ignored (the board has one).
function I:restoreCards(saved)
  for k, rec in pairs(saved) do
    if k == 0 then
      if type(rec) == "table" then
        local card, err = SD.restore { path = rec.path, snapshot = rec.snapshot }
        if card then
          self.cards[0] = card
          self.handle.cards[0] = card.handle
          self.io:mount(card.path, "sd", nil, nil, card:writeRefusal())
          self.cardNotice = err
        else
          self:notify(tostring(err))
        end
      end
    else
      self:notify(format("SD card slot %s ignored: the ZX-Uno has one slot", tostring(k)), "#f80")
    end
  end
end

function I:notify(text, color)
  local c = self.controller
  if type(c) == "table" and c.message then c:message { text = text, icon = "sd", color = color or "#a00" } end
end

function I:zxuno() return ffi.cast(zxunoPt, self.handle) end

-- The factory image goes into the flash once per machine object (a restored difference replaces it); a later
-- configure (every initialize, every state load) leaves what the firmware wrote.
function I:configure()
  if not self.mixer then
    self.mixer = Mixer.new(2188, 50, 109375)
    ffi.gc(self.mixer.handle, C.kvoMixerDelete)
  end
  self.mixer:removeAllChannels()
  self.mixer:addChannels(8)
  C[self._prefix .. "Configure"](self.handle, self.mixer.handle)
  self:configureBoot()
  self:factoryFlash()
  self:configureAudio()
end

function I:factoryFlash()
  if self.flashInit then return end
  local _, flash = firmware()
  if flash then
    ffi.copy(self.handle.flash.mem, flash.bytes, FACTORY)
    self.flashInit = true
  end
end

function I:configureBoot() end

Zxuno.MIXER = { dmaChannels = { { title = "Beeper", channel = 0 }, { title = "Covox", channel = 7, volume = 0.6, max = 1 } },
  ays = { { title = "AY-1", channel = 1 }, { title = "AY-2", channel = 4 } } }

function I:configureAudio()
  local h = self.mixer.handle
  local zx = self.handle
  zx.ay0.audio = h.input + 1
  zx.ay1.audio = h.input + 4
  for c = 0, 7 do h.inputVol[c] = 0.33 end
  h.inputPan[1], h.inputPan[3], h.inputPan[4], h.inputPan[6], h.inputPan[7] = 0, 1, 0, 1, 0.5
  h.inputVol[7] = 0.6
  local v = self.audioViewV
  if type(v) == "table" and type(v.draw) == "function" then
    if v.apply then v:apply() end
    return
  end
  local View = package.loaded["brx.view"]
  if type(self.controller) == "table" and type(View) == "table" and View.atlas and classes.found("kvo.view.audio.mixer") then
    self.audioViewV = require("kvo.view.audio.mixer").new { h = 500, machine = self,
      dmaChannels = Zxuno.MIXER.dmaChannels, ays = Zxuno.MIXER.ays }
    self.audioMixer = self.audioViewV
  elseif not v then
    self.audioMixer = Zxuno.MIXER
  end
end

function I:initialize()
  Machine.instances.initialize(self)
  withLock(self.controller, function() C[self._prefix .. "Mapper"](self.handle) end)
end

function I:remap() C[self._prefix .. "Mapper"](self.handle) end

-- The boot warp (the board's own, zxunoCore.h) ends each frame where the frame loop's frame ends, the monitor's
-- free-running frames after a reset and a change of timing or sync marks included; a tape in the deck runs only
-- in the frame loop's way.
function I:warpMatchesFrame() return self.handle.tape == nil end

function I:cpufreq() return 3.5 * 2 ^ rshift(band(self.handle.scandoubler, 0xC0), 6) end
function I:showCpuFreq() return true end

function I:toggleFreq()
  withLock(self.controller, function()
    local h = self.handle
    h.scandoubler = band(h.scandoubler + 64, 0xFF)
  end)
  local c = self.controller
  if type(c) == "table" and c.chrome and c.chrome.showFrequency then c.chrome:showFrequency(self:cpufreq()) end
  return self:cpufreq()
end

function I:devicesAvailable() return {} end

-- Mouse (the board's Kempston mouse) --------------------------------------------------------------------------

function I:hasMouse() return true end

function I:mouseMove(dx, dy)
  local h = self.handle
  h.mouseX = band(floor(h.mouseX + dx / 2), 0xFF)
  h.mouseY = band(floor(h.mouseY - dy / 2), 0xFF)
end

local MOUSE_BITS = { [1] = 2, [2] = 1 }
function I:mouseDown(b)
  local m = MOUSE_BITS[b]
  if m then self.handle.mouseB = band(self.handle.mouseB, bit.bnot(m)) end
end

function I:mouseUp(b)
  local m = MOUSE_BITS[b]
  if m then self.handle.mouseB = bor(self.handle.mouseB, m) end
end

-- SD card --------------------------------------------------------------------------------------------------------

-- Inserts the image into the slot (only slot 0) and mounts it as "sd". The card, or nil and the message (the
-- slot is then as it was). A card that can only be read goes in write-protected, with a message. The user chose
-- the file: its path is remembered (kvo.chosenMedia).
function I:insertCard(path, n)
  n = tonumber(n) or 0
  if n ~= 0 then return nil, "The ZX-Uno has one SD card slot" end
  local old = self.cards[0]
  -- (the card leaving the slot gives up its image first: the same image may be coming back in)
  if old then old:release() end
  local card, err = SD.new { path = path }
  if not card then
    if old and not old.readOnly then old.fileHold = ChosenMedia.hold(old.path) end
    return nil, err
  end
  ChosenMedia.remember(path)
  withLock(self.controller, function()
    self.handle.cards[0] = card.handle
    self.cards[0] = card
  end)
  if old then self.io:umount("sd") end
  self.io:mount(path, "sd", nil, nil, card:writeRefusal())
  if card.readOnly then
    self:notify("SD card write-protected: " .. (card.why or "the image can only be read"), "#f80")
  end
  return card
end

function I:ejectCard(n)
  n = tonumber(n) or 0
  if n ~= 0 or not self.cards[0] then return false end
  local card = self.cards[0]
  withLock(self.controller, function()
    self.handle.cards[0] = nil
    self.cards[0] = nil
  end)
  self.io:umount("sd")
  card:release()
  return true
end

-- Flash difference ---------------------------------------------------------------------------------------------------

-- The flash against the factory image: zlib of D (flashSize bytes), D[i] = F[i] - flash[i] below 4 MB and the
-- flash itself above; nil without a factory image.
function I:saveFlash()
  local _, f = firmware()
  if not f then return nil end
  local size = self.flashSize
  local d = Data.new(size)
  local rc = C.kvoDiff(d.bytes, size, f.bytes, FACTORY, self.handle.flash.mem, size, FACTORY, size)
  if rc ~= 0 then return nil end
  return d:z()
end

-- Restores the flash from a stored difference: inflated with a limit of flashSize, accepted only when it holds
-- between 4 MB and flashSize bytes. True, or nil and the reason (the flash is then as it was).
function I:restoreFlash(z)
  local _, f = firmware()
  if not f then return nil, "no factory flash image" end
  if type(z) == "string" and base64.valid(z) then z = base64.decode(z) end
  if not Data.isData(z) then return nil, "the flash block is not data" end
  local size = self.flashSize
  local d, err = z:uz(size)
  if not d then return nil, "the flash block does not inflate: " .. tostring(err) end
  if d.sz < FACTORY or d.sz > size then
    return nil, format("the flash block holds %d bytes (%d to %d expected)", d.sz, FACTORY, size)
  end
  withLock(self.controller, function()
    C.kvoDiff(self.handle.flash.mem, size, f.bytes, FACTORY, d.bytes, d.sz, FACTORY, d.sz)
  end)
  self.flashInit = true
  return true
end

function I:saveMachine()
  local t = Spectrum.instances.saveMachine(self)
  local status = 0
  local h = self.controller and self.controller.handle
  if h ~= nil and h ~= false and type(h) == "cdata" then status = tonumber(C.kvoEmulationControllerStatus(h)) or 0 end
  local running = band(status, 3) ~= 0
  t.rom = nil
  t.cards = {}
  if self.cards[0] then t.cards[0] = self.cards[0]:save(running) end
  t.flash = self:saveFlash()
  return t
end

function I:load()
  Machine.instances.load(self)
  if self.cardNotice then ChosenMedia.notice(self, "SD card", self.cardNotice, "sd") end
  self.cardNotice = nil
  if self.flash ~= nil then
    local ok, err = self:restoreFlash(self.flash)
    if not ok then self:notify("Flash in the machine file refused (factory image kept): " .. err, "#f80") end
  end
end

-- Memory and state -------------------------------------------------------------------------------------------------

function I:ramBytes() return self._ramBanks * 16384 end

function I:saveMemory()
  local n = self:ramBytes()
  return Data.new(ffi.string(self.handle.ram[0], n)):z()
end

-- The RAM of a state checked: exactly the model's bytes. The data, or raises.
local function checkRam(self, v)
  if type(v) == "string" and base64.valid(v) and #v > 0 then v = base64.decode(v) end
  if not Data.isData(v) then error("bad ram", 0) end
  local n = self:ramBytes()
  local raw, err = v:uz(n)
  if not raw then error("ram: " .. tostring(err), 0) end
  if raw.sz ~= n then error(format("ram holds %d bytes, not %d", raw.sz, n), 0) end
  return raw
end

function I:loadMemory(s)
  if s.ram == nil then return end
  local raw = checkRam(self, s.ram)
  ffi.copy(self.handle.ram[0], raw.bytes, raw.sz)
end

-- The register file and the board's other fields in the state's `zxuno` table: name, record field, maximum.
local U8, U16 = 0xFF, 0xFFFF
local REGS = {
  { "zxunor", U8 }, { "masterconf", U8 }, { "mastermapper", U8 }, { "scandoubler", U8 },
  { "rasterline", U8, "rasterLine" }, { "rasterctrl", U8, "rasterCtrl" }, { "devctrl", U8 }, { "devctrl2", U8 },
  { "radasctrl", U8 }, { "radasoffset", 0x3FFF }, { "radaspadding", U8 }, { "radaspalbank", 7 },
  { "hoffs48k", U8 }, { "voffs48k", U8 }, { "hoffs128k", U8 }, { "voffs128k", U8 }, { "hoffsPEN", U8 },
  { "voffsPEN", U8 }, { "scratch", U8 }, { "joyconf", U8 }, { "coreidpt", 15 }, { "kaddr", U16 }, { "nmie", U8 },
  { "mmcCtrl", U8 }, { "mmcStatus", U8 }, { "flashLatch", U8 }, { "memoryTimex", U8 }, { "configTimex", U8 },
  { "ayselect", 15 }, { "iselect", 1 }, { "memory7f", U8 }, { "memory1f", U8 }, { "ulaPlusReg", 63 },
  { "ulaPlusCtrl", 3 }, { "ulaHR", U16 }, { "tlines", 320 }, { "tt", 228 }, { "iline", 319 }, { "itst", 227 },
  { "iten", 228 },
}
local DMA = { { "dmasrc", U16 }, { "dmadst", U16 }, { "dmalen", U16 }, { "dmapre", U16 }, { "dmaprob", U16 },
  { "dmactrl", U8 }, { "dmastat", U8 }, { "dmaMasterCtrl", U8 }, { "dmasrcC", U16 }, { "dmadstC", U16 },
  { "dmalenC", U16 }, { "dmapreC", U16 } }
local LINES = { [311] = 228, [312] = 224, [320] = 224 }

local function whole(v, hi) return type(v) == "number" and v == floor(v) and v >= 0 and v <= hi end

-- The `zxuno` table checked (raises with the reason); DMA fields missing from an older state read 0.
local function checkBoard(s)
  local z = s.zxuno
  if type(z) ~= "table" then error("bad zxuno", 0) end
  local out = {}
  for _, f in ipairs(REGS) do
    local v = z[f[1]]
    if not whole(v, f[2]) then error(format("bad zxuno.%s (%s)", f[1], tostring(v)), 0) end
    out[#out + 1] = { f[3] or f[1], v }
  end
  for _, f in ipairs(DMA) do
    local v = z[f[1]]
    if v == nil then v = 0 end
    if not whole(v, f[2]) then error(format("bad zxuno.%s (%s)", f[1], tostring(v)), 0) end
    out[#out + 1] = { f[1], v }
  end
  if LINES[z.tlines] ~= z.tt and not (z.tlines == 311 and z.tt == 228) then
    error(format("bad zxuno timing (%d lines of %d T-states)", z.tlines, z.tt), 0)
  end
  if z.iline >= z.tlines or z.itst > z.iten or z.iten > z.tt then error("bad zxuno interrupt window", 0) end
  if s.t ~= nil and s.t >= z.tt then error(format("bad t %d (a line has %d T-states)", s.t, z.tt), 0) end
  if s.line ~= nil and s.line >= z.tlines then error(format("bad line %d (the frame has %d)", s.line, z.tlines), 0) end
  for _, name in ipairs({ "ay0", "ay1" }) do
    local a = z[name]
    if type(a) ~= "table" then error("bad zxuno." .. name, 0) end
    for r = 1, 15 do
      if not whole(a[r], U8) then error(format("bad zxuno.%s[%d]", name, r), 0) end
    end
  end
  for _, p in ipairs({ { "ulaPlusPalette", U8 }, { "ulaPlusPaletteARGB", 0xFFFFFFFF } }) do
    local a = z[p[1]]
    if type(a) ~= "table" then error("bad zxuno." .. p[1], 0) end
    for i = 1, 64 do
      if not whole(a[i], p[2]) then error(format("bad zxuno.%s[%d]", p[1], i), 0) end
    end
  end
  return out
end

function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    local s = Spectrum.instances.saveSnapshot(self)
    local z = {}
    for _, f in ipairs(REGS) do z[f[1]] = tonumber(h[f[3] or f[1]]) end
    for _, f in ipairs(DMA) do z[f[1]] = tonumber(h[f[1]]) end
    for _, name in ipairs({ "ay0", "ay1" }) do
      local a = {}
      for r = 0, 14 do a[r + 1] = h[name].r[r] end
      z[name] = a
    end
    z.ulaPlusPalette, z.ulaPlusPaletteARGB = {}, {}
    for i = 0, 63 do
      z.ulaPlusPalette[i + 1] = h.ulaPlusPalette[i]
      z.ulaPlusPaletteARGB[i + 1] = tonumber(h.ulaPlusPaletteARGB[i])
    end
    s.zxuno = z
    return s
  end)
end

-- Spectrum's checks, then the board's; everything is checked before anything is written.
function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  require("kvo.devices.cpu.z80").checkSnapshot(s.cpu)
  ready.board = checkBoard(s)
  for _, f in ipairs({ "dclock", "dline", "t", "line", "pixelL", "attrL", "pixel", "attr", "border", "borderLatch",
    "fg", "bg", "frame", "tapeT" }) do
    if s[f] ~= nil and not whole(s[f], 0xFFFFFFFF) then error(format("bad %s (%s)", f, tostring(s[f])), 0) end
  end
  if s.dline ~= nil and s.dline > self._timing.frameFree then error(format("bad dline %d", s.dline), 0) end
  if s.dclock ~= nil and s.dclock > self._timing.lineFree then error(format("bad dclock %d", s.dclock), 0) end
  for _, f in ipairs({ { "portFe", U8 }, { "level", 1 }, { "ear", 1 }, { "mic", 1 }, { "interrupts", 3 } }) do
    if s[f[1]] ~= nil and not whole(s[f[1]], f[2]) then error(format("bad %s", f[1]), 0) end
  end
  if s.keyboard ~= nil then
    if type(s.keyboard) ~= "table" then error("bad keyboard", 0) end
    for i = 1, 8 do if not whole(s.keyboard[i], U8) then error("bad keyboard", 0) end end
  end
  if s.palette ~= nil then
    if type(s.palette) ~= "table" then error("bad palette", 0) end
    for i = 1, 16 do if not whole(s.palette[i], 0xFFFFFF) then error("bad palette", 0) end end
  end
  ready.ram = checkRam(self, s.ram)
  if ready.ptr then
    local dline, dclock = s.dline or self.handle.dline, s.dclock or self.handle.dclock
    local room = C[self._prefix .. "PictureRoom"](dline, dclock)
    if ready.ptr + room > self.chain.w * self.chain.h then error(format("bad chain ptr %d", ready.ptr), 0) end
  end
  return ready
end

local SPECTRUM_FIELDS = { "dclock", "dline", "t", "line", "pixelL", "attrL", "pixel", "attr", "border", "borderLatch",
  "fg", "bg", "frame", "portFe", "level", "ear", "mic", "interrupts", "tapeT" }

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    local h = self.handle
    require("kvo.devices.cpu.z80").loadSnapshot(h.z80, s.cpu)
    for _, f in ipairs(SPECTRUM_FIELDS) do
      if s[f] ~= nil then h[f] = s[f] end
    end
    if s.keyboard then for i = 0, 7 do h.keyboard[i] = s.keyboard[i + 1] end end
    if s.palette then for i = 0, 15 do h.palette[i] = s.palette[i + 1] end end
    for _, kv in ipairs(ready.board) do h[kv[1]] = kv[2] end
    local z = s.zxuno
    for _, name in ipairs({ "ay0", "ay1" }) do
      for r = 0, 12 do C.ay891xOut(h[name], r, z[name][r + 1]) end
      h[name].r[13] = band(z[name][14], 0x0F)
      h[name].r[14] = z[name][15]
    end
    for i = 0, 63 do
      h.ulaPlusPalette[i] = z.ulaPlusPalette[i + 1]
      h.ulaPlusPaletteARGB[i] = z.ulaPlusPaletteARGB[i + 1]
    end
    ffi.copy(h.ram[0], ready.ram.bytes, ready.ram.sz)
    C[self._prefix .. "Mapper"](h)
  end)
end

-- Debugger ---------------------------------------------------------------------------------------------------------

local function blocksOf(banks)
  local b = {
    cpu = {
      name = "cpu", size = 65536,
      -- (the byte, and true for a slot that takes no writes: the boot ROM, the Spectrum ROMs)
      get = function(m, a)
        local h, s = m.handle, rshift(a, 13)
        return h.bank[s][band(a, 0x1FFF)], h.bankRW[s] == 0
      end,
      set = function(m, a, v) m.handle.bank[rshift(a, 13)][band(a, 0x1FFF)] = v end,
      getD = function(m, a) return m.handle.cpuD[a] end,
      setD = function(m, a, v) m.handle.cpuD[a] = v end,
    },
    rom = { name = "rom", size = BOOT, get = function(m, a) return m.handle.rom[0][a], true end,
      set = function(m, a, v) m.handle.rom[0][a] = v end },
  }
  for k = 0, banks - 1 do
    local name = "ram" .. k
    b[name] = { name = name, size = 16384, get = function(m, a) return m.handle.ram[2 * k][a] end,
      set = function(m, a, v) m.handle.ram[2 * k][a] = v end }
  end
  return b
end
Zxuno.blocksOf = blocksOf
I.mblocks = blocksOf(32)

local ULA_MONITOR = "kvo.view.debugMonitor.zxspectrum.ula"
local RADAS_MONITOR = "kvo.view.debugMonitor.zxspectrum.radas"
local VIEWS = {
  { ULA_MONITOR, "ULA (ram5)", "ula" }, { ULA_MONITOR, "ULA (ram5) Attributes", "attr" },
  { ULA_MONITOR, "ULA (ram5) Bitmap", "bitmap" }, { ULA_MONITOR, "ULA (ram7)", "ulas" },
  { ULA_MONITOR, "ULA (ram7) Attributes", "attrs" }, { ULA_MONITOR, "ULA (ram7) Bitmap", "bitmaps" },
  { RADAS_MONITOR, "Radastan (ram5) &4000", "radastan00" }, { RADAS_MONITOR, "Radastan (ram5) &6000", "radastan01" },
  { RADAS_MONITOR, "Radastan (ram7) &4000", "radastan10" }, { RADAS_MONITOR, "Radastan (ram7) &6000", "radastan11" },
}

function I:addDebugViews(list)
  list = list or {}
  for _, v in ipairs(VIEWS) do list[#list + 1] = { class = v[1], name = v[2], mode = v[3] } end
  return list
end

local RENDER = { attr = "DoULAAttr", bitmap = "DoULABitmap", attrs = "DoULAAttr", bitmaps = "DoULABitmap",
  ulas = "DoULA" }

function I:updateUlaMain(texture, mode)
  local seven = mode == "ulas" or mode == "bitmaps" or mode == "attrs"
  local kind = RENDER[mode] or "DoULA"
  local p = C[self._prefix .. kind](self.handle, self.handle.ram[seven and 14 or 10])
  if p == nil then return end
  local ok, err = pcall(texture.update, texture, p, nil, nil, 256, 192)
  C.lumoFree(p)
  if not ok then error(err, 0) end
end

local RADAS = { radastan00 = { 10, 0 }, radastan01 = { 10, 1 }, radastan10 = { 14, 0 }, radastan11 = { 14, 1 } }

function I:updateRadas(texture, mode)
  local r = RADAS[mode] or RADAS.radastan00
  local p = C[self._prefix .. "DoULARadas"](self.handle, self.handle.ram[r[1]], r[2])
  if p == nil then return end
  local ok, err = pcall(texture.update, texture, p, nil, nil, 128, 96)
  C.lumoFree(p)
  if not ok then error(err, 0) end
end

local function region(origin, size, name, rw)
  local r = { name = name, origin = origin, size = size }
  return { read = r, write = rw and r or nil }
end

-- Puts an 8 KB region into the map: into the region holding its origin (upper half kept, replaced, or the
-- region shrunk to its first 8 KB with the new one after it).
local function insert8(list, origin, name)
  local new = region(origin, 8192, name, true)
  for i, r in ipairs(list) do
    local o, s = r.read.origin, r.read.size
    if origin >= o and origin < o + s then
      if origin == o and s == 16384 then
        local upper = region(o + 8192, 8192, r.read.name, r.write ~= nil)
        list[i] = upper
        table.insert(list, i, new)
      elseif s == 8192 then
        list[i] = new
      else
        list[i] = region(o, 8192, r.read.name, r.write ~= nil)
        table.insert(list, i + 1, new)
      end
      return
    end
  end
  list[#list + 1] = new
end

function I:memMap()
  local h = self.handle
  local mc = h.masterconf
  if band(mc, 1) ~= 0 then
    return { region(0, 8192, "Bootrom"), region(0x2000, 8192, "Bootrom"), region(0x4000, 16384, "Ram5", true),
      region(0x8000, 16384, "Ram2", true), region(0xC000, 16384, "Ram" .. band(h.mastermapper, self.ramMask), true) }
  end
  local list
  if band(h.memory1f, 1) ~= 0 then
    local SPECIAL = { { 0, 1, 2, 3 }, { 4, 5, 6, 7 }, { 4, 5, 6, 3 }, { 4, 7, 6, 3 } }
    local b = SPECIAL[band(rshift(h.memory1f, 1), 3) + 1]
    list = {}
    for i = 1, 4 do list[i] = region((i - 1) * 0x4000, 16384, "Ram" .. b[i], true) end
  else
    local r = 0
    if band(h.devctrl, 0x10) == 0 then r = bor(r, band(rshift(h.memory7f, 4), 1)) end
    if band(h.devctrl, 0x20) == 0 then r = bor(r, band(rshift(h.memory1f, 1), 2)) end
    list = { region(0, 16384, "Rom" .. r), region(0x4000, 16384, "Ram5", true), region(0x8000, 16384, "Ram2", true),
      region(0xC000, 16384, "Ram" .. band(h.memory7f, 7), true) }
  end
  local tx = h.memoryTimex
  if tx ~= 0 then
    local ex = band(h.devctrl, 0x40) ~= 0 and band(h.configTimex, 0x80) ~= 0
    for i = 0, 7 do
      if band(tx, lshift(1, i)) ~= 0 then insert8(list, i * 0x2000, (ex and "Timexex" or "Timexdock") .. i) end
    end
  end
  if band(mc, 2) ~= 0 and (band(h.mmcStatus, 4) ~= 0 or band(h.mmcCtrl, 0x80) ~= 0) then
    insert8(list, 0, band(h.mmcCtrl, 0xC0) == 0x40 and "Mmcram3" or "Mmcrom")
    insert8(list, 0x2000, "Mmcram" .. band(h.mmcCtrl, 15))
  end
  return list
end

-- The DivMMC firmware copy in the flash (0x4000-0x5FFF).
function I:romSHA() return Data.sha1str(ffi.string(self.handle.flash.mem + 0x4000, 8192)) end

-- Copies a firmware image (text, lumo.data, or a pointer) into the flash at 0x4000: what it holds, at most 8 KB,
-- the rest erased.
function I:flashMMCRom(data, size)
  local bytes
  if type(data) == "string" then
    bytes, size = data, #data
  elseif Data.isData(data) then
    bytes, size = data.bytes, data.sz
  else
    bytes, size = data, tonumber(size) or 8192
  end
  local n = math.min(size, 8192)
  withLock(self.controller, function()
    local dst = self.handle.flash.mem + 0x4000
    ffi.fill(dst, 8192, 0xFF)
    ffi.copy(dst, bytes, n)
  end)
  return n
end

-- The "sd" media button and the SD panel.
Zxuno.PANEL = "kvo.layers.panels.device.zxspectrum.zxuno.zxuno"

function I:configurePanels()
  Spectrum.instances.configurePanels(self)
  local ctl = self.controller
  if type(ctl) ~= "table" or not ctl.addMediaButton then return end
  local panel
  if package.loaded["brx.view"] and classes.found(Zxuno.PANEL) then
    panel = require(Zxuno.PANEL).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, device = self,
      io = self.io }
  end
  self.panel = panel
  self.button = ctl:addMediaButton({ icon = "sd", tooltip = "SD Card", normal = "#bbb", over = "papayaWhip", w = 16,
    h = 36, size = 22, tooltipOffset = -70, tooltipDuration = 2 }, "sd", function()
    if not panel then return end
    if panel.updateFirmware then panel:updateFirmware() end
    ctl:transition(panel, false)
  end)
end

return Zxuno
