-- Breakpoints through the emulation controller on every family: a byte set in the core's debug map `cpuD` stops
-- the running machine with `ipc` and PC there; debug(false) runs it on (to the same breakpoint one loop later), and
-- without the byte it keeps running. The Stop button (debug(true)) leaves the processor at an instruction
-- boundary, PC and `ipc` the same, and a step runs that instruction.
local t = require("testing")
local ffi = require("ffi")
local tm = require("testmachine")
local msx = require("msx")
local Chain = require("kvo.machine.chain")
local Emulation = require("kvo.controller.emulation")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

Chain.use(require("kvo.machine.chain.native"))
pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
pcall(ffi.cdef, "int usleep(unsigned int usec);")

local function waitFor(f, what)
  for _ = 1, 3000 do
    if f() then return end
    C.usleep(1000)
  end
  error("timed out waiting for " .. what)
end

-- A class's machine with the real native controller and the null audio device.
local function rig(name)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local ctl0 = tm.controller(nil)
  local m = require(name).new { controller = ctl0 }
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl0.handle = handle
  t.cleanup(function()
    -- (the machine outlives its controller)
    assert(m.handle ~= nil)
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
  end)
  return m, handle, audio
end

-- {class, RAM address for the loop, how the machine gets its firmware}
local ROWS = {
  { "kvo.machine.sega.sg1000ntsc", 0xC100 },
  { "kvo.machine.sega.smsntsc", 0xC100 },
  { "kvo.machine.sega.sms2ntsc", 0xC100 },
  { "kvo.machine.colecovision.colecovisionntsc", 0x7100 },
  { "kvo.machine.msx.hx10", 0xC100 },
  { "kvo.machine.amstradcpc.cpc464", 0x8100 },
  { "kvo.machine.amstradcpc.cpc6128", 0x8100 },
  { "kvo.machine.amstradcpc.cpc6128plus", 0x8100 },
  { "kvo.machine.zxspectrum.spectrum48k", 0x8100 },
  { "kvo.machine.zxspectrum.spectrum128k", 0x8100 },
  { "kvo.machine.zxspectrum.plus2a", 0x8100 },
  { "kvo.machine.zxspectrum.pentagon", 0x8100 },
  { "kvo.machine.zxspectrum.zxuno", 0x8100 },
}

t.case("a cpuD byte stops the running core at its address; debug(false) runs it on", function()
  msx.home()
  local tried = 0
  for _, row in ipairs(ROWS) do
    local name, at = row[1], row[2]
    local m, handle, audio = rig(name)
    if m:romAvailable() == "error" then
      print("skipped " .. name .. ": no firmware in this build")
    else
      tried = tried + 1
      m:loadRoms()
      m:reset(true)
      m:runFrames(20)
      local ctl = Emulation.make { machine = m }
      ctl.handle = handle
      ctl.audio = { play = function() C.brxAudioDevicePlay(audio) end, stop = function() C.brxAudioDeviceStop(audio) end }
      m.controller = ctl
      ctl.audio:play()
      ctl:start(true)
      waitFor(function() return ctl:running() end, name .. " running")
      t.eq(ctl:debug(true), true)
      -- DI; L: NOP; JR L (in RAM); the processor put at its start
      local h = m.handle
      local z = h.z80
      for i, b in ipairs({ 0xF3, 0x00, 0x18, 0xFD }) do z.set(z, at + i - 1, b) end
      z.r.pc, z.ipc = at, at
      h.cpuD[at + 2] = 1
      ctl:debug(false)
      waitFor(function() return ctl:debug() end, name .. " stopping at the breakpoint")
      t.eq({ tonumber(z.ipc), tonumber(z.r.pc) }, { at + 2, at + 2 }, name)
      local time = m:kvoMachine().time
      ctl:debug(false)
      waitFor(function() return ctl:debug() and m:kvoMachine().time > time end, name .. " stopping again")
      t.eq(tonumber(z.ipc), at + 2, name .. " again")
      h.cpuD[at + 2] = 0
      time = m:kvoMachine().time
      ctl:debug(false)
      waitFor(function() return m:kvoMachine().time > time + 100000 end, name .. " running on")
      t.eq(ctl:debug(), false, name .. " not held")
      t.ok(tonumber(z.ipc) >= at + 1 and tonumber(z.ipc) <= at + 2, name .. " in its loop")
      -- the Stop button: the processor stands at the instruction shown, and a step runs that one
      ctl:debug(true)
      waitFor(function() return ctl:debug() end, name .. " stopping")
      local shown = tonumber(z.r.pc)
      t.eq({ tonumber(z.ipc), z.T, z.uops[0] == nil }, { shown, 0, true }, name .. " stopped at a boundary")
      t.eq(ctl:step(), true)
      t.ok(shown == at + 1 and tonumber(z.r.pc) == at + 2 or shown == at + 2 and tonumber(z.r.pc) == at + 1,
        name .. " the step ran the instruction shown")
      ctl:debug(false)
      ctl.audio:stop()
    end
  end
  if tried == 0 then t.skip("no machine of these families has its firmware in this build") end
end)
