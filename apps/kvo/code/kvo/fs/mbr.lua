-- The master boot record of an image: up to four partitions, read from and written to sector 0.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
require("kvo.interfaces.fs.fat")

local Mbr = require("lumo.class").new("kvo.fs.mbr")

local MBRPT = ffi.typeof("kvoMBR*")

-- Partition types that can hold a FAT12, FAT16 or FAT32 file system (the boot record tells which).
local FAT_TYPES = { [0x01] = true, [0x04] = true, [0x06] = true, [0x0B] = true, [0x0C] = true, [0x0E] = true }
Mbr.FAT_TYPES = FAT_TYPES

-- The MBR of a drive, or nil when sector 0 does not end in 55 AA.
function Mbr.instances:init(drive)
  local d = drive:read(0, 512)
  if not d then return nil end
  local m = ffi.cast(MBRPT, d.bytes)
  if m.sig[0] ~= 0x55 or m.sig[1] ~= 0xAA then return nil end
  self.partitions = {}
  for i = 0, 3 do
    local p = m.partitions[i]
    if bit.band(p.boot, 0x7F) == 0 and p.type ~= 0 then
      local ssize = tonumber(p.size)
      self.partitions[i] = {
        boot = bit.band(p.boot, 0x80) ~= 0, type = FAT_TYPES[p.type] and "FAT" or "Unknown", ntype = p.type,
        start = tonumber(p.start), ssize = ssize, size = ssize * 512,
      }
    end
  end
  return self
end

-- Writes a new MBR: partitions is an array of up to four {size (sectors), type (byte)}, laid out one after
-- another from sector 1. True, or nil and a message.
function Mbr.format(drive, partitions)
  if #partitions > 4 then return nil, "An MBR holds four partitions at most" end
  local d = Data.new(512)
  ffi.fill(d.bytes, 512)
  local m = ffi.cast(MBRPT, d.bytes)
  local start = 1
  for i, p in ipairs(partitions) do
    local e = m.partitions[i - 1]
    if start + p.size > 0xFFFFFFFF then return nil, "Partition beyond the reach of an MBR" end
    e.boot = 0
    e.schs[0], e.schs[1], e.schs[2] = 0xFE, 0xFF, 0xFF
    e.echs[0], e.echs[1], e.echs[2] = 0xFE, 0xFF, 0xFF
    e.type = p.type
    e.start = start
    e.size = p.size
    start = start + p.size
  end
  m.sig[0], m.sig[1] = 0x55, 0xAA
  local ok, err = drive:write(d, 0)
  if not ok then return nil, err end
  return true
end

return Mbr
