-- ZX-Uno machine files (v4.1 and v4.2 with the test firmware, zxunorig.lua): read by class (Machine.load over a
-- temporary file), loaded under a stub controller (cards, the flash difference, devices, snapshot), given the boot
-- ROM and run for a frame. Files of other classes are left alone. A flash record the machine refuses must say so
-- and leave the factory image in the flash.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Machine = require("kvo.machine")
local rigs = require("zxunorig")
local Zxuno = require("kvo.machine.zxspectrum.zxuno")
local tm = fuzz.testMachine()

pcall(ffi.cdef, "int memcmp(const void *a, const void *b, size_t n);")
local controller = tm.controller(nil)
print = function() end -- Machine.load prints why a file is refused

local REFUSED = "^Flash in the machine file refused"
local _, factory = Zxuno.firmware()

function fuzzRun(s)
  if not rigs.available then return end
  local path = fuzz.tempFile(s, "zxuno.kvo")
  local m = Machine.load(path)
  if not m or not m:isKind("kvo.machine.zxspectrum.zxuno") then return end
  controller.messages = {}
  m.controller = controller
  m:load()
  local refused = false
  for _, text in ipairs(controller.messages) do refused = refused or text:find(REFUSED) ~= nil end
  if refused then
    fuzz.check(ffi.C.memcmp(m.handle.flash.mem, factory.bytes, factory.sz) == 0,
      "a refused flash record did not leave the factory image")
  end
  m:loadRoms()
  if not m.snapshot then m:reset(true) end
  m:runFrames(1)
  -- each machine holds megabytes the collector does not see: free them now
  m = nil
  fuzz.uncounted(collectgarbage)
end
