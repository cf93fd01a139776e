-- The CPC 6128 Plus's disk panel: the 6128's panel on the Plus case (drive A in the case's right side) with the
-- same external drive B.
local Panel6128 = require("kvo.layers.panels.device.disk.cpc6128")

local Panel = Panel6128:derive("kvo.layers.panels.device.disk.cpc6128plus")

Panel.LAYOUT = {
  chasis = { image = "kvo_devices_disk_cpc6128plus_chasis", w = 850, h = 150 },
  button = { [0] = { 86, 37 }, [1] = { 60, 283 } },
  lome = { [0] = { 94, 111 }, [1] = { 65, 333 } },
  led = { [0] = { 305, 50 }, [1] = { 280, 293 } },
  chasisB = { 33, 190 }, powerB = { 70, 210 }, powerLedB = { 180, 225 },
  free = 420,
}

return Panel
