-- Machine files: read by class (Machine.load over a temporary file), then loaded (devices, media, snapshot)
-- under a stub controller, given their firmware as the controller does (ROM entries of the file when every one
-- is good, else the built-in ROMs) and run for a frame. Device classes named by the file are looked up, never
-- required. The test machine, the Spectrum and the CPC models and the DivMMC are registered; a Spectrum file whose
-- ROM data is refused must say so and run on the built-in ROMs; a CPC file's CRTC type is 0 only when the file
-- says 0. The device classes are those the program registers at start-up (kvo.architectures: the DivMMC, the
-- add-ons of the catalogues and the ROMBA, which only a machine file brings).
local fuzz = require("fuzz")
local Machine = require("kvo.machine")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local tm = fuzz.testMachine()
require("zxspectrum")   -- registers the Spectrum models as the catalogue does (and the plain frame chain)
require("cpc")          -- and the CPC models
local classes = require("kvo.classes")
require("kvo.architectures")
local ffi = require("ffi")
local lson = require("lumo.data.lson")

-- Card images named by a file are opened read-only, so no input writes into a file of the host.
local SD = require("kvo.devices.storage.sdspi")
local openCard = SD.new
SD.new = function(o)
  if type(o) == "table" then o.ro = true end
  return openCard(o)
end

local controller = tm.controller(nil)
print = function() end -- Machine.load prints why a file is refused

local REFUSED = "^ROM data in the machine file refused: "

function fuzzRun(s)
  local path = fuzz.tempFile(s, "machine.kvo")
  local m = Machine.load(path)
  if not m then return end
  controller.messages = {}
  m.controller = controller
  m:load()
  if m:romAvailable() ~= "error" then m:loadRoms() end
  if m.romsha1 ~= Machine.instances.romsha1 then
    local refused = false
    for _, text in ipairs(controller.messages) do refused = refused or text:find(REFUSED) ~= nil end
    if refused then
      fuzz.check(m:romsha1() == Spectrum.builtinSha1(m._class), "refused ROM data did not leave the built-in ROMs")
    end
  end
  if m:isKind("kvo.machine.amstradcpc.cpc464") and not m:isKind("kvo.machine.amstradcpc.cpc464plus") then
    local ok, t = pcall(lson.decode, s)
    local want = (ok and type(t) == "table" and t.crtcType == 0) and 0 or 1
    fuzz.check(tonumber(ffi.C.amstradCPC464CRTCType(m:cpc())) == want, "the CPC's CRTC type is not the file's")
  end
  -- A machine starts from its snapshot, or from a reset as the controller does when it powers one on.
  if not m.snapshot then m:reset(true) end
  m:runFrames(1)
end
