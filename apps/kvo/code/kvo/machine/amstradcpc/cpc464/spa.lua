-- The CPC 464 with the Spanish firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc464")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc464.spa")
Base.describe(Cpc, {
  description = "Amstrad CPC 464 Spanish", command = "cpc464@es", flag = "es",
  roms = { lower = "kvo_rom_amstradcpc_cpc464_f_es", upper = { "kvo_rom_amstradcpc_cpc464_0" } },
})

return Cpc
