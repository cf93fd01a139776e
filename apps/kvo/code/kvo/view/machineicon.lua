-- A machine's picture with an optional country flag and model label, laid out in a 150 x 150 box and drawn
-- scaled to the view: the picture fills the box, the flag "kvo_icon_flags_" .. flag is 32 x 32 at 10 from the
-- right and bottom, the label (`label` = {text, w, h}) sits at 10 from the left and bottom.
--
--   local icon = MachineIcon.new { w = 120, h = 120, image = "kvo_machines_zxspectrum128k", flag = "es",
--     label = { text = "128K", w = 60, h = 26 } }
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local MachineLabel = require("kvo.view.machinelabel")

local MachineIcon = Layer:derive("kvo.view.machineicon")
local I = MachineIcon.instances

MachineIcon._defaultOptions = { image = "kvo_machines_zxspectrum48k" }

MachineIcon.BOX = 150

-- Flag codes of the catalogue that name a picture under another code ("dn", the Danish firmware, is Denmark's flag).
MachineIcon.FLAG_ALIASES = { dn = "dk" }

function MachineIcon.flagResource(flag)
  return "kvo_icon_flags_" .. tostring(MachineIcon.FLAG_ALIASES[flag] or flag)
end

function I:collectionInit()
  self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = self.image }
  self:add(self.picture)
  if self.flag then
    self.flagView = ImageView.new { right = 10, bottom = 10, w = 32, h = 32, image = MachineIcon.flagResource(self.flag) }
    self:add(self.flagView)
  end
  if self.label then
    self.labelView = MachineLabel.new { left = 10, bottom = 10, w = self.label.w, h = self.label.h,
      text = self.label.text }
    self:add(self.labelView)
  end
end

function I:layoutChildren()
  local box = MachineIcon.BOX
  for _, v in ipairs(self.views) do v:layout(box, box) end
end

function I:render(r)
  local box = MachineIcon.BOX
  r:push()
  r:affine2d(0, 0, 0, self.w / box, self.h / box)
  Layer.instances.render(self, r)
  r:pop()
end

return MachineIcon
