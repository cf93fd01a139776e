-- The CPC 464 with the Danish firmware (the upper ROMs are the English ones).
local Base = require("kvo.machine.amstradcpc.cpc464")

local Cpc = Base:derive("kvo.machine.amstradcpc.cpc464.da")
Base.describe(Cpc, {
  description = "Amstrad CPC 464 Danish", command = "cpc464@dn", flag = "dn",
  roms = { lower = "kvo_rom_amstradcpc_cpc464_f_da", upper = { "kvo_rom_amstradcpc_cpc464_0" } },
})

return Cpc
