-- What the Multiface One, 128 and 3 share (kvo.machine.zxspectrum.devices.misc.multifaceone, .multiface128,
-- .multiface3): the native record with the firmware from the vault (kvo.romvault, user-supplied), hooked into the
-- machine at every initialize, its part of the memory map while paged in, and its state: `control` (plus `m7f`
-- and `m1f` on the Multiface 3) and the 8 KB RAM (zlib, Base64), kept with a running machine in its machine file
-- and in its saved states (the RAM holds the interface's stack and the program's registers while its menu runs).
--
-- A derived class sets `_prefix` (the native functions' prefix), `_controlMask` (the `control` bits it uses),
-- `_ports` (true when it records 7FFD and 1FFD) and the class field `romName` (the vault's key).
local ffi = require("ffi")
local Device = require("kvo.device")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local bit = require("bit")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum")
require("kvo.interfaces.machine.zxspectrum.devices.misc.multiface")
local C = ffi.C

local band, bnot = bit.band, bit.bnot
local format, type, tostring, floor, min, pcall, print = string.format, type, tostring, math.floor, math.min, pcall,
  print

local Multiface = Device:derive("kvo.machine.zxspectrum.devices.misc.multiface")
local I = Multiface.instances

local PAGE = 8192

I.slot = "multiface"
I._recordKeys = { "snapshot" }
I._controlMask = 0x01

local function vault() return rawget(_G, "ROMVAULT") end

-- Class function: the firmware image of the vault (lumo.data), or nil.
function Multiface.firmware(cls)
  local v = vault()
  if type(v) ~= "table" or not cls.romName then return nil end
  return v:get(cls.romName)
end

function Multiface.romAvailable(cls) return Multiface.firmware(cls) ~= nil end
function Multiface.firmwareNames(cls) return { cls.romName } end

-- Options: `snapshot` (the state kept with a running machine, applied once at configure). Raises "Firmware for
-- device ... not available" when the vault lacks the firmware: a zero-filled ROM is never run.
function I:init(options)
  Device.instances.init(self, options)
  local cls = self._class
  local fw = Multiface.firmware(cls)
  if not fw then error(format("Firmware for device %s not available", self.name), 0) end
  local h = C[self._prefix .. "Create"]()
  if h == nil then error(self.name .. ": out of memory", 0) end
  self.handle = ffi.gc(h, C[self._prefix .. "Free"])
  -- (the vault takes only 8 KB images; at most 8 KB is copied all the same)
  ffi.copy(h.rom, fw.bytes, min(tonumber(fw.sz), PAGE))
  if self.snapshot ~= nil then
    local ok, err = pcall(self.checkAddonState, self, self.snapshot)
    if not ok then error(err, 0) end
  end
  return self
end

function I:configure(machine)
  self.machine = machine
  withLock(machine.controller, function()
    self:attached(C[self._prefix .. "Attach"](self.handle, machine.handle), machine)
    local s = self.snapshot
    if s ~= nil then
      self.snapshot = nil
      self:loadAddonState(self:checkAddonState(s))
    end
  end)
end

function I:remove()
  local m = self.machine
  if not m then return end
  withLock(m.controller, function() C[self._prefix .. "Detach"](self.handle, m.handle) end)
  self.machine = nil
end

function I:pagedIn() return band(self.handle.control, 1) ~= 0 end

-- Memory blocks: the CPU view (the ROM and the RAM while paged in; the ROM's bytes reported protected), the
-- firmware and the RAM.
local function dev(m)
  for _, d in ipairs(m.devices or {}) do
    if type(d) == "table" and d.isKind and d:isKind("kvo.machine.zxspectrum.devices.misc.multiface") then return d end
  end
end
local function zp(m) return ffi.cast("zxSpectrumS*", m.handle) end

I.mblocks = {
  cpu = {
    name = "cpu", size = 65536,
    get = function(m, a)
      local d = dev(m)
      if a < 0x4000 and d:pagedIn() then return C[d._prefix .. "GetNoMap"](zp(m).z80, a), a < 0x2000 end
      local own = m._class.instances.mblocks
      if own and own.cpu then return own.cpu.get(m, a) end
      local z = zp(m).z80
      return z.getD(z, a)
    end,
    set = function(m, a, v)
      local d = dev(m)
      if a < 0x4000 and d:pagedIn() then
        if a < 0x2000 then d.handle.rom[a] = v else d.handle.ram[a - 0x2000] = v end
      else
        local z = zp(m).z80
        z.setD(z, a, v)
      end
    end,
    getD = function(m, a) return m.handle.cpuD[a] end,
    setD = function(m, a, v) m.handle.cpuD[a] = v end,
  },
  mfacerom = { name = "mfacerom", size = PAGE, get = function(m, a) return dev(m).handle.rom[a] end,
    set = function(m, a, v) dev(m).handle.rom[a] = v end },
  mfaceram = { name = "mfaceram", size = PAGE, get = function(m, a) return dev(m).handle.ram[a] end,
    set = function(m, a, v) dev(m).handle.ram[a] = v end },
}

-- While paged in, the ROM and the RAM in front of the machine's entries.
function I:memMap(r)
  if not self:pagedIn() then return r end
  local out = { { read = { origin = 0, size = PAGE, name = "MFACEROM" } },
    { read = { origin = 0x2000, size = PAGE, name = "MFACERAM" } } }
  for _, e in ipairs(r or {}) do out[#out + 1] = e end
  return out
end

-- State -------------------------------------------------------------------------------------------------------------

function I:saveAddonState()
  local h = self.handle
  local s = { control = tonumber(h.control),
    ram = tostring(base64.encode(Data.new(ffi.string(h.ram, PAGE)):z())) }
  if self._ports then s.m7f, s.m1f = h.m7f, h.m1f end
  return s
end

I.saveSnapshot = I.saveAddonState

function I:save(running)
  local t = { class = self._className }
  if running then t.snapshot = self:saveAddonState() end
  return t
end

local function isWhole(v, lo, hi) return type(v) == "number" and v == floor(v) and v >= lo and v <= hi end

-- Checks every field before any is written: the ready record, or raises with the reason.
function I:checkAddonState(s)
  local what = self.name
  if type(s) ~= "table" then error(what .. " state is not a table", 0) end
  local c = s.control
  if not isWhole(c, 0, 0xFFFFFFFF) or band(c, bnot(self._controlMask)) ~= 0 then
    error(format("%s control %s is out of range", what, tostring(c)), 0)
  end
  local ready = { control = c }
  if self._ports then
    for _, k in ipairs({ "m7f", "m1f" }) do
      if not isWhole(s[k], 0, 255) then error(format("%s %s %s is out of range", what, k, tostring(s[k])), 0) end
      ready[k] = s[k]
    end
  end
  local v = s.ram
  if type(v) ~= "string" or #v == 0 or not base64.valid(v) then error(what .. " RAM is not data", 0) end
  local raw, err = base64.decode(v):uz(PAGE)
  if not raw then error(format("%s RAM does not inflate: %s", what, tostring(err)), 0) end
  if raw.sz ~= PAGE then error(format("%s RAM holds %d bytes, not %d", what, raw.sz, PAGE), 0) end
  ready.ram = raw
  return ready
end

-- Applies a record checkAddonState made ready (under the emulation lock).
function I:loadAddonState(ready)
  local h = self.handle
  h.control = ready.control
  if self._ports then h.m7f, h.m1f = ready.m7f, ready.m1f end
  ffi.copy(h.ram, ready.ram.bytes, PAGE)
end

function I:loadSnapshot(s)
  local ready = self:checkAddonState(s)
  withLock(self.machine and self.machine.controller, function() self:loadAddonState(ready) end)
end

return Multiface
