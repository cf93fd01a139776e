-- TR-DOS file systems on floppy images (TRD, SCL, and HFE or DSK images of TR-DOS disks), read only: the
-- catalogue listed as one folder of files named NAME.T (the name's trailing spaces dropped, T the one-letter type)
-- and each file read from its sectors through the drive's sector operations (kvo.fs.drive.hfe). Writing, renaming
-- and removing are refused with a message; the disk is never written.
--
-- A TR-DOS disk has 16 sectors of 256 bytes numbered 1-16 per track and side, counted as logical tracks (track x 2
-- + side on a two-sided disk). Logical track 0 holds the catalogue in sectors 1-8 (128 entries of 16 bytes: name 8,
-- type 1, two parameters of 2 bytes, length in sectors 1, first sector 1, first logical track 1; a first byte 0 ends
-- the catalogue, 1 marks a deleted file) and the disk information in sector 9 (first free sector and track at E1,
-- disk type at E3: 22 80 tracks 2 sides, 23 40 x 2, 24 80 x 1, 25 40 x 1; file count E4, free sectors E5, the
-- identifier 16 at E7, the label at F5).
--
--   local v = Trdos.new("a", drive)          -- nil when the disk is not a TR-DOS disk
--   v:exist(Path.new("/")).dir:list()       -- { {type = 1, name = "BOOT.B", size = 1234}, ... }
local bit = require("bit")
local Data = require("lumo.data")
local Path = require("lumo.path")

local band = bit.band
local floor, min = math.floor, math.min
local format, byte = string.format, string.byte

local Trdos = require("kvo.fs"):derive("kvo.fs.trdos")
local I = Trdos.instances
I.ro = true

Trdos.READ_ONLY = "TR-DOS: the disk is read only here"
Trdos.GEOMETRY = { [22] = { 80, 2 }, [23] = { 40, 2 }, [24] = { 80, 1 }, [25] = { 40, 1 } }
Trdos.ENTRIES = 128

local function failure(msg) error(msg, 0) end

-- The 256 bytes of a sector as a string; nil when it is missing, shorter or its data CRC is bad.
local function sectorOf(drive, track, side, r)
  local d, c0, c1 = drive:readSector(track, side, r)
  if type(d) ~= "string" or #d < 256 or (c0 and c0 ~= 0) or (c1 and c1 ~= 0) then return nil end
  return d:sub(1, 256)
end

-- A name as a path can hold it: bytes outside printable ASCII and the path separators become "_", trailing spaces
-- go.
local function clean(s)
  s = s:gsub("[%z\1-\31\127-\255/\\:@%*%?\"<>|]", "_")
  return (s:gsub(" +$", ""))
end

-- Life -------------------------------------------------------------------------------------------------------------

-- (mount name, drive): the volume, or nil when track 0 is not a TR-DOS track with its disk information sector.
function I:init(name, drive)
  Trdos.base.instances.init(self)
  self.key, self.name, self.drive = name, name, drive
  local ok, found = pcall(self.detect, self)
  if not (ok and found) then return nil end
  return self
end

-- Logical track `lt` as (track, side); nil beyond the disk.
function I:place(lt)
  local tracks, sides = self.tracks, self.sides
  local track, side = lt, 0
  if sides == 2 then track, side = floor(lt / 2), lt % 2 end
  if track >= tracks or track >= (self.drive.ntracks or 0) or side >= (self.drive.nsides or 1) then return nil end
  return track, side
end

-- Reads the disk information and the catalogue into `files` (the listing, by name) and `order`. False when the disk
-- is not a TR-DOS disk.
function I:detect()
  self.files, self.order = {}, {}
  local list = self.drive:readTrack(0, 0)
  local first = list and list[1]
  if not first or band(first.N, 7) ~= 1 then return false end
  local info = sectorOf(self.drive, 0, 0, 9)
  if not info or byte(info, 0xE7 + 1) ~= 16 then return false end
  local g = Trdos.GEOMETRY[byte(info, 0xE3 + 1)]
  local sides = g and g[2] or min(self.drive.nsides or 1, 2)
  self.tracks, self.sides = g and g[1] or (self.drive.ntracks or 0), sides
  self.freeSectors = byte(info, 0xE5 + 1) + 256 * byte(info, 0xE6 + 1)
  self.label = clean(info:sub(0xF5 + 1, 0xF5 + 8))
  local total = (self.tracks * sides - 1) * 16
  self.totalSectors = total
  for k = 0, 7 do
    local s = sectorOf(self.drive, 0, 0, k + 1)
    if not s then
      self.damaged = format("TR-DOS: catalogue sector %d cannot be read", k + 1)
      break
    end
    for f = 0, 15 do
      local e = s:sub(16 * f + 1, 16 * f + 16)
      local b0 = byte(e, 1)
      if b0 == 0 then return true end
      if b0 ~= 1 then self:addEntry(e) end
    end
  end
  return true
end

-- Adds a catalogue entry to the listing. A file whose sectors reach past the disk lists, but reading it raises.
function I:addEntry(e)
  local typ = e:sub(9, 9)
  local base = clean(e:sub(1, 8))
  if base == "" then base = "_" end
  local ext = clean(typ)
  local key = ext ~= "" and (base .. "." .. ext) or base
  local n = 1
  while self.files[key] do
    n = n + 1
    key = format("%s~%d", base, n) .. (ext ~= "" and ("." .. ext) or "")
  end
  local p1 = byte(e, 10) + 256 * byte(e, 11)
  local p2 = byte(e, 12) + 256 * byte(e, 13)
  local sectors = byte(e, 14)
  local at = byte(e, 16) * 16 + byte(e, 15)
  local room = sectors * 256
  -- (a BASIC program's length is the larger of its two: the program with its variables; a code or data file's
  -- the second; never more than its sectors hold)
  local size = typ == "B" and math.max(p1, p2) or p2
  if size == 0 or size > room then size = room end
  local rec = { filename = key, sz = size, first = at, sectors = sectors }
  if byte(e, 15) > 15 or at + sectors > (self.tracks * self.sides) * 16 then
    rec.bad = format("TR-DOS: %s lies beyond the disk", key)
  end
  self.files[key] = rec
  self.order[#self.order + 1] = rec
end

-- Volume operations --------------------------------------------------------------------------------------------------

-- TR-DOS has no folders: the root alone is a folder, every other name a file of the catalogue.
local function nameOf(path)
  local p = type(path) == "table" and path or Path.new(tostring(path))
  if not p then failure("Invalid path") end
  if #p.components > 1 then failure("TR-DOS has no folders") end
  return p.components[1]
end

function I:exist(path)
  local name = nameOf(path)
  if not name then return Trdos.entry.new(self, nil) end
  local rec = self.files[name]
  if not rec then return nil end
  return Trdos.entry.new(self, rec)
end

function I:rename() return nil, Trdos.READ_ONLY end

-- (free bytes, total bytes) as the disk information gives them.
function I:freeSpace()
  local total = (self.totalSectors or 0) * 256
  return min(self.freeSectors or 0, self.totalSectors or 0) * 256, total
end

function I:isDirty() return false end
function I:save() return true end

function I:info(terminal)
  if terminal then self:infoShort(terminal) end
end

function I:infoShort(terminal) terminal:pink("TR-DOS Filesystem (read only)") end

-- The 256 bytes of logical sector n (logical track x 16 + sector - 1); nil and the message when it cannot be read.
function I:readLogical(n)
  local track, side = self:place(floor(n / 16))
  if not track then return nil, "TR-DOS: sector beyond the disk" end
  local s = sectorOf(self.drive, track, side, n % 16 + 1)
  if not s then return nil, "TR-DOS: Read error" end
  return s
end

-- Entry, folder and file -----------------------------------------------------------------------------------------

local Entry = require("kvo.fs.entry"):derive("kvo.fs.trdos.entry")
function Entry.instances:init(fs, rec)
  self.fs, self.record = fs, rec
  local dir = Trdos.dir.new(fs)
  if rec then
    self.file = Trdos.file.new(fs, rec, dir)
    self.file.dirEntry = rec
  else
    self.dir = dir
  end
  return self
end
Trdos.entry = Entry

local Dir = require("kvo.fs.dir"):derive("kvo.fs.trdos.dir")
local D = Dir.instances
function D:init(fs)
  self.fs = fs
  return self
end

function D:list(filter)
  local out = {}
  for _, rec in ipairs(self.fs.order) do
    if not filter or filter(rec.filename, false) then
      out[#out + 1] = { type = 1, name = rec.filename, size = rec.sz }
    end
  end
  return out
end

function D:find(name)
  local rec = self.fs.files[tostring(name)]
  return rec and Entry.new(self.fs, rec) or nil
end

function D:remove() failure(Trdos.READ_ONLY) end
function D:update() end
function D:createEntry() failure(Trdos.READ_ONLY) end
function D:identity() return "catalogue" end
Trdos.dir = Dir

local File = require("kvo.fs.file"):derive("kvo.fs.trdos.file")
local F = File.instances
function F:init(fs, rec, dir)
  self.fs, self.rec, self.dir = fs, rec, dir
  self.pos = 0
  return self
end

function F:open(mode)
  if mode and mode ~= "r" then return nil, Trdos.READ_ONLY end
  if self.rec.bad then return nil, self.rec.bad end
  self.pos = 0
  return self
end

function F:seek(n) self.pos = n end
function F:size() return self.rec.sz end
function F:close() return true end
function F:write() failure(Trdos.READ_ONLY) end

-- Up to n bytes from the position, or nil at the end.
function F:read(n)
  if self.rec.bad then failure(self.rec.bad) end
  n = min(n or File.BLOCK, self.rec.sz - self.pos)
  if n <= 0 then return nil end
  local parts, got = {}, 0
  while got < n do
    local s, err = self.fs:readLogical(self.rec.first + floor(self.pos / 256))
    if not s then failure(err) end
    local off = self.pos % 256
    local k = min(256 - off, n - got)
    parts[#parts + 1] = s:sub(off + 1, off + k)
    got, self.pos = got + k, self.pos + k
  end
  return Data.new(table.concat(parts))
end
Trdos.file = File

return Trdos
