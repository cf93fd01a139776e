-- The CPC 6128 with the Danish firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc6128")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc6128.da")
Base.describe(Cpc, {
  description = "Amstrad CPC 6128 Danish", command = "cpc6128@dn", flag = "dn",
  roms = { lower = "kvo_rom_amstradcpc_cpc6128_f_da", upper = { "kvo_rom_amstradcpc_cpc6128_0", "kvo_rom_amstradcpc_amsdos_0_5" } },
})

return Cpc
