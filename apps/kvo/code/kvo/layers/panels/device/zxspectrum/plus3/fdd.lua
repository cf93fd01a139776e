-- The +3's floppy panel: the two-drive panel of the uPD765 machines (drive A in the body, the external drive B
-- with its power switch), with the chassis pictures it shares with the CPC 664.
--
--   local p = Panel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, delegate = machine }
local Cpc664Panel = require("kvo.layers.panels.device.disk.cpc664")

return Cpc664Panel:derive("kvo.layers.panels.device.zxspectrum.plus3.fdd")
