-- The ZX-Uno v4.2: the v4.1 class with 2 MB of RAM, a 16 MB flash (the factory image fills its first 4 MB; the
-- rest is kept in machine files as it is) and its own native model.
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Zxuno = require("kvo.machine.zxspectrum.zxuno")
local ffi = require("ffi")

local Zxuno42 = Zxuno:derive("kvo.machine.zxspectrum.zxuno42")
local I = Zxuno42.instances

Spectrum.describe(Zxuno42, { description = "Zx Uno v4.2", command = "zxuno.42", icon = "zxuno42",
  image = "kvo_machines_zxuno42", name = "Zx Uno v4.2" })
I.flag = nil
I.label = { w = 60, h = 32, text = "v4.2" }
I._prefix = "zxuno42"
I._flashSize = 16777216
I._ramMask = 127
I._ramBanks = 128
I.mblocks = Zxuno.blocksOf(128)

-- The v4.2 copies the boot ROM again at every configure.
function I:configureBoot()
  local boot = Zxuno.firmware()
  if boot and boot.sz == 8192 then ffi.copy(self.handle.rom[0], boot.bytes, 8192) end
end

return Zxuno42
