-- The CPC 6128's disk panel: the two-drive floppy panel drawn as the top of the 6128 with drive A in its right
-- side, and the external drive B (FD-1) with its power switch and power light above it. Positions are right and
-- bottom offsets from the panel's corner; `LAYOUT` places every part, so a model with another case only
-- changes it (kvo.layers.panels.device.disk.cpc6128plus).
local bit = require("bit")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Led = require("kvo.view.led")
local DiskView = require("kvo.view.media.disk")
local TwoDrives = require("kvo.layers.panels.device.disk.cpc664")

local band = bit.band

local Panel = TwoDrives:derive("kvo.layers.panels.device.cpc6128")
local I = Panel.instances

-- chassis {image, w, h}; for each drive the eject button, the disk edge shown in the slot and the activity light
-- ({right, bottom}); drive B's unit with its power switch and light; the free area above (placeHolder bottom), or
-- the placeHolder's own frame.
Panel.LAYOUT = {
  chasis = { image = "kvo_devices_disk_cpc6128_chasis", w = 1394, h = 148 },
  button = { [0] = { 90, 35 }, [1] = { 60, 283 } },
  lome = { [0] = { 98, 109 }, [1] = { 65, 333 } },
  led = { [0] = { 309, 48 }, [1] = { 280, 293 } },
  chasisB = { 33, 190 }, powerB = { 70, 210 }, powerLedB = { 180, 225 },
  free = 420,
}

function I:createViews()
  local panel, L = self, self._class.LAYOUT
  self.chasis = ImageView.new { right = 10, bottom = 10, w = L.chasis.w, h = L.chasis.h, image = L.chasis.image }
  self.chasisB = ImageView.new { right = L.chasisB[1], bottom = L.chasisB[2], w = 292, h = 211,
    image = "kvo_devices_disk_fd1_chasis" }
  local function driveButton(unit)
    local at = L.button[unit]
    local b = ImageButton.new { right = at[1], bottom = at[2], w = 74, h = 28, normal = "kvo_devices_disk_cpc664_button",
      over = "kvo_devices_disk_cpc664_button_on", push = "kvo_devices_disk_cpc664_button_on", unit = unit }
    function b:click() panel:openMenu(self.unit) end
    return b
  end
  self.buttonA, self.buttonB = driveButton(0), driveButton(1)
  self.diskLome = {}
  for u = 0, 1 do
    self.diskLome[u] = DiskView.new { right = L.lome[u][1], bottom = L.lome[u][2], w = 232, h = 16, type = "lome",
      visible = false }
  end
  self.powerB = ImageButton.new { right = L.powerB[1], bottom = L.powerB[2], w = 48, h = 48,
    normal = "kvo_devices_disk_fd1_swoff", push = "kvo_devices_disk_fd1_swon", toggle = true }
  function self.powerB:click() panel:togglePowerB() end
  local function ledBit(n)
    return function()
      local u = panel:fdc()
      return u ~= nil and band(u.led, n) ~= 0
    end
  end
  self.ledA = Led.new { right = L.led[0][1], bottom = L.led[0][2], w = 15, h = 5, offColor = "#300", onColor = "#f20",
    check = ledBit(1) }
  self.ledB = Led.new { right = L.led[1][1], bottom = L.led[1][2], w = 15, h = 5, offColor = "#300", onColor = "#f20",
    check = ledBit(2) }
  self.powerLedB = Led.new { right = L.powerLedB[1], bottom = L.powerLedB[2], w = 15, h = 5, offColor = "#050",
    onColor = "#0c0", check = function() return panel.powerB.state == true end }
  self.menu = require("kvo.layers.panels.device.disk.cpc664.menu").new { right = -600, bottom = 10, w = 500, h = 500,
    panel = self }
  self.explorer = require("kvo.view.popup.explorer").new { io = self:io() }
  self:createBox(L.chasis.w, L.placeHolder or { left = 10, right = 10, top = 10, bottom = L.free }, { self.chasis,
    self.chasisB, self.buttonA, self.buttonB, self.diskLome[0], self.diskLome[1], self.powerB, self.ledA, self.ledB,
    self.powerLedB })
  self:add(self.menu, self.explorer)
  local u = self:fdc()
  if u ~= nil then self.powerB.state = band(u.power, 2) ~= 0 end
end

return Panel
