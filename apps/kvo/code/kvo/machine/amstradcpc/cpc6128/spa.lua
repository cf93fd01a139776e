-- The CPC 6128 with the Spanish firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc6128")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc6128.spa")
Base.describe(Cpc, {
  description = "Amstrad CPC 6128 Spanish", command = "cpc6128@es", flag = "es",
  roms = { lower = "kvo_rom_amstradcpc_cpc6128_f_es", upper = { "kvo_rom_amstradcpc_cpc6128_0", "kvo_rom_amstradcpc_amsdos_0_5" } },
})

return Cpc
