-- The AMX mouse of the CPC classes: once attached it is the machine's `mouseDevice`, so the window's captured
-- pointer moves it. Movement and buttons change through the native helpers (the machine takes steps from the
-- same bytes while it runs).
local ffi = require("ffi")
local Device = require("kvo.device")
local common = require("kvo.machine.amstradcpc.devices.common")
require("kvo.interfaces.machine.amstradcpc.devices.input.amxmouse")
local C = ffi.C

local floor = math.floor

local Amx = Device:derive("kvo.machine.amstradcpc.devices.input.amxMouse")
local I = Amx.instances

I.name = "AMX Mouse"
I.slot = "mouse"
I.icon = "kvo_devices_amstradcpc_amxmouse"

function I:init(options)
  Device.instances.init(self, options)
  local h = C.cpcAmxMouseCreate()
  if h == nil then error("AMX Mouse: out of memory", 0) end
  self.handle = ffi.gc(h, C.cpcAmxMouseFree)
  return self
end

function I:configure(machine)
  self.machine = machine
  self.controller = machine.controller or self.controller
  self:attached(common.withLock(self, C.cpcAmxMouseAttach, self.handle, machine.handle), machine)
  machine.mouseDevice = self
end

function I:remove()
  local m = self.machine
  if m and m.mouseDevice == self then m.mouseDevice = nil end
  common.retire(self)
end

local function toward0(v) return v < 0 and -floor(-v) or floor(v) end

-- Half the host motion, Y upwards, at most two steps pending per axis.
function I:mouseMove(dx, dy) C.cpcAmxMouseMove(self.handle, toward0((dx or 0) / 2), -toward0((dy or 0) / 2)) end

local function buttonBit(b)
  if b == 1 then return 0x10 elseif b == 2 then return 0x20 end
  return 0
end

function I:mouseDown(b) C.cpcAmxMouseButtons(self.handle, buttonBit(b), 1) end
function I:mouseUp(b) C.cpcAmxMouseButtons(self.handle, buttonBit(b), 0) end

return Amx
