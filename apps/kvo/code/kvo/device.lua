-- The base class of every attachable add-on (interfaces, cartridges, memory expansions, mice, storage adapters).
--
-- Class fields (in the class's `instances`): `name` (shown to the user), `slot` (devices with the same slot
-- exclude each other), `mblocks` (memory blocks by name, as the machine's), `icon`. A device is made from its
-- record in the machine file ({class, options...}) or by the devices panel; its machine hooks it in again at
-- every `initialize` through `configure (machine)` and, when present, `configureAudio (machine)`.
local class = require("lumo.class")

local format, ipairs = string.format, ipairs

local Device = class.new("kvo.device")
local I = Device.instances

I.name = "device"

-- The keys a machine file's record gives the device, besides `class` (those its `save` writes); every other key
-- of a record is the program's own and is never taken from a file (kvo.machine).
I._recordKeys = {}

function I:init(options)
  if type(options) == "table" then
    for k, v in pairs(options) do self[k] = v end
  end
  self.class = self._className
  return self
end

function I:attach(machine) end

function I:configure(machine) end

-- The record stored in the machine file; `class` names the device's class.
function I:save(running) return { class = self._className } end

function I:saveSnapshot() return {} end

function I:translate() return nil end

function I:remove() end

-- For a class's `configure`: raises when the native attach refused the machine's record (its result `r` is 0: a
-- machine of another family), so that the device joins no machine it does not fit.
function I:attached(r, machine)
  if r == 0 then error(Device.notAvailable(self.name, machine), 0) end
end

-- Class functions ------------------------------------------------------------------------------------------------

-- Whether the firmware the device needs is at hand.
function Device:romAvailable() return true end

-- The firmware vault's keys of the firmware the device needs.
function Device:firmwareNames() return {} end

-- The message of a device whose firmware is missing, and the vault entries to fill (nil when it names none).
function Device:firmwareMessage()
  local names = self:firmwareNames()
  return format("Firmware for device %s not available", tostring(self.instances.name)),
    #names > 0 and require("kvo.romvault").missingText(names) or nil
end

-- The reason a device of display name `name` is left out of `machine` (named by its model): the machine's
-- catalogue does not offer it.
function Device.notAvailable(name, machine)
  return format("Device %s not available on %s", tostring(name),
    tostring(machine.name or machine._name or machine._className))
end

-- Whether the device can join the machine: true, or false and the reason.
function Device:check(machine)
  local name = self.instances.name
  if not self:romAvailable() then
    local text, sub = self:firmwareMessage()
    return false, sub and text .. ". " .. sub or text
  end
  local slot = self.instances.slot
  for _, d in ipairs(machine.devices or {}) do
    if d._className == self.name then return false, format("Device %s already connected", name) end
    if slot ~= nil and d.slot == slot then
      return false, format("Device %s incompatible with %s", name, tostring(d.name))
    end
  end
  return true
end

return Device
