-- The Amstrad CPC 6128: the 664 with 128 KB of RAM paged by the RAM configuration register (`pal`).
local bit = require("bit")
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Cpc664 = require("kvo.machine.amstradcpc.cpc664")
local Machine = require("kvo.machine")

local Cpc6128 = Cpc664:derive("kvo.machine.amstradcpc.cpc6128")
local I = Cpc6128.instances

Cpc.describe(Cpc6128, {
  description = "Amstrad CPC 6128", command = "cpc6128", icon = "cpc6128", image = "cpc6128",
  roms = { lower = "kvo_rom_amstradcpc_cpc6128_f",
    upper = { "kvo_rom_amstradcpc_cpc6128_0", "kvo_rom_amstradcpc_amsdos_0_5" } },
})
I._prefix = "amstradCPC6128"
I._interface = "kvo.interfaces.machine.amstradcpc.cpc6128"
I._ramPages = 8
I.diskPanelModule = "kvo.layers.panels.device.disk.cpc6128"
I.mblocks = {}
for k, v in pairs(Cpc664.instances.mblocks) do I.mblocks[k] = v end
for p = 4, 7 do
  I.mblocks["ram" .. p] = { name = "ram" .. p, size = Cpc.PAGE, get = Machine.getMBlock("ram", p, Cpc.PAGE),
    set = Machine.setMBlock("ram", p, Cpc.PAGE) }
end

-- The RAM pages of the four quarters by pal & 7.
function I:ramPages() return Cpc.RAM_CONFIG[bit.band(self.handle.pal, 7)] end

return Cpc6128
