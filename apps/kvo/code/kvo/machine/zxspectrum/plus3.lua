-- The ZX Spectrum +3: the +2A with the floppy drive (its disk panel and drive sounds come with the disk glue).
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local Plus2a = require("kvo.machine.zxspectrum.plus2a")

local Plus3 = Plus2a:derive("kvo.machine.zxspectrum.plus3")
Spectrum.describe(Plus3, {
  description = "Zx Spectrum +3", command = "zx+3", icon = "plus3", image = "kvo_machine_plus3",
  label = { w = 40, h = 16, text = "v4.0" },
})
local I = Plus3.instances
I._prefix = "plus3"
I._mapper = "plus3Mapper"

-- The tape deck panel of this line.
Plus3.instances.tapePanelModule = "kvo.layers.panels.device.taperecorder"

return Plus3
