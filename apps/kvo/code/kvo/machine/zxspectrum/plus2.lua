-- The ZX Spectrum +2: the 128K with a built-in datacorder.
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Base = require("kvo.machine.zxspectrum.spectrum128k")

local Cls = Base:derive("kvo.machine.zxspectrum.plus2")
Spectrum.describe(Cls, {
  description = "Zx Spectrum +2", command = "zx+2", icon = "plus2", image = "kvo_machine_plus2",
  roms = { { "plus2_0", "ZX Spectrum+2 ROM-0" }, { "plus2_1", "ZX Spectrum+2 ROM-1" } },
})

-- The tape deck panel of this line.
Cls.instances.tapePanelModule = "kvo.layers.panels.device.zxspectrum.plus2.datacorder"

return Cls
