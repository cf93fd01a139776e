-- The ZX Spectrum +2A: the 128K with port 1FFD (four ROM pages, the all-RAM configurations) on the gate array.
local bit = require("bit")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local S128 = require("kvo.machine.zxspectrum.spectrum128k")

local band, rshift = bit.band, bit.rshift

local Plus2a = S128:derive("kvo.machine.zxspectrum.plus2a")
Spectrum.describe(Plus2a, {
  description = "Zx Spectrum +2A", command = "zx+2a", icon = "plus2a", image = "kvo_machine_plus2a",
  label = { w = 40, h = 16, text = "v4.0" },
  roms = { { "plus3_4_0_0", "ZX +2a/+3 v4.0 ROM-0" }, { "plus3_4_0_1", "ZX +2a/+3 v4.0 ROM-1" },
    { "plus3_4_0_2", "ZX +2a/+3 v4.0 ROM-2" }, { "plus3_4_0_3", "ZX +2a/+3 v4.0 ROM-3" } },
})
local I = Plus2a.instances
I._prefix = "plus2a"
I._mapper = "plus2aMapper"
I._snapLine = "plus3"
I._stateFields = { { "memory7f", 0xFF }, { "aySelect", 15 }, { "memory1f", 0xFF }, { "fbLatch", 0xFF } }
I._miscDevices = "misc3"
I.mblocks = S128.blocks(4)

-- The RAM pages at 0000, 4000, 8000 and C000 in each all-RAM configuration (port 1FFD bits 1-2).
Plus2a.ALL_RAM = { [0] = { 0, 1, 2, 3 }, { 4, 5, 6, 7 }, { 4, 5, 6, 3 }, { 4, 7, 6, 3 } }

function I:romName()
  local h = self.handle
  return "Rom" .. (band(h.memory1f, 4) / 2 + band(rshift(h.memory7f, 4), 1))
end

function I:memMap()
  local h = self.handle
  if band(h.memory1f, 1) == 0 then return S128.instances.memMap(self) end
  local out = {}
  for i, p in ipairs(Plus2a.ALL_RAM[band(rshift(h.memory1f, 1), 3)]) do
    out[i] = Spectrum.slot((i - 1) * 0x4000, "Ram" .. p)
  end
  return out
end

-- The tape deck panel of this line.
Plus2a.instances.tapePanelModule = "kvo.layers.panels.device.zxspectrum.plus2a.datacorder"

return Plus2a
