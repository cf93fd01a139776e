-- The Toshiba HX-10 (PAL, 64 KB) and the root of the MSX classes (kvo.machine.msx.hx10d and .hx10s derive it):
-- the native model, firmware (the vault's, else C-BIOS), mixer, tape deck and cartridge slot panels, cartridge
-- identification and building, battery RAM files, gamepads, joystick emulation and snapshots.
--
--   local Hx10 = require("kvo.machine.msx.hx10")
--   local m = Hx10.new { controller = ctl }       -- built, configured and reset
--   local ok, desc = m:insertCart("games/a.rom", 1)   -- desc: {sha1, name, year, company, guessed, mapper}
--   m:reset(true)
--
-- Every change to the running native machine happens under the controller's lock (withLock).
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Mixer = require("kvo.audio.mixer")
local Data = require("lumo.data")
local lumo = require("lumo")
local IO = require("kvo.io")
local classes = require("kvo.classes")
local resources = require("brx.resources")
local tapeImages = require("kvo.devices.storage.tape.images")
local z80 = require("kvo.devices.cpu.z80")
local Ay = require("kvo.devices.audio.ay891x")
local Tms = require("kvo.devices.video.tms992x")
local check = require("kvo.devices.snapshot")
local carts = require("kvo.machine.msx.cartridges")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.msx.hx10")
require("kvo.interfaces.machine.msx.devices.cart.msxcart")
local C = ffi.C

local band, bor, bnot = bit.band, bit.bor, bit.bnot
local format, type, ipairs, pairs, tostring, tonumber = string.format, type, ipairs, pairs, tostring, tonumber
local min, floor = math.min, math.floor

local Hx10 = Machine:derive("kvo.machine.msx.hx10")
local I = Hx10.instances

-- Class fields ------------------------------------------------------------------------------------------------

I.icon = "kvo_icon_machine_hx10"
I.description = "Toshiba Hx-10p Pal"
I.command = "hx10"
I.flag = "eu"
I._defaultOptions = { sx = 3, sy = 2, w = 278, h = 288, audioFrec = 223722, audioWant = 2238 }
I._image = "kvo_machines_toshiba_hx10"
I._name = "MSX1- Toshiba HX-10"
I._prefix = "kvoMSXHx10"
I._vault = "hx-10"
I._cbios = "kvo_rom_msx_cbios_eu"
I._romTitle = "Firmware for HX-10 not available"
I._framesSec = 50
I._ramSize = 65536
I._lastLine = 311          -- the video chip's last line (PAL)
I._visY1, I._frameFree = 303, 346   -- the monitor's last visible row and its free-running frame length

Hx10.ROM_SIZE = 32768
Hx10.ROM_TEXT = "No firmware available in the Firmware Vault, import a valid file. Booting with C-Bios"
Hx10.CART_UNIT = 1
Hx10.SRAM_PERIOD = 1

local U32 = 0xFFFFFFFF
local PAGE = 16384

-- Memory blocks: the processor's view (through the pages' handlers), the firmware and the RAM.
function Hx10.blocks(ramSize)
  return {
    cpu = {
      name = "cpu", size = 65536,
      get = function(m, a) return C[m._prefix .. "MemPeek"](m.handle, band(a, 0xFFFF)) end,
      set = function(m, a, v) C[m._prefix .. "MemPoke"](m.handle, band(a, 0xFFFF), v) end,
      getD = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
      setD = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end,
    },
    rom = { name = "rom", size = 32768, get = function(m, a) return m.handle.rom[a] end,
      set = function(m, a, v) m.handle.rom[a] = v end },
    ram = { name = "ram", size = ramSize, get = function(m, a) return m.handle.ram[a] end,
      set = function(m, a, v) m.handle.ram[a] = v end },
  }
end
I.mblocks = Hx10.blocks(65536)

local notify = Machine.notify

-- Life --------------------------------------------------------------------------------------------------------

function I:init(options)
  Machine.instances.init(self, options)
  self:create()
  self.image = self._image
  self.name = self._name
  self.tapeNoise = true
  self.tapeCompensation = 1
  self.cart, self.cartPath, self.cartAudio, self.cartConf, self.cartSRam = {}, {}, {}, {}, {}
  self.cartRec = {}
  self.sramFailed = {}
  self:configure()
  self:reset(true)
  self:configureGamepads()
  return self
end

function I:create()
  local prefix = self._prefix
  local h = C[prefix .. "CreateMachine"]()
  if h == nil then error(format("%s: cannot create the machine", self._className), 2) end
  self.handle = ffi.gc(h, C[prefix .. "Free"])
end

-- A new mixer every time (the old one goes with its last reference, once the native record no longer names it),
-- the model's configure, then each cartridge's sound configuration.
function I:configure()
  local mixer = Mixer.new(2500, 50, 111861)
  ffi.gc(mixer.handle, C.kvoMixerDelete)
  mixer:addChannels(5)
  self.mixer = mixer
  self:configureModel()
  for u = 1, 2 do
    local f = self.cartConf[u]
    self.cartAudio[u] = f and f(self) or nil
  end
end

function I:configureModel() C[self._prefix .. "Configure"](self.handle, self.mixer.handle) end

-- The mixer view's channels: Key, Tape and the AY, and the SCC of a Konami SCC cartridge.
function I:mixerDescription()
  local d = { dmaChannels = { { title = "Key", channel = 0, volume = 0.05, max = 1 },
    { title = "Tape", channel = 4, volume = 0.2, max = 1 } }, ays = { { title = "AY-8912", channel = 1 } } }
  for _, ch in ipairs(self.sccChannels or {}) do
    d.dmaChannels[#d.dmaChannels + 1] = { title = "SCC", channel = ch, volume = 0.33, max = 1 }
  end
  return d
end

function I:configureAudio()
  local h = self.mixer.handle
  self.handle.ay.audio = h.input + 1
  h.inputVol[0] = 0.05
  for c = 1, 3 do h.inputVol[c] = 0.33 end
  h.inputPan[1], h.inputPan[3] = 0, 1
  h.inputVol[4] = 0.2
  self.sccChannels = {}
  for u = 1, 2 do
    if self.cartAudio[u] then self.cartAudio[u](self) end
  end
  local desc = self:mixerDescription()
  local View = package.loaded["brx.view"]
  if type(self.controller) == "table" and type(View) == "table" and View.atlas
      and classes.found("kvo.view.audio.mixer") then
    local o = { machine = self }
    for k, v in pairs(desc) do o[k] = v end
    self.audioMixer = require("kvo.view.audio.mixer").new(o)
  else
    self.audioMixer = desc
  end
  self.audioViewV = self.audioMixer
  local c = self.controller
  if type(c) == "table" and c.setLowPassFilter then c:setLowPassFilter(c.lowPass or 22000) end
end

function I:reset(hard)
  local c = self.controller
  if type(c) == "table" and c.clearBreakpointsOneShoot then c:clearBreakpointsOneShoot() end
  withLock(c, function()
    local km = self.handle.machine
    km.reset(km, hard and 1 or 0)
  end)
end

function I:frame() return self.handle.frame end
-- A fast boot runs its frames through warp once the monitor has locked: a warp frame then ends where a frame
-- would, in the same state but for the picture. A tape in the deck runs only in the frame loop's way.
function I:warpMatchesFrame()
  local h = self.handle
  return h.tape == nil and C[self._prefix .. "WarpMatchesFrame"](h) ~= 0
end
function I:cpufreq() return 3.579545 end
function I:framesSec() return self._framesSec end
function I:getCpu() return self.handle.z80 end
function I:size() return self._defaultOptions.w, self._defaultOptions.h end
function I:devicesAvailable() return {} end
function I:doMapper() withLock(self.controller, function() C[self._prefix .. "Mapper"](self.handle) end) end

-- Firmware ----------------------------------------------------------------------------------------------------

local function vault(self)
  local v = rawget(_G, "ROMVAULT")
  if type(v) ~= "table" or type(v.get) ~= "function" then return nil end
  return v:get(self._vault)
end

-- "ok" with the vault's firmware; "warning" and the texts when C-BIOS stands in; "error" when this build has
-- neither.
function I:romAvailable()
  if vault(self) then return "ok" end
  if resources.dataNamed(self._cbios) then return "warning", self._romTitle, Hx10.ROM_TEXT end
  return "error", self._romTitle, "No firmware available in the Firmware Vault and no C-Bios in this build"
end

-- The vault's image (at most 32 KB of it), else the first 32 KB of the model's C-BIOS.
function I:loadRoms()
  local d = vault(self)
  if not d then d = resources.dataNamed(self._cbios) end
  withLock(self.controller, function()
    local rom = self.handle.rom
    ffi.fill(rom, Hx10.ROM_SIZE, 0)
    if d then
      if type(d) == "string" then d = Data.new(d) end
      ffi.copy(rom, d.bytes, min(d.sz, Hx10.ROM_SIZE))
    end
  end)
  return d ~= nil
end

function I:romsha1() return Data.sha1str(ffi.string(self.handle.rom, Hx10.ROM_SIZE)) end

-- Panels -------------------------------------------------------------------------------------------------------

I.tapePanelModule = "kvo.layers.panels.device.taperecorder"
I.cartPanelModule = "kvo.layers.panels.device.msx.cart.hx10"

-- The tape deck, whose motor is the machine's (on while `ctrl` bit 0 is clear).
function I:createTapePanel()
  local ctl = self.controller
  if type(ctl) ~= "table" or not classes.found(self.tapePanelModule) then return nil end
  local machine = self
  local panel = require(self.tapePanelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
  function panel:rem() return band(machine.handle.ctrl, 1) == 0 end
  panel.remState = panel:rem()
  return panel
end

function I:createCartPanel()
  local ctl = self.controller
  if type(ctl) ~= "table" or not classes.found(self.cartPanelModule) then return nil end
  return require(self.cartPanelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl,
    image = self.image }
end

-- The tape deck and cartridge panels and their media buttons ("tape", "cart").
function I:configurePanels()
  local ctl = self.controller
  self.tapeButton = self:configureTapeDeck { icon = "cassette", tooltip = "Tape Recorder", color = "#bbb" }
  self.cartPanel = self:createCartPanel()
  if not (type(ctl) == "table" and ctl.addMediaButton) then return end
  if self.cartPanel then
    local panel = self.cartPanel
    self.cartButton = ctl:addMediaButton({ icon = "mini-sd", tooltip = "Cartridge", color = "#bbb" }, "cart",
      function() ctl:transition(panel, false) end)
  end
end

-- Cartridges ----------------------------------------------------------------------------------------------------

local function database()
  local db = rawget(_G, "Romdb")
  if db == nil then
    local ok, d = pcall(function() return require("kvo.db").new() end)
    if not ok then return nil end
    db = d
    Romdb = d
  end
  return db
end

-- The file name a path is shown by: its last ZIP member, without folders and the last extension.
function Hx10.cartName(path)
  local last = IO.lastMember(path)
  last = last:match("([^/\\]*)$") or last
  return (last:gsub("%.[^%.]*$", ""))
end

local function readFile(self, path)
  local c = self.controller
  if type(c) == "table" and c.load then return c:load(path) end
  return require("kvo.startup").load(path)
end

local function sramName(desc) return desc.sha1:lower() .. ".sav" end

-- Reads a cartridge image, identifies it and builds its native record, without touching the machine: the
-- prepared insertion {path, rec, desc, sram (file name)}, or nil and the reason.
function I:prepareCart(path)
  local d, err = readFile(self, path)
  if not d then return nil, err or "the file cannot be read" end
  if type(d) == "string" then d = Data.new(d) end
  local desc = {}
  local entry, sha
  local db = database()
  if db then entry, sha = db:search(d) end
  if type(sha) ~= "string" or #sha ~= 40 then
    entry, sha = nil, d:sha1str():upper()
  end
  desc.sha1 = sha
  if entry then
    desc.name = entry.GameName
    desc.year = entry.Year
    if entry.CompanyID1 ~= nil then
      local co = db:company(entry.CompanyID1)
      if co then desc.company = co.shortname end
    end
  end
  local t, guessed = carts.typeFor(entry and entry.RomType or "auto", d)
  if guessed then
    desc.guessed = true
    desc.name = Hx10.cartName(path)
  end
  desc.mapper = t
  local rec = carts.build(t, d)
  local prep = { path = path, rec = rec, desc = desc }
  if rec.board.ram then
    prep.sram = sramName(desc)
    local c = self.controller
    local saved = type(c) == "table" and c.loadData and c:loadData(prep.sram)
    if saved then carts.setRam(rec, saved) end
  end
  return prep
end

-- Installs a prepared cartridge in `unit` (ejecting the one there) and makes the mixer again with its sound.
function I:installCart(unit, prep)
  local c = self.controller
  withLock(c, function()
    self.cartPath[unit] = prep.path
    if self.cart[unit] then self:eject(unit) end
    local rec = prep.rec
    self.cartType = "auto"
    self.cartConf[unit] = nil
    carts.attach(rec, self.handle, unit)
    self.cart[unit] = rec.cart
    self.cartRec[unit] = rec
    self.cartPath[unit] = prep.path
    if rec.board.scc then self.cartConf[unit] = self:sccConfiguration(rec, unit - 1) end
    if prep.sram then
      self.cartSRam[unit] = { name = prep.sram, func = function(cart)
        if cart.dirty == 0 then return nil end
        return carts.ramOf(rec)
      end }
    end
    local mx = self:kvoMachine().mixer
    local gl, gr = 0.8, 0.8
    if mx ~= nil then gl, gr = mx.gainL, mx.gainR end
    Machine.instances.initialize(self)
    mx = self:kvoMachine().mixer
    if mx ~= nil then mx.gainL, mx.gainR = gl, gr end
    self:doMapper()
    self.cartType = rec.type
  end)
end

-- Inserts an image file into `unit`: true and its description, or nothing when the file cannot be read (nothing
-- changes then). The machine is not reset: the callers do it.
function I:insertCart(path, unit)
  unit = unit or Hx10.CART_UNIT
  local prep = self:prepareCart(path)
  if not prep then return nil end
  self:installCart(unit, prep)
  return true, prep.desc
end

-- The SCC of a Konami SCC cartridge on sound unit p: a mixer channel, the native sound hooks, and the function
-- that sets its volume and puts it in the mixer view.
local sccStep, sccReset = C.kvoSCCStepUnit, C.kvoSCCResetUnit
function I:sccConfiguration(rec, p)
  local sccPt = ffi.cast("kvoSCC*", ffi.cast("u8*", rec.cart) + ffi.offsetof(ffi.typeof(rec.cart[0]), "scc"))
  return function(self)
    local ch = self.mixer:addChannels(1)
    sccPt.out = self.mixer.handle.input + ch
    local h = self.handle
    h.cartAudio[p] = sccStep
    h.cartAudioReset[p] = sccReset
    h.cartAudioTag[p] = sccPt
    return function(m)
      m.mixer.handle.inputVol[ch] = 0.33
      m.sccChannels[#m.sccChannels + 1] = ch
    end
  end
end

-- Writes a cartridge's battery RAM to its file when it changed; `dirty` is cleared only once the file is
-- written (and the RAM did not change meanwhile). A failure is reported once and tried again later.
function I:saveCartRam(unit)
  local entry, rec = self.cartSRam[unit], self.cartRec[unit]
  if not (entry and rec) then return true end
  local ctl = self.controller
  local data = withLock(ctl, function() return entry.func(rec.cart) end)
  if not data then return true end
  local ok, err
  if type(ctl) == "table" and ctl.saveData then
    ok, err = ctl:saveData(entry.name, data)
  else
    ok, err = nil, "no data folder"
  end
  if ok then
    withLock(ctl, function()
      if self.cartRec[unit] == rec and tostring(carts.ramOf(rec)) == tostring(data) then rec.cart.dirty = 0 end
    end)
    self.sramFailed[entry.name] = nil
    return true
  end
  if not self.sramFailed[entry.name] then
    self.sramFailed[entry.name] = true
    notify(self, "Error saving the cartridge's battery RAM", { subtext = format("%s: %s", entry.name, tostring(err)),
      icon = "alert-circle", color = "#a00" })
  end
  return nil, err
end

function I:saveCartRams()
  for u = 0, 3 do self:saveCartRam(u) end
end

function I:initJobs()
  local ctl = self.controller
  if type(ctl) == "table" and ctl.addJob then
    self.sramJob = ctl:addJob(function() self:saveCartRams() end, Hx10.SRAM_PERIOD)
  end
end

-- Battery RAM is written before the machine file (which the window also writes when it closes).
function I:save()
  self:saveCartRams()
  return Machine.instances.save(self)
end

-- Takes the cartridge out of `unit`: its battery RAM saved, the slot and sound unit cleared, the pages made
-- again without it (so no page handler keeps the record), the mixer made again. True when one was removed.
function I:eject(unit)
  unit = unit or Hx10.CART_UNIT
  if not self.cart[unit] then return nil end
  self:saveCartRam(unit)
  withLock(self.controller, function()
    local h = self.handle
    h.slotMap[unit] = nil
    h.slotTag[unit] = nil
    local p = unit - 1
    if p >= 0 and p <= 1 then
      h.cartAudio[p] = nil
      h.cartAudioReset[p] = nil
      h.cartAudioTag[p] = nil
    end
    C[self._prefix .. "Mapper"](h)
    self.cart[unit], self.cartRec[unit], self.cartConf[unit], self.cartSRam[unit] = nil, nil, nil, nil
    self.cartAudio[unit] = nil
    self.cartPath[unit] = nil
    Machine.instances.initialize(self)
  end)
  return true
end

-- The cartridge media entry of unit 1.
function I:saveCarts()
  local rec = self.cartRec[Hx10.CART_UNIT]
  if not rec then return {} end
  local e = { path = self.cartPath[Hx10.CART_UNIT], type = rec.type }
  return withLock(self.controller, function() return carts.saveEntry(rec, e) end)
end

function I:saveMedia()
  local list = {}
  local c = self:saveCarts()
  c.mediaType = "cart"
  list[#list + 1] = c
  list[#list + 1] = self:tapeMediaEntry()
  return list
end

-- Reads and checks a cartridge entry against the record built for it, before anything changes: the prepared
-- insertion and what to apply, or raises with the reason.
function I:checkCarts(e)
  if type(e) ~= "table" then error("bad cartridge entry", 0) end
  if e.path == nil then return nil end
  if type(e.path) ~= "string" then error("bad cartridge path", 0) end
  if type(e.type) ~= "string" then error("bad cartridge type", 0) end
  local prep, err = self:prepareCart(e.path)
  if not prep then error(format("cannot read the cartridge %s: %s", e.path, tostring(err)), 0) end
  return prep, carts.checkEntry(prep.rec, e)
end

-- Inserts a saved cartridge again with a reset and restores its banks, SCC, control values and RAM. Raises with
-- the reason, before anything changes, when the entry does not fit its image.
function I:loadCarts(e)
  local prep, ready = self:checkCarts(e)
  if not prep then return end
  withLock(self.controller, function()
    self:installCart(Hx10.CART_UNIT, prep)
    self:reset(true)
    carts.applyEntry(prep.rec, ready)
  end)
  if self.cartPanel and self.cartPanel.showInserted then self.cartPanel:showInserted(prep.desc) end
end

-- A media entry from a machine file: a cartridge that cannot be put back is left out with a message; a tape
-- goes back into the deck.
function I:loadMediaSnap(e)
  if type(e) ~= "table" then return end
  if e.mediaType == "cart" then
    if self.strictMedia then return self:loadCarts(e) end
    local ok, err = pcall(self.loadCarts, self, e)
    if not ok then notify(self, "Cartridge not restored", { subtext = tostring(err), icon = "alert-circle", color = "#a00" }) end
  elseif e.type == "tape" then
    self:loadTapeSnap(e)
  end
end

-- A state's cartridge entries (and its tapes, as on every machine), checked whole with the rest of a state file
-- before anything is applied.
function I:checkStateMedia(media)
  Machine.instances.checkStateMedia(self, media)
  if type(media) ~= "table" then return end
  for _, e in pairs(media) do
    if type(e) == "table" and e.mediaType == "cart" then self:checkCarts(e) end
  end
end

-- The base checks the media again before it applies the state (a state of the debugger's stack comes here
-- unchecked); while it applies, a failing cartridge entry raises (and the base puts the machine back).
function I:applyState(state)
  self.strictMedia = true
  local ok, err = pcall(Machine.instances.applyState, self, state)
  self.strictMedia = nil
  if not ok then error(err, 0) end
end

-- Tapes -------------------------------------------------------------------------------------------------------

local TAPE_DECODERS = {
  name = "Tape Files", ext = { "pzx", "tzx", "cdt", "csw", "tsx", "cas" },
  decoders = { pzx = tapeImages.classes.pzx, tzx = tapeImages.classes.tzx, cdt = tapeImages.classes.cdt,
    csw = tapeImages.classes.csw, tsx = tapeImages.classes.tsx, cas = tapeImages.classes.cas },
}
local CART_EXT = { name = "Cartridge rom", ext = { "rom", "mx1", "bin" } }

function I:tapeDecoders() return TAPE_DECODERS end
function I:cartridgeExtensions() return CART_EXT end
function I:mediaExtensions() return { TAPE_DECODERS, CART_EXT } end

local extension = Machine.extension

-- A tape without a deck panel (no window): read and put straight into the native deck, playing.
function I:readTape(path) return Machine.readTape(self, path, TAPE_DECODERS.decoders) end

-- A tape (by the extension of its last part) goes to the deck, anything else into the cartridge slot with a hard
-- reset. True, or false and the reason.
function I:loadMedia(path, options)
  local ext = extension(path)
  if ext and TAPE_DECODERS.decoders[ext] then
    local panel = self:tapeDeck()
    if panel then
      panel:eject()
      local ok, err = panel:loadTape(path, true)
      if not ok then
        notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
        return false, err
      end
      return true
    end
    local tape, err = self:readTape(path)
    if not tape then
      notify(self, err, { icon = "cassette", color = "#a00" })
      return false, err
    end
    self:insertTape(tape, true)
    notify(self, "Tape Inserted.", { icon = "cassette" })
    return true
  end
  local panel = self.cartPanel
  local ok
  if panel then
    ok = panel:insertCartPath(path)
  else
    ok = self:insertCart(path, Hx10.CART_UNIT)
  end
  if not ok then return false end
  self:reset(true)
  return true
end

-- Gamepads and joystick emulation ---------------------------------------------------------------------------------

local BITS = { up = 1, down = 2, left = 4, right = 8, fire1 = 16, fire2 = 32, fire3 = 16, fire4 = 16 }

function I:configureGamepads()
  self.gamepadConfigs, self.gamepads = {}, {}
  for port = 0, 1 do
    local cfg = { name = format("Joystick Port #%d", port + 1) }
    for action, b in pairs(BITS) do
      cfg[action] = function(value)
        local j = self.handle.joy
        if (value or 0) ~= 0 then j[port] = band(j[port], bnot(b)) else j[port] = bor(j[port], b) end
      end
    end
    cfg.port = function(value, device)
      if (value or 0) == 1 then self:changeGamepadConfig(device) end
    end
    self.gamepadConfigs[port + 1] = cfg
  end
  self.gamepadconfJoy1, self.gamepadconfJoy2 = self.gamepadConfigs[1], self.gamepadConfigs[2]
end

local JOY_TEXT = { [0] = "Joystick Emulation with keyboard DISABLED", "Joystick Emulation Port #1",
  "Joystick Emulation Port #2" }

function I:joyEmu() return tonumber(self.handle.machine.joyEmu) end

function I:toggleJoyEmu()
  local mode = (self:joyEmu() + 1) % 3
  self.handle.machine.joyEmu = mode
  notify(self, JOY_TEXT[mode], { icon = "gamepad", w = 480, subtext = "Cursor Up, Down, Left, Right, SPACE/Z, X",
    color = mode == 0 and "#a00" or "#0a0" })
  return mode
end

-- The front panel: the cartridge's name centred on the first line, the tape on the second.
function I:lcd(t1, t2)
  local panel = self.cartPanel
  local label = panel and panel.cart and panel.cart.label and panel.cart.label.text or ""
  if t1 and t1.printc and label ~= "" then
    label = label:sub(1, 27)
    t1:printc("#0D8", "%s%s", string.rep(" ", floor((27 - #label) / 2)), label)
  end
  return self:tapeLCDInfo(t2)
end

-- Snapshots -------------------------------------------------------------------------------------------------------

-- Native fields of the snapshot: {key, min, max}.
local FIELDS = {
  { "frame", 0, U32 }, { "cputime", 0, U32 }, { "i8255Ctrl", 0, 255 }, { "i8255A", 0, 255 },
  { "i8255B", 0, 255 }, { "i8255C", 0, 255 }, { "slot", 0, 255 }, { "keySelect", 0, 15 }, { "bepper", 0, 1 },
  { "tapeT", 0, U32 }, { "level", 0, 1 }, { "elevel", 0, 1 }, { "mic", 0, 1 }, { "ctrl", 0, U32 },
  { "aySelect", 0, 15 }, { "joySelect", 0, 1 }, { "ay15", 0, 255 },
}
local WIDTH = 278

function I:saveRam() return Data.new(ffi.string(self.handle.ram, self._ramSize)):z() end

function I:saveSnapshot()
  return withLock(self.controller, function()
    local h = self.handle
    -- (the machine's stepI runs a whole instruction even from a boundary: a state taken there changes nothing)
    if not z80.atBoundary(h.z80) then h.machine.stepI(h.machine) end
    local s = Machine.instances.saveSnapshot(self)
    s.cpu = z80.saveSnapshot(h.z80)
    s.dline, s.dclock = tonumber(h.dline), tonumber(h.dclock)
    for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(h[f[1]]) end
    s.tms = Tms.new(self._lastLine):saveSnapshot(h)
    s.ay = Ay.new():saveSnapshot(h.ay)
    s.ram = self:saveRam()
    s.keyboard = {}
    for i = 0, 15 do s.keyboard[i] = h.keyboard[i] end
    s.joy = { [0] = h.joy[0], [1] = h.joy[1] }
    return s
  end)
end

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end

-- Checks a snapshot whole before anything is written (raises with the reason); returns it ready to apply.
function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  z80.checkSnapshot(s.cpu)
  check.check(s, FIELDS, "msx", true)
  if not check.whole(s.dline, 0, self._frameFree) then error(format("bad dline (%s)", tostring(s.dline)), 0) end
  if not check.whole(s.dclock, 0, 349) then error(format("bad dclock (%s)", tostring(s.dclock)), 0) end
  if ready.ptr then
    -- the picture goes on from the saved pointer to the end of the visible rows
    local d = s.dclock
    local room = 0
    if s.dline >= 16 and s.dline <= self._visY1 then room = math.max(0, 51 + WIDTH - math.max(d, 51)) end
    local first = math.max(s.dline + 1, 16)
    if first <= self._visY1 then room = room + (self._visY1 - first + 1) * WIDTH end
    if ready.ptr + room > self.chain.w * self.chain.h then
      error(format("bad chain ptr %d (the frame from line %d needs %d more pixels)", ready.ptr, s.dline, room), 0)
    end
  end
  if type(s.keyboard) ~= "table" then error("bad keyboard", 0) end
  for i = 0, 15 do
    if not check.whole(s.keyboard[i], 0, 255) then error(format("bad keyboard[%d]", i), 0) end
  end
  if type(s.joy) ~= "table" or not check.whole(s.joy[0], 0, 255) or not check.whole(s.joy[1], 0, 255) then
    error("bad joy", 0)
  end
  Ay.new():checkSnapshot(s.ay)
  -- the video chip's part, checked on a scratch record of the model
  local scratch = ffi.gc(C[self._prefix .. "CreateMachine"](), C[self._prefix .. "Free"])
  if scratch == nil then error("not enough memory", 0) end
  local tok, terr = pcall(function() Tms.new(self._lastLine):loadSnapshot(scratch, s.tms) end)
  if not tok then error(tostring(terr), 0) end
  local ram = isData(s.ram) and s.ram:uz(self._ramSize)
  if not ram or ram.sz ~= self._ramSize then error(format("the RAM is not %d bytes", self._ramSize), 0) end
  ready.ram = ram
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    local h = self.handle
    z80.loadSnapshot(h.z80, s.cpu)
    h.dline, h.dclock = s.dline, s.dclock
    for _, f in ipairs(FIELDS) do h[f[1]] = s[f[1]] end
    Tms.new(self._lastLine):loadSnapshot(h, s.tms)
    Ay.new():loadSnapshot(h.ay, s.ay)
    for i = 0, 15 do h.keyboard[i] = s.keyboard[i] end
    h.joy[0], h.joy[1] = s.joy[0], s.joy[1]
    ffi.copy(h.ram, ready.ram.bytes, self._ramSize)
    C[self._prefix .. "Mapper"](h)
  end)
end

return Hx10
