-- The CPC 6128 with the French firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc6128")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc6128.fr")
Base.describe(Cpc, {
  description = "Amstrad CPC 6128 French", command = "cpc6128@fr", flag = "fr",
  roms = { lower = "kvo_rom_amstradcpc_cpc6128_f_fr", upper = { "kvo_rom_amstradcpc_cpc6128_0", "kvo_rom_amstradcpc_amsdos_0_5" } },
})

return Cpc
