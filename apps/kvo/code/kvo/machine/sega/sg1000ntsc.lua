-- The SG-1000 (NTSC): the native model, its mixer, the cartridge copied into the 48 KB cartridge area, the
-- joypads, the panels and the snapshots.
--
--   local Sg = require("kvo.machine.sega.sg1000ntsc")
--   local m = Sg.new({ controller = c }); m:insertCart("game.sg", 1)
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Mixer = require("kvo.audio.mixer")
local Sms = require("kvo.machine.sega.smsntsc")
local console = require("kvo.machine.sega.console")
local Tms = require("kvo.devices.video.tms992x")
local Psg = require("kvo.devices.audio.psg")
local withLock = require("kvo.controller.lock").withLock
local z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.machine.sg1000")
local C = ffi.C

local band = bit.band
local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Sg = Machine:derive("kvo.machine.sega.sg1000ntsc")
local I = Sg.instances

local ROM, RAM = 0xC000, 1024

I.description = "SEGA SG-1000 NTSC"
I.command = "sg1000ntsc"
I.flag = "jp"
I.icon = "kvo_icon_machine_sg1000"
I._name = "SG-1000 NTSC"
I._image = "kvo_machines_sg1000"
I._prefix = "kvoSG1000NTSC"
I._framesSec = 60
I._cartPanel = "kvo.layers.panels.device.sg1000.cart"
I._cartCommand = "tape"
I._beam = { width = 278, visY1 = 255, frameFree = 295 }
I._defaultOptions = { sx = 3, sy = 1, w = 278, h = 240, audioFrec = 223721, audioWant = 2238 }

local function peek(m, a)
  local h = m.handle
  a = band(a, 0xFFFF)
  if a < ROM then return h.rom[a] end
  return h.ram[band(a, 0x3FF)]
end
local function poke(m, a, v)
  local h = m.handle
  a = band(a, 0xFFFF)
  if a < ROM then h.rom[a] = v else h.ram[band(a, 0x3FF)] = v end
end
I.memoryGetters = { cpu = { name = "cpu", size = 65536, limit = 65536, mask = 65535, get = peek, set = poke,
  getD = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
  setD = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end } }
I.debugGetters = Sms.instances.debugGetters
I.mblocks = { cpu = I.memoryGetters.cpu }

function I:init(options)
  Machine.instances.init(self, options)
  self.mixer = Mixer.new(2500, 50, 111861)
  ffi.gc(self.mixer.handle, C.kvoMixerDelete)
  self.mixer:addChannels(4)
  self:create()
  self.image = self._image
  self.name = self._name
  self.cart = {}
  self:configure()
  self:initCart()
  self:reset(true)
  self:configureGamepads()
  return self
end

function I:create()
  local h = C[self._prefix .. "CreateMachine"]()
  if h == nil then error(format("%s: cannot create the machine", self._className), 2) end
  self.handle = ffi.gc(h, C[self._prefix .. "Free"])
end

function I:configure() C[self._prefix .. "Configure"](self.handle, self.mixer.handle) end

-- A fast boot runs its frames through warp once the monitor has locked: a warp frame then ends where a frame
-- would, in the same state but for the picture.
function I:warpMatchesFrame() return C[self._prefix .. "WarpMatchesFrame"](self.handle) ~= 0 end

-- The empty slot: the cartridge area all 0xFF.
function I:initCart() ffi.fill(self.handle.rom, ROM, 0xFF) end

I.reset = Sms.instances.reset
I.frame = Sms.instances.frame
I.framesSec = Sms.instances.framesSec
I.cpufreq = Sms.instances.cpufreq
I.loadRoms = Sms.instances.loadRoms
I.getCpu = Sms.instances.getCpu
I.size = Sms.instances.size
I.configureGamepads = Sms.instances.configureGamepads

function I:configureAudio()
  local h = self.mixer.handle
  for c = 0, 3 do h.inputVol[c] = 0.25 end
  h.inputPan[0], h.inputPan[1] = 0, 1
  console.audioView(self, Sms.MIXER)
end

-- Cartridges: the image copied over the 48 KB area (the rest 0xFF). An unreadable file or one over 48 KB is
-- refused without a word: the previous cartridge stays.
function I:insertCart(path, unit)
  unit = unit or 1
  local d = console.readCart(path, ROM)
  if not d or d.sz > ROM then return nil end
  withLock(self.controller, function()
    ffi.fill(self.handle.rom, ROM, 0xFF)
    ffi.copy(self.handle.rom, d.bytes, d.sz)
    self.cart[unit] = tostring(path)
  end)
  return true
end

function I:eject(unit)
  unit = unit or 1
  if not self.cart[unit] then return nil end
  withLock(self.controller, function()
    ffi.fill(self.handle.rom, ROM, 0xFF)
    self.cart[unit] = nil
  end)
  return true
end

function I:mediaExtensions() return { { name = "Cartridges", ext = { "sg", "sc", "rom", "bin" } } } end
function I:cartridgeMissing() return self.cart[1] == nil end

function I:lcd(t1, t2)
  if t1 and t1.printc then t1:printc("#08d", "     SEGA "):printc("gold", "SG - 1000") end
  console.lcdName(self, t2, "#d00")
end

-- Snapshots ----------------------------------------------------------------------------------------------------

function I:tms() return Tms.new(self._beam.lastLine) end

function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    -- (the machine's stepI runs a whole instruction even from a boundary: a state taken there changes nothing)
    if not z80.atBoundary(h.z80) then h.machine.stepI(h.machine) end
    local s = Machine.instances.saveSnapshot(self)
    console.saveCommon(self, s)
    s.time = tonumber(h.machine.time)
    s.tms = self:tms():saveSnapshot(h)
    s.psg = Psg.new():saveSnapshot(h)
    s.ram = console.compress(h.ram, RAM)
    self:saveExtra(s)
    return s
  end)
end

function I:saveExtra(s) end
function I:checkExtra(s, ready) end
function I:loadExtra(s, ready) end

function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  ready.ram = console.checkCommon(self, s, ready, RAM, self._jmax or 0xFF)
  self:tms():checkSnapshot(self.handle, s.tms)
  Psg.new():checkSnapshot(s.psg)
  self:checkExtra(s, ready)
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    local h = self.handle
    console.loadCommon(self, s, ready.ram, RAM)
    self:tms():loadSnapshot(h, s.tms)
    Psg.new():loadSnapshot(h, s.psg)
    self:loadExtra(s, ready)
  end)
end

console.install(I)

return Sg
