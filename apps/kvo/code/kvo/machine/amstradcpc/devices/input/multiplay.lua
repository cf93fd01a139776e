-- The Multiplay interface of the CPC classes: two controller ports, each a joystick (the gamepad configurations
-- "Multiplay Port #1" and "#2") or a mouse (the port `selected`, fed by the window's captured pointer as the
-- machine's `mouseDevice`). Movement and action bits change through the native helpers (the machine reads and
-- clears them while it runs).
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local common = require("kvo.machine.amstradcpc.devices.common")
require("kvo.interfaces.machine.amstradcpc.devices.input.multiplay")
local C = ffi.C

local floor, ipairs, pairs, max, min = math.floor, ipairs, pairs, math.max, math.min

local Multiplay = Device:derive("kvo.machine.amstradcpc.devices.input.multiplay")
local I = Multiplay.instances

I.name = "Multiplay"
I.slot = "mouse"
I.icon = "kvo_devices_amstradcpc_multiplay"

-- The action bit of each gamepad control.
Multiplay.BITS = { left = 2, right = 3, up = 0, down = 1, fire1 = 4, fire2 = 5, fire3 = 6, fire4 = 4 }

function I:init(options)
  Device.instances.init(self, options)
  local h = C.kvoCpcMultiplayCreate()
  if h == nil then error("Multiplay: out of memory", 0) end
  self.handle = ffi.gc(h, C.kvoCpcMultiplayFree)
  self.selected = 0
  self.gamepadConfigs = { self:gamepadConfig("Multiplay Port #1", 0), self:gamepadConfig("Multiplay Port #2", 1) }
  return self
end

function I:gamepadConfig(name, port)
  local cfg = { name = name }
  local h = self.handle
  for key, b in pairs(Multiplay.BITS) do
    local mask = bit.lshift(1, b)
    cfg[key] = function(value) C.kvoCpcMultiplayJoy(h, port, mask, value == 1 and 1 or 0) end
  end
  local dev = self
  cfg.port = function(value, device)
    local m = dev.machine
    if value == 1 and m and m.changeGamepadConfig then m:changeGamepadConfig(device) end
  end
  return cfg
end

function I:configure(machine)
  self.machine = machine
  self.controller = machine.controller or self.controller
  self:attached(common.withLock(self, C.kvoCpcMultiplayAttach, self.handle, machine.handle), machine)
  machine.mouseDevice = self
  machine.gamepadConfigs = machine.gamepadConfigs or {}
  for _, cfg in ipairs(self.gamepadConfigs) do
    local present = false
    for _, c in ipairs(machine.gamepadConfigs) do present = present or c == cfg end
    if not present then machine.gamepadConfigs[#machine.gamepadConfigs + 1] = cfg end
  end
end

function I:remove()
  local m = self.machine
  if m then
    if m.mouseDevice == self then m.mouseDevice = nil end
    local configs = m.gamepadConfigs or {}
    for i = #configs, 1, -1 do
      for _, cfg in ipairs(self.gamepadConfigs) do
        if configs[i] == cfg then table.remove(configs, i) break end
      end
    end
    -- (a gamepad left on a removed configuration goes back to the first one)
    for _, g in pairs(m.gamepads or {}) do
      for _, cfg in ipairs(self.gamepadConfigs) do
        if g.config == cfg then g.index, g.config = 0, configs[1] end
      end
    end
  end
  common.retire(self)
end

local function toward0(v) return v < 0 and -floor(-v) or floor(v) end

function I:mouseMove(dx, dy)
  dy = max(-8, min(7, toward0(dy or 0)))
  C.kvoCpcMultiplayMove(self.handle, self.selected, toward0(dx or 0), dy)
end

local function buttonBit(b)
  if b == 1 then return 0x10 elseif b == 2 then return 0x20 end
  return 0
end

function I:mouseDown(b) C.kvoCpcMultiplayJoy(self.handle, self.selected, buttonBit(b), 1) end
function I:mouseUp(b) C.kvoCpcMultiplayJoy(self.handle, self.selected, buttonBit(b), 0) end

return Multiplay
