-- A FAT12 volume (floppy-sized cards and small partitions, as `mkfs.fat` makes below 16 MB): FAT16's boot record,
-- fixed root directory and entries, with 12-bit FAT entries packed two to three bytes. An entry can straddle two
-- sectors, so the volume keeps its whole first FAT in memory (at most 6 KB for the 4084 clusters FAT12 allows)
-- and writes back the bytes an entry change touches, in every FAT copy.
--
--   local v = Fat12.new("sd", drive, 0)     -- nil unless the boot record names FAT12
local bit = require("bit")
local Fat16 = require("kvo.fs.fat16")

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local floor, ceil, min = math.floor, math.ceil, math.min

local SECTOR = Fat16.SECTOR
local MAX_CLUSTERS12 = 4084

local Fat12 = Fat16:derive("kvo.fs.fat12")
local I = Fat12.instances

I.perSector = SECTOR * 8 / 12
I.eoc = 0xFF8
I.eocMark = 0xFFF
I.fatText = "FAT12"
I.bitLength = 12

function I:init(name, drive, start, limit)
  local v, err = Fat16.instances.init(self, name, drive, start, limit)
  if not v then return nil, err end
  self.nclusters = min(self.nclusters, MAX_CLUSTERS12)
  -- only the bytes that describe the volume's clusters are read (a crafted FAT size reads no more)
  self.fatBytes = floor((self.nclusters + 2) * 3 / 2) + 1
  return self
end

local function fatData(self)
  if not self.fat then
    self.fat = self:readSectors(self.fats[1], min(self.sectorsFat, ceil(self.fatBytes / SECTOR)))
  end
  return self.fat
end

function I:fatEntry(c)
  local at = floor(c * 3 / 2)
  local d = fatData(self)
  if at + 1 >= d.sz then return nil end
  local w = d.bytes[at] + d.bytes[at + 1] * 256
  if c % 2 == 1 then return rshift(w, 4) end
  return band(w, 0xFFF)
end

function I:setFat(c, v)
  local at = floor(c * 3 / 2)
  local d = fatData(self)
  if at + 1 >= d.sz then return end
  local b = d.bytes
  v = band(v, 0xFFF)
  if c % 2 == 1 then
    b[at] = bor(band(b[at], 0x0F), lshift(band(v, 0x0F), 4))
    b[at + 1] = rshift(v, 4)
  else
    b[at] = band(v, 0xFF)
    b[at + 1] = bor(band(b[at + 1], 0xF0), rshift(v, 8))
  end
  for i = 1, self.numberFats do self:writeBytes(d(at, at + 2), self.fats[i] * SECTOR + at) end
  if v == 0 and c < self.freeHint then self.freeHint = c end
end

-- The whole FAT is read again (another writer may have changed the image).
function I:freeSpace()
  self.fat = nil
  return Fat16.instances.freeSpace(self)
end

function I:infoShort(terminal) terminal:paleGreen("Fat12 filesystem.") end

return Fat12
