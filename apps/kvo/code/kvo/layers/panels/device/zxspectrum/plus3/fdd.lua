-- The +3's floppy panel: the two-drive panel of the uPD765 machines drawn as the top of the +3's case with drive A
-- in its right side, and the external drive B with its power switch and light above it; the screen is left of
-- drive B, above the case.
--
--   local p = Panel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, delegate = machine }
local Panel6128 = require("kvo.layers.panels.device.disk.cpc6128")

local Panel = Panel6128:derive("kvo.layers.panels.device.zxspectrum.plus3.fdd")

Panel.LAYOUT = {
  chasis = { image = "kvo_devices_zxspectrum_plus3_chasis", w = 1139, h = 157 },
  button = { [0] = { 44, 54 }, [1] = { 37, 393 } },
  lome = { [0] = { 48, 104 }, [1] = { 42, 443 } },
  led = { [0] = { 264, 64 }, [1] = { 257, 403 } },
  chasisB = { 10, 300 }, powerB = { 47, 320 }, powerLedB = { 157, 335 },
  placeHolder = { left = 10, right = 335, top = 10, bottom = 177 },
}

return Panel
