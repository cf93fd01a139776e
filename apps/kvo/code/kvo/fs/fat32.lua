-- A FAT32 volume: FAT16's structures with 32-bit FAT entries (28 bits used), the root directory as an ordinary
-- cluster chain from `clusterRoot`, and first clusters split over two fields of the short entry.
local ffi = require("ffi")
local bit = require("bit")
local Fat16 = require("kvo.fs.fat16")

local band, rshift = bit.band, bit.rshift
local floor, ceil = math.floor, math.ceil
local cast = ffi.cast

local SECTOR = Fat16.SECTOR
local BOOT32 = ffi.typeof("kvoFat32BootRecord*")
local u32p = ffi.typeof("u32*")

local Fat32 = Fat16:derive("kvo.fs.fat32")
local I = Fat32.instances

I.perSector = 128
I.eoc = 0x0FFFFFF8
I.eocMark = 0x0FFFFFFF
I.fatText = "FAT32"
I.bitLength = 32
I.type = 2

function I:fatNameOf(sector) return Fat16.trim(cast(BOOT32, sector.bytes).fatName, 8) end

function I:layout(sector)
  local b = cast(BOOT32, sector.bytes)
  self.labelName = Fat16.trim(b.label, 11)
  self.sectorsFat = tonumber(b.sectorsFat32)
  self.sectorFSInfo = b.sectorFSInfo
  self.clusterRoot = tonumber(b.clusterRoot)
  self.dirEntries = 0
  self.rootSectors = 0
  if self.sectorsFat == 0 then return nil, "FAT32 boot record without a FAT size" end
  self.directory = self.fatStart + self.sectorsFat * self.numberFats
  self.clusters = self.directory
  return true
end

-- The information sector's free count and next free cluster go stale with the first change of the FAT: they are
-- marked unknown then (0xFFFFFFFF), which every reader accepts.
function I:setFat(c, v)
  if not self.infoDone then
    self.infoDone = true
    local s = self.sectorFSInfo
    if s >= 1 and s < self.reservedSectors then
      local pos = (self.start + s) * SECTOR
      local d = self.drive:read(pos, SECTOR)
      local w = d and cast(u32p, d.bytes)
      if w and w[0] == 0x41615252 and w[121] == 0x61417272 then
        w[122], w[123] = 0xFFFFFFFF, 0xFFFFFFFF
        self:writeBytes(d, pos)
      end
    end
  end
  return Fat16.instances.setFat(self, c, v)
end

function I:assignCluster(e83, c)
  e83.cluster = band(c, 0xFFFF)
  e83.accessTime = band(rshift(c, 16), 0xFFFF)
end

function I:firstCluster(e83) return e83.cluster + e83.accessTime * 65536 end

function I:infoShort(terminal) terminal:coral("Fat32 filesystem.") end

Fat32.entry = require("kvo.fs.fat32.entry")
I.entry = Fat32.entry

-- Cluster bytes by the partition's size less 16896 bytes: {up to (exclusive), cluster bytes}.
local CLUSTER_TABLE = {
  { 67108864, 512 }, { 134217728, 1024 }, { 268435456, 2048 }, { 8589934592, 4096 }, { 17179869184, 8192 },
  { 34359738369, 16384 },
}
local MIN_BYTES = 33554432

-- The FAT32 layout for `bytes` of partition, or nil and a message.
function Fat32.computeSize(bytes)
  local s = bytes - 16896
  if s < MIN_BYTES then return nil, "The partition is too small for FAT32 (32 MiB and 16.5 KiB at least)" end
  local B
  for _, row in ipairs(CLUSTER_TABLE) do
    if s < row[1] then B = row[2]; break end
  end
  if not B then return nil, "The partition is too large for FAT32 (32 GiB at most)" end
  local S, C = floor(s / SECTOR), B / SECTOR
  local n = floor(s / B)
  local F = ceil(n / 128)
  local fbc = floor((S - 2 * F) / C)
  while fbc + 2 > 128 * F do
    F = F + 1
    fbc = floor((S - 2 * F) / C)
  end
  local R = S - (fbc * C + 2 * F) + 33
  return { S = S, C = C, F = F, fbc = fbc, R = R }
end

-- The information sector: its signatures, the free cluster count and the next free cluster.
local function fsInfo(free, nextFree)
  local d = Fat16.blank()
  local w = cast(u32p, d.bytes)
  w[0] = 0x41615252
  w[121] = 0x61417272
  w[122] = free
  w[123] = nextFree
  w[127] = 0xAA550000
  return d
end

-- Formats a FAT32 volume of `size` bytes at byte `offset` of the drive. True, or nil and a message.
function Fat32.format(drive, offset, size, label)
  local g, err = Fat32.computeSize(size)
  if not g then return nil, err end
  local d = Fat16.bootSector(g, offset, drive:bytes())
  local b = cast(BOOT32, d.bytes)
  b.sectorsFat32 = g.F
  b.clusterRoot = 2
  b.sectorFSInfo = 1
  b.sectorBackup = 6
  b.driveNumber = 0x80
  b.mSignature = 0x29
  ffi.copy(b.label, Fat16.label11(label), 11)
  ffi.copy(b.fatName, "FAT32   ", 8)
  -- the reserved area: boot record, information sector, and their backups at sectors 6 and 7
  local ok, werr = Fat16.zeroSectors(drive, offset, g.R)
  if not ok then return nil, werr end
  local info = fsInfo(g.fbc - 1, 3)
  for _, w in ipairs({ { d, 0 }, { info, 1 }, { d, 6 }, { info, 7 } }) do
    ok, werr = drive:write(w[1], offset + w[2] * SECTOR)
    if not ok then return nil, werr end
  end
  local fatPos = offset + g.R * SECTOR
  ok, werr = Fat16.writeFats(drive, fatPos, g.F, 2, 32, { 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF }, g.fbc)
  if not ok then return nil, werr end
  -- cluster 2, the root directory, holds only the label
  local rootPos = fatPos + 2 * g.F * SECTOR
  ok, werr = Fat16.zeroSectors(drive, rootPos, g.C)
  if not ok then return nil, werr end
  ok, werr = drive:write(Fat16.labelSector(label), rootPos)
  if not ok then return nil, werr end
  return true
end

return Fat32
