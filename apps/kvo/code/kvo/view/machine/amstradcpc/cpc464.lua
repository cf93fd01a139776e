-- The debugger's machine view of the CPC models: the Spectrum's state view, left empty (the CPC debug window
-- shows the CPC's state).
local StateView = require("kvo.view.machine.zxspectrum.spectrum48k")

local View = StateView:derive("kvo.view.machine.amstradcpc.cpc464")
local I = View.instances

function I:updateMachine() end

return View
