-- The Amstrad GX-4000: the 464 Plus without keyboard, tape or add-ons; the host's cursor keys, Z/space and X
-- drive joystick 1 or 2. A new console starts with an empty cartridge slot.
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Plus = require("kvo.machine.amstradcpc.cpc464plus")

local Gx = Plus:derive("kvo.machine.amstradcpc.gx4000")
local I = Gx.instances

Cpc.describe(Gx, {
  description = "Amstrad GX-4000", command = "gx4000", icon = "gx4000", image = "gx4000", name = "Amstrad GX-4000",
})
I._prefix = "amstradGX4000"
I._interface = "kvo.interfaces.machine.amstradcpc.gx4000"
I._romSeven = false
I._startSystem = false
I.cartPanelModule = "kvo.layers.panels.device.amstradcpc.gx4000"
local CART_GROUP = { name = "Cartridge cpc plus", ext = { "cpr", "bin" } }

function I:configure()
  Plus.instances.configure(self)
  self.handle.machine.joyEmu = 1
end

function I:configurePanels() self:configureCartPanel() end
function I:createTapePanel() return nil end

-- Port 1 and port 2 in turn (never off: the console has no keyboard).
function I:toggleJoyEmu() return self:setJoyEmu(self:joyEmu() == 1 and 2 or 1) end

function I:mediaExtensions() return { CART_GROUP } end
function I:cartridgeMissing() return self.cartPath == nil end
function I:devicesAvailable() return {} end
function I:unlistedDevices() return {} end

-- "      Amstrad GX-4000", then the cartridge's name centred in 27 columns.
function I:lcd(t1, t2)
  if t1 and t1.printc then
    t1:printc("#d30", "      Amstrad")
    t1:printc("#fff", " GX-4000")
  end
  if t2 and t2.printc then
    local name = ""
    if self.cartPath then name = (tostring(self.cartPath):match("([^/@]*)$") or ""):gsub("%.[^.]*$", "") end
    name = name:sub(1, 27)
    local pad = math.floor((27 - #name) / 2)
    t2:printc("#d00", "%s", string.rep(" ", pad) .. name .. string.rep(" ", 27 - #name - pad))
  end
end

return Gx
