-- A machine class for tests (never in the catalogue): the native 48K Spectrum under kvo.machine, with its
-- key handlers behind downKey/upKey, a small asciiTable, the "cpu" block (ROM slot reported protected) and a
-- snapshot of the CPU and the RAM.
-- The ROM is the 48K image under the shared firmware folder; `romAvailable` is false without it.
--
--   local tm = require("testmachine")   -- the class, with the rig and screen helpers as class functions
--   local rig = tm.rig()          -- machine + real emulation controller + null audio device; skips without ROM
--   rig.machine:bootFast() ... rig:close()
local ffi = require("ffi")
local t = require("testing")
local Machine = require("kvo.machine")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.machine.zxspectrum")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
require("kvo.interfaces.audio.mixer")
local C = ffi.C

ffi.cdef("int setenv(const char *name, const char *value, int overwrite);")

local Test = Machine:derive("testmachine")
local I = Test.instances

-- The native 48K steps its mixer every 32 T-states: 3.5 MHz / 32 = 109375 samples a second.
I._defaultOptions = { w = 364, h = 288, audioFrec = 109375 }
I.mblocks = { cpu = Machine.cpuBlock(1) }

Test.ROM = t.shared .. "/firmware/spectrum/48.rom"

local function romBytes()
  local f = io.open(Test.ROM, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return #s == 16384 and s or nil
end

function Test:romAvailable() return romBytes() ~= nil end

-- The add-on catalogue: the device entries {name, class} a test adds to `Test.DEVICES` (none at first); a machine
-- file brings only these.
Test.DEVICES = {}
function I:devicesAvailable() return Test.DEVICES end

-- Key sequences as USB HID usages: letters, digits, space, Enter, and "+" and '"' with Symbol Shift (left Ctrl).
local ascii = { [10] = { 40 }, [32] = { 44 }, [43] = { 224, 14 }, [34] = { 224, 19 } }
for i = 0, 25 do ascii[97 + i] = { 4 + i } end
for i = 1, 9 do ascii[48 + i] = { 29 + i } end
ascii[48] = { 39 }
I.asciiTable = ascii

function I:init(options)
  local h = C.spectrum48kpalCreateMachine()
  if h == nil then error("testmachine: out of memory", 2) end
  self.handle = ffi.gc(h, C.spectrum48kpalFree)
  local mixer = C.kvoMixerNew(69888, 50, 109375)
  self.mixer = ffi.gc(mixer, C.kvoMixerDelete)
  C.kvoMixerAddChannels(mixer, 1)
  Machine.instances.init(self, options)
  -- Configured and reset once, as a family's class does: the processor then stands at its first fetch (a
  -- snapshot restored later leaves that position as it is).
  self:configure()
  local km = self:kvoMachine()
  km.reset(km, 1)
  return self
end

function I:configure()
  C.spectrum48kpalConfigure(self.handle, self.mixer)
  local rom = romBytes()
  if rom then ffi.copy(self.handle.rom[0], rom, 16384) end
end

function I:frame() return self.handle.frame end

function I:downKey(k)
  for _, code in ipairs(k) do C.spectrum48kpalKeyDown(self.handle, code) end
end

function I:upKey(k)
  for i = #k, 1, -1 do C.spectrum48kpalKeyUp(self.handle, k[i]) end
end

local BEAM = { t = 224, line = 312, dline = 346, dclock = 465 }   -- the beam's fields and their bounds

-- The snapshot: the base part, the CPU, the beam, the 48 KB of RAM and the border.
function I:saveSnapshot()
  local s = Machine.instances.saveSnapshot(self)
  s.z80 = z80.saveSnapshot(self.handle.z80)
  for f in pairs(BEAM) do s[f] = self.handle[f] end
  local ram = Data.new(49152)
  for p = 0, 2 do ffi.copy(ram.bytes + p * 16384, self.handle.ram[p], 16384) end
  s.ram = tostring(base64.encode(ram))
  s.portFe = self.handle.portFe
  return s
end

function I:checkSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  if type(s.ram) ~= "string" then error("bad ram", 0) end
  local ok, ram = pcall(base64.decode, s.ram)
  if not ok or ram.sz ~= 49152 then error("bad ram", 0) end
  if type(s.z80) ~= "table" then error("bad z80", 0) end
  for f, bound in pairs(BEAM) do
    local v = s[f]
    if type(v) ~= "number" or v % 1 ~= 0 or v < 0 or v >= bound then error("bad " .. f, 0) end
  end
  -- The picture goes on from the saved pointer: the rest of the frame must fit behind it.
  if ready.ptr and ready.ptr + C.spectrum48kpalPictureRoom(s.dline, s.dclock) > self.chain.w * self.chain.h then
    error("bad chain ptr " .. ready.ptr .. " for the beam", 0)
  end
  ready.ram = ram
  return ready
end

function I:loadSnapshot(s)
  local ready = self:checkSnapshot(s)
  Machine.instances.loadSnapshot(self, s)
  for p = 0, 2 do ffi.copy(self.handle.ram[p], ready.ram.bytes + p * 16384, 16384) end
  z80.loadSnapshot(self.handle.z80, s.z80)
  for f in pairs(BEAM) do self.handle[f] = s[f] end
  self.handle.portFe = tonumber(s.portFe) or 0
end

classes.register("machine", "testmachine")

-- A test rig: the machine over the plain frame chain, a real emulation controller and a null audio device, and
-- a script controller that records its messages. `close` releases the natives.
local M = Test

function M.controller(handle)
  local ctl = { handle = handle, messages = {}, volume = 0.8 }
  function ctl:message(o) self.messages[#self.messages + 1] = o.text end
  return ctl
end

function M.rig(options)
  if not Test:romAvailable() then t.skip("no firmware: " .. Test.ROM) end
  Chain.use(require("kvo.machine.chain.native"))
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local m = options and options.machine or Test.new(options)
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  local rig = { machine = m, audio = audio, handle = handle, controller = M.controller(handle) }
  m.controller = rig.controller
  function rig:close()
    -- (the machine is let go, as its window's controller lets it go: the files its media held are free)
    if self.machine.releaseMedia then self.machine:releaseMedia() end
    C.kvoEmulationControllerPowerOff(self.handle)
    C.kvoEmulationControllerFree(self.handle)
    C.brxAudioDeviceFree(self.audio)
  end
  return rig
end

-- A rig whose machine is loaded and booted (bootFast); `close` when done.
function M.booted(options)
  local rig = M.rig(options)
  rig.machine:load()
  rig.machine:bootFast()
  return rig, rig.machine
end

-- What tests compare to tell machine states apart: CPU registers, a digest of the RAM, the cycle count and the
-- drawing position.
function M.fingerprint(m)
  local ram = {}
  for p = 0, 2 do ram[#ram + 1] = ffi.string(m.handle.ram[p], 16384) end
  local ch = m.chain.handle
  return { z80 = z80.saveSnapshot(m.handle.z80), ram = Data.sha1str(table.concat(ram)),
    time = tostring(m.handle.machine.time), video = tonumber(m.handle.machine.video - ch.chain[ch.iw].buf) }
end

-- The 32 x 24 text of the screen, read back with the ROM's character set (unknown cells are "?", blank ones " ").
function M.screenText(m)
  local rows = {}
  for row = 0, 23 do
    local line = {}
    for col = 0, 31 do
      local found = "?"
      for ch = 0x20, 0x7F do
        local same = true
        for k = 0, 7 do
          local a = 0x4000 + bit.lshift(bit.band(row, 0x18), 8) + bit.lshift(bit.band(row, 7), 5) + bit.lshift(k, 8) + col
          if m:getM(a) ~= m:getM(0x3D00 + (ch - 0x20) * 8 + k) then
            same = false
            break
          end
        end
        if same then
          found = string.char(ch)
          break
        end
      end
      line[#line + 1] = found
    end
    rows[#rows + 1] = table.concat(line)
  end
  return rows
end

return M
