-- The Master System 2's cartridge slot: under a door that shows open while a cartridge is in.
local Panel = require("kvo.layers.panels.device.sms.cart")

local Sms2 = Panel:derive("kvo.layers.panels.device.sms2.cart")
local I = Sms2.instances

I._layout = {
  placeHolder = { left = 10, right = 500, top = 10, bottom = 10 },
  chasis = { image = "kvo_devices_sms2_chasis", w = 554, h = 372, right = 10, bottom = 10 },
  slot = { normal = "kvo_devices_sms2_door", over = "kvo_devices_sms2_dooron", w = 331, h = 133, right = 95,
    bottom = 145 },
  cart = { right = 110, bottom = 155 },
}

-- The door: open while the selected slot's cartridge shows.
function I:door()
  local c = self.cart[self.selectedUnit]
  if c and c.visible then
    self:slotPictures("kvo_devices_sms2_dooropen", "kvo_devices_sms2_dooropenon")
  else
    self:slotPictures("kvo_devices_sms2_door", "kvo_devices_sms2_dooron")
  end
  self:invalidateAll()
end

function I:createViews()
  Panel.instances.createViews(self)
  self:door()
end

function I:insertCartPath(path, reset)
  local ok = Panel.instances.insertCartPath(self, path, reset)
  self:door()
  return ok
end

function I:eject()
  local ok = Panel.instances.eject(self)
  self:door()
  return ok
end

return Sms2
