-- The ZX Spectrum 128K and the root of the paged models (+2, +2A, +3, Pentagon): two or more ROM pages, eight
-- RAM pages, port 7FFD paging and the AY on mixer channels 1-3.
local ffi = require("ffi")
local bit = require("bit")
local Machine = require("kvo.machine")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum128")
local C = ffi.C

local band, rshift = bit.band, bit.rshift

local S128 = Spectrum:derive("kvo.machine.zxspectrum.spectrum128k")
local I = S128.instances

local PAGE = 16384

Spectrum.describe(S128, {
  description = "Zx Spectrum 128k", command = "zx128k", icon = "s128k", image = "kvo_machines_zxspectrum128k",
  roms = { { "128k_0", "ZX Spectrum 128k ROM-0" }, { "128k_1", "ZX Spectrum 128k ROM-1" } },
})

I._defaultOptions = { w = 370, h = 288, sx = 1, sy = 1, audioFrec = 110840.625, audioWant = 1305.7025625 }
I._prefix = "spectrum128k"
I._mapper = "spectrum128kMapper"
I._mixer = { 70908, 50, 44100 }
I._channels = 4
I._cpufreq = 3.5469
I._ramPages = 8
I._snapLine = "128"
I._timing = { lineT = 228, lines = 311, lineFree = 472, frameFree = 344 }
I._stateFields = { { "memory7f", 0xFF }, { "aySelect", 15 } }
I._romLabels = { "ROM 0:", "ROM 1:", "ROM 2:", "ROM 3:" }
I._audioDevices, I._miscDevices = "audio128", "misc128"
I._debugView = "kvo.view.machine.zxspectrum.spectrum128k"
I._ulaViews = {
  { "ULA (ram5)", "ula" }, { "ULA (ram5) Attributes", "attr" }, { "ULA (ram5) Bitmap", "bitmap" },
  { "ULA (ram7)", "ulas" }, { "ULA (ram7) Attributes", "attrs" }, { "ULA (ram7) Bitmap", "bitmaps" },
}

-- Memory blocks: the CPU view, the ROM pages and the eight RAM pages.
function S128.blocks(romPages, extra, extraRomPages)
  local b = { cpu = Machine.cpuBlock(romPages + (extraRomPages or 0)) }
  for p = 0, romPages - 1 do
    b["rom" .. p] = { name = "rom" .. p, size = PAGE, get = Machine.getMBlockRom("rom", p, PAGE),
      set = Machine.setMBlock("rom", p, PAGE) }
  end
  for p = 0, 7 do
    b["ram" .. p] = { name = "ram" .. p, size = PAGE, get = Machine.getMBlock("ram", p, PAGE),
      set = Machine.setMBlock("ram", p, PAGE) }
  end
  for k, v in pairs(extra or {}) do b[k] = v end
  return b
end
I.mblocks = S128.blocks(2)

-- Rebuilds the paging from the registers (after they were changed directly).
function I:remap() C[self._mapper](self.handle) end
function I:doMapper() withLock(self.controller, function() self:remap() end) end

function I:ulaPage(mode)
  return self.handle.ram[tostring(mode):match("s$") and 7 or 5]
end

local slot = Spectrum.slot

function I:romName() return "Rom" .. band(rshift(self.handle.memory7f, 4), 1) end

function I:memMap()
  local m7 = self.handle.memory7f
  return { slot(0, self:romName(), "NULL"), slot(0x4000, "Ram5"), slot(0x8000, "Ram2"),
    slot(0xC000, "Ram" .. band(m7, 7)) }
end

return S128
