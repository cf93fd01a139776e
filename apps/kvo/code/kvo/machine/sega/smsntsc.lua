-- The Master System NTSC and the root of the Master System classes (PAL, Master System 2, the Japanese model with
-- the FM unit): the native model, its mixer, the cartridge slot (plain, Sega and Codemasters boards), the
-- joypads, the panels and the snapshots. Variants derive it and change their class fields.
--
--   local Sms = require("kvo.machine.sega.smsntsc")
--   local m = Sms.new({ controller = c })     -- built and reset hard
--   m:insertCart("game.sms", 1); m:reset(true)
--
-- Every change to the running native machine happens inside withLock (kvo.controller.lock).
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Mixer = require("kvo.audio.mixer")
local console = require("kvo.machine.sega.console")
local Vdp = require("kvo.devices.video.smsvdp")
local Psg = require("kvo.devices.audio.psg")
local check = require("kvo.devices.snapshot")
local z80 = require("kvo.devices.cpu.z80")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.sms")
require("kvo.interfaces.machine.sega.cart")
local C = ffi.C

local band = bit.band
local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Sms = Machine:derive("kvo.machine.sega.smsntsc")
local I = Sms.instances

local RAM, CART_RAM, CODE_RAM = 8192, 32768, 8192
local MAX_CART = 4 * 1048576 + 512

-- Class fields ----------------------------------------------------------------------------------------------------

I.description = "SEGA MASTER SYSTEM"
I.command = "smsntsc"
I.flag = "us"
I.icon = "kvo_icon_machine_sms"
I._name = "Sega Master System NTSC"
I._image = "kvo_machines_sms"
I._prefix = "kvoSMSNTSC"
I._framesSec = 60
I._channels = 4
I._cartPanel = "kvo.layers.panels.device.sms.cart"
I._beam = { width = 282, visY1 = 255, frameFree = 295 }   -- the monitor's picture (NTSC)
I._defaultOptions = { sx = 3, sy = 2, w = 282, h = 240, audioFrec = 223721, audioWant = 1000 }

local function cpuBlock()
  return {
    name = "cpu", size = 65536,
    get = function(m, a) return C[m._prefix .. "MemPeek"](m.handle, band(a, 0xFFFF)) end,
    set = function(m, a, v) C[m._prefix .. "MemWrite"](m.handle.z80, band(a, 0xFFFF), band(v, 0xFF)) end,
    getD = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
    setD = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end,
  }
end
I.memoryGetters = { cpu = cpuBlock() }
I.debugGetters = { cpu = { name = "cpu", limit = 65536, mask = 65535,
  get = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
  set = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end } }
I.memoryGetters.cpu.limit, I.memoryGetters.cpu.mask = 65536, 65535
I.mblocks = { cpu = I.memoryGetters.cpu }

-- Life ---------------------------------------------------------------------------------------------------------------

function I:init(options)
  Machine.instances.init(self, options)
  self.mixer = Mixer.new(2500, 50, 111861)
  ffi.gc(self.mixer.handle, C.kvoMixerDelete)
  self.mixer:addChannels(self:mixerChannels())
  self:create()
  self.image = self._image
  self.name = self._name
  self.cart = {}
  self:configure()
  self:reset(true)
  self:configureGamepads()
  return self
end

function I:mixerChannels() return self._channels end

function I:create()
  local h = C[self._prefix .. "CreateMachine"]()
  if h == nil then error(format("%s: cannot create the machine", self._className), 2) end
  self.handle = ffi.gc(h, C[self._prefix .. "Free"])
end

function I:configure()
  C[self._prefix .. "Configure"](self.handle, self.mixer.handle)
  self:loadBios()
end

function I:loadBios() end

function I:reset(hard)
  local c = self.controller
  if type(c) == "table" and c.clearBreakpointsOneShoot then c:clearBreakpointsOneShoot() end
  withLock(c, function() C[self._prefix .. "Reset"](self.handle, hard and 1 or 0) end)
end

function I:frame() return tonumber(self.handle.frame) end
-- A fast boot runs its frames through warp once the monitor has locked: a warp frame then ends where a frame
-- would, in the same state but for the picture.
function I:warpMatchesFrame() return C[self._prefix .. "WarpMatchesFrame"](self.handle) ~= 0 end
function I:framesSec() return self._framesSec end
function I:cpufreq() return 3.579545 end
function I:loadRoms() end
function I:getCpu() return self.handle.z80 end
function I:size() return self._defaultOptions.w, self._defaultOptions.h end

Sms.MIXER = { psgs = { { title = "SN76489A", channel = 0 } } }

function I:configureAudio()
  local h = self.mixer.handle
  for c = 0, 3 do h.inputVol[c] = 0.25 end
  h.inputPan[0], h.inputPan[1] = 0, 1
  console.audioView(self, self:mixerView())
end

function I:mixerView() return Sms.MIXER end

-- Cartridges ------------------------------------------------------------------------------------------------------

-- Drops the record and the image of a cartridge taken out of the machine.
local function release(rec, image)
  if rec ~= nil then C.lumoFree(ffi.gc(rec, nil)) end
  if image ~= nil then C.lumoFree(ffi.gc(image, nil)) end
end

-- Puts `rec` (or nothing) into the machine's slot and selects the slot again, under the lock; the previous
-- record and image are freed only once the machine no longer points at them.
local function swapCart(self, rec, image, size, ctype, path, unit)
  local old, oldImage
  withLock(self.controller, function()
    old, oldImage = self.cartrom, self.romd
    self.handle.cart = rec and ffi.cast("segaCart*", rec) or nil
    C[self._prefix .. "Mapper"](self.handle)
    self.cartrom, self.romd, self.romSize, self.carttype = rec, image, size, ctype
    self.cart[unit] = path
  end)
  release(old, oldImage)
end

-- Reads a cartridge file and puts it in the slot (a 512-byte header dropped; plain up to 48 KB, else the mapper
-- detected). True, or nothing when the file cannot be read or is refused: the previous cartridge stays.
function I:insertCart(path, unit)
  unit = unit or 1
  local d = console.readCart(path, MAX_CART)
  if not d then return nil end
  local image, size, ctype = ffi.new("u8*[1]"), ffi.new("u32[1]"), ffi.new("const char*[1]")
  local rec = C.segaCartLoad(d.bytes, d.sz, image, size, ctype)
  if rec == nil then return nil end
  rec = ffi.gc(rec, C.lumoFree)
  local img = ffi.gc(image[0], C.lumoFree)
  swapCart(self, rec, img, tonumber(size[0]), ffi.string(ctype[0]), tostring(path), unit)
  return true
end

function I:eject(unit)
  unit = unit or 1
  if not self.cart[unit] then return nil end
  swapCart(self, nil, nil, nil, nil, nil, unit)
  return true
end

function I:mediaExtensions() return { { name = "Cartridges", ext = { "sms", "sg", "sc", "rom", "bin" } } } end
function I:cartridgeMissing() return self.cart[1] == nil end

function I:lcd(t1, t2)
  if t1 and t1.printc then t1:printc("#04a", "    SEGA "):printc("#a00", "MASTER SYSTEM") end
  console.lcdName(self, t2, "#0a0")
end

-- Joypads --------------------------------------------------------------------------------------------------------

-- An action on one bit of a machine field: pressed clears it (the pause line `ctrl`: sets it).
local function padBit(self, field, b)
  local mask = bit.lshift(1, b)
  return function(v)
    local h = self.handle
    local pressed = (v or 0) ~= 0
    if field == "ctrl" then pressed = not pressed end
    if pressed then
      h[field] = band(h[field], bit.bnot(mask))
    else
      h[field] = bit.bor(h[field], mask)
    end
  end
end

local PADS = {
  { id = "joy1", name = "Gamepad Port #1", up = { "j1", 0 }, down = { "j1", 1 }, left = { "j1", 2 },
    right = { "j1", 3 }, fire1 = { "j1", 4 }, fire2 = { "j1", 5 }, fire3 = { "ctrl", 1 }, fire4 = { "j1", 4 } },
  { id = "joy2", name = "Gamepad Port #2", up = { "j1", 6 }, down = { "j1", 7 }, left = { "j2", 0 },
    right = { "j2", 1 }, fire1 = { "j2", 2 }, fire2 = { "j2", 3 }, fire3 = { "ctrl", 1 }, fire4 = { "j2", 2 } },
}
Sms.PADS = PADS

function I:configureGamepads()
  self.gamepadConfigs, self.gamepads = {}, {}
  for i, p in ipairs(PADS) do
    local cfg = { name = p.name }
    for _, a in ipairs({ "up", "down", "left", "right", "fire1", "fire2", "fire3", "fire4" }) do
      cfg[a] = padBit(self, p[a][1], p[a][2])
    end
    cfg.port = function(v, d)
      if v == 1 then self:changeGamepadConfig(d) end
    end
    self.gamepadConfigs[i] = cfg
    self[p.id] = cfg
  end
end

-- Snapshots ----------------------------------------------------------------------------------------------------

local CART_TYPES = { simple = true, sms = true, codemaster = true }

function I:saveSnapshot()
  local h = self.handle
  return withLock(self.controller, function()
    -- (the machine's stepI runs a whole instruction even from a boundary: a state taken there changes nothing)
    if not z80.atBoundary(h.z80) then h.machine.stepI(h.machine) end
    local s = Machine.instances.saveSnapshot(self)
    console.saveCommon(self, s)
    s.vdp = Vdp.new():saveSnapshot(h)
    s.psg = Psg.new():saveSnapshot(h)
    s.port3e = h.port3e
    s.ram = console.compress(h.ram, RAM)
    local rec = self.cartrom
    if rec ~= nil then
      s.carttype = self.carttype
      if self.carttype == "simple" then
        s.mask = ffi.cast("segaSimpleCart*", rec).mask
      else
        local c = ffi.cast("smsCart*", rec)
        s.m0, s.m1, s.m2, s.mctrl = c.m0, c.m1, c.m2, c.mctrl
        s.cram = console.compress(c.ram, self.carttype == "sms" and CART_RAM or CODE_RAM)
      end
    end
    self:saveExtra(s)
    return s
  end)
end

function I:saveExtra(s) end
function I:checkExtra(s, ready) end
function I:loadExtra(s, ready) end

-- The cartridge fields of a state against the cartridge in the slot: only a state of the same board applies them,
-- and a plain board's mask must stay inside its image. Raises; returns the inflated cartridge RAM.
local function checkCart(self, s)
  if s.carttype == nil then return nil end
  if not CART_TYPES[s.carttype] then error(format("bad carttype (%s)", tostring(s.carttype)), 0) end
  if self.cartrom == nil then return nil end
  if s.carttype ~= self.carttype then
    error(format("the state is of a %s cartridge, the slot holds a %s one", s.carttype, tostring(self.carttype)), 0)
  end
  if s.carttype == "simple" then
    if not check.whole(s.mask, 0, 0xFFFF) then error(format("bad mask (%s)", tostring(s.mask)), 0) end
    if s.mask >= self.romSize then
      error(format("bad mask 0x%x (the cartridge holds %d bytes)", s.mask, self.romSize), 0)
    end
    return nil
  end
  console.fields(s, { { "m0", 0xFF }, { "m1", 0xFF }, { "m2", 0xFF }, { "mctrl", 0xFF } })
  if s.carttype == "codemaster" and s.mctrl ~= 0 then error(format("bad mctrl (%d)", s.mctrl), 0) end
  return console.block(s.cram, s.carttype == "sms" and CART_RAM or CODE_RAM, "cram")
end

-- Checks a state record before anything is written (raises with the reason); returns it ready to apply.
function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  ready.ram = console.checkCommon(self, s, ready, RAM, 0xFF)
  console.fields(s, { { "port3e", 0xFF } })
  Vdp.new():checkSnapshot(self.handle, s.vdp)
  Psg.new():checkSnapshot(s.psg)
  ready.cram = checkCart(self, s)
  self:checkExtra(s, ready)
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  withLock(self.controller, function()
    Machine.instances.loadSnapshot(self, s)
    if self.cartrom == nil then return end
    local h = self.handle
    console.loadCommon(self, s, ready.ram, RAM)
    Vdp.new():loadSnapshot(h, s.vdp)
    Psg.new():loadSnapshot(h, s.psg)
    h.port3e = s.port3e
    if s.carttype == "simple" then
      ffi.cast("segaSimpleCart*", self.cartrom).mask = s.mask
    elseif s.carttype then
      local c = ffi.cast("smsCart*", self.cartrom)
      c.m0, c.m1, c.m2, c.mctrl = s.m0, s.m1, s.m2, s.mctrl
      ffi.copy(c.ram, ready.cram.bytes, ready.cram.sz)
      C.segaCartRemap(self.cartrom)
    end
    self:loadExtra(s, ready)
    C[self._prefix .. "Mapper"](h)
  end)
end

console.install(I)

return Sms
