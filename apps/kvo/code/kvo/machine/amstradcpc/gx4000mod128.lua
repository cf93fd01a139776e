-- The GX-4000 with the 128 KB memory modification (RAM paged as on the 6128 Plus).
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Cpc6128 = require("kvo.machine.amstradcpc.cpc6128")
local Gx = require("kvo.machine.amstradcpc.gx4000")
local Machine = require("kvo.machine")

local Gx128 = Gx:derive("kvo.machine.amstradcpc.gx4000mod128")
local I = Gx128.instances

Cpc.describe(Gx128, {
  description = "Amstrad GX-4000 with 128k MOD", command = "gx4000mod128", name = "Amstrad GX-4000 MOD 128k",
  fields = { label = { w = 50, h = 32, text = "128K" } },
})
I._prefix = "amstradGX4000mod128"
I._interface = "kvo.interfaces.machine.amstradcpc.gx4000mod128"
I._romSeven = true
I._ramPages = 8
I.ramPages = Cpc6128.instances.ramPages
I.mblocks = {}
for k, v in pairs(Gx.instances.mblocks) do I.mblocks[k] = v end
for p = 4, 7 do
  I.mblocks["ram" .. p] = { name = "ram" .. p, size = Cpc.PAGE, get = Machine.getMBlock("ram", p, Cpc.PAGE),
    set = Machine.setMBlock("ram", p, Cpc.PAGE) }
end

return Gx128
