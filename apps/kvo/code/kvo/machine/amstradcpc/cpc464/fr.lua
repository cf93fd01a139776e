-- The CPC 464 with the French firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc464")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc464.fr")
Base.describe(Cpc, {
  description = "Amstrad CPC 464 French", command = "cpc464@fr", flag = "fr",
  roms = { lower = "kvo_rom_amstradcpc_cpc464_f_fr", upper = { "kvo_rom_amstradcpc_cpc464_0" } },
})

return Cpc
