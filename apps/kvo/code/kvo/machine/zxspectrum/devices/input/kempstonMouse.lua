-- The Kempston mouse of the Spectrum family: buttons and coordinates on ports FADF, FBDF and FFDF. Once
-- attached it is the machine's `mouseDevice`, so the window's captured pointer (Alt+M) moves it.
--
--   machine:addDevice(KempstonMouse.new())
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum.devices.input.kempstonmouse")
local C = ffi.C

local band, bor, bnot, lshift, rshift = bit.band, bit.bor, bit.bnot, bit.lshift, bit.rshift
local floor, max, min, type, ipairs, pcall, tostring = math.floor, math.max, math.min, type, ipairs, pcall, tostring

local KempstonMouse = Device:derive("kvo.machine.zxspectrum.devices.input.kempstonMouse")
local I = KempstonMouse.instances

I.name = "Kempston Mouse"
I.slot = "mouse"
I.icon = "kvo_devices_zxspectrum_kmouse"
I._recordKeys = { "snapshot" }

function I:init(options)
  Device.instances.init(self, options)
  local h = C.zxKempstonMouseCreate()
  if h == nil then error("out of memory", 2) end
  self.handle = ffi.gc(h, C.zxKempstonMouseFree)
  return self
end

function I:configure(machine)
  self.machine = machine
  self:attached(C.zxKempstonMouseAttach(self.handle, machine.handle), machine)
  machine.mouseDevice = self
  -- The state saved with a running machine, once (a bad one is refused and the mouse starts at rest).
  local s = self.snapshot
  if s ~= nil then
    self.snapshot = nil
    local ok, err = pcall(self.loadSnapshot, self, s)
    if not ok then print("Kempston mouse state not restored: " .. tostring(err)) end
  end
end

-- The state kept with a running machine: the three bytes.
function I:saveSnapshot()
  local h = self.handle
  return { mouseX = h.mouseX, mouseY = h.mouseY, mouseB = h.mouseB }
end

function I:save(running)
  local t = { class = self._className }
  if running then t.snapshot = self:saveSnapshot() end
  return t
end

-- Checks every field before any is written; raises with the reason.
function I:checkAddonState(s)
  if type(s) ~= "table" then error("bad Kempston mouse snapshot", 0) end
  for _, k in ipairs({ "mouseX", "mouseY", "mouseB" }) do
    local v = s[k]
    if type(v) ~= "number" or v % 1 ~= 0 or v < 0 or v > 255 then
      error("bad Kempston mouse " .. k .. " " .. tostring(v), 0)
    end
  end
  return s
end

function I:loadAddonState(s)
  local h = self.handle
  h.mouseX, h.mouseY, h.mouseB = s.mouseX, s.mouseY, s.mouseB
end

-- The three bytes also go with the machine's saved states.
I.saveAddonState = I.saveSnapshot

function I:loadSnapshot(s) self:loadAddonState(self:checkAddonState(s)) end

function I:remove()
  local m = self.machine
  if not m then return end
  withLock(m.controller, function()
    C.zxKempstonMouseDetach(self.handle, m.handle)
    if m.mouseDevice == self then m.mouseDevice = nil end
    m:initialize()
  end)
  self.machine = nil
end

-- Host pointer: half the host's motion, Y upwards; bytes wrap.
local function toward0(v) return v < 0 and -floor(-v) or floor(v) end

function I:mouseMove(dx, dy)
  local h = self.handle
  h.mouseX = band(h.mouseX + toward0(dx / 2), 0xFF)
  h.mouseY = band(h.mouseY - toward0(dy / 2), 0xFF)
end

local function buttonBit(b)
  if b == 1 then return 2 elseif b == 2 then return 1 end
  return 4
end

function I:mouseDown(b)
  local h = self.handle
  h.mouseB = band(h.mouseB, bnot(buttonBit(b)))
end

function I:mouseUp(b)
  local h = self.handle
  h.mouseB = bor(h.mouseB, buttonBit(b))
end

function I:mouseWheel(s)
  local h = self.handle
  s = max(-2, min(2, toward0(s)))
  local wheel = band(rshift(h.mouseB, 4) + s, 0x0F)
  h.mouseB = bor(band(h.mouseB, 0x0F), lshift(wheel, 4))
end

return KempstonMouse
