-- CP/M file systems on floppy images (Amstrad CPC, Spectrum +3, PCW): the format recognised from the first track
-- (seven built-in formats and the +3/PCW format record), the directory read into files per user (0-15), and
-- files read, written, renamed and removed through the drive's sector operations (kvo.fs.drive.hfe), so changes
-- land in the emulated disk and are saved with its decoder.
--
-- Files are mapped as CP/M 2.2 maps them: blocks of the format's size, one-byte block numbers (16 per directory
-- entry) on disks of up to 256 blocks and two-byte ones (8 per entry) on larger disks, each entry covering
-- (extent mask + 1) logical extents of 16 KB. Paths: "3:NAME.EXT" is NAME.EXT of user 3; no drive part is user 0.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local Path = require("lumo.path")
require("kvo.interfaces.fs.cpm")

local band, rshift, lshift = bit.band, bit.rshift, bit.lshift
local floor, ceil, max = math.floor, math.ceil, math.max
local format, byte, char = string.format, string.byte, string.char
local cast = ffi.cast

local ENTRY = ffi.typeof("kvoCPMEntry*")
local SPEC = ffi.typeof("kvoFormatSpec")

local Cpm = require("kvo.fs"):derive("kvo.fs.cpm")
local I = Cpm.instances

Cpm.UNKNOWN = "CPM: Unknown format"

local function failure(msg) error(msg, 0) end

-- The built-in formats. block: 512-byte sectors per block.
Cpm.FORMATS = {
  data = { formatName = "Data CPC", sideness = 0, nsides = 1, tracks = 40, nsector = 9, first = 0xC1, dirTrack = 0,
    dirEntries = 64, block = 2 },
  system = { formatName = "System CPC", sideness = 0, nsides = 1, tracks = 40, nsector = 9, first = 0x41,
    dirTrack = 2, dirEntries = 64, block = 2 },
  ibm = { formatName = "IBM CPC", sideness = 0, nsides = 1, tracks = 40, nsector = 8, first = 0x01, dirTrack = 1,
    dirEntries = 64, block = 2 },
  plus3 = { formatName = "Plus3/PCW", sideness = 0, nsides = 1, tracks = 40, nsector = 9, first = 0x01,
    dirTrack = 1, dirEntries = 64, block = 2 },
  parados = { formatName = "Parados 80", sideness = 0, nsides = 1, tracks = 80, nsector = 10, first = 0x91,
    dirTrack = 0, dirEntries = 128, block = 4 },
  romdos1 = { formatName = "Romdos D1", sideness = 1, nsides = 2, tracks = 80, nsector = 9, first = 0x01,
    dirTrack = 0, dirEntries = 128, block = 4 },
  romdos2 = { formatName = "Romdos d2", sideness = 1, nsides = 2, tracks = 80, nsector = 9, first = 0x21,
    dirTrack = 0, dirEntries = 256, block = 4 },
}
local F = Cpm.FORMATS

-- Life ---------------------------------------------------------------------------------------------------------

-- (mount name, drive): the volume; nil and the message when its directory cannot be read. A disk that is not
-- recognised still makes a volume, whose every lookup answers nil, "CPM: Unknown format".
function I:init(name, drive)
  Cpm.base.instances.init(self)
  self.key, self.name, self.drive = name, name, drive
  local ok, err = pcall(self.detect, self)
  if not ok then return nil, tostring(err) end
  return self
end

-- Recognising the format -------------------------------------------------------------------------------------------

-- Bytes of a sector as a string, or nil (missing, or its data CRC is bad: then also "crc").
local function readSector(self, track, side, sector)
  local d, c0, c1 = self.drive:readSector(track, side, sector)
  if not d then return nil end
  if (c0 and c0 ~= 0) or (c1 and c1 ~= 0) then return nil, "crc" end
  return d
end

-- True for a PC boot sector: a jump (EB or E9) first and 55 AA at the end.
local function pcBoot(s)
  local b = byte(s, 1)
  return #s >= 512 and (b == 0xEB or b == 0xE9) and byte(s, 511) == 0x55 and byte(s, 512) == 0xAA
end

-- A geometry from a +3/PCW format record, or nil when it is not one or describes no usable disk.
local function custom(s)
  if #s < 16 then return nil end
  -- A copy of the record: a pointer cast from the text does not keep it alive, and the table made below may
  -- run the collector before the last field is read.
  local p = SPEC()
  ffi.copy(p, s, 16)
  if not ((p.format == 0 or p.format == 3) and p.sectors >= 1 and p.sectors <= 10 and p.ssize == 2) then return nil end
  -- Blocks of 1 to 16 KB, at least one directory block, tracks to put the directory on.
  if p.sblock < 3 or p.sblock > 7 or p.dirBlocks == 0 or p.tracks == 0 then return nil end
  local blockBytes = lshift(128, p.sblock)
  local nsides = band(p.sideness, 3) == 0 and 1 or 2
  if p.reservedTracks >= p.tracks * nsides then return nil end
  return { formatName = "Custom format", sideness = band(p.sideness, 3), nsides = nsides, tracks = p.tracks,
    nsector = p.sectors, first = 1, dirTrack = p.reservedTracks, dirEntries = blockBytes * p.dirBlocks / 32,
    block = blockBytes / 512 }
end

-- The format of the disk, or nil. Only disks of 512-byte sectors are CP/M disks: TR-DOS disks (256-byte sectors
-- numbered from 1) and PC disks (a boot sector in sector 1) are not taken, so no write lands on them.
local function formatOf(self)
  local list = self.drive:readTrack(0, 0)
  local first = list[1]
  if not first or band(first.N, 7) ~= 2 then return nil end
  local r = first.R
  if r >= 0xC1 and r <= 0xC9 then return F.data end
  if r >= 0x41 and r <= 0x49 then return F.system end
  if r >= 0x91 and r <= 0x9A then return F.parados end
  if r >= 0x21 and r <= 0x29 then return F.romdos2 end
  if r < 0x01 or r > 0x09 then return nil end
  if #list == 8 then return F.ibm end
  local one
  for _, e in ipairs(list) do
    if e.R == 1 then
      one = e
      break
    end
  end
  if not one or band(one.N, 7) ~= 2 then return nil end
  local s = readSector(self, 0, 0, 1)
  if not s or pcBoot(s) then return nil end
  local twoSided = self.drive.nsides and self.drive.nsides > 1 and #self.drive:readTrack(0, 1) > 0
  if s:sub(1, 16) ~= string.rep("\229", 16) then
    local c = custom(s)
    if c then return c end
  end
  return twoSided and F.romdos1 or F.plus3
end

-- Block geometry of a format, or nil when it leaves no room for files.
local function geometry(spec)
  local g = {}
  g.blockBytes = spec.block * 512
  local sectors = (spec.tracks * spec.nsides - spec.dirTrack) * spec.nsector
  g.nBlocks = floor(sectors / spec.block)                    -- blocks 0 .. nBlocks - 1, the directory first
  g.dirSectorCount = ceil(spec.dirEntries / 16)
  g.dirBlocks = ceil(spec.dirEntries * 32 / g.blockBytes)
  g.wide = g.nBlocks > 256                                   -- two-byte block numbers, 8 per entry
  g.ptrs = g.wide and 8 or 16
  g.exm = g.ptrs * g.blockBytes / 16384 - 1                  -- logical extents an entry covers, minus one
  g.entryBytes = g.ptrs * g.blockBytes
  if g.dirBlocks >= g.nBlocks or g.exm < 0 or g.exm % 1 ~= 0 then return nil end
  return g
end

-- Cleans a name field: bit 7 cleared, control bytes (below 32, and DEL) dropped, spaces trimmed at the end.
local function clean(p, n)
  local out = {}
  for i = 0, n - 1 do
    local c = band(p[i], 0x7F)
    if c >= 32 and c ~= 127 then out[#out + 1] = char(c) end
  end
  return (table.concat(out):gsub(" +$", ""))
end
Cpm.clean = clean

-- (11-byte short name, its key "NAME.EXT") for a name, as FAT short names are made, unique among the keys of
-- `taken`.
function Cpm.shortName(name, taken)
  require("kvo.interfaces.fs.fat")
  return require("kvo.fs.fat16.dir").make83(name, taken)
end

-- The entry at directory index i (0-based), in place over its directory sector.
function I:entryAt(i)
  return cast(ENTRY, self.dirSectors[floor(i / 16)].bytes + (i % 16) * 32)
end

-- Block number in slot k (0-based) of an entry.
function I:blockOf(e, k)
  if self.geom.wide then return e.blocks[2 * k] + 256 * e.blocks[2 * k + 1] end
  return e.blocks[k]
end

function I:setBlock(e, k, b)
  if self.geom.wide then
    e.blocks[2 * k], e.blocks[2 * k + 1] = b % 256, floor(b / 256)
  else
    e.blocks[k] = b
  end
end

-- Reads the directory and rebuilds `root` (user -> key -> file record) and `bitmap` (block -> true) from
-- nothing. False when the disk is not recognised. Raises on directory sectors that cannot be read.
function I:detect()
  self.root, self.bitmap, self.dirSectors, self.spec, self.geom = {}, {}, {}, nil, nil
  local spec = formatOf(self)
  local geom = spec and geometry(spec)
  if not geom then return false end
  self.spec, self.geom, self.formatName = spec, geom, spec.formatName
  self.nBlocks = geom.nBlocks
  for n = 0, geom.dirSectorCount - 1 do
    local t, side, r = self:lba(n)
    local s, why = nil, nil
    if t then s, why = readSector(self, t, side, r) end
    if why == "crc" then failure("CPM: Read error (crc) in directory") end
    if not s or #s < 512 then failure("CPM: Read error (sector does not exist) in directory ") end
    self.dirSectors[n] = Data.new(s:sub(1, 512))
  end
  for b = 0, geom.dirBlocks - 1 do self.bitmap[b] = true end
  for i = 0, spec.dirEntries - 1 do
    local e = self:entryAt(i)
    if e.flag < 16 then self:addEntry(i, e) end
  end
  return true
end

-- Adds directory entry i to its file's record. An entry with a record count above 128, a block inside the
-- directory or beyond the disk, or an extent met twice marks the file damaged (`bad`): it lists, but reading or
-- writing it raises that message; its blocks inside the disk stay marked used.
function I:addEntry(i, e)
  local geom = self.geom
  local name, ext = clean(e.name, 8), clean(e.ext, 3)
  local key = ext ~= "" and (name .. "." .. ext) or name
  local user = e.flag
  local files = self.root[user] or {}
  self.root[user] = files
  local rec = files[key]
  if not rec then
    rec = { filename = key, user = user, sz = 0, ents = {} }
    files[key] = rec
  end
  local x = band(e.xl, 31) + lshift(band(e.xh, 63), 5)
  local pe = floor(x / (geom.exm + 1))                     -- the entry's place in the file
  if rec.ents[pe] then rec.bad = rec.bad or format("CPM: %s has extent %d twice", key, x) end
  if e.rc > 128 then rec.bad = rec.bad or format("CPM: %s has a record count of %d", key, e.rc) end
  local blocks = {}
  for k = 0, geom.ptrs - 1 do
    local b = self:blockOf(e, k)
    if b ~= 0 then
      if b < geom.dirBlocks or b >= geom.nBlocks then
        rec.bad = rec.bad or format("CPM: %s names block %d, outside the file area", key, b)
      else
        blocks[k] = b
        self.bitmap[b] = true
      end
    end
  end
  rec.ents[pe] = { i = i, x = x, blocks = blocks }
  -- The file ends where its last logical extent ends.
  rec.sz = max(rec.sz, x * 16384 + math.min(e.rc, 128) * 128)
end

-- Logical sector n (0 = the first directory sector) as track, side and sector; nil when it lies beyond the
-- format or the disk.
function I:lba(n)
  local spec, drive = self.spec, self.drive
  if not spec or n < 0 then return nil end
  local t = floor(n / spec.nsector)
  local sector = n - t * spec.nsector + spec.first
  local track, side
  if spec.sideness == 1 then
    t = t + spec.dirTrack
    if t >= spec.tracks * 2 then return nil end
    side, track = band(t, 1), rshift(t, 1)
  else
    side = 0
    if spec.sideness == 2 and t >= spec.tracks then
      t, side = t - spec.tracks, 1
    end
    track = t + spec.dirTrack
    if track >= spec.tracks * (spec.sideness == 2 and 1 or spec.nsides) then return nil end
  end
  if track >= (drive.ntracks or 0) or side >= (drive.nsides or 1) then return nil end
  return track, side, sector
end

-- Volume operations --------------------------------------------------------------------------------------------------

-- (user, name or nil) of a path; raises on a bad one.
local function userOf(path)
  local p = type(path) == "table" and path or Path.new(tostring(path))
  if not p then failure("Invalid path") end
  if #p.components > 1 then failure("CPM Filesystem doesn't support directories") end
  local user = 0
  if p.drive then
    user = tonumber(p.drive)
    if not user or user % 1 ~= 0 or user < 0 or user > 15 then failure("CPM: Invalid user.") end
  end
  return user, p.components[1]
end
Cpm.userOf = userOf

function I:exist(path)
  if not self:detect() then return nil, Cpm.UNKNOWN end
  local user, name = userOf(path)
  local Entry = Cpm.entry
  if not name then return Entry.new(self, user, nil) end
  local rec = (self.root[user] or {})[name:upper()]
  if not rec then return nil end
  return Entry.new(self, user, rec)
end

-- Renames a file (its user may change with the drive part of new). True, or nil and the message.
function I:rename(old, new)
  if tostring(old) == tostring(new) then return true end
  if not self:detect() then return nil, Cpm.UNKNOWN end
  local ok, u1, n1 = pcall(userOf, old)
  if not ok then return nil, u1 end
  local ok2, u2, n2 = pcall(userOf, new)
  if not ok2 then return nil, "CPM: Invalid user" end
  local rec = n1 and (self.root[u1] or {})[n1:upper()]
  if not rec or not n2 then return nil, "Invalid path" end
  if (self.root[u2] or {})[n2:upper()] then return nil, format("File %s already exist.", tostring(new)) end
  local taken = {}
  for k in pairs(self.root[u2] or {}) do taken[k] = true end
  local short = Cpm.shortName(n2, taken)
  for _, ent in pairs(rec.ents) do
    local e = self:entryAt(ent.i)
    ffi.copy(e.name, short, 11)
    e.flag = u2
  end
  self:saveDir()
  return true
end

-- (free bytes, total bytes) of the file area, from the directory as the disk holds it now (the machine may have
-- written to it since it was last read).
function I:freeSpace()
  if not (self:detect() and self.geom) then return 0, 0 end
  local used = 0
  for b in pairs(self.bitmap) do
    if b >= self.geom.dirBlocks and b < self.nBlocks then used = used + 1 end
  end
  local total = (self.nBlocks - self.geom.dirBlocks) * self.geom.blockBytes
  return total - used * self.geom.blockBytes, total
end

-- A free block, marked used; nil when the disk is full.
function I:allocBlock()
  for b = self.geom.dirBlocks, self.nBlocks - 1 do
    if not self.bitmap[b] then
      self.bitmap[b] = true
      return b
    end
  end
  return nil
end

-- Index of the first free directory entry, or nil when the directory is full.
function I:freeSlot()
  for i = 0, self.spec.dirEntries - 1 do
    if self:entryAt(i).flag > 15 then return i end
  end
  return nil
end

-- Writes the directory sector holding entry i back (the file's new entries and blocks reach the disk as they
-- are taken, so a directory read again in the middle of a write loses none of them).
function I:flushEntry(i)
  local n = floor(i / 16)
  local t, side, r = self:lba(n)
  self.drive:writeSector(t, side, r, self.dirSectors[n])
end

-- Writes every directory sector back, then reads the directory again.
function I:saveDir()
  for n = 0, self.geom.dirSectorCount - 1 do
    local t, side, r = self:lba(n)
    self.drive:writeSector(t, side, r, self.dirSectors[n])
  end
  self:detect()
end

-- Why nothing may be written to the volume now (its disk write-protected), or nil.
function I:writeRefusal() return self.drive.writeRefusal and self.drive:writeRefusal() or nil end

function I:isDirty() return self.drive:isDirty() == true end

function I:save() return self.drive:save() end

-- Reads or writes the 512 bytes of logical sector n; nil and the message when it cannot.
function I:readLogical(n)
  local t, side, r = self:lba(n)
  if not t then return nil, "CPM: sector beyond the disk" end
  local s, why = readSector(self, t, side, r)
  if not s then return nil, why == "crc" and "CPM: Read error (crc)" or "CPM: Read error (sector does not exist)" end
  return s
end

function I:writeLogical(n, data)
  local t, side, r = self:lba(n)
  if not t then return nil, "CPM: sector beyond the disk" end
  return self.drive:writeSector(t, side, r, data)
end

function I:info(terminal)
  if not terminal then return end
  self:infoShort(terminal)
end

function I:infoShort(terminal) terminal:pink("CPM Filesystem") end

Cpm.entry = require("kvo.fs.cpm.entry")
Cpm.dir = require("kvo.fs.cpm.dir")
Cpm.file = require("kvo.fs.cpm.file")

return Cpm
