-- DSK and extended DSK (EDSK) disk images: read from either, written as EDSK.
--
-- A Disk-Info block of 256 bytes, then per track and side a track block: a 256-byte Track-Info (up to 29
-- sector entries: C H R N ST1 ST2 length) followed by the sector data. Plain DSK blocks all hold `count`
-- sectors of the block's size code; EDSK gives each block's size in a table and each sector's stored length
-- (several copies of a sector whose bits read differently, or fewer bytes than its N says).
--
-- Every track is built from its sectors with kvoDiskEncodeTrack. An ID CRC error (ST1 0x20 without ST2 0x20)
-- becomes a data field whose CRC does not match, a data CRC error (ST1 and ST2 0x20) a weak sector. The disk
-- has 43 tracks (82 for images of more than 43) so that software can format beyond the image; tracks the image
-- leaves out get an empty buffer of the standard size.
local ffi = require("ffi")
require("kvo.interfaces.devices.storage.disk")
local bit = require("bit")
local Hfe = require("kvo.devices.storage.disk.decoder.hfe")
local Data = require("lumo.data")

local band, lshift = bit.band, bit.lshift
local char, floor, min, max = string.char, math.floor, math.min, math.max

local C = ffi.C

local Dsk = Hfe:derive("kvo.devices.storage.disk.decoder.dsk")
local I = Dsk.instances
I.cellsInFile = false

Dsk.ext = "dsk"
I.ext, I.description, I.image, I.type = "dsk", "dsk disk file", "kvo_media_disk_dsk", 1

Dsk.MAX_TRACKS = 82
Dsk.MAX_SECTORS = 29       -- sector entries a Track-Info block holds
Dsk.MAX_SIDE = 32768       -- data bytes per side a track is ever given
Dsk.SIGNATURE = "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
Dsk.CREATOR = "KVO v2"

local function le16(s, i) return s:byte(i + 1) + 256 * s:byte(i + 2) end

function Dsk.fromPointer(p) return Hfe.wrap(Dsk, p) end

-- The track blocks of the image: {track, side, gap3, sectors, estimate, raw}, and a note when the file ends
-- early. Raises on a file that cannot be a DSK.
local function parse(s)
  local function bad(msg, ...) error("DSK: " .. string.format(msg, ...), 4) end
  if #s < 256 then bad("the file is too short for a Disk-Info block (%d bytes)", #s) end
  local ext
  if s:sub(1, 8) == "MV - CPC" then ext = false
  elseif s:sub(1, 8) == "EXTENDED" then ext = true
  else bad("no \"MV - CPC\" or \"EXTENDED\" signature") end
  local tracks, sides = s:byte(49), s:byte(50)
  if tracks == 0 then bad("the Disk-Info block lists no tracks") end
  if tracks > Dsk.MAX_TRACKS then bad("%d tracks (a disk has at most %d)", tracks, Dsk.MAX_TRACKS) end
  if sides < 1 or sides > 2 then bad("%d sides (1 or 2)", sides) end
  local fixed = ext and 0 or le16(s, 50)
  if fixed > 0 and fixed < 256 then bad("a track size of %d bytes (a track block is at least 256)", fixed) end
  local blocks, note = {}, nil
  local pos = 256
  for i = 0, tracks * sides - 1 do
    local bsize = ext and s:byte(53 + i) * 256 or nil
    if bsize ~= 0 then
      if pos + 256 > #s then
        note = string.format("DSK: the file ends before track block %d; the rest of the disk is unformatted", i)
        break
      end
      if s:sub(pos + 1, pos + 10) ~= "Track-Info" then
        bad("track block %d (at %d) has no Track-Info signature", i, pos)
      end
      local sizeCode, count, gap3 = s:byte(pos + 21), s:byte(pos + 22), s:byte(pos + 23)
      if count > Dsk.MAX_SECTORS then bad("track block %d lists %d sectors (at most %d)", i, count, Dsk.MAX_SECTORS) end
      local slot = lshift(128, band(sizeCode, 7))
      local track, side
      if ext then
        track, side = sides == 2 and floor(i / 2) or i, sides == 2 and i % 2 or 0
      else
        -- Every block of a plain DSK is the header's track size long (tracks with fewer sectors included);
        -- an image that leaves it 0 gets the size its sectors take.
        bsize = fixed > 0 and fixed or 256 + count * slot
        track, side = s:byte(pos + 17), s:byte(pos + 18)
        if track >= tracks or side >= sides then
          bad("track block %d says track %d side %d, outside the %d-track %d-sided disk", i, track, side, tracks, sides)
        end
      end
      local blockEnd = min(pos + bsize, #s)
      local b = { track = track, side = side, gap3 = gap3, sectors = {}, estimate = 0 }
      local at = pos + 256
      for k = 0, count - 1 do
        local e = pos + 24 + 8 * k
        local c, h, r, n, st1, st2 = s:byte(e + 1, e + 6)
        local len
        if ext then
          len = le16(s, e + 6)
        else
          at = pos + 256 + k * slot
          len = n >= 6 and 6144 or lshift(128, band(n, 7))
        end
        if at + len > blockEnd then
          note = note or string.format("DSK: sector %d of track %d side %d runs past the end of its %s; the track's " ..
            "later sectors are left out", r, track, side, pos + bsize > #s and "file" or "track block")
          break
        end
        b.sectors[#b.sectors + 1] = {
          track = c, side = h, sector = r, size = n, data = s:sub(at + 1, at + len),
          deleted = band(st2, 0x40) ~= 0,
          headerError = band(st1, 0x20) ~= 0 and band(st2, 0x20) == 0,
          dataError = band(st1, 0x20) ~= 0 and band(st2, 0x20) ~= 0,
        }
        local nominal = ext and (len == 0 and 512 or len) or lshift(128, band(n, 7))
        b.estimate = b.estimate + nominal + 62 + gap3
        if ext then at = at + len end
      end
      -- A whole block is kept for saving as it came (where it lies in the file); a cut one is rebuilt from the
      -- cells.
      if ext and pos + bsize <= #s then b.rawAt, b.rawLen = pos, bsize end
      blocks[#blocks + 1] = b
      pos = pos + bsize
    end
  end
  return ext, tracks, sides, blocks, note
end

function I:init(data, path)
  self.path = path
  local s = Hfe.bytesOf(data)
  if not s then error("DSK: no data", 2) end
  local ext, tracks, sides, blocks, note = parse(s)
  local h = self:newDisk(tracks <= 43 and 43 or Dsk.MAX_TRACKS, sides)
  self.edsk, self.message = ext, note
  self.image = ext and "kvo_media_disk_edsk" or "kvo_media_disk_dsk"
  -- The blocks kept as the file has them: block k (track x 2 + side) is rawLen[k] bytes at rawAt[k] of rawData.
  self.rawAt, self.rawLen = {}, {}
  -- One buffer per track, big enough for its longer side.
  local perTrack = {}
  for _, b in ipairs(blocks) do
    perTrack[b.track] = max(perTrack[b.track] or 0, min(max(b.estimate + 381, 6249), Dsk.MAX_SIDE))
  end
  for t, size in pairs(perTrack) do self:createTrack(t, size) end
  for _, b in ipairs(blocks) do
    self:encodeTrack(b.track, b.side, b.sectors, b.gap3)
    if b.rawAt then
      local k = 2 * b.track + b.side
      self.rawAt[k], self.rawLen[k] = b.rawAt, b.rawLen
    end
  end
  if next(self.rawAt) then self.rawData = type(data) == "string" and Data.new(data) or data end
  self:fillUnformatted()
  self:clean()
  h.wp = 1
  return self
end

Dsk.MAX_BLOCK = 255 * 256  -- bytes of a track block (its size is a byte of 256-byte units)

-- Writes the EDSK block of one side, rebuilt from its cells, at out (room bytes, at least 256, at most
-- MAX_BLOCK): a Track-Info listing no sectors for a side without any. Its size; nil and a message; or false when
-- it needs more room than given (less than MAX_BLOCK). The block is made natively (kvoDiskEdskBlock).
local countBox, usedBox = ffi.new("u32[1]"), ffi.new("u32[1]")

function I:blockInto(track, side, out, room)
  local buf, trsz = self:trackBuffer(track)
  local size = C.kvoDiskEdskBlock(buf, trsz or 0, side, track, side, out, room, countBox, usedBox)
  if size > 0 then return size end
  local n, used = countBox[0], usedBox[0]
  if used > room - 256 then
    if room < Dsk.MAX_BLOCK then return false end
    -- (too much for a block: the whole side read again for the message)
    local _
    n, _, used = self:readSectors(track, side)
  end
  if n > Dsk.MAX_SECTORS then
    return nil, string.format("DSK: track %d side %d holds %d sectors, more than a track block lists (%d)",
      track, side, n, Dsk.MAX_SECTORS)
  end
  return nil, string.format("DSK: track %d side %d needs a %d-byte block (at most 65280)", track, side,
    256 + used + (256 - used % 256) % 256)
end

-- The disk as EDSK bytes: tracks read from a plain DSK, and changed ones, are rebuilt from their cells; the
-- others keep their blocks as the file had them. Every track and side gets a block, an unformatted one a
-- Track-Info listing no sectors (other readers take size entries of 0 at the end of the table for a corrupt
-- file). The bytes and a function that records them as the file's blocks once they are written; or nil and a
-- message. Reads the cells: call it where the machine does not run (under the controller's lock) or on frozen
-- cells. `pace`, when given, is called before each track (it may yield the running task).
--
-- The image is made in one of two buffers of the disk's, the other holding the blocks last written (after the
-- first save): the commit swaps them, so saving makes no garbage for the collector.
function I:imageBytes(pace)
  local src, srcAt, srcLen = self.rawData, self.rawAt, self.rawLen
  local newAt, newLen = self.nextAt or {}, self.nextLen or {}
  self.nextAt, self.nextLen = newAt, newLen
  local key = self.spareKey or "imageA"
  -- room for the blocks a side's cells hold (a sector's data takes two cell bytes a byte) or the kept ones: the
  -- buffer is made once, its pages first touched as the blocks are written, track by track
  local h, room = self.handle, 256
  for t = 0, self.ntracks - 1 do
    local tk = h.index[t]
    for side = 0, self.nsides - 1 do
      local k = 2 * t + side
      room = room + max(512 + (tk.data ~= nil and tk.size or 0), srcLen and srcLen[k] or 0)
    end
  end
  local img = self:buffer(key, room)
  local out = img.bytes
  ffi.copy(out, Dsk.SIGNATURE, #Dsk.SIGNATURE)
  ffi.copy(out + #Dsk.SIGNATURE, Dsk.CREATOR .. string.rep(" ", 14 - #Dsk.CREATOR), 14)
  out[48], out[49], out[50], out[51] = self.ntracks, self.nsides, 0, 0
  ffi.fill(out + 52, 256 - 52, 0)
  local pos = 256
  for t = 0, self.ntracks - 1 do
    if pace then pace() end
    local changed = not self.edsk or self:trackChanged(t) or (self.tracks[t + 1] and self.tracks[t + 1].dirty)
    for side = 0, self.nsides - 1 do
      local k = 2 * t + side
      local size, msg
      if not changed and srcAt[k] then
        size = srcLen[k]
        if img.sz < pos + size then
          img = self:buffer(key, pos + size, pos)
          out = img.bytes
        end
        ffi.copy(out + pos, src.bytes + srcAt[k], size)
      else
        if img.sz < pos + 256 then
          img = self:buffer(key, pos + Dsk.MAX_BLOCK, pos)
          out = img.bytes
        end
        size, msg = self:blockInto(t, side, out + pos, min(img.sz - pos, Dsk.MAX_BLOCK))
        if size == false then
          img = self:buffer(key, pos + Dsk.MAX_BLOCK, pos)
          out = img.bytes
          size, msg = self:blockInto(t, side, out + pos, Dsk.MAX_BLOCK)
        end
        if not size then return nil, msg end
      end
      out[52 + t * self.nsides + side] = size / 256
      newAt[k], newLen[k] = pos, size
      pos = pos + size
    end
  end
  local function commit()
    -- the blocks just written are the file's; the next image is made in the other buffer
    self.rawData, self.rawAt, self.rawLen = img, newAt, newLen
    self.nextAt, self.nextLen = srcAt, srcLen
    self.spareKey = key == "imageA" and "imageB" or "imageA"
    self.edsk, self.image = true, "kvo_media_disk_edsk"
  end
  return img(0, pos), commit
end

-- Writes the disk as EDSK (imageBytes). True, or nil and a message (the disk stays dirty).
function I:save()
  local image, commit = self:imageBytes()
  if not image then return nil, commit end
  local ok, msg = self:writeFile(image, "DSK")
  if not ok then return nil, msg end
  commit()
  return true
end

-- A new formatted EDSK image of `tracks` x `sides`, written to path.
function Dsk.createNew(path, tracks, sides, spec)
  local o = Dsk.create()
  o.path, o.edsk, o.rawAt, o.rawLen, o.image = path, false, {}, {}, "kvo_media_disk_edsk"
  o:newDisk(tracks, sides)
  for t = 0, tracks - 1 do o:createTrack(t, 6250) end
  o:formatNew(spec)
  local ok, msg = o:save()
  if not ok then error(msg, 2) end
  o.handle.wp = 0
  return o
end

return Dsk
