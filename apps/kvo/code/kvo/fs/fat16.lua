-- A FAT16 volume of an image drive (kvo.fs.drive), and the base of kvo.fs.fat32. Sectors are 512 bytes.
--
--   local v = Fat16.new("sd", drive, 2048)          -- nil (and a message) unless sector 2048 opens a FAT16 volume
--   local e = v:exist(Path.new("/games/a.tap"))      -- entry with `file` or `dir`
--   Fat16.format(drive, 2048 * 512, 64 * 1048576, "CARD")
--
-- The image is outside input: every cluster number met in a chain or an entry is checked against the volume,
-- every chain is followed at most `nclusters` steps, and a boot record that does not fit its partition or the
-- image opens no volume. FAT entries are written to every FAT copy, and after the data they describe.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local Path = require("lumo.path")
require("kvo.interfaces.fs.fat")

local band, bor, rshift = bit.band, bit.bor, bit.rshift
local floor, ceil, min, max, log = math.floor, math.ceil, math.min, math.max, math.log
local format, type, tostring, tonumber = string.format, type, tostring, tonumber
local cast, fill = ffi.cast, ffi.fill

local SECTOR = 512
local FAT_CACHE = 256                        -- FAT sectors kept in memory

local Fat16 = require("kvo.fs"):derive("kvo.fs.fat16")
local I = Fat16.instances

Fat16.SECTOR = SECTOR
Fat16.BOOT = ffi.typeof("kvoFat16BootRecord*")
Fat16.E83 = ffi.typeof("kvoFatDirEntry83*")
Fat16.LFN = ffi.typeof("kvoFatDirEntryLFN*")
local u16p, u32p = ffi.typeof("u16*"), ffi.typeof("u32*")

-- Per-width constants: FAT entries per sector, end-of-chain threshold, the end mark written, the text in the
-- boot record and the volume type number.
I.perSector = 256
I.eoc = 0xFFF8
I.eocMark = 0xFFFF
I.fatText = "FAT16"
I.bitLength = 16
I.type = 1

local function trim(p, n) return (ffi.string(p, n):gsub("[%s%z]+$", "")) end
Fat16.trim = trim

function I:fatNameOf(sector) return trim(cast(Fat16.BOOT, sector.bytes).fatName, 8) end

-- Reads the 512-byte boot record's layout into the volume; nil and a message when it cannot be used.
function I:layout(sector)
  local b = cast(Fat16.BOOT, sector.bytes)
  self.labelName = trim(b.volumeName, 11)
  self.sectorsFat = b.sectorsFAT
  self.dirEntries = b.nDirectoryEntries
  if self.sectorsFat == 0 then return nil, "FAT16 boot record without a FAT size" end
  if self.dirEntries == 0 then return nil, "FAT16 boot record without a root directory" end
  self.rootSectors = ceil(self.dirEntries * 32 / SECTOR)
  self.directory = self.fatStart + self.sectorsFat * self.numberFats
  self.clusters = self.directory + self.rootSectors
  return true
end

-- (name, drive, first sector of the partition, partition size in sectors when known)
function I:init(name, drive, start, limit)
  start = start or 0
  local sector = drive:read(start * SECTOR, SECTOR)
  if not sector then return nil, "Cannot read the boot record" end
  local b = cast(Fat16.BOOT, sector.bytes)
  if b.signature[0] ~= 0x55 or b.signature[1] ~= 0xAA then return nil end
  local fatName = self:fatNameOf(sector)
  if fatName ~= self.fatText then return nil end
  self.name, self.key, self.drive, self.start = name, name, drive, start
  self.fd = drive.fd
  self.fatName = fatName
  self.vendor = trim(b.oemName, 8)
  self.bytesSector = b.bytesSector
  self.sectorsCluster = b.sectorCluster
  self.reservedSectors = b.reservedSectors
  self.numberFats = b.copiesFat
  if self.bytesSector ~= SECTOR then return nil, format("Sectors of %d bytes are not supported", self.bytesSector) end
  local spc = self.sectorsCluster
  if spc == 0 or band(spc, spc - 1) ~= 0 then return nil, "Invalid sectors per cluster" end
  if self.reservedSectors == 0 or self.numberFats == 0 then return nil, "Invalid boot record" end
  local total = b.sectorsPartitionSmall ~= 0 and b.sectorsPartitionSmall or tonumber(b.sectors)
  if total == 0 then return nil, "Boot record without a size" end
  if limit and total > limit then return nil, "The boot record is larger than its partition" end
  if start + total > floor(drive:bytes() / SECTOR) then return nil, "The volume runs past the end of the image" end
  self.last = start + total
  self.fatStart = start + self.reservedSectors
  self.clusterBytes = spc * SECTOR
  local ok, err = self:layout(sector)
  if not ok then return nil, err end
  self.fats = {}
  for i = 1, self.numberFats do self.fats[i] = self.fatStart + self.sectorsFat * (i - 1) end
  if self.clusters >= self.last then return nil, "The FATs and the root directory do not fit the volume" end
  -- clusters past what the FAT can describe are not used
  local n = floor((self.last - self.clusters) / spc)
  self.nclusters = min(n, floor(self.sectorsFat * self.perSector) - 2)
  if self.nclusters < 1 then return nil, "The volume has no clusters" end
  if self.clusterRoot and (self.clusterRoot < 2 or self.clusterRoot > self.nclusters + 1) then
    return nil, "Invalid root directory cluster"
  end
  self.fcache, self.fcount = {}, 0
  self.freeHint = 2
  return self
end

-- FAT access ------------------------------------------------------------------------------------------------------

local function failure(msg) error(msg, 0) end
Fat16.failure = failure

function I:readSectors(s, n)
  local d, err = self.drive:read(s * SECTOR, n * SECTOR)
  if not d then failure(err) end
  return d
end

function I:readBytes(pos, n)
  local d, err = self.drive:read(pos, n)
  if not d then failure(err) end
  return d
end

function I:writeBytes(data, pos)
  local ok, err = self.drive:write(data, pos)
  if not ok then failure(err) end
end

-- Writes FAT sector idx (its data d) to every FAT copy.
local function writeFatSector(self, idx, d)
  for i = 1, self.numberFats do self:writeBytes(d, (self.fats[i] + idx) * SECTOR) end
end

-- The FAT sectors changed while writes are held go out now (they stay held).
local function writeHeld(self)
  local held = self.fatHeld
  if not held then return end
  for idx, d in pairs(held) do
    held[idx] = nil
    writeFatSector(self, idx, d)
  end
end

-- Forgets the FAT sectors read, after writing out the held ones (a sector read again must see them).
local function dropFatCache(self)
  writeHeld(self)
  self.fcache, self.fcount = {}, 0
end

-- From holdFat to flushFat, a changed FAT sector is written once (to every copy) at flushFat instead of at every
-- change: a file write taking many clusters changes each sector many times.
function I:holdFat() self.fatHeld = self.fatHeld or {} end

function I:flushFat()
  if not self.fatHeld then return end
  local ok, err = pcall(writeHeld, self)
  self.fatHeld = nil
  if not ok then error(err, 0) end
end

local function fatSector(self, idx)
  local d = self.fcache[idx]
  if d then return d end
  if self.fcount >= FAT_CACHE then dropFatCache(self) end
  d = self:readSectors(self.fats[1] + idx, 1)
  self.fcache[idx] = d
  self.fcount = self.fcount + 1
  return d
end

-- The raw FAT entry of cluster c (first FAT), or nil when the FAT has no such entry.
function I:fatEntry(c)
  local idx = floor(c / self.perSector)
  if idx >= self.sectorsFat then return nil end
  local d = fatSector(self, idx)
  if self.bitLength == 16 then return cast(u16p, d.bytes)[c % 256] end
  return band(cast(u32p, d.bytes)[c % 128], 0x0FFFFFFF)
end

-- Sets the FAT entry of cluster c in every FAT copy.
function I:setFat(c, v)
  local idx = floor(c / self.perSector)
  if idx >= self.sectorsFat then return end
  local d = fatSector(self, idx)
  if self.bitLength == 16 then
    cast(u16p, d.bytes)[c % 256] = v
  else
    local e = cast(u32p, d.bytes)
    e[c % 128] = bor(band(e[c % 128], 0xF0000000), band(v, 0x0FFFFFFF))
  end
  if self.fatHeld then
    self.fatHeld[idx] = d
  else
    writeFatSector(self, idx, d)
  end
  if v == 0 and c < self.freeHint then self.freeHint = c end
end

function I:validCluster(c) return c >= 2 and c <= self.nclusters + 1 end

function I:checkCluster(c)
  if not self:validCluster(c) then failure(format("Invalid cluster %d", c)) end
  return c
end

-- The cluster after c, or nil at the end of the chain.
function I:nextCluster(c)
  local v = self:fatEntry(c)
  if v == nil or v >= self.eoc then return nil end
  if v == 0 then failure(format("Unallocated cluster %d in a chain", c)) end
  return self:checkCluster(v)
end

-- The clusters of the chain from c, in order; a chain longer than the volume (a cycle) is an error.
function I:chain(c)
  local out = {}
  while c do
    self:checkCluster(c)
    out[#out + 1] = c
    if #out > self.nclusters then failure("Cyclic cluster chain: the volume is damaged") end
    c = self:nextCluster(c)
  end
  return out
end

function I:clusterSector(c) return self.clusters + (c - 2) * self.sectorsCluster end

function I:readCluster(c)
  self:checkCluster(c)
  return self:readSectors(self:clusterSector(c), self.sectorsCluster)
end

-- Writes the part of data that fits into cluster c from byte pos; returns the bytes written.
function I:writeCluster(c, pos, data)
  self:checkCluster(c)
  local n = min(data.sz, self.clusterBytes - pos)
  if n <= 0 then return 0 end
  self:writeBytes(n == data.sz and data or data(0, n), self:clusterSector(c) * SECTOR + pos)
  return n
end

local zeros
local function zeroCluster(self, c)
  if not zeros or zeros.sz ~= self.clusterBytes then
    zeros = Data.new(self.clusterBytes)
    fill(zeros.bytes, zeros.sz)
  end
  self:writeBytes(zeros, self:clusterSector(c) * SECTOR)
end

-- The first free cluster, zero-filled (unless `noZero`: a file's data goes into it) and marked as the end of a
-- chain; nil when the volume is full. The scan starts after the last cluster taken and wraps round once, so
-- clusters freed elsewhere are found too.
function I:allocCluster(noZero)
  local last = self.nclusters + 1
  local from = min(max(self.freeHint, 2), last + 1)
  for pass = 1, 2 do
    local a, b = from, last
    if pass == 2 then a, b = 2, from - 1 end
    for c = a, b do
      if self:fatEntry(c) == 0 then
        if not noZero then zeroCluster(self, c) end
        self:setFat(c, self.eocMark)
        self.freeHint = c + 1
        return c
      end
    end
  end
  self.freeHint = 2
  return nil
end

function I:assignCluster(e83, c) e83.cluster = c end
function I:firstCluster(e83) return e83.cluster end

-- The cluster after c, a new one linked in when c ends its chain (zero-filled unless `noZero`); nil when no space
-- is left.
function I:nextOrCreateCluster(c, noZero)
  local v = self:fatEntry(self:checkCluster(c))
  if v == 0 then failure("Unallocated cluster") end
  if v >= self.eoc then
    local n = self:allocCluster(noZero)
    if not n then return nil end
    self:setFat(c, n)
    return n
  end
  return self:checkCluster(v)
end

-- Frees the chain of an item (its first cluster `cluster`); clusters below 2 are never freed.
function I:freeClusters(item)
  local c = item.cluster
  local steps = 0
  while c and self:validCluster(c) and steps <= self.nclusters do
    local v = self:fatEntry(c)
    self:setFat(c, 0)
    steps = steps + 1
    if not v or v == 0 or v >= self.eoc then break end
    c = v
  end
end

-- (free bytes, data bytes)
function I:freeSpace()
  dropFatCache(self)
  local free = 0
  for c = 2, self.nclusters + 1 do
    if self:fatEntry(c) == 0 then free = free + 1 end
  end
  return free * self.clusterBytes, (self.last - self.clusters) * SECTOR
end

-- Entries ----------------------------------------------------------------------------------------------------------

function I:root() return self.entry.new(self, Path.new("/"), nil) end

-- The entry at a path (a lumo.path or a text), or nil and a message.
function I:exist(path)
  -- every operation of the virtual file system starts here: FAT sectors are read afresh for it, so a volume
  -- another script state changed is seen as it is now
  dropFatCache(self)
  if type(path) ~= "table" then path = Path.new(tostring(path)) end
  if not path then return nil, "Invalid path" end
  local ok, e = pcall(function()
    local entry = self:root()
    for _, c in ipairs(path.components) do
      if not entry.dir then return nil end
      local item = entry.dir:lookup(c)
      if not item then return nil end
      entry = self.entry.new(self, path, item, entry.dir)
    end
    entry.path = path
    return entry
  end)
  if not ok then return nil, tostring(e) end
  return e
end

-- "Error moving", and why when the failed step said it.
local function moveError(why)
  if why == nil or why == false or tostring(why) == "" then return "Error moving" end
  return "Error moving: " .. tostring(why)
end

-- Why nothing may be written to the volume now (its image opened for reading only: the drive's reason), or nil:
-- every change made through the machine's file system asks here first.
function I:writeRefusal()
  local d = self.drive
  if d and d.readOnly then return d.refusal or "The image is write-protected" end
  return nil
end

-- Moves or renames a file or directory inside the volume. The destination is made first, so a failure loses
-- nothing; a moved directory's ".." follows it.
function I:rename(old, new)
  if type(old) ~= "table" then old = Path.new(tostring(old)) end
  if type(new) ~= "table" then new = Path.new(tostring(new)) end
  local src = old and old.filename and self:exist(old)
  if not src or not src.item then return nil, "Invalid source" end
  if not new or not new.filename or self:exist(new) then return nil, "Invalid dest" end
  local destParent = self:exist(Path.new(new.dirpath ~= "" and new.dirpath or "/"))
  if not destParent or not destParent.dir then return nil, "Invalid dest" end
  if src.dir then
    -- a directory cannot move into itself
    local oc, nc = old.components, new.components
    local inside = #nc > #oc
    for i = 1, #oc do if not inside or oc[i]:lower() ~= nc[i]:lower() then inside = false end end
    if inside then return nil, "Invalid dest" end
  end
  local item = src.item
  local ok, made = pcall(destParent.dir.createEntry, destParent.dir, new.filename, src.dir and 0 or 1,
    item.cluster, item.size, item)
  if not ok or not made then return nil, moveError(not ok and made) end
  local srcParent = self:exist(Path.new(old.dirpath ~= "" and old.dirpath or "/"))
  if not srcParent or not srcParent.dir then return nil, moveError() end
  local rok, rerr = pcall(srcParent.dir.remove, srcParent.dir, old.filename, true)
  if not rok then return nil, moveError(rerr) end
  if src.dir and item.cluster >= 2 then
    -- the moved directory's ".." names its new parent
    local d = self:readSectors(self:clusterSector(item.cluster), 1)
    local dotdot = cast(Fat16.E83, d.bytes + 32)
    if dotdot.filename[0] == 0x2E and dotdot.filename[1] == 0x2E then
      self:assignCluster(dotdot, destParent.dir.firstCluster or 0)
      self:writeBytes(d(32, 64), self:clusterSector(item.cluster) * SECTOR + 32)
    end
  end
  return true
end

-- Information ------------------------------------------------------------------------------------------------------

function I:info(terminal, pad)
  local sp = (" "):rep(pad or 0)
  terminal:tan("%sFilesystem %s, volumeName:", sp, self.fatText):salmon(self.labelName)
  terminal:tan(" fatName:"):salmon(self.fatName):tan(" vendor:"):salmon("%s\n", self.vendor)
  terminal:tan("%sBytesSector:", sp .. "  "):cyan("%5d ", self.bytesSector)
  terminal:tan(" sectorCluster:"):cyan("%3d", self.sectorsCluster)
  terminal:tan(" reserved:"):cyan("%5d ", self.reservedSectors)
  terminal:tan(" numberFats:"):cyan("%3d ", self.numberFats)
  terminal:tan(" sectorFat:"):cyan("%3d\n", self.sectorsFat)
  for i, s in ipairs(self.fats) do
    terminal:tan("%sFat %d: ", sp .. "    ", i):cyan("0x%08x\n", s)
  end
  terminal:tan("%sDirectory: ", sp .. "    "):cyan("0x%08x\n", self.directory)
  terminal:tan("%sClusters: ", sp .. "    "):cyan("0x%08x\n", self.clusters)
end

function I:infoShort(terminal) terminal:paleGreen("Fat16 filesystem.") end

-- Formatting -------------------------------------------------------------------------------------------------------

local MAX_CLUSTERS16 = 65524
local MIN_CLUSTERS16 = 4085

local function label11(label)
  label = tostring(label or ""):upper():sub(1, 11)
  return label .. (" "):rep(11 - #label)
end
Fat16.label11 = label11

local function copyText(dst, text) ffi.copy(dst, text, #text) end

-- The FAT layout for `bytes` of partition: (sectors after the 33 fixed ones, sectors per cluster, sectors per
-- FAT, clusters, reserved sectors), or nil and a message.
function Fat16.computeSize(bytes)
  local s = bytes - 16896
  if s <= 0 then return nil, "The partition is too small for FAT16" end
  local B = 2 ^ ceil(log(max(1, floor(s / 65536))) / log(2))
  if B > 32768 then return nil, "The partition is too large for FAT16" end
  B = max(B, SECTOR)
  local S, C = floor(s / SECTOR), B / SECTOR
  local n = floor(S * 128 / (C * 128 + 1))
  local F = ceil(n / 256)
  local fbc = floor((S - 2 * F) / C)
  -- the FAT holds an entry for every cluster and the two reserved ones
  while fbc + 2 > 256 * F do
    F = F + 1
    fbc = floor((S - 2 * F) / C)
  end
  if fbc > MAX_CLUSTERS16 then return nil, "The partition is too large for FAT16" end
  if fbc < MIN_CLUSTERS16 then return nil, "The partition is too small for FAT16" end
  local R = S - (fbc * C + 2 * F) + 1
  return { S = S, C = C, F = F, fbc = fbc, R = R }
end

-- A zeroed sector.
local function blank()
  local d = Data.new(SECTOR)
  fill(d.bytes, SECTOR)
  return d
end
Fat16.blank = blank

-- Writes count sectors of zeros from sector s of the drive, a megabyte at a time. (The megabyte of zeros is made
-- once: every fresh megabyte cost 256 page faults on its first use, the larger part of a format's time.)
local zeroMiB
local function zeroSectors(drive, pos, count)
  if not zeroMiB then
    zeroMiB = Data.new(1048576)
    fill(zeroMiB.bytes, zeroMiB.sz)
  end
  local chunk = zeroMiB
  local left = count * SECTOR
  while left > 0 do
    local n = min(left, chunk.sz)
    local ok, err = drive:write(n == chunk.sz and chunk or chunk(0, n), pos)
    if not ok then return nil, err end
    pos, left = pos + n, left - n
  end
  return true
end
Fat16.zeroSectors = zeroSectors

-- Writes the FATs: every copy zeroed, then the first entries and the marks of the entries beyond the last
-- cluster. head is the list of the first entries' values.
function Fat16.writeFats(drive, fatPos, F, copies, width, head, fbc)
  local perSector = SECTOR * 8 / width
  local total = F * perSector
  for copy = 0, copies - 1 do
    local at = fatPos + copy * F * SECTOR
    local ok, err = zeroSectors(drive, at, F)
    if not ok then return nil, err end
    -- first sector: the reserved entries; then every sector holding marks past the last cluster
    local first = floor((fbc + 2) / perSector)
    for idx = 0, F - 1 do
      if idx == 0 or idx >= first then
        local d = blank()
        local e = width == 16 and cast(u16p, d.bytes) or cast(u32p, d.bytes)
        for k = 0, perSector - 1 do
          local c = idx * perSector + k
          if c < #head then
            e[k] = head[c + 1]
          elseif c >= fbc + 2 and c < total then
            e[k] = width == 16 and 0xFFFF or 0x0FFFFFFF
          end
        end
        local wok, werr = drive:write(d, at + idx * SECTOR)
        if not wok then return nil, werr end
      end
    end
  end
  return true
end

-- A directory sector holding only the volume-label entry.
function Fat16.labelSector(label)
  local d = blank()
  local e = cast(Fat16.E83, d.bytes)
  copyText(e.filename, label11(label))
  e.attributes = 0x08
  return d
end

-- The disk geometry a boot record states for a device of `bytes` (sectors per track, heads): what mkfs.fat
-- writes when the device reports none, from the device's size (the whole image, not the volume). Disk tools
-- (mtools) refuse a boot record stating none.
local GEOMETRY = { { 16, 32, 2 }, { 32, 32, 4 }, { 128, 32, 8 }, { 256, 32, 16 }, { 504, 63, 16 }, { 1008, 63, 32 },
  { 2016, 63, 64 }, { 4032, 63, 128 } }
function Fat16.geometry(bytes)
  for _, row in ipairs(GEOMETRY) do
    if bytes <= row[1] * 1048576 then return row[2], row[3] end
  end
  return 63, 255
end

-- A boot sector with the fields both widths share (the first 36 bytes and the signature) for the layout g of a
-- volume at byte `offset` of a device of `deviceBytes`; the rest is zero.
function Fat16.bootSector(g, offset, deviceBytes)
  local d = blank()
  local b = cast(Fat16.BOOT, d.bytes)
  b.jump[0], b.jump[1], b.jump[2] = 0xEB, 0x3E, 0x90
  copyText(b.oemName, "KESTOVA2")
  b.bytesSector = SECTOR
  b.sectorCluster = g.C
  b.reservedSectors = g.R
  b.copiesFat = 2
  b.mediaDescriptor = 0xF8
  b.sectorsTrack, b.heads = Fat16.geometry(max(deviceBytes or 0, offset + (g.S + 33) * SECTOR))
  b.hiddenSectors = floor(offset / SECTOR)
  b.sectors = g.S + 33
  b.signature[0], b.signature[1] = 0x55, 0xAA
  return d
end

-- Formats a FAT16 volume of `size` bytes at byte `offset` of the drive. True, or nil and a message.
function Fat16.format(drive, offset, size, label)
  local g, err = Fat16.computeSize(size)
  if not g then return nil, err end
  local d = Fat16.bootSector(g, offset, drive:bytes())
  local b = cast(Fat16.BOOT, d.bytes)
  b.nDirectoryEntries = 512
  b.sectorsFAT = g.F
  b.logicalDriveNumber = 0x80
  b.extendedSignature = 0x29
  copyText(b.volumeName, label11(label))
  copyText(b.fatName, "FAT16   ")
  local ok, werr = drive:write(d, offset)
  if not ok then return nil, werr end
  local fatPos = offset + g.R * SECTOR
  ok, werr = Fat16.writeFats(drive, fatPos, g.F, 2, 16, { 0xFFF8, 0xFFFF }, g.fbc)
  if not ok then return nil, werr end
  -- the root directory starts empty but for the label
  local rootPos = fatPos + 2 * g.F * SECTOR
  ok, werr = zeroSectors(drive, rootPos, 32)
  if not ok then return nil, werr end
  ok, werr = drive:write(Fat16.labelSector(label), rootPos)
  if not ok then return nil, werr end
  return true
end

Fat16.entry = require("kvo.fs.fat16.entry")
Fat16.dir = require("kvo.fs.fat16.dir")
Fat16.file = require("kvo.fs.fat16.file")
I.entry = Fat16.entry

return Fat16
