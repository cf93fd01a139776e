-- HFE disk images, and the base of every disk image class: a native disk (`handle`, kvoDisk) whose tracks are
-- MFM cell buffers, with the sector helpers the other formats and the file systems use.
--
-- An HFE file already holds cells in the disk's own layout (blocks of 256 bytes of side 0 and 256 of side 1),
-- so its tracks are views into the file's bytes (`data`): what the controllers write lands there, and `save`
-- writes `data` back. The native disk keeps `data` alive through its finaliser.
--
-- Readers check every length and offset against the file before the native disk sees it and raise an error
-- naming the format and what is wrong; nothing is half-built. Saves go through the atomic File.save: a failed
-- save leaves the old file and the disk dirty.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local File = require("lumo.io.file")
require("kvo.interfaces.devices.storage.disk")
local C = ffi.C

local band, rshift = bit.band, bit.rshift
local floor, min, max = math.floor, math.min, math.max

local Hfe = require("lumo.class").new("kvo.devices.storage.disk.decoder.hfe")
local I = Hfe.instances

Hfe.ext = "hfe"
I.ext, I.description, I.image = "hfe", "hfe disk file", "kvo_media_disk_hfe"
I.cellsInFile = true   -- the image file holds the cells themselves (formats that encode sectors say false)

Hfe.MAX_FILE = 16 * 1048576   -- bytes of any disk image file (82 tracks of two 32 KB sides take under 6 MB)
Hfe.SECTOR_ROOM = 32768       -- readSector's buffer
Hfe.NEW_TRACK = 24996         -- bytes of both sides of a new HFE track (12498 cell bytes per side)
Hfe.NEW_STRIDE = 25088        -- 49 blocks of 512 per new track in the file
Hfe.PROTECTED = "Disk write-protected"
Hfe.ZIP_SEPARATOR = "@:zip:@"

local u32box, u8box = ffi.typeof("u32[1]"), ffi.typeof("u8[1]")

local function le16(s, i) return s:byte(i + 1) + 256 * s:byte(i + 2) end

-- The bytes of a file given as a lumo.data or a string, as a string.
function Hfe.bytesOf(data)
  if data == nil then return nil end
  return type(data) == "string" and data or tostring(data)
end

-- Buffer offset of cell byte k of side s (the cell layout).
local function cellOffset(k, s) return band(k, 0xFF) + s * 256 + rshift(k, 8) * 512 end

-- Bytes a track buffer of `size` bytes (both sides) must hold for every cell of both sides to be inside it.
function Hfe.trackExtent(size)
  local half = floor(size / 2)
  if half == 0 then return 0 end
  return max(cellOffset(half - 1, 0), cellOffset(half - 1, 1)) + 1
end

-- A native disk of `tracks` tracks and `sides` sides, freed with the object (keep: values it must outlive).
function I:newDisk(tracks, sides, keep)
  local h = C.kvoDiskCreate(tracks, sides, 100)
  if h == nil then error(self.description .. ": cannot create a disk of " .. tracks .. " tracks", 3) end
  self.handle = ffi.gc(h, function(p) C.kvoDiskFree(p); return keep end)
  self.ntracks, self.nsides = tracks, sides
  self.tracks = {}
  return h
end

-- Gives track t an owned zeroed buffer for `size` data bytes per side and records its view.
function I:createTrack(track, size)
  local p = C.kvoDiskCreateTrack(self.handle, track, size)
  if p == nil then return nil end
  local tk = self.handle.index[track]
  self.tracks[track + 1] = { data = Data.new(p, tk.size * 2), dirty = false }
  return p
end

-- Every track the image leaves without cells gets an owned empty buffer of the standard size: it reads as
-- unformatted and can be formatted.
function I:fillUnformatted()
  for t = 0, self.ntracks - 1 do
    if self.handle.index[t].data == nil then self:createTrack(t, 6250) end
  end
end

function I:init(data, path)
  self.path = path
  local s = Hfe.bytesOf(data)
  local function bad(msg, ...) error("HFE: " .. string.format(msg, ...), 3) end
  if not s or #s < 512 then bad("the file is too short for a header (%d bytes)", s and #s or 0) end
  if s:sub(1, 8) ~= "HXCPICFE" then bad("no HXCPICFE signature") end
  local tracks, sides, toffset = s:byte(10), s:byte(11), le16(s, 18)
  if tracks == 0 then bad("the header lists no tracks") end
  if sides < 1 or sides > 2 then bad("%d sides", sides) end
  local list = toffset * 512
  if list + 4 * tracks > #s then bad("the track list (%d tracks at %d) runs past the end of the file", tracks, list) end
  local entries = {}
  for t = 0, tracks - 1 do
    local off, size = le16(s, list + 4 * t) * 512, le16(s, list + 4 * t + 2)
    if size == 0 or size % 2 ~= 0 then bad("track %d has a size of %d bytes (even and not 0 needed)", t, size) end
    if off < 512 or off + Hfe.trackExtent(size) > #s then
      bad("track %d (%d bytes at %d) lies outside the file (%d bytes)", t, size, off, #s)
    end
    entries[t + 1] = { off = off, size = size }
  end
  self.data = type(data) == "string" and Data.new(data) or data
  local d = self.data
  local h = self:newDisk(tracks, sides, d)
  for t = 0, tracks - 1 do
    local e = entries[t + 1]
    C.kvoDiskAssignTrack(h, t, e.size, d.bytes + e.off)
    h.index[t].offset = e.off / 512
    self.tracks[t + 1] = { data = d(e.off, e.off + e.size), dirty = false }
  end
  h.wp = 1
  return self
end

-- Wraps a native disk described by p ({path, handle, data, sz}) as an instance of cls, without taking it over.
function Hfe.wrap(cls, p)
  local o = cls.create()
  o.path, o.handle = p.path, p.handle
  if p.data ~= nil and p.sz and p.sz > 0 then o.data = Data.new(p.data, p.sz) end
  o.ntracks, o.nsides = p.handle.tracks, p.handle.sides
  o.tracks = {}
  for t = 0, o.ntracks - 1 do
    local tk = p.handle.index[t]
    o.tracks[t + 1] = { data = tk.data ~= nil and tk.size > 0 and Data.new(tk.data, tk.size * 2) or nil,
                        dirty = false }
  end
  return o
end

function Hfe.fromPointer(p) return Hfe.wrap(Hfe, p) end

-- Sector IDs s..e in the order they lie on a track: first and second half alternating.
function Hfe.interleave(s, e)
  local n = e - s + 1
  local m = math.ceil(n / 2)
  local order = {}
  for k = 0, m - 1 do
    order[#order + 1] = s + k
    if k + m < n then order[#order + 1] = s + k + m end
  end
  return order
end

-- Formats the tracks of a new disk after `spec` ({[t] = {{s, e, N, gap3} per side}, xdpb = {...}}).
function I:formatNew(spec)
  if not spec then return end
  for t = 0, self.ntracks - 1 do
    local sides = spec[t]
    if sides then
      for side = 0, min(#sides, self.nsides) - 1 do
        local f = sides[side + 1]
        local n = f.N or 2
        local list = {}
        for _, r in ipairs(Hfe.interleave(f.s, f.e)) do
          list[#list + 1] = { track = t, side = side, sector = r, size = n, data = Data.new(128 * 2 ^ n) }
          ffi.fill(list[#list].data.bytes, list[#list].data.sz, 0xE5)
        end
        self:encodeTrack(t, side, list, f.gap3 or 42)
      end
    end
  end
  if spec.xdpb and spec[0] then
    local sec = Data.new(512)
    ffi.fill(sec.bytes, 512, 0xE5)
    for i, v in ipairs(spec.xdpb) do sec.bytes[i - 1] = v end
    sec.bytes[511] = 0
    self:writeSector(0, 0, spec[0][1].s, sec)
  end
end

-- A new formatted HFE image of `tracks` x `sides`, written to path.
function Hfe.createNew(path, tracks, sides, spec)
  local size = tracks * Hfe.NEW_STRIDE + 1024
  local d = Data.new(size)
  local b = d.bytes
  ffi.copy(b, "HXCPICFE", 8)
  b[8], b[9], b[10], b[11] = 0, tracks, sides, 0
  b[12], b[13], b[14], b[15] = 250, 0, 0, 0
  b[16], b[17], b[18], b[19] = 6, 0, 1, 0
  for k = 20, 25 do b[k] = 255 end
  for t = 0, tracks - 1 do
    local off = 2 + 49 * t
    b[512 + 4 * t], b[513 + 4 * t] = band(off, 0xFF), rshift(off, 8)
    b[514 + 4 * t], b[515 + 4 * t] = band(Hfe.NEW_TRACK, 0xFF), rshift(Hfe.NEW_TRACK, 8)
  end
  local o = Hfe.new(d, path)
  o.handle.wp = 0
  o.handle.dirty = 1
  for t = 0, tracks - 1 do
    o.handle.index[t].dirty = 1
    o.tracks[t + 1].dirty = true
  end
  o:formatNew(spec)
  local ok, msg = o:save()
  if not ok then error(msg, 2) end
  return o
end

-- Clears every dirty flag after a successful save.
function I:clean()
  local h = self.handle
  h.dirty = 0
  for t = 0, self.ntracks - 1 do
    h.index[t].dirty = 0
    if self.tracks[t + 1] then self.tracks[t + 1].dirty = false end
  end
end

-- Why the disk's file is never written, in the user's terms, or nil when a save may write it: the reason the
-- disk was put in that way (`noWrite`: named by a file the user did not choose here, say), a disk read from a
-- ZIP member (its path "archive.zip@:zip:@member" names no file of its own), or one inserted read-only (`ro`).
function I:fileRefusal()
  if self.noWrite then return tostring(self.noWrite) end
  if self.path and tostring(self.path):find(Hfe.ZIP_SEPARATOR, 1, true) then
    return "the disk is a member of a ZIP archive"
  end
  if self.ro or self.readOnly then return "the disk was inserted read-only" end
  return nil
end

-- Holds the disk's file while it is in a drive and may be written back (kvo.chosenMedia.hold). A file the user
-- may not write, or one another machine holds, gives the disk that reason (`noWrite`, so it goes in
-- write-protected and is never written back) and it is returned; nil otherwise (held, or never written anyway).
function I:holdFile()
  if self.fileHold or self:fileRefusal() or not self.path then return nil end
  local h, why = require("kvo.chosenMedia").hold(tostring(self.path))
  self.fileHold = h
  if not h then
    self.noWrite, self.protectedByFile = why, true
    return why
  end
end

-- Gives up the hold of holdFile (the disk left its drive).
function I:releaseFile()
  File.release(self.fileHold)
  self.fileHold = nil
end

-- Why nothing may change the disk now, or nil: every writer but the emulated controller (which reads `wp`
-- itself) asks here - the file systems on the disk, through its drive (kvo.fs.drive.hfe: the shell, the
-- explorer). A disk whose file is never written is "Disk write-protected" with that reason, one whose `wp` is set
-- without one plainly so.
function I:writeRefusal()
  local why = self:fileRefusal()
  if why then return Hfe.PROTECTED .. ": " .. why end
  if self.handle ~= nil and self.handle.wp ~= 0 then return Hfe.PROTECTED end
  return nil
end

-- Writes `bytes` over the image file atomically; true, or nil and a message (the disk stays dirty). A disk whose
-- file is never written (fileRefusal) is refused with the reason.
function I:writeFile(bytes, fmt)
  if not self.path then return nil, fmt .. ": the disk has no file" end
  local why = self:fileRefusal()
  if why then return nil, string.format("%s: not written to %s: %s", fmt, tostring(self.path), why) end
  local ok, _, msg = File.save(self.path, bytes)
  if not ok then return nil, fmt .. ": cannot write " .. tostring(self.path) .. ": " .. tostring(msg) end
  self:clean()
  return true
end

function I:save() return self:writeFile(self.data, "HFE") end

-- The bytes save writes (a copy, taken where the machine does not run, or of the frozen cells) and a function
-- to call once they are written; or nil and a message.
function I:imageBytes()
  -- (the frozen copy itself: it stays the disk's until the next freeze)
  if self.frozenData then return Data.new(self.frozenData, self.frozenSize), function() end end
  if not self.data then return nil, "HFE: the disk has no image" end
  return tostring(self.data), function() end
end

-- Copies the cells of every track, with their change marks, for imageBytes to read while the machine runs on:
-- call it under the controller's lock; the copy is all the lock holds (a few hundred microseconds for a
-- double-sided 80-track disk), the encoding happens after. thawCells returns to the live cells.
-- A scratch buffer of at least n bytes, kept with the disk for the next save (no allocation under the lock
-- after the first).
-- Its memory is the C allocator's, outside the script collector's count (a few megabytes taken at once would
-- otherwise bring on a collection step of that size at the next allocation), and its pages are touched here, a
-- part at a time with `pace` (when given) called before each, so the copy under the lock does not fault them in.
local TOUCH = 65536

local function scratch(self, n, pace)
  if not self.cellCopy or self.cellCopySize < n then
    local d = Data.new(n)
    for at = 0, n - 1, TOUCH do
      if pace then pace() end
      ffi.fill(d.bytes + at, min(TOUCH, n - at), 0)
    end
    self.cellCopyData, self.cellCopy, self.cellCopySize = d, d.bytes, n
  end
  return self.cellCopy
end

-- The bytes freezeCells copies.
local function cellBytes(self)
  if self.cellsInFile then return self.data and self.data.sz or 0 end
  local h, total = self.handle, 0
  for t = 0, self.ntracks - 1 do
    local tk = h.index[t]
    if tk.data ~= nil then total = total + tk.size * 2 end
  end
  return total
end

-- Makes the copy's room before the lock is taken (the sizes only change where tracks are made, on this thread),
-- and the track records the copy fills; pace as scratch's.
function I:reserveCells(pace)
  scratch(self, math.max(cellBytes(self), 1), pace)
  local frozen = self.frozenTracks or {}
  self.frozenTracks = frozen
  for t = 0, self.ntracks - 1 do frozen[t] = frozen[t] or {} end
end

-- Copies tracks from `from` (0 when nil) on; `more`, when given, is asked after each track whether to go on.
-- The next track when it said no (call again, under the lock, to copy the rest), false when the tracks' sizes
-- changed since the copy began (the copy is left incomplete), nil once every track is copied.
function I:freezeCells(from, more)
  from = from or 0
  if self.cellsInFile then
    -- An HFE file is its own cells (the tracks are views into it): one copy of the file's bytes.
    if self.data and self.data.sz > 0 then
      local n = self.data.sz
      self.frozenData, self.frozenSize = scratch(self, n), n
      ffi.copy(self.frozenData, self.data.bytes, n)
    end
    return nil
  end
  local h = self.handle
  -- (the track records are kept for the next freeze)
  local frozen = self.frozenTracks or {}
  self.frozenTracks = frozen
  local need = math.max(cellBytes(self), 1)
  if from > 0 and (self.frozenNeed ~= need or self.cellCopySize < need) then return false end
  local buf, at = scratch(self, need), from > 0 and self.frozenAt or 0
  self.frozenNeed = need
  for t = from, self.ntracks - 1 do
    local tk = h.index[t]
    local f = frozen[t]
    if not f then
      f = {}
      frozen[t] = f
    end
    -- (the track's place in the copy, not a pointer: nothing is made for the collector under the lock)
    f.dirty, f.size, f.at = tk.dirty, nil, nil
    if tk.data ~= nil and tk.size > 0 then
      f.size, f.at = tk.size * 2, at
      ffi.copy(buf + at, tk.data, f.size)
      at = at + f.size
    end
    if more and t < self.ntracks - 1 and not more() then
      self.frozenAt = at
      return t + 1
    end
  end
  self.frozen = frozen
  return nil
end

function I:thawCells() self.frozen, self.frozenData, self.frozenSize = nil, nil, nil end

-- Whether track t changed since the image was read or last saved (the frozen mark while frozen).
function I:trackChanged(t)
  local f = self.frozen and self.frozen[t]
  if f then return f.dirty ~= 0 end
  return self.handle.index[t].dirty ~= 0
end

-- CRC of A1 A1 A1 and the bytes (a lumo.data or a string): high and low byte.
function I:crc(bytes)
  local d = type(bytes) == "string" and Data.new(bytes) or bytes
  local h, l = u8box(), u8box()
  C.kvoDiskDataCrc(h, l, d and d.bytes or nil, d and d.sz or 0)
  return h[0], l[0]
end

function I:initCRC() return 255, 255 end

-- The track buffer and its size (both sides), or nil for a track outside the disk or without cells.
function I:trackBuffer(track)
  if track < 0 or track >= self.ntracks then return nil end
  local f = self.frozen and self.frozen[track]
  if f then
    if f.at == nil then return nil end
    return self.cellCopy + f.at, f.size
  end
  local tk = self.handle.index[track]
  if tk.data == nil then return nil end
  return tk.data, tk.size * 2
end

-- Builds one side of a track from sector descriptions {track, side, sector, size, data, deleted, headerError,
-- dataError}.
function I:encodeTrack(track, side, sectors, gap3)
  local buf, trsz = self:trackBuffer(track)
  if not buf then error(self.description .. ": no track " .. tostring(track) .. " to encode", 2) end
  local n = #sectors
  local list = ffi.new("kvoDiskSector[?]", n + 1)
  local keep = {}
  for i, s in ipairs(sectors) do
    local e = list[i - 1]
    e.track, e.side, e.sector, e.size = s.track, s.side, s.sector, s.size
    e.flag = s.deleted and 0xF8 or 0xFB
    e.error = (s.headerError and 1 or 0) + (s.dataError and 2 or 0)
    local d = s.data
    if type(d) == "string" then d = #d > 0 and Data.new(d) or nil end
    keep[i] = d
    e.rsize = d and d.sz or 0
    e.data = d and d.bytes or nil
  end
  list[n].error = 0xFF
  C.kvoDiskEncodeTrack(buf, trsz, side, list, gap3 or 42)
  self.handle.index[track].dirty = 1
  if self.tracks[track + 1] then self.tracks[track + 1].dirty = true end
end

local sectorBuf = nil

-- Sector `sector` of a side read into sectorBuf (its ID field, then its data field from byte 7): the bytes read,
-- or nil without the track.
local function sectorRaw(self, track, side, sector)
  local buf, trsz = self:trackBuffer(track)
  if not buf then return nil end
  sectorBuf = sectorBuf or ffi.new("u8[?]", Hfe.SECTOR_ROOM)
  local sz, o = u32box(Hfe.SECTOR_ROOM), u32box(0)
  C.kvoDiskReadSector(buf, trsz, side, sector, sz, sectorBuf, o)
  return sz[0]
end

-- Sector `sector` of a side: its data (without mark and CRC) when its data mark is 0xFB, and the CRC check of
-- the whole field (0, 0 when intact).
function I:readSector(track, side, sector)
  local n = sectorRaw(self, track, side, sector)
  if not n or n < 8 or sectorBuf[7] ~= 0xFB then return nil end
  local field = n - 7
  local h, l = u8box(), u8box()
  C.kvoDiskDataCrc(h, l, sectorBuf + 7, field)
  if field < 3 then return nil end
  return ffi.string(sectorBuf + 8, field - 3), h[0], l[0]
end

-- Every sector of a side in track order: {flag, C, H, R, N, crc0, crc1, hcrc0, hcrc1, data}.
function I:readTrack(track, side)
  local out = {}
  local buf, trsz = self:trackBuffer(track)
  if not buf then return out end
  sectorBuf = sectorBuf or ffi.new("u8[?]", Hfe.SECTOR_ROOM)
  local o = u32box(0)
  local h, l = u8box(), u8box()
  for _ = 1, 256 do
    local sz = u32box(Hfe.SECTOR_ROOM)
    C.kvoDiskReadSector(buf, trsz, side, 256, sz, sectorBuf, o)
    if sz[0] < 8 then break end
    local b = sectorBuf
    local n = b[4]
    local e = { flag = b[7], C = b[1], H = b[2], R = b[3], N = n }
    C.kvoDiskDataCrc(h, l, b, 7)  -- the ID: A1 A1 A1 then FE C H R N and its CRC
    e.hcrc0, e.hcrc1 = h[0], l[0]
    local field = sz[0] - 7
    C.kvoDiskDataCrc(h, l, b + 7, field)
    e.crc0, e.crc1 = h[0], l[0]
    if field == 128 * 2 ^ band(n, 7) + 3 then e.data = ffi.string(b + 8, field - 3)
    else e.data = ffi.string(b + 8, field - 1) end
    out[#out + 1] = e
    if o[0] == 0xFFFFFFFF then break end
  end
  return out
end

-- The sectors of a side in track order, read natively: their data, as readTrack gives it, goes one after the
-- other into out (room bytes). The count, the list (a kvoDiskSectorRead array from 0, shared by every disk: valid
-- until the next call) and the data bytes used; when they do not fit, the count of those that did and the bytes
-- the side would need at least (more than room).
local readList = nil
local usedBox = u32box()

function I:readSectorsTo(track, side, out, room)
  readList = readList or ffi.new("kvoDiskSectorRead[256]")
  local buf, trsz = self:trackBuffer(track)
  if not buf then return 0, readList, 0 end
  local n = C.kvoDiskReadSectors(buf, trsz, side, readList, 256, out, room, usedBox)
  return n, readList, usedBox[0]
end

-- As readSectorsTo, into a buffer shared by every disk (valid until the next call): the count, the list and
-- the data bytes (each sector's at `list[i].at`).
local sideData, sideRoom = nil, 0

function I:readSectors(track, side)
  if not sideData then sideData, sideRoom = Data.new(65536), 65536 end
  while true do
    local n, list, used = self:readSectorsTo(track, side, sideData.bytes, sideRoom)
    if used <= sideRoom then return n, list, sideData.bytes end
    sideRoom = max(sideRoom * 2, used)
    sideData = Data.new(sideRoom)
  end
end

-- Copies the data of sector `sector` of a side into dst when its data mark is 0xFB and it has exactly `len`
-- bytes (readSector's data); true when copied.
function I:sectorInto(track, side, sector, dst, len)
  local n = sectorRaw(self, track, side, sector)
  if not n or n < 8 or sectorBuf[7] ~= 0xFB or n - 10 ~= len then return false end
  ffi.copy(dst, sectorBuf + 8, len)
  return true
end

-- A growing buffer of the disk's, kept between saves under `key`: at least n bytes, the first `keep` bytes kept.
function I:buffer(key, n, keep)
  local d = self[key]
  if d and d.sz >= n then return d end
  local nd = Data.new(max(n, d and d.sz * 2 or 0))
  if d and keep and keep > 0 then ffi.copy(nd.bytes, d.bytes, min(keep, d.sz)) end
  self[key] = nd
  return nd
end

-- Rewrites the data field of a sector; marks the track and the disk dirty.
function I:writeSector(track, side, sector, data)
  local buf, trsz = self:trackBuffer(track)
  if not buf then return nil end
  local d = type(data) == "string" and Data.new(data) or data
  C.kvoDiskWriteSector(buf, trsz, side, sector, d and d.bytes or nil, d and d.sz or 0)
  self.handle.index[track].dirty = 1
  self.handle.dirty = 1
  if self.tracks[track + 1] then self.tracks[track + 1].dirty = true end
  return true
end

return Hfe
