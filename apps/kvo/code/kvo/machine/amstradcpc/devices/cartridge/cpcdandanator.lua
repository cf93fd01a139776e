-- The CPC Dandanator of the CPC classes: a 512 KB flash cartridge shown through two movable zones. Its flash
-- starts from the built-in image when the build carries one, else erased with "No Boot" (the machine boots its
-- own firmware until a cartridge image is flashed). The media button "dandanator" (beside a Plus's own "cart") opens its panel ("Boot" switches,
-- "Flash Cartridge...").
--
--   local d = Dan.new { controller = ctl }
--   if d:flashFromFile("game.rom") then m:addDevice(d); m:reset(true) end
--
-- Stored records are checked whole when the device is made (a bad one raises) and applied at the first
-- configure; `load` checks and applies one later and changes nothing when it is bad.
local ffi = require("ffi")
local bit = require("bit")
local Device = require("kvo.device")
local classes = require("kvo.classes")
local common = require("kvo.machine.amstradcpc.devices.common")
require("kvo.interfaces.machine.amstradcpc.devices.cartridge.cpcdandanator")
local C = ffi.C

local band, bor, bxor = bit.band, bit.bor, bit.bxor
local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Dan = Device:derive("kvo.machine.amstradcpc.devices.cartridge.cpcdandanator")
local I = Dan.instances

I.name = "CPC Dandanator"
I.slot = "cartridge"
I.icon = "kvo_device_amstradcpc_cpcdandanator"
I._recordKeys = { "flash", "snapshot" }

local SIZE = 524288
local PAGE = common.PAGE
Dan.SIZE = SIZE
Dan.LIMIT = SIZE
Dan.RESOURCE = "kvo_rom_cpcdandanator"
Dan.PANEL = "kvo.layers.panels.device.amstradcpc.cpcdandanator"
Dan.BOOT, Dan.BOOT_HIGH = 0x01000000, 0x02000000

-- The built-in cartridge image, or nil.
function Dan.image()
  return require("kvo.romvault").firmware(Dan.RESOURCE, SIZE)
end

-- Checks -----------------------------------------------------------------------------------------------------------

function I:checkRecord(rec)
  if type(rec) ~= "table" then return nil, "CPC Dandanator record refused: not a table" end
  local ready = {}
  if rec.flash ~= nil then
    local d, err = common.inflated(rec.flash, SIZE, "CPC Dandanator flash")
    if not d then return nil, "CPC Dandanator record refused: " .. err end
    ready.flash = d
  end
  local s = rec.snapshot
  if s ~= nil then
    if type(s) ~= "table" then return nil, "CPC Dandanator state refused: not a table" end
    for _, k in ipairs({ "control", "controlL" }) do
      if not common.isWhole(s[k], 0, 0xFFFFFFFF) then
        return nil, format("CPC Dandanator state refused: %s %s", k, tostring(s[k]))
      end
    end
    ready.snapshot = { control = s.control, controlL = s.controlL }
  end
  return ready
end

-- Life -------------------------------------------------------------------------------------------------------------

function I:init(options)
  options = options or {}
  local rec = { flash = options.flash, snapshot = options.snapshot }
  Device.instances.init(self, common.without(options, { "flash", "snapshot" }))
  local ready, err = self:checkRecord(rec)
  if not ready then error(err, 0) end
  local h = C.kvoCPCDandanatorCreate()
  if h == nil then error("CPC Dandanator: out of memory", 0) end
  self.handle = ffi.gc(h, C.kvoCPCDandanatorFree)
  local image = Dan.image()
  if image then
    ffi.copy(h.flash.mem, image.bytes, SIZE)
  else
    -- (an erased cartridge must not take the machine's place: "No Boot", both zones off as a reset leaves them)
    h.control = 3
  end
  if ready.flash or ready.snapshot then self.stored = ready end
  local ctl = self.controller
  if type(ctl) == "table" and type(ctl.machine) == "table" then ctl.machine.dandanator = self end
  return self
end

function I:configure(machine)
  common.attach(self, machine, C.kvoCPCDandanatorAttach)
  machine.dandanator = self
  self:configurePanel()
end

function I:configurePanel()
  common.mediaPanel(self, Dan.PANEL,
    common.toolbarButton("dandanator", { icon = "mini-sd", tooltip = "CPC Dandanator", color = "#bbb" }), "dandanator")
end

function I:remove()
  local ctl = self.controller
  common.dropPanel(self, "dandanator")
  local m = self.machine
  if m and m.dandanator == self then m.dandanator = nil end
  if type(ctl) == "table" and type(ctl.machine) == "table" and ctl.machine.dandanator == self then
    ctl.machine.dandanator = nil
  end
  common.retire(self)
end

-- Records ----------------------------------------------------------------------------------------------------------

function I:apply(ready)
  common.withLock(self, function()
    local h = self.handle
    if ready.flash then ffi.copy(h.flash.mem, ready.flash.bytes, SIZE) end
    if ready.snapshot then h.control, h.controlL = ready.snapshot.control, ready.snapshot.controlL end
    common.remap(self.machine)
  end)
end

I.load = common.load

function I:save(running)
  local t = { class = self._className, flash = common.deflated(self.handle.flash.mem, SIZE) }
  if running then t.snapshot = self:saveSnapshot() end
  return t
end

function I:saveSnapshot()
  local h = self.handle
  return common.withLock(self, function() return { control = tonumber(h.control), controlL = tonumber(h.controlL) } end)
end

function I:loadSnapshot(s)
  local ready, err = self:checkRecord({ snapshot = s })
  if not ready then error(err, 0) end
  self:apply(ready)
  return true
end

-- Flash and switches -----------------------------------------------------------------------------------------------

-- A cartridge image: at most 512 KB, copied to the start of the zeroed flash. True, or false and the reason
-- (the flash unchanged).
function I:flashFromFile(path)
  local d, err = common.readFile(path, Dan.LIMIT)
  if not d then return false, err end
  common.withLock(self, function()
    local mem = self.handle.flash.mem
    ffi.fill(mem, Dan.LIMIT, 0)
    if d.sz > 0 then ffi.copy(mem, d.bytes, d.sz) end
    common.remap(self.machine)
  end)
  return true
end

function I:setControlBit(mask, on)
  common.withLock(self, function()
    local h = self.handle
    h.control = on and bor(h.control, mask) or band(h.control, bxor(0xFFFFFFFF, mask))
  end)
end

function I:controlBit(mask) return band(tonumber(self.handle.control), mask) ~= 0 end

-- Debugger ---------------------------------------------------------------------------------------------------------

-- The quarters (1-4) the zones take, with their flash offsets.
function I:zones()
  local h, m = self.handle, self.machine
  local c = tonumber(h.control)
  local lower, upper = common.lowerRom(m), common.upperRom(m)
  local out = {}
  local z0 = band(c, 0x15)
  if z0 == 0 or (z0 == 0x10 and lower) then
    out[1] = tonumber(h.s0a)
  elseif z0 == 0x04 then
    out[3] = tonumber(h.s0a)
  end
  local z1 = band(c, 0x1A)
  if z1 == 0 then
    out[2] = tonumber(h.s1a)
  elseif z1 == 0x08 or (z1 == 0x18 and upper) then
    out[4] = tonumber(h.s1a)
  end
  return out
end

function I:memMap(r)
  r = r or {}
  if not (self.machine and r[4]) then return r end
  for q, offset in pairs(self:zones()) do r[q].read.name = "Dan" .. math.floor(offset / PAGE) end
  return r
end

return Dan
