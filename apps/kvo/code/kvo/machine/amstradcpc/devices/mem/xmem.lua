-- The X-Mem of the CPC classes: 512 KB of banked RAM and a flash of 32 ROM slots (slot 7 a firmware the board can
-- boot). Its record is hooked into the machine at every initialize; its flash and switches are kept in machine
-- files (with the RAM and paging registers of a running machine); the "roms" media button opens its panel, whose
-- "Manage Roms..." sheet loads ROM images into the slots.
--
--   local x = Xmem.new { controller = ctl }
--   m:addDevice(x)                      -- configure (machine) attaches it
--   x:setControlBit(4, false)           -- "ROM Disabled": the paging runs again under the lock
--
-- A stored record is checked whole when the device is made (a bad one raises: the machine file is refused) and
-- applied once, at the first configure; `load` checks and applies one later, changing nothing when it is bad.
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local classes = require("kvo.classes")
local common = require("kvo.machine.amstradcpc.devices.common")
require("kvo.interfaces.machine.amstradcpc.devices.mem.xmem")
local C = ffi.C

local band, bor, bxor, rshift = bit.band, bit.bor, bit.bxor, bit.rshift
local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Xmem = Device:derive("kvo.machine.amstradcpc.devices.mem.xmem")
local I = Xmem.instances

I.name = "XMem"
I.slot = "mem0"
I.icon = "kvo_devices_amstradcpc_xmem"
I._recordKeys = { "flash", "control", "snapshot" }

local SIZE = 524288
local PAGE = common.PAGE
Xmem.SIZE = SIZE
Xmem.PANEL = "kvo.layers.panels.device.amstradcpc.xmem"

-- Checks -----------------------------------------------------------------------------------------------------------

local function slotOk(v) return common.isWhole(v, 0, 31) or v == 0xFF end

-- A running machine's part checked: {rom, romW, pal, ram (inflated)}, or nil and the reason.
function I:checkSnapshot(s)
  if type(s) ~= "table" then return nil, "X-Mem state refused: not a table" end
  for _, k in ipairs({ "rom", "romW" }) do
    if not slotOk(s[k]) then return nil, format("X-Mem state refused: %s %s is not a slot (0-31, 255)", k, tostring(s[k])) end
  end
  if not common.isWhole(s.pal, 0, 255) then return nil, format("X-Mem state refused: pal %s", tostring(s.pal)) end
  local ram, err = common.inflated(s.ram, SIZE, "X-Mem RAM")
  if not ram then return nil, "X-Mem state refused: " .. err end
  return { rom = s.rom, romW = s.romW, pal = s.pal, ram = ram }
end

-- A machine-file record checked: {flash, control, snapshot}, each ready to apply, or nil and the reason.
function I:checkRecord(rec)
  if type(rec) ~= "table" then return nil, "X-Mem record refused: not a table" end
  local ready = {}
  if rec.flash ~= nil then
    local d, err = common.inflated(rec.flash, SIZE, "X-Mem flash")
    if not d then return nil, "X-Mem record refused: " .. err end
    ready.flash = d
  end
  if rec.control ~= nil then
    if not common.isWhole(rec.control, 0, 7) then
      return nil, format("X-Mem record refused: control %s", tostring(rec.control))
    end
    ready.control = rec.control
  end
  if rec.snapshot ~= nil then
    local s, err = self:checkSnapshot(rec.snapshot)
    if not s then return nil, err end
    ready.snapshot = s
  end
  return ready
end

-- Life -------------------------------------------------------------------------------------------------------------

-- Options: `flash`, `control`, `snapshot` (a machine file's record), `controller`.
function I:init(options)
  options = options or {}
  local rec = { flash = options.flash, control = options.control, snapshot = options.snapshot }
  Device.instances.init(self, common.without(options, { "flash", "control", "snapshot" }))
  local ready, err = self:checkRecord(rec)
  if not ready then error(err, 0) end
  local h = C.kvoXmemCreate()
  if h == nil then error("X-Mem: out of memory", 0) end
  self.handle = ffi.gc(h, C.kvoXmemFree)
  if ready.flash or ready.control or ready.snapshot then self.stored = ready end
  return self
end

function I:configure(machine)
  common.attach(self, machine, C.kvoXmemAttach)
  self:configurePanel()
end

-- The "roms" media button and the panel, made once when the machine is in an emulation window.
function I:configurePanel()
  local button = common.toolbarButton("rom", { icon = "memory", tooltip = "Roms", color = "#bbb" })
  common.mediaPanel(self, Xmem.PANEL, button, "roms")
end

function I:remove()
  common.dropPanel(self, "roms")
  common.retire(self)
end

-- Records ----------------------------------------------------------------------------------------------------------

-- Applies a checked record (under the lock).
function I:apply(ready)
  common.withLock(self, function()
    local h = self.handle
    if ready.flash then ffi.copy(h.flash.mem, ready.flash.bytes, SIZE) end
    if ready.control then h.control = ready.control end
    if ready.snapshot then self:applySnapshot(ready.snapshot) end
    common.remap(self.machine)
  end)
end

I.load = common.load

function I:save(running)
  local h = self.handle
  local t = { class = self._className, control = tonumber(h.control), flash = common.deflated(h.flash.mem, SIZE) }
  if running then t.snapshot = self:saveSnapshot() end
  return t
end

function I:saveSnapshot()
  return common.withLock(self, function()
    local h = self.handle
    return { rom = h.rom, romW = h.romW, pal = h.pal, ram = common.deflated(h.ram, SIZE) }
  end)
end

function I:applySnapshot(s)
  common.withLock(self, function()
    local h = self.handle
    ffi.copy(h.ram, s.ram.bytes, SIZE)
    h.rom, h.romW, h.pal = s.rom, s.romW, s.pal
    common.remap(self.machine)
  end)
end

-- RAM, rom, romW and pal; checked first: a bad snapshot raises and changes nothing.
function I:loadSnapshot(s)
  local ready, err = self:checkSnapshot(s)
  if not ready then error(err, 0) end
  self:applySnapshot(ready)
  return true
end

-- Switches ---------------------------------------------------------------------------------------------------------

-- Sets or clears bits of `control` (the panel's switches) under the lock; the paging runs again.
function I:setControlBit(mask, on)
  common.withLock(self, function()
    local h = self.handle
    h.control = on and bor(h.control, mask) or band(h.control, bxor(0xFFFFFFFF, mask))
    common.remap(self.machine)
  end)
end

function I:controlBit(mask) return band(tonumber(self.handle.control), mask) ~= 0 end

-- The 16 KB of flash slot n (0-31).
function I:slotPointer(n) return self.handle.flash.mem + band(n, 31) * PAGE end

-- Writes 16 KB into slot n (0-31) under the lock, then runs the paging again.
function I:writeSlot(n, bytes, size, fill)
  common.withLock(self, function()
    local p = self:slotPointer(n)
    ffi.fill(p, PAGE, fill or 0)
    if size and size > 0 then ffi.copy(p, bytes, math.min(size, PAGE)) end
    common.remap(self.machine)
  end)
end

-- Debugger ---------------------------------------------------------------------------------------------------------

-- The X page label of each quarter (1-4) by RAM configuration, or nil.
local function xPage(p, q)
  if q == 1 then return p == 2 and 4 or nil end
  if q == 2 then
    if p == 2 then return 5 end
    if p >= 4 then return p end
    return nil
  end
  if q == 3 then return p == 2 and 6 or nil end
  if p >= 1 and p <= 3 then return 7 end
  return nil
end

function I:memMap(r)
  r = r or {}
  local m, h = self.machine, self.handle
  if not (m and r[4]) then return r end
  local pal = tonumber(h.pal)
  local p, b = band(pal, 7), band(rshift(pal, 3), 7)
  local lower, upper = common.lowerRom(m), common.upperRom(m)
  for q = 1, 4 do
    local k = xPage(p, q)
    if k then
      local name = "XRam" .. (4 * b + k)
      r[q].write.name = name
      if q == 2 or q == 3 or (q == 1 and not lower) or (q == 4 and not upper) then r[q].read.name = name end
    end
  end
  local control = tonumber(h.control)
  if lower and band(control, 5) == 5 then r[1].read.name = "XRom7" end
  if upper and band(control, 4) ~= 0 and h.rom ~= 0xFF then r[4].read.name = "XRom" .. h.rom end
  return r
end

return Xmem
