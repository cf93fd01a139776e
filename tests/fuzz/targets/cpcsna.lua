-- CPC SNA snapshots and state files applied to CPC machines (464, 6128, 6128 Plus) through the machine's
-- loadState: the first byte picks the class, the second the file kind (SNA, or the program's state file written
-- compressed as the program writes it or as it stands); the rest is the file. A refused file leaves the machine
-- record, the registers and every RAM page as they were (and its whole state as a state file would hold it); an
-- accepted one runs a frame.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Data = require("lumo.data")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
fuzz.testMachine()
local tm = require("testmachine")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local SUFFIXES = { "cpc464", "cpc6128", "cpc6128plus" }
local KINDS = { "sna", "kvostate", "kvostate" }

Chain.use(require("kvo.machine.chain.native"))
C.setenv("KVO_AUDIO_DRIVER", "null", 1)

local rigs = {}
local function machine(i)
  if rigs[i] then return rigs[i] end
  local name = "kvo.machine.amstradcpc." .. SUFFIXES[i]
  classes.register("machine", name)
  local ctl = tm.controller(nil)
  local m = require(name).new({ controller = ctl })
  m:loadRoms()
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl.handle = handle
  m:reset(true)
  m:runFrames(1)
  fuzz.atClose(function()
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
  end)
  rigs[i] = m
  return m
end

local function state(m)
  local h = m.handle
  local out = { ffi.string(h, ffi.sizeof(h[0])), ffi.string(h.z80.r, ffi.sizeof(h.z80.r)) }
  for p = 0, m._ramPages - 1 do out[#out + 1] = ffi.string(h.ram[p], 16384) end
  return table.concat(out)
end

-- Each machine's whole state (fuzz.fullState) while no input has been taken since: a refused one must leave it.
local saved = {}

function fuzzRun(s)
  if #s < 2 then return end
  local m = machine(s:byte(1) % #SUFFIXES + 1)
  local kind = s:byte(2) % #KINDS + 1
  local body = s:sub(3)
  if kind == 3 and #body > 0 then body = tostring(Data.new(body):z()) end
  local path = fuzz.tempFile(body, "snapshot." .. KINDS[kind])
  local whole = saved[m] or fuzz.fullState(m)
  local before = state(m)
  if m:loadState(path) then
    saved[m] = nil
    m:runFrames(1)
  else
    fuzz.check(state(m) == before, "a refused snapshot changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused snapshot")
    saved[m] = whole
  end
end
