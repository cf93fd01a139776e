-- The ZX Spectrum 48K and the root of every Spectrum class: the native model, its mixer, firmware, keyboard,
-- joysticks, media, memory map and debugger hooks. Variants derive it and change only their class fields (see
-- `describe`); the paged models derive kvo.machine.zxspectrum.spectrum128k, which derives this class.
--
--   local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
--   local m = Spectrum.new({ controller = c })   -- built and reset; the window then checks `romAvailable`
--   m:loadRoms()                                 -- ROMs from the machine file, else the built-in ones
--
-- Every change to the running native machine happens inside withLock (kvo.controller.lock).
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Mixer = require("kvo.audio.mixer")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local classes = require("kvo.classes")
local Vault = require("kvo.romvault")
local keyboard = require("kvo.machine.zxspectrum.keyboard")
local ascii = require("kvo.machine.zxspectrum.keyboard.ascii")
local tapeImages = require("kvo.devices.storage.tape.images")
local snapshot = require("kvo.machine.zxspectrum.snapshot")
local z80 = require("kvo.devices.cpu.z80")
local Ay = require("kvo.devices.audio.ay891x")
local check = require("kvo.devices.snapshot")
local withLock = require("kvo.controller.lock").withLock
require("lumo")
require("kvo.interfaces.machine.zxspectrum")
local C = ffi.C

local band = bit.band
local format, type, ipairs, pairs, tostring, tonumber = string.format, type, ipairs, pairs, tostring, tonumber
local min = math.min

local Spectrum = Machine:derive("kvo.machine.zxspectrum.spectrum48k")
local I = Spectrum.instances

local PAGE = 16384
local zxPt = ffi.typeof("zxSpectrumS*")

-- Class fields ------------------------------------------------------------------------------------------------

-- Sets the catalogue fields of a class (description, command, flag, label, icon suffix, instance name, machine
-- picture) and, when given, its ROM pages {resource suffix, display name}.
function Spectrum.describe(cls, t)
  local c = cls.instances
  c.description = t.description
  c.command = t.command
  c.flag = t.flag or false      -- false, not nil: a variant without one must not show its base's
  c.label = t.label or false
  if t.icon then c.icon = "kvo_icon_machine_" .. t.icon end
  c._name = t.name or t.description
  if t.image then c._image = t.image end
  if t.roms then
    local list = {}
    for i, r in ipairs(t.roms) do list[i] = { res = "kvo_rom_zxspectrum_" .. r[1], name = r[2] } end
    c._roms = list
  end
  for k, v in pairs(t.fields or {}) do c[k] = v end
  return cls
end

Spectrum.describe(Spectrum, {
  description = "Zx Spectrum 48k", command = "zx48k", flag = "uk", icon = "s48k",
  image = "kvo_machines_zxspectrum48k", roms = { { "zxspectrum48k", "ZX Spectrum 16/48k ROM" } },
})

I._defaultOptions = { w = 364, h = 288, sx = 3, sy = 3, audioFrec = 109375, audioWant = 1288.4375 }
I._prefix = "spectrum48kpal"       -- the native model
I._mixer = { 2188, 50, 109375 }     -- cycles per frame, frames per second, sample rate
I._channels = 1
I._cpufreq = 3.5
I._fixedRoms = false               -- true: the built-in ROMs are used whatever the machine file holds
I._ramPages = 3                    -- RAM pages kept in state files and memory blocks
I._snapLine = "48"                 -- how snapshot files map onto the machine: "16", "48", "128", "plus3"
I._timing = { lineT = 224, lines = 312, lineFree = 464, frameFree = 345 }   -- bounds of the ULA position
I.mblocks = {
  cpu = Machine.cpuBlock(1),
  rom = { name = "rom", size = PAGE, get = Machine.getMBlockRom("rom", 0, PAGE), set = Machine.setMBlock("rom", 0, PAGE) },
}
for p = 0, 2 do
  I.mblocks["ram" .. p] = { name = "ram" .. p, size = PAGE, get = Machine.getMBlock("ram", p, PAGE),
    set = Machine.setMBlock("ram", p, PAGE) }
end

I.keys = keyboard.keys
I.shiftedKeys = keyboard.shifted
I.recreatedK = keyboard.recreatedK

-- Built-in ROM pages of a class: {data (lumo.data over the resource, or the firmware vault's entry of that name
-- when the build lacks it; nil when neither has it), name, res}. Asked again each time: the vault may be filled
-- or cleared while the program runs.
local function builtin(cls)
  local b = {}
  for i, r in ipairs(cls.instances._roms) do
    b[i] = { data = Vault.firmware(r.res, PAGE), name = r.name, res = r.res }
  end
  return b
end
Spectrum.builtinRoms = builtin

-- Class function: the SHA-1 texts of the built-in ROM images in order (nil when one is missing).
function Spectrum.builtinSha1(cls)
  local out = {}
  for i, r in ipairs(builtin(cls)) do
    if not r.data then return nil end
    out[i] = r.data:sha1str()
  end
  return table.concat(out)
end

-- Life --------------------------------------------------------------------------------------------------------

function I:init(options)
  Machine.instances.init(self, options)
  self:createHandle()
  self.image = self._image
  self.name = self._name
  self.symbCount = 0
  self.recreShift = 0
  self:configure()
  self:reset(self._hardInit)
  self:configureGamepads()
  self.asciiTable = ascii.table
  return self
end

function I:createHandle()
  local prefix = self._prefix
  local h = C[prefix .. "CreateMachine"]()
  if h == nil then error(format("%s: cannot create the machine", self._className), 2) end
  self.handle = ffi.gc(h, C[prefix .. "Free"])
end

-- The record as the shared Spectrum fields.
function I:zx() return ffi.cast(zxPt, self.handle) end

function I:configure()
  if not self.mixer then
    local a = self._mixer
    self.mixer = Mixer.new(a[1], a[2], a[3])
    ffi.gc(self.mixer.handle, C.kvoMixerDelete)
  end
  self.mixer:removeAllChannels()
  self.mixer:addChannels(self._channels)
  C[self._prefix .. "Configure"](self.handle, self.mixer.handle)
  self:configureAudio()
end

function I:configureAudio()
  local h = self.mixer.handle
  if self._channels == 1 then
    h.inputVol[0] = 0.33
    return
  end
  h.inputVol[0] = 0.66
  for c = 1, 3 do h.inputVol[c] = 0.33 end
  h.inputPan[1], h.inputPan[3] = 0, 1
  self.handle.ay.audio = h.input + 1
  self:configureAudioView()
end

-- The audio panel's mixer view of the 4-channel models, made once when the machine is in an emulation window
-- and the view toolkit is up (its strips then write their own settings over the defaults above); until then
-- its description.
Spectrum.MIXER = { dmaChannels = { { title = "Beeper", volume = 0.66, channel = 0, max = 0.66 } },
  ays = { { title = "AY-8912", channel = 1 } } }

function I:configureAudioView() self:configureMixerView(Spectrum.MIXER) end

-- Silences the AY channels (an add-on with its own chips takes over).
function I:muteAY()
  if self._channels < 4 then return end
  for c = 1, 3 do self.mixer.handle.inputVol[c] = 0 end
end

function I:reset(hard)
  local c = self.controller
  if type(c) == "table" and c.clearBreakpointsOneShoot then c:clearBreakpointsOneShoot() end
  withLock(c, function() self.handle.machine.reset(self.handle.machine, hard and 1 or 0) end)
end

function I:frame() return self.handle.frame end

-- The boot warp steps everything but the picture (the 128K's AY included); its frames end where the frame
-- loop's do, the monitor's free-running frames after a reset included. Add-ons that hook the T-states (slots 1
-- and 6) and a tape in the deck run only in the frame loop's way.
function I:warpMatchesFrame()
  local h = self.handle
  return h.devices[1] == nil and h.devices[6] == nil and h.tape == nil
end
function I:bootWarp() C[self._prefix .. "DoBootWarp"](self.handle) end
function I:cpufreq() return self._cpufreq end
function I:framesSec() return self._framesSec or Machine.instances.framesSec(self) end
function I:getCpu() return self.handle.z80 end
function I:debugEnabled() return true end
function I:size() return self._defaultOptions.w, self._defaultOptions.h end

-- Firmware ----------------------------------------------------------------------------------------------------

-- The ROM entries a machine file carries (`rom`: name -> Base64 of the zlib-compressed page), inflated and
-- checked: every page exactly 16384 bytes. The pages in order, or nil and the reason.
local function storedRoms(self)
  local t = self.rom
  if type(t) ~= "table" or self._fixedRoms then return nil end
  local n = #self._roms
  local out = {}
  for i = 1, n do
    local key = n == 1 and "rom" or "rom" .. (i - 1)
    local v = t[key]
    if v == nil then return nil, format("%s is missing", key) end
    if type(v) ~= "string" or not base64.valid(v) or #v == 0 then return nil, format("%s is not ROM data", key) end
    local raw, err = base64.decode(v):uz(PAGE)
    if not raw then return nil, format("%s: %s", key, err) end
    if raw.sz ~= PAGE then return nil, format("%s holds %d bytes, not %d", key, raw.sz, PAGE) end
    out[i] = raw
  end
  return out
end

local notify = Machine.notify

-- "ok" when every ROM page has an image (built in or from the machine file), else "error".
function I:romAvailable()
  if storedRoms(self) then return "ok" end
  for _, r in ipairs(builtin(self._class)) do
    if not r.data then return "error" end
  end
  return "ok"
end

-- The firmware vault's keys of the ROM pages missing (none when the machine file brings its own pages).
function I:missingFirmware()
  local out = {}
  if storedRoms(self) then return out end
  for _, r in ipairs(builtin(self._class)) do
    if not r.data then out[#out + 1] = r.res end
  end
  return out
end

-- Copies the ROMs of the machine file (when it has good ones) or the built-in ones into the machine. A damaged
-- entry is refused with a message and the built-in ROMs are used.
function I:loadRoms()
  local pages, err = storedRoms(self)
  if not pages then
    if err then notify(self, "ROM data in the machine file refused: " .. err, { icon = "memory", color = "#f80" }) end
    pages = {}
    for i, r in ipairs(builtin(self._class)) do pages[i] = r.data end
  end
  withLock(self.controller, function()
    for i = 1, #self._roms do
      local dst = self.handle.rom[i - 1]
      ffi.fill(dst, PAGE, 0)
      if pages[i] then ffi.copy(dst, pages[i].bytes, PAGE) end
    end
  end)
  return true
end

-- Puts the model's built-in ROM pages back (whatever the devices panel or the machine file chose), under the
-- lock; raises when this build lacks one of them. The 128K and +2A classes inherit it with their own pages.
function I:loadDefaultRom()
  local pages = builtin(self._class)
  for _, r in ipairs(pages) do
    if not r.data then error("Firmware not available", 0) end
  end
  withLock(self.controller, function()
    for i = 1, #self._roms do
      local dst = self.handle.rom[i - 1]
      ffi.fill(dst, PAGE, 0)
      ffi.copy(dst, pages[i].data.bytes, PAGE)
    end
  end)
  -- (the machine file's own pages would come back at the next power-on)
  self.rom = nil
  self.dirty = true
  return true
end

function I:romBlockSha1(i)
  if type(i) ~= "number" or i < 1 or i > #self._roms or i % 1 ~= 0 then return nil end
  return Data.sha1str(ffi.string(self.handle.rom[i - 1], PAGE))
end

function I:romsha1()
  local out = {}
  for i = 1, #self._roms do out[i] = self:romBlockSha1(i) end
  return table.concat(out)
end

-- The current ROM images, each {name, data}.
function I:roms()
  local out = {}
  for i, r in ipairs(self._roms) do
    out[i] = { name = r.name, data = Data.new(ffi.string(self.handle.rom[i - 1], PAGE)) }
  end
  return out
end

I._romLabels = { "ROM:" }

-- The ROM slots the devices panel offers: slot i (a page) is the list of its entries {name, data} (the built-in
-- image, when this build has it) with the slot's `label`.
function I:configurableRoms()
  local out = {}
  for i, r in ipairs(builtin(self._class)) do
    local slot = { label = self._romLabels[i] or format("ROM %d:", i - 1) }
    if r.data then slot[1] = { name = r.name, data = r.data } end
    out[i] = slot
  end
  return out
end

-- Replaces ROM page `index` (1 = the first): zero-filled, then at most 16384 bytes of `data` (text or
-- lumo.data). True, or false and the reason for an index the model does not have.
function I:setRom(index, data)
  local n = #self._roms
  if type(index) ~= "number" or index % 1 ~= 0 or index < 1 or index > n then
    return false, format("Invalid ROM index %s (1-%d)", tostring(index), n)
  end
  local bytes, size
  if type(data) == "string" then
    bytes, size = data, #data
  elseif Data.isData(data) then
    bytes, size = data.bytes, data.sz
  else
    return false, "No ROM data"
  end
  withLock(self.controller, function()
    local dst = self.handle.rom[index - 1]
    ffi.fill(dst, PAGE, 0)
    ffi.copy(dst, bytes, min(size, PAGE))
  end)
  return true
end

-- Nothing when the ROMs are the built-in ones, else every page zlib-compressed (Base64 text, for the LSON
-- file) under `rom` or `rom0`...
function I:saveRoms()
  if self:romsha1() == Spectrum.builtinSha1(self._class) then return nil end
  local n = #self._roms
  local out = {}
  for i = 1, n do
    local z = Data.new(ffi.string(self.handle.rom[i - 1], PAGE)):z()
    out[n == 1 and "rom" or "rom" .. (i - 1)] = tostring(base64.encode(z))
  end
  return out
end

function I:saveMachine()
  local t = Machine.instances.saveMachine(self)
  t.rom = self:saveRoms()
  return t
end

-- Keyboard and joysticks ----------------------------------------------------------------------------------------

function I:downKey(list)
  local zx = self:zx()
  for _, k in ipairs(list) do C.zxSpectrumMatrixPress(zx, k[1], k[2]) end
end

function I:upKey(list)
  local zx = self:zx()
  for _, k in ipairs(list) do C.zxSpectrumMatrixRelease(zx, k[1], k[2]) end
end

-- Recreated keyboard mode on or off.
function I:setRecreated(on)
  self.recreated = on and true or false
  C.zxSpectrumSetRecreated(self:zx(), on and 1 or 0)
end

local JOY_TEXT = {
  [0] = "Joystick Emulation with keyboard DISABLED", "Joystick Emulation Kempston",
  "Joystick Emulation Sinclair Port #1", "Joystick Emulation Sinclair Port #2", "Joystick Emulation Cursor",
}

function I:joyEmu() return tonumber(self.handle.machine.joyEmu) end

function I:toggleJoyEmu()
  local mode = (self:joyEmu() + 1) % 5
  withLock(self.controller, function() self.handle.machine.joyEmu = mode end)
  notify(self, JOY_TEXT[mode], { icon = "gamepad", w = 480, subtext = "Cursor Up, Down, Left, Right, SPACE/Z, X",
    color = mode == 0 and "#a00" or "#0a0" })
  return mode
end

-- A control's action: a matrix key held while pressed, or a Kempston bit.
local function control(self, what)
  if type(what) == "table" then
    return function(value) C.zxSpectrumKempston(self:zx(), what.kempston, (value or 0) ~= 0 and 1 or 0) end
  end
  local k = ascii.key[what]
  return function(value)
    if (value or 0) ~= 0 then
      C.zxSpectrumMatrixPress(self:zx(), k[1], k[2])
    else
      C.zxSpectrumMatrixRelease(self:zx(), k[1], k[2])
    end
  end
end

function I:configureGamepads()
  self.gamepadConfigs, self.gamepads = {}, {}
  for i, g in ipairs(keyboard.GAMEPADS) do
    local cfg = { name = g.name }
    for _, d in ipairs({ "left", "right", "up", "down" }) do cfg[d] = control(self, g[d]) end
    for f = 1, 4 do cfg["fire" .. f] = control(self, g["fire" .. f] or g.fire) end
    -- the controller's "port" button moves it on to the next configuration
    cfg.port = function(value, device)
      if (value or 0) ~= 0 then self:changeGamepadConfig(device) end
    end
    self.gamepadConfigs[i] = cfg
    self[g.id] = cfg
  end
end

-- Media -------------------------------------------------------------------------------------------------------

local TAPE_DECODERS = {
  name = "Tape files", ext = { "tap", "pzx", "tzx", "csw" },
  decoders = { tap = tapeImages.classes.tap, pzx = tapeImages.classes.pzx, tzx = tapeImages.classes.tzx,
    csw = tapeImages.classes.csw },
}
local SNAP_DECODERS = { name = "Snapshots", ext = { "sna", "z80", "kvostate" },
  decoders = { sna = "state", z80 = "state", kvostate = "state" } }

-- Snapshot formats of the Spectrum that this program does not read, by extension: a file of one is refused by
-- name, not taken for an unknown file or a damaged state file.
Spectrum.UNREAD_SNAPSHOTS = { szx = "SZX" }
function Spectrum.unreadSnapshot(ext)
  local name = Spectrum.UNREAD_SNAPSHOTS[ext]
  return name and format("%s snapshots are not read (SNA and Z80 snapshots are)", name) or nil
end

function I:tapeDecoders() return TAPE_DECODERS end
function I:snapDecoders() return SNAP_DECODERS end

function I:mediaExtensions()
  local out = {}
  for _, t in ipairs({ self:tapeDecoders(), self:diskDecoders() or false, self:snapDecoders() }) do
    if t then
      for _, e in ipairs(t.ext) do out[#out + 1] = e end
    end
  end
  return out
end

-- The extension of a media path, taken from its last "@:zip:@" member.
Spectrum.extension = Machine.extension

-- A native record's fields {name, max} as a state table, and the check of such a table (`what` names it in the
-- error): absent, or a table whose fields are absent or whole numbers 0..max.
function Spectrum.recordState(h, fields)
  local out = {}
  for _, f in ipairs(fields) do out[f[1]] = tonumber(h[f[1]]) end
  return out
end

function Spectrum.checkRecordState(t, fields, what)
  if t == nil then return end
  if type(t) ~= "table" then error(format("%s: not a table", what), 0) end
  for _, f in ipairs(fields) do
    local v = t[f[1]]
    if v ~= nil and not check.whole(v, 0, f[2]) then
      error(format("%s.%s: out of range (%s)", what, f[1], tostring(v)), 0)
    end
  end
end

-- The tape panel module of this line (the +2 and +2A lines have their datacorders).
I.tapePanelModule = "kvo.layers.panels.device.taperecorder"

function I:createTapePanel()
  local ctl = self.controller
  if type(ctl) ~= "table" then return nil end
  return require(self.tapePanelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
end

-- The tape panel and its "tape" media button, which shows it beside the picture.
function I:configurePanels() self:configureTapeDeck { icon = "cassette", tooltip = "Tape" } end

-- Loads a medium by the extension of its (last member's) name: a tape goes into the tape panel, "sna" and
-- "z80" to loadState; a snapshot format not read is refused with its name. True, or false and the message.
function I:loadMedia(path, options)
  local ext = Spectrum.extension(path)
  if ext and TAPE_DECODERS.decoders[ext] then
    local quiet = type(options) == "table" and options.quiet
    local panel = self:tapeDeck()
    if panel then
      local ok, err = panel:loadTape(path, not quiet)
      if not ok then
        err = err or format("Not a tape file: %s", select(2, Spectrum.extension(path)))
        notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
        return false, err
      end
      return true
    end
    -- (no window, no deck panel: the tape goes straight into the native deck, playing)
    local tape, err = self:readTape(path)
    if not tape then
      notify(self, err, { icon = "cassette", color = "#a00" })
      return false, err
    end
    self:insertTape(tape, true)
    if not quiet then notify(self, "Tape Inserted.", { icon = "cassette" }) end
    return true
  end
  if ext == "sna" or ext == "z80" then
    local ok, title, text = self:loadState(path)
    if not ok then
      notify(self, title, { subtext = text, icon = "memory", color = "#a00" })
      return false, title, text
    end
    return true
  end
  local unread = Spectrum.unreadSnapshot(ext)
  if unread then return false, unread end
  return false
end

function I:saveMedia() return { self:tapeMediaEntry() } end
function I:loadMediaSnap(s) return self:loadTapeSnap(s) end


-- Reads a tape image (a host file or a ZIP member) through its format class. The tape, or nil and the message.
-- A member of an archive is never written back.
function I:readTape(path) return Machine.readTape(self, path, TAPE_DECODERS.decoders) end

function I:lcd(t1, t2) return self:tapeLCDInfo(t1) end

-- Memory map ---------------------------------------------------------------------------------------------------

local function slot(origin, read, write)
  return { read = { origin = origin, size = PAGE, name = read },
    write = { origin = origin, size = PAGE, name = write or read } }
end
Spectrum.slot = slot

function I:memMap()
  return { slot(0, "rom", "NULL"), slot(0x4000, "ram0"), slot(0x8000, "ram1"), slot(0xC000, "ram2") }
end

-- Add-ons, menus, debugger ---------------------------------------------------------------------------------------

-- The add-on catalogue's groups (kvo.machine.addons) and the lists of sound cards and freeze interfaces each
-- model takes.
local DEVICES = require("kvo.machine.addons").zxspectrum
Spectrum.DEVICES = DEVICES.lists
I._audioDevices, I._miscDevices = "audio48", "misc48"

-- The add-on catalogue: categories {name, image, childs}; a child is a device {name, class} or a sub-category
-- of the same form. A fresh copy on every call.
function I:devicesAvailable()
  local function copy(e, childs)
    local c = {}
    for k, v in pairs(e) do c[k] = v end
    childs = childs or e.childs
    if childs then
      c.childs = {}
      for i, x in ipairs(childs) do c.childs[i] = copy(x) end
    end
    return c
  end
  return { copy(DEVICES.storage), copy(DEVICES.audio, Spectrum.DEVICES[self._audioDevices]), copy(DEVICES.mouse),
    copy(DEVICES.misc, Spectrum.DEVICES[self._miscDevices]) }
end

-- The "Recreated Keyboard" switch of the emulation menu. `menu:add (view)` receives a switch view when the view
-- toolkit has one; else the switch's description itself (its `onChange (state)` does the work).
function I:extraMenuViews(menu)
  local spec = { w = 360, h = 34, top = 500, left = 10, size = 20, onText = "Recreated Keyboard",
    offText = "Recreated Keyboard", state = false }
  spec.onChange = function(state) self:setRecreated(state) end
  local view = spec
  if classes.found("brx.view.switch") then
    local Switch = require("brx.view.switch")
    view = Switch.new(spec)
    view.onChange = spec.onChange
  end
  if menu and menu.add then menu:add(view) end
  return view
end

function I:registerCommands()
  Machine.instances.registerCommands(self)
  local name = "kvo.command.machine.zxspectrum.spectrum"
  if classes.found(name) then self:registerCommand(require(name)) end
end

I._debugView = "kvo.view.machine.zxspectrum.spectrum48k"
function I:debugView()
  if classes.found(self._debugView) then return require(self._debugView) end
  return nil
end

local ULA_MONITOR = "kvo.view.debugMonitor.zxspectrum.ula"
I._ulaViews = { { "ULA", "ula" }, { "ULA Attributes", "attr" }, { "ULA Bitmap", "bitmap" } }

function I:addDebugViews(list)
  for _, v in ipairs(self._ulaViews) do list[#list + 1] = { name = v[1], mode = v[2], class = ULA_MONITOR } end
  return list
end

-- The screen page a ULA monitor mode shows.
function I:ulaPage(mode) return self.handle.ram[0] end

local RENDER = { ula = "DoULA", attr = "DoULAAttr", bitmap = "DoULABitmap" }

-- Draws the screen page of a ULA monitor mode ("ula", "attr", "bitmap"; the 128K line adds "ulas"...) into a
-- 256 x 192 texture.
function I:updateUlaMain(texture, mode)
  local kind = RENDER[tostring(mode):gsub("s$", "")] or "DoULA"
  local p = C[self._prefix .. kind](self.handle, self:ulaPage(mode))
  if p == nil then return end
  local ok, err = pcall(texture.update, texture, p, nil, nil, 256, 192)
  C.lumoFree(p)
  if not ok then error(err, 0) end
end

-- Snapshot files and saved state -----------------------------------------------------------------------------------

-- Loads a ".sna" or ".z80" file (a host file or a ZIP member): read and checked whole, then applied under the
-- lock. A snapshot format not read is refused with its name; other extensions go to the machine's state files.
-- True, or nil and the message lines (nil alone for a CPC snapshot, refused without a message).
function I:loadState(path)
  local ext = Spectrum.extension(path)
  local unread = Spectrum.unreadSnapshot(ext)
  if unread then return nil, "Error loading snapshot", format("%s: %s", tostring(path), unread) end
  if ext ~= "sna" and ext ~= "z80" then return Machine.instances.loadState(self, path) end
  local d, err = IO.load(path)
  if not d then return nil, "Error loading snapshot", err or "The file is empty" end
  local plan, perr = snapshot[ext](d, self._snapLine)
  if not plan then
    if perr == nil then return nil end
    return nil, "Error loading snapshot", perr
  end
  local ok, aerr = pcall(self.applyPlan, self, plan)
  if not ok then return nil, "Error loading snapshot", tostring(aerr) end
  return true
end

-- The readers by format on a file's bytes (lumo.data): checked, then applied. True, or nil and the message.
local function loadWith(reader)
  return function(self, d)
    local plan, err = reader(d, self._snapLine)
    if not plan then return nil, err end
    self:applyPlan(plan)
    return true
  end
end
I.loadSNAState = loadWith(snapshot.sna)
I.loadZ80State = loadWith(snapshot.z80)

-- Writes the AY registers as a program would (the chip derives its periods), R13 without restarting the envelope.
local function ayWrite(ay, regs)
  for r = 0, 12 do C.ay891xOut(ay, r, regs[r] or 0) end
  ay.r[13] = band(regs[13] or 0, 0x0F)
  ay.r[14], ay.r[15] = regs[14] or 0, regs[15] or 0
end

-- Applies a checked snapshot plan (kvo.machine.zxspectrum.snapshot) under the lock: hard reset, RAM, paging,
-- AY, registers, border; a SNA's PC is popped from the stack as the CPU reads memory. Should anything fail, the
-- machine is put back as it was.
function I:applyPlan(plan)
  withLock(self.controller, function()
    local before = self:saveSnapshot()
    local ok, err = pcall(function()
      self:reset(true)
      local h = self.handle
      for page, data in pairs(plan.ram) do
        if data then ffi.copy(h.ram[page], data.bytes, PAGE) else ffi.fill(h.ram[page], PAGE, 0) end
      end
      if self._ramPages == 8 then
        h.memory7f = plan.memory7f or 0
        if self._snapLine == "plus3" then h.memory1f = plan.memory1f or 0 end
        self:remap()
        if plan.ay then
          ayWrite(h.ay, plan.ay)
          h.aySelect = plan.aySelect
        end
      end
      local z, c = h.z80, plan.cpu
      local r = z.r
      r.af, r.bc, r.de, r.hl, r.afp, r.bcp, r.dep, r.hlp = c.af, c.bc, c.de, c.hl, c.afp, c.bcp, c.dep, c.hlp
      r.ix, r.iy, r.sp, r.pc = c.ix, c.iy, c.sp, c.pc
      r.i, r.r, r.iff, r.iff2, r.iMode = c.i, c.r, c.iff1, c.iff2, c.im
      z.flags = 0
      if plan.popPC then
        local sp = c.sp
        r.pc = z.getD(z, sp) + z.getD(z, band(sp + 1, 0xFFFF)) * 256
        r.sp = band(sp + 2, 0xFFFF)
      end
      h.portFe = plan.border
      h.border = h.palette[plan.border]
      h.borderLatch = h.border
    end)
    if not ok then
      local back, berr = pcall(self.loadSnapshot, self, before)
      if not back then error(format("%s (and the machine could not be restored: %s)", tostring(err), tostring(berr)), 0) end
      error(err, 0)
    end
  end)
  return true
end

-- The state record's fields: {name, max} (whole numbers 0..max).
local U32 = 0xFFFFFFFF
local FIELDS = { { "dclock", U32 }, { "dline", U32 }, { "t", U32 }, { "line", U32 }, { "pixelL", U32 },
  { "attrL", U32 }, { "pixel", U32 }, { "attr", U32 }, { "border", U32 }, { "borderLatch", U32 }, { "fg", U32 },
  { "bg", U32 }, { "frame", U32 }, { "portFe", 0xFF }, { "level", 1 }, { "ear", 1 }, { "mic", 1 },
  { "interrupts", 3 }, { "tapeT", U32 } }
local MACHINE_FIELDS = { { "nmiCounter", U32 }, { "nmiLine", U32 } }
I._stateFields = {}                 -- the line's own fields, same form

-- The RAM pages, each zlib-compressed, as Base64 text by page index.
function I:saveMemory()
  local out = {}
  for p = 0, self._ramPages - 1 do
    out[p] = tostring(base64.encode(Data.new(ffi.string(self.handle.ram[p], PAGE)):z()))
  end
  return out
end

-- The pages of a state's `ram`, inflated and checked: exactly the line's page indexes, 16384 bytes each.
local function checkMemory(self, ram)
  if type(ram) ~= "table" then error("bad ram", 0) end
  local pages = {}
  for k, v in pairs(ram) do
    if type(k) ~= "number" or k % 1 ~= 0 or k < 0 or k >= self._ramPages then
      error(format("bad ram page index %s", tostring(k)), 0)
    end
    if type(v) ~= "string" or #v == 0 or not base64.valid(v) then error(format("bad ram page %d", k), 0) end
    local raw, err = base64.decode(v):uz(PAGE)
    if not raw then error(format("ram page %d: %s", k, err), 0) end
    if raw.sz ~= PAGE then error(format("ram page %d holds %d bytes, not %d", k, raw.sz, PAGE), 0) end
    pages[k] = raw
  end
  for p = 0, self._ramPages - 1 do
    if not pages[p] then error(format("ram page %d is missing", p), 0) end
  end
  return pages
end

function I:loadMemory(s)
  local pages = checkMemory(self, s.ram)
  for p, d in pairs(pages) do ffi.copy(self.handle.ram[p], d.bytes, PAGE) end
end

-- The whole machine at an instruction boundary: the base record (picture, time), CPU, ULA and beam, keyboard,
-- palette, RAM and the line's own fields.
function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    h.machine.stepI(h.machine)
    local s = Machine.instances.saveSnapshot(self)
    s.cpu = z80.saveSnapshot(h.z80)
    for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(h[f[1]]) end
    for _, f in ipairs(MACHINE_FIELDS) do s[f[1]] = tonumber(h.machine[f[1]]) end
    for _, f in ipairs(self._stateFields) do s[f[1]] = tonumber(h[f[1]]) end
    s.keyboard, s.palette = {}, {}
    for i = 0, 7 do s.keyboard[i + 1] = h.keyboard[i] end
    for i = 0, 15 do s.palette[i + 1] = tonumber(h.palette[i]) end
    s.ram = self:saveMemory()
    if self._ramPages == 8 then s.ay = Ay.new():saveSnapshot(h.ay) end
    return s
  end)
end

local function arrayOf(v, n, max, what)
  if type(v) ~= "table" then error("bad " .. what, 0) end
  for i = 1, n do
    if not check.whole(v[i], 0, max) then error(format("bad %s[%d]", what, i), 0) end
  end
end

-- Checks a state record before anything is written (raises with the reason); returns it ready to apply.
function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  z80.checkSnapshot(s.cpu)
  for _, list in ipairs({ FIELDS, MACHINE_FIELDS, self._stateFields }) do
    for _, f in ipairs(list) do
      local v = s[f[1]]
      if v ~= nil and not check.whole(v, 0, f[2]) then error(format("bad %s (%s)", f[1], tostring(v)), 0) end
    end
  end
  local tm = self._timing
  if s.t ~= nil and s.t >= tm.lineT then error(format("bad t %d (a line has %d T-states)", s.t, tm.lineT), 0) end
  if s.line ~= nil and s.line >= tm.lines then error(format("bad line %d (the frame has %d)", s.line, tm.lines), 0) end
  if s.dline ~= nil and s.dline > tm.frameFree then error(format("bad dline %d", s.dline), 0) end
  if s.dclock ~= nil and s.dclock > tm.lineFree then error(format("bad dclock %d", s.dclock), 0) end
  if ready.ptr then
    -- The picture goes on from the saved pointer to the frame end: the rest of the frame must fit behind it.
    local h = self.handle
    local dline, dclock = s.dline or h.dline, s.dclock or h.dclock
    local room = C[self._prefix .. "PictureRoom"](dline, dclock)
    if ready.ptr + room > self.chain.w * self.chain.h then
      error(format("bad chain ptr %d (the frame from line %d, clock %d needs %d more pixels of %d)", ready.ptr,
        dline, dclock, room, self.chain.w * self.chain.h), 0)
    end
  end
  if s.keyboard ~= nil then arrayOf(s.keyboard, 8, 0xFF, "keyboard") end
  if s.palette ~= nil then arrayOf(s.palette, 16, 0xFFFFFF, "palette") end
  ready.ram = checkMemory(self, s.ram)
  if self._ramPages == 8 and s.ay ~= nil then Ay.new():checkSnapshot(s.ay) end
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    local h = self.handle
    z80.loadSnapshot(h.z80, s.cpu)
    for _, list in ipairs({ FIELDS, self._stateFields }) do
      for _, f in ipairs(list) do
        if s[f[1]] ~= nil then h[f[1]] = s[f[1]] end
      end
    end
    h.interrupts = s.interrupts or 0
    for _, f in ipairs(MACHINE_FIELDS) do
      if s[f[1]] ~= nil then h.machine[f[1]] = s[f[1]] end
    end
    if s.keyboard then
      for i = 0, 7 do h.keyboard[i] = s.keyboard[i + 1] end
    end
    if s.palette then
      for i = 0, 15 do h.palette[i] = s.palette[i + 1] end
    end
    for p, d in pairs(ready.ram) do ffi.copy(h.ram[p], d.bytes, PAGE) end
    if self._ramPages == 8 then
      if s.ay then Ay.new():loadSnapshot(h.ay, s.ay) end
      self:remap()
    end
  end)
end

return Spectrum
