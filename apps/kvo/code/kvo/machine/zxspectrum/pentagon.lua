-- The Pentagon 128: a 128K clone without contention, with the TR-DOS ROM as its third page. Its class defaults
-- win over the options it is given.
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local S128 = require("kvo.machine.zxspectrum.spectrum128k")
local Machine = require("kvo.machine")

local Pentagon = S128:derive("kvo.machine.zxspectrum.pentagon")
Spectrum.describe(Pentagon, {
  description = "Zx Spectrum Pentagon 128", name = "Pentagon 128", command = "pentagon128", flag = "ru",
  icon = "pentagon", image = "kvo_machines_pentagon",
  roms = { { "pentagon0", "Pentagon ROM-0" }, { "pentagon1", "Pentagon ROM-1" }, { "pentagontr", "TRDOS" } },
})
local I = Pentagon.instances
I._defaultOptions = { w = 364, h = 288, sx = 3, sy = 3, audioFrec = 109375, audioWant = 1288.4375 }
I._prefix = "pentagon"
I._mapper = "pentagonMapper"
I._mixer = { 71680, 50, 44100 }
I._fixedRoms = true
I._timing = { lineT = 224, lines = 320, lineFree = 464, frameFree = 345 }
I._romLabels = { "ROM-0:", "ROM-1:", "TRDOS:" }
I.mblocks = S128.blocks(2, { romD = { name = "romD", size = 16384, get = Machine.getMBlockRom("rom", 2, 16384),
  set = Machine.setMBlock("rom", 2, 16384) } }, 1)

function I:init(options)
  local o = {}
  for k, v in pairs(type(options) == "table" and options or {}) do o[k] = v end
  for k, v in pairs(I._defaultOptions) do o[k] = v end
  return S128.instances.init(self, o)
end

return Pentagon
