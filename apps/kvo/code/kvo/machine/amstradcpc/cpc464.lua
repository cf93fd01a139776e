-- The Amstrad CPC 464 and the root of every CPC class: the native model, its mixer, firmware, CRTC type,
-- keyboard, joysticks, tape, memory map and debugger hooks. The other models derive it (cpc664, cpc6128,
-- cpc464plus ...) and the language variants change only their name, picture and firmware.
--
--   local Cpc = require("kvo.machine.amstradcpc.cpc464")
--   local m = Cpc.new({ controller = c })   -- built, CRTC set and reset; the window then checks `romAvailable`
--   m:loadRoms()
--
-- Every change to the running native machine happens inside withLock (kvo.controller.lock); no voice starts and
-- no message shows inside it.
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Mixer = require("kvo.audio.mixer")
local Data = require("lumo.data")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local classes = require("kvo.classes")
local State = require("kvo.machine.amstradcpc.state")
local resources = require("brx.resources")
local Vault = require("kvo.romvault")
local Sample = require("brx.audio.sample")
local keyboard = require("kvo.machine.amstradcpc.keyboard")
local ascii = require("kvo.machine.amstradcpc.keyboard.ascii")
local tapeImages = require("kvo.devices.storage.tape.images")
require("kvo.devices.cpu.z80")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.amstradcpc.cpc464")
local C = ffi.C

local band, lshift = bit.band, bit.lshift
local format, type, ipairs, pairs, tostring, tonumber = string.format, type, ipairs, pairs, tostring, tonumber

local Cpc = Machine:derive("kvo.machine.amstradcpc.cpc464")
local I = Cpc.instances

local PAGE = 16384
Cpc.PAGE = PAGE
local cpcPt = ffi.typeof("amstradCPC464*")

-- Class fields ------------------------------------------------------------------------------------------------

-- Sets the catalogue fields of a class: description, command, flag, icon and picture suffixes, instance name,
-- and the firmware {lower ROM, upper ROM 0, upper ROM 1} (resource names) when given.
function Cpc.describe(cls, t)
  local c = cls.instances
  c.description = t.description
  c.command = t.command
  if t.flag ~= nil then c.flag = t.flag end
  if t.icon then c.icon = "kvo_icon_machine_" .. t.icon end
  if t.image then c._image = "kvo_machines_" .. t.image end
  c._name = t.name or t.description
  if t.roms then c._roms = t.roms end
  for k, v in pairs(t.fields or {}) do c[k] = v end
  return cls
end

Cpc.describe(Cpc, {
  description = "Amstrad CPC 464", command = "cpc464", flag = "uk", icon = "cpc464", image = "cpc464",
  roms = { lower = "kvo_rom_amstradcpc_cpc464_f", upper = { "kvo_rom_amstradcpc_cpc464_0" } },
})

I._defaultOptions = { w = 832, h = 288, sx = 1, sy = 2, audioFrec = 125000, audioWant = 1450 }
I._prefix = "amstradCPC464"
I._interface = "kvo.interfaces.machine.amstradcpc.cpc464"
I._ramPages = 4

I.mblocks = {
  cpu = Machine.cpuBlock(nil, "bankW"),
  firmware = { name = "firmware", size = PAGE, get = function(m, a) return m.handle.firmware[band(a, PAGE - 1)] end,
    set = function(m, a, v) m.handle.firmware[band(a, PAGE - 1)] = v end },
}
for p = 0, 3 do
  I.mblocks["ram" .. p] = { name = "ram" .. p, size = PAGE, get = Machine.getMBlock("ram", p, PAGE),
    set = Machine.setMBlock("ram", p, PAGE) }
end
I.mblocks.rom0 = { name = "rom0", size = PAGE, get = Machine.getMBlock("rom", 0, PAGE),
  set = Machine.setMBlock("rom", 0, PAGE) }

-- The host key table without the keypad's /, *, - and + (84-87), which only the native handlers know.
I.keys = keyboard.keys

local notify = Machine.notify
Cpc.notify = notify

-- Life --------------------------------------------------------------------------------------------------------

function I:init(options)
  Machine.instances.init(self, options)
  self.name = self._name
  self.image = self._image
  self.bootfastflag = true
  self.tapeNoise = false
  self.tapeCompensation = 8 / 7          -- tape timings count 3.5 MHz T-states; the CPC ticks at 4 MHz
  self.mixer = Mixer.new(2500, 50, 125000)
  ffi.gc(self.mixer.handle, C.kvoMixerDelete)
  self.asciiTable = ascii.table
  local t = tonumber(self.crtcType)
  self.crtcType = (t == 0 or t == 1) and t or 1
  self:create()
  self:configure()
  self:setCRTC()
  self:reset(true)
  self:configureGamepads()
  return self
end

function I:create()
  local prefix = self._prefix
  require(self._interface)
  local h = C[prefix .. "CreateMachine"]()
  if h == nil then error(format("%s: cannot create the machine", self._className), 2) end
  self.handle = ffi.gc(h, C[prefix .. "Free"])
end

-- The record as the fields every CPC build begins with.
function I:cpc() return ffi.cast(cpcPt, self.handle) end

function I:configure()
  self.mixer:removeAllChannels()
  self.mixer:addChannels(4)
  C[self._prefix .. "Configure"](self.handle, self.mixer.handle)
  if not self.gamepadConfigs then self:configureGamepads() end
  self:configureSounds()
end

-- Whether the machine plays sounds: it is in a window with an audio device.
function I:hasAudio()
  local c = self.controller
  return type(c) == "table" and c.audio ~= nil
end

-- A built-in sound (float, 44100 Hz, stereo) owned by this machine: decoded once, freed with the machine (whose
-- window has freed its audio device by then). Nil when the build lacks it.
function I:sound(name)
  self._sounds = self._sounds or {}
  local s = self._sounds[name]
  if s == nil then
    local r = resources.named(name)
    s = false
    if r ~= nil then
      s = Sample.new(r.data, r.size, "float", 44100, true)
      ffi.gc(s.handle, C.brxAudioSampleFree)
    end
    self._sounds[name] = s
  end
  return s or nil
end

-- The cassette motor relay's clicks (played by the core through the audio device).
function I:configureSounds()
  if not self:hasAudio() then return end
  local h = self.handle
  local on = self:sound("kvo_audio_devices_cpctape_motoron")
  local off = self:sound("kvo_audio_devices_cpctape_motoroff")
  if on then h.relayon = on.handle end
  if off then h.relayoff = off.handle end
end

function I:setCRTC() C.amstradCPC464ChangeCRTC(self:cpc(), self.crtcType or 1) end

-- The audio panel's mixer: the tape (input 0) and the PSG (inputs 1-3, left, centre, right).
Cpc.MIXER = { dmaChannels = { { title = "Tape", volume = 0.05, channel = 0, max = 0.33 } },
  ays = { { title = "AY-8912", channel = 1 } } }

function I:configureAudio()
  local h = self.mixer.handle
  self.handle.ay.audio = h.input + 1
  for c = 0, 3 do h.inputVol[c] = 0.33 end
  h.inputVol[0] = 0.05
  h.inputPan[1], h.inputPan[3] = 0, 1
  self:configureAudioView()
end

-- Made once when the machine is in an emulation window and the view toolkit is up; until then its description.
function I:configureAudioView() self:configureMixerView(Cpc.MIXER) end

function I:frame() return self.handle.frame end

function I:initialize()
  Machine.instances.initialize(self)
  self:doMapper()
end

-- The whole paging chain: the core's mapper and every add-on board's above it.
function I:doMapper()
  withLock(self.controller, function()
    local km = self:kvoMachine()
    if km.mapper ~= nil then km.mapper(km) else C[self._prefix .. "Mapper"](self.handle) end
  end)
end

function I:cpufreq() return 4 end
function I:getCpu() return self.handle.z80 end
function I:debugEnabled() return true end
function I:size() return self._defaultOptions.w, self._defaultOptions.h end
function I:translate(address) return 0 end

function I:bootFast()
  if self.bootfastflag then return Machine.instances.bootFast(self) end
end

-- The warp loop steps everything but the picture and ends its frames where the frame loop's end, the monitor's
-- learnt line length (`epsilon`) where the frame loop leaves it; the first frames after a reset,
-- while the monitor finds its lock, run through the frame loop. A tape in the deck and add-on boards run only
-- in the frame loop's way.
Cpc.BOOT_LOCK = 2
function I:warpMatchesFrame()
  local h = self.handle
  if h.tape ~= nil or h.frame < Cpc.BOOT_LOCK then return false end
  for i = 0, 31 do
    if h.devices[i] ~= nil then return false end
  end
  return true
end

-- Firmware ----------------------------------------------------------------------------------------------------

-- The firmware resources in copy order: {res, target} with target "firmware" or an upper ROM page (0, 1).
function I:firmwareList()
  local r = self._roms
  if not r then return {} end
  local out = { { res = r.lower, page = "firmware" } }
  for i, u in ipairs(r.upper or {}) do out[#out + 1] = { res = u, page = i - 1 } end
  return out
end

-- A firmware page: built in, else the firmware vault's entry of that name.
local function romData(res) return Vault.firmware(res, PAGE) end

-- "ok" when every firmware page of the model is built in or in the vault, else "error".
function I:romAvailable()
  for _, e in ipairs(self:firmwareList()) do
    if not romData(e.res) then return "error" end
  end
  return "ok"
end

-- The firmware vault's keys of the pages missing.
function I:missingFirmware()
  local out = {}
  for _, e in ipairs(self:firmwareList()) do
    if not romData(e.res) then out[#out + 1] = e.res end
  end
  return out
end

-- Copies the built-in firmware into the machine (a missing page stays zero-filled).
function I:loadRoms()
  local list = self:firmwareList()
  withLock(self.controller, function()
    local h = self.handle
    for _, e in ipairs(list) do
      local dst = e.page == "firmware" and h.firmware or h.rom[e.page]
      ffi.fill(dst, PAGE, 0)
      local d = romData(e.res)
      if d then ffi.copy(dst, d.bytes, PAGE) end
    end
  end)
  return true
end

function I:romBlockSha1(i)
  local e = self:firmwareList()[i]
  if not e then return nil end
  local p = e.page == "firmware" and self.handle.firmware or self.handle.rom[e.page]
  return Data.sha1str(ffi.string(p, PAGE))
end

function I:romsha1()
  local out = {}
  for i = 1, #self:firmwareList() do out[i] = self:romBlockSha1(i) end
  return table.concat(out)
end

function I:saveMachine()
  local t = Machine.instances.saveMachine(self)
  t.crtcType = tonumber(C.amstradCPC464CRTCType(self:cpc()))
  return t
end

-- Keyboard and joysticks ----------------------------------------------------------------------------------------

-- Host keys through `keys` (auto-repeats ignored).
function I:keyDown(code, data)
  if type(data) == "table" and (data["repeat"] or data.isRepeat) then return end
  local k = self.keys[code]
  if not k then return end
  local h = self:cpc()
  for i, row in ipairs(k[1]) do
    local m = k[2][i]
    for b = 0, 7 do
      if band(m, lshift(1, b)) ~= 0 then C.amstradCPC464MatrixPress(h, row, b) end
    end
  end
end

function I:keyUp(code)
  local k = self.keys[code]
  if not k then return end
  local h = self:cpc()
  for i, row in ipairs(k[1]) do
    local m = k[2][i]
    for b = 0, 7 do
      if band(m, lshift(1, b)) ~= 0 then C.amstradCPC464MatrixRelease(h, row, b) end
    end
  end
end

-- Presses and releases lists of {line, bit} (bit numbers, not masks).
function I:downKey(list)
  local h = self:cpc()
  for _, k in ipairs(list) do C.amstradCPC464MatrixPress(h, k[1], k[2]) end
end

function I:upKey(list)
  local h = self:cpc()
  for _, k in ipairs(list) do C.amstradCPC464MatrixRelease(h, k[1], k[2]) end
end

local JOY_TEXT = { [0] = "Joystick Emulation with keyboard DISABLED", "Joystick Emulation Port #1",
  "Joystick Emulation Port #2" }
Cpc.JOY_TEXT = JOY_TEXT

function I:joyEmu() return tonumber(self.handle.machine.joyEmu) end

function I:setJoyEmu(mode)
  withLock(self.controller, function() self.handle.machine.joyEmu = mode end)
  notify(self, JOY_TEXT[mode], { icon = "gamepad", w = 480, subtext = "Cursor Up, Down, Left, Right, SPACE/Z, X",
    color = mode == 0 and "#a00" or "#0a0" })
  return mode
end

function I:toggleJoyEmu() return self:setJoyEmu((self:joyEmu() + 1) % 3) end

-- A control's action: its matrix position held while pressed.
local function control(self, k)
  return function(value)
    local h = self:cpc()
    if (value or 0) ~= 0 then
      C.amstradCPC464MatrixPress(h, k[1], k[2])
    else
      C.amstradCPC464MatrixRelease(h, k[1], k[2])
    end
  end
end

function I:configureGamepads()
  self.gamepadConfigs, self.gamepads = {}, {}
  for i, g in ipairs(keyboard.GAMEPADS) do
    local cfg = { name = g.name }
    for _, d in ipairs({ "left", "right", "up", "down", "fire1", "fire2", "fire3", "fire4" }) do
      cfg[d] = control(self, g[d])
    end
    cfg.port = function(value, device)
      if (value or 0) ~= 0 then self:changeGamepadConfig(device) end
    end
    self.gamepadConfigs[i] = cfg
  end
end

-- Media -------------------------------------------------------------------------------------------------------

local TAPE_DECODERS = { name = "Tape Files", ext = { "pzx", "tzx", "cdt", "csw" }, decoders = {} }
for _, e in ipairs(TAPE_DECODERS.ext) do TAPE_DECODERS.decoders[e] = tapeImages.classes[e] end
local SNAP_DECODERS = { name = "Snapshots", ext = { "sna", "kvostate" }, decoders = { sna = "state", kvostate = "state" } }
Cpc.TAPE_DECODERS, Cpc.SNAP_DECODERS = TAPE_DECODERS, SNAP_DECODERS

function I:tapeDecoders() return TAPE_DECODERS end
function I:snapDecoders() return SNAP_DECODERS end

function I:mediaExtensions() return { self:tapeDecoders(), self:snapDecoders() } end

-- The extension of a media path (lower case), taken from its last "@:zip:@" member, and that member.
Cpc.extension = Machine.extension

I.tapePanelModule = "kvo.layers.panels.device.taperecorder.cpc464"

function I:createTapePanel()
  local ctl = self.controller
  if type(ctl) ~= "table" or not classes.found(self.tapePanelModule) then return nil end
  return require(self.tapePanelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
end

function I:configurePanels()
  self:configureTapeDeck { icon = "cassette", tooltip = "Tape Recorder", normalColor = "#bbb", w = 24, h = 36,
    size = 31 }
end

-- Reads a tape image (a host file or a ZIP member). The tape, or nil and the message.
function I:readTape(path) return Machine.readTape(self, path, TAPE_DECODERS.decoders) end

-- A tape into the deck (the old one ejected; play allowed), or a refused one with the reader's message and the
-- deck as it was. True, or false and the message.
function I:loadTapeMedia(path, options)
  local quiet = type(options) == "table" and options.quiet
  local panel = self:tapeDeck()
  if panel then
    local tape, err = self:readTape(path)
    if not tape then
      notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
      return false, err
    end
    if panel.tape and panel.eject then panel:eject() end
    panel.writeprotection = true
    panel:insertTapeDirect(tape)
    if not quiet then notify(self, "Tape Inserted.", { icon = "cassette", color = "#cb0" }) end
    return true
  end
  local tape, err = self:readTape(path)
  if not tape then
    notify(self, err, { icon = "cassette", color = "#a00" })
    return false, err
  end
  self:insertTape(tape, true)
  if not quiet then notify(self, "Tape Inserted.", { icon = "cassette" }) end
  return true
end

-- Loads a medium by the extension of its (last member's) name: tapes into the deck, "sna" to loadState; other
-- extensions are ignored (false). True, or false and the message.
function I:loadMedia(path, options)
  local ext = Cpc.extension(path)
  if ext and TAPE_DECODERS.decoders[ext] then return self:loadTapeMedia(path, options) end
  if ext == "sna" then
    local ok, title, text = self:loadState(path)
    if not ok then
      notify(self, title or "Error loading snapshot", { subtext = text, icon = "memory", color = "#a00" })
      return false, title, text
    end
    return true
  end
  return false
end

function I:saveMedia() return { self:tapeMediaEntry() } end
function I:loadMediaSnap(s) return self:loadTapeSnap(s) end

function I:lcd(t1, t2) return self:tapeLCDInfo(t1) end

-- Snapshot files: ".sna" (after the last "@:zip:@" part) through the CPC SNA reader, anything else to the base.
Cpc.SNA_READER = "kvo.machine.amstradcpc.snapshots.sna"

function I:loadState(path)
  local ext = Cpc.extension(path)
  if ext ~= "sna" then return Machine.instances.loadState(self, path) end
  if not classes.found(Cpc.SNA_READER) then
    return nil, "Error loading snapshot", "CPC SNA snapshots cannot be read by this build"
  end
  local reader = require(Cpc.SNA_READER)
  local d, err = IO.load(path, reader.MAX_FILE)
  if not d then return nil, "Error loading snapshot", err or "The file is empty" end
  local ok, res, msg = pcall(reader.load, d, self)
  if not ok then return nil, "Error loading snapshot", tostring(res) end
  if not res then return nil, "Error loading snapshot", msg end
  return true
end

-- Memory map ---------------------------------------------------------------------------------------------------

local function slot(origin, read, write)
  return { read = { origin = origin, size = PAGE, name = read },
    write = { origin = origin, size = PAGE, name = write or read } }
end
Cpc.slot = slot

-- The RAM page of each quarter (0-3) by RAM configuration.
Cpc.RAM_CONFIG = { [0] = { 0, 1, 2, 3 }, { 0, 1, 2, 7 }, { 4, 5, 6, 7 }, { 0, 3, 2, 7 }, { 0, 4, 2, 3 },
  { 0, 5, 2, 3 }, { 0, 6, 2, 3 }, { 0, 7, 2, 3 } }

-- The name of the upper ROM read at 0xC000 while it is enabled.
function I:upperRomName() return "Rom0" end

-- The RAM pages of the four quarters.
function I:ramPages() return Cpc.RAM_CONFIG[0] end

function I:memMap()
  local h = self.handle
  local pages = self:ramPages()
  local map = {}
  for q = 0, 3 do map[q + 1] = slot(q * PAGE, "Ram" .. pages[q + 1]) end
  local ga = tonumber(h.gateArray)
  if band(ga, 4) == 0 then map[1].read.name = "Firmware" end
  if band(ga, 8) == 0 then map[4].read.name = self:upperRomName() end
  return map
end

-- Options, add-ons, debugger ------------------------------------------------------------------------------------

Cpc.CRTC_ITEMS = { { text = "CRTC-0: HD6845S / UM6845", value = 0 }, { text = "CRTC-1: UM6845R", value = 1 } }

-- Installs CRTC type 0 or 1 and resets hard (one locked step).
function I:changeCRTC(v)
  v = (v == 0) and 0 or 1
  withLock(self.controller, function()
    self.crtcType = v
    C.amstradCPC464ChangeCRTC(self:cpc(), v)
    self:reset(true)
  end)
end

-- The CRTC combo box; a choice installs that type and resets hard. Without the view toolkit, its description.
function I:optionsView()
  local data = {}
  for i, e in ipairs(Cpc.CRTC_ITEMS) do data[i] = { name = e.text, value = e.value } end
  local current = tonumber(C.amstradCPC464CRTCType(self:cpc()))
  local machine = self
  if not (classes.found("brx.view.combobox") and package.loaded["brx.view"] and require("brx.view").atlas) then
    return { data = data, value = current, onSelection = function(_, e) machine:changeCRTC(e.value) end }
  end
  -- (the box takes the width its parent gives it, the combo box the box's)
  local box = require("brx.view.layer").new { left = 0, right = 0, top = 0, h = 28 }
  local combo = require("kvo.theme").combobox("normal", { left = 0, right = 0, top = 0, h = 28, size = 15,
    textSize = 15, menuH = 30 * #data, data = data })
  combo:selectValue(current, false)
  function combo:onSelection(e) machine:changeCRTC(e.value) end
  box.combo = combo
  box:add(combo)
  return box
end

-- The add-on catalogue's groups (kvo.machine.addons).
local DEVICES = require("kvo.machine.addons").amstradcpc
local UNLISTED = require("kvo.machine.addons").unlisted.amstradcpc
Cpc.DEVICES = DEVICES
Cpc.DANDANATOR = DEVICES[2].childs[1].class

-- The add-on catalogue (a fresh copy every call): the devices this build has, in their groups (a group without
-- any is left out).
function I:devicesAvailable()
  local out = {}
  for _, g in ipairs(DEVICES) do
    local childs = {}
    for _, d in ipairs(g.childs) do
      if classes.found(d.class) then childs[#childs + 1] = { name = d.name, class = d.class } end
    end
    if #childs > 0 then out[#out + 1] = { name = g.name, image = g.image, childs = childs } end
  end
  return out
end

-- The catalogue's devices that only a machine file brings (the ROMBA), those this build has.
function I:unlistedDevices()
  local out = {}
  for _, class in ipairs(UNLISTED) do
    if classes.found(class) then out[#out + 1] = class end
  end
  return out
end

-- A CPC Dandanator flashed from a file, added, then a hard reset. True, or false and the message.
function I:addDandanator(path)
  if not classes.found(Cpc.DANDANATOR) then return false, "This build has no CPC Dandanator" end
  local Dan = require(Cpc.DANDANATOR)
  local d = Dan.new { controller = self.controller, io = self.io }
  if d.flashFromFile and not d:flashFromFile(path) then return false, "Error loading." end
  local ctl = self.controller
  if type(ctl) == "table" and ctl.addDevice then ctl:addDevice(d) else self:addDevice(d) end
  self:reset(true)
  return true
end

function I:registerCommands()
  Machine.instances.registerCommands(self)
  local name = "kvo.command.machine.amstradcpc.cpc"
  if classes.found(name) then self:registerCommand(require(name)) end
end

Cpc.DEBUG_WINDOW = "kvo.window.machine.amstradcpc.cpc"
Cpc.CRTC_MONITOR = "kvo.view.debugMonitor.amstradcpc.crtc"

-- The debugger's "CPC" button: its first press makes the CPC debug window (kept as `debugWindow`), every press
-- attaches it to the controller and shows it.
function I:configureDebugger(debugger)
  local spec = { title = "CPC", font = "fixed", size = 14, w = 50 }
  spec.click = function()
    local ctl = self.controller
    if not classes.found(Cpc.DEBUG_WINDOW) or type(ctl) ~= "table" then return end
    if not self.debugWindow then self.debugWindow = require(Cpc.DEBUG_WINDOW).window(self, ctl) end
    ctl:attachWindow(self.debugWindow)
    self.debugWindow:show()
    return self.debugWindow
  end
  if type(debugger) == "table" and debugger.addButton then debugger:addButton(spec) end
  return spec
end

function I:addDebugViews(list)
  list = list or {}
  list[#list + 1] = { name = "CRTC Inmediate", class = Cpc.CRTC_MONITOR }
  return list
end

-- The largest debug picture the natives make (52 characters of 16 pixels by 362 lines); they cut a larger one.
Cpc.CRTC_MAX_W, Cpc.CRTC_MAX_H = 832, 362

-- Draws a native debug picture into a texture (the buffer freed after the copy); w, h, or nothing when the
-- natives made none (an empty or absurd layout, or no memory).
local function render(texture, p, w, h)
  if p == nil then return end
  local ok, err = pcall(texture.update, texture, p, nil, nil, w, h)
  C.lumoFree(p)
  if not ok then error(err, 0) end
  return w, h
end

-- The screen memory as the current CRTC registers lay it out: width and height, or nothing.
function I:updateCRTCFrame(texture)
  local w, h = ffi.new("u32[1]"), ffi.new("u32[1]")
  local p = C[self._prefix .. "DoCRTC"](self.handle, w, h)
  return render(texture, p, w[0], h[0])
end

-- w characters by h rows of l lines from CRTC address ma: width (w x 16) and height (h x l), both cut to the
-- natives' largest picture, or nothing.
function I:updateCRTCFrameCustom(texture, w, h, l, ma)
  local pw = math.min(w * 16, Cpc.CRTC_MAX_W)
  local ph = math.min(h * l, Cpc.CRTC_MAX_H)
  local p = C[self._prefix .. "DoCustomCRTC"](self.handle, pw, ph, h, l, ma)
  return render(texture, p, pw, ph)
end

I._debugView = "kvo.view.machine.amstradcpc.cpc464"
function I:debugView()
  if classes.found(self._debugView) then return require(self._debugView) end
  return nil
end

-- Saved state (kvo.machine.amstradcpc.state): taken at an instruction boundary (which also finishes a tick a
-- frame end left open), checked whole before anything is written.
function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    h.machine.stepI(h.machine)
    return State.save(self, Machine.instances.saveSnapshot(self))
  end)
end

function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  ready.cpc = State.check(self, s)
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    State.apply(self, s, ready.cpc)
  end)
end

-- The RAM pages alone, each zlib-compressed, by page index; `loadMemory` checks them all before it writes.
function I:saveMemory()
  return withLock(self.controller, function() return State.save(self, {}).ram end)
end

function I:loadMemory(ram)
  local ready = State.check(self, { cpu = require("kvo.devices.cpu.z80").saveSnapshot(self.handle.z80), ram = ram })
  withLock(self.controller, function()
    for p, d in pairs(ready.ram) do ffi.copy(self.handle.ram[p], d.bytes, PAGE) end
  end)
end

return Cpc
