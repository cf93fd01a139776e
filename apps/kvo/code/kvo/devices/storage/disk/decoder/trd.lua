-- TRD disk images (TR-DOS): the sectors of the disk in order, 16 of 256 bytes per track and side (track 0
-- side 0, track 0 side 1, track 1 side 0, ... or track by track when single-sided). The disk information
-- sector (track 0, sector 9) gives the geometry at 0xE3 (22: 80 tracks 2 sides, 23: 40 x 2, 24: 80 x 1, 25:
-- 40 x 1) and holds the TR-DOS identifier 16 at 0xE7.
local ffi = require("ffi")
require("kvo.interfaces.devices.storage.disk")
local Hfe = require("kvo.devices.storage.disk.decoder.hfe")

local Trd = Hfe:derive("kvo.devices.storage.disk.decoder.trd")
local I = Trd.instances
I.cellsInFile = false
local C = ffi.C

Trd.ext = "trd"
I.ext, I.description, I.type = "trd", "trd disk file", "trd"

Trd.SIDE_BYTES = 6664      -- data bytes per side of a TR-DOS track
Trd.GAP3 = 74
Trd.GEOMETRY = { [22] = { 80, 2 }, [23] = { 40, 2 }, [24] = { 80, 1 }, [25] = { 40, 1 } }

function Trd.fromPointer(p) return Hfe.wrap(Trd, p) end

-- Logical sector numbers 1..16 in the order they lie on a track.
Trd.ORDER = Hfe.interleave(1, 16)

-- Encodes one side of a TR-DOS track from a function giving the 256 bytes of sector r (1-16).
function I:encodeTrdSide(track, side, bytesOf)
  local list = {}
  for _, r in ipairs(Trd.ORDER) do
    list[#list + 1] = { track = track, side = side, sector = r, size = 1, data = bytesOf(r) }
  end
  self:encodeTrack(track, side, list, Trd.GAP3)
end

-- A native disk of `tracks` x `sides` TR-DOS tracks, every sector's bytes from bytesOf(track, side, r).
function I:buildTrd(tracks, sides, bytesOf)
  self:newDisk(tracks, sides)
  for t = 0, tracks - 1 do
    self:createTrack(t, Trd.SIDE_BYTES)
    for side = 0, sides - 1 do
      self:encodeTrdSide(t, side, function(r) return bytesOf(t, side, r) end)
    end
  end
  self:clean()
  self.handle.wp = 1
  self.image = sides == 2 and "kvo_media_disk_trdd" or "kvo_media_disk_trds"
end

local filler = string.rep("\229", 256)

function I:init(data, path)
  self.path = path
  local s = Hfe.bytesOf(data)
  local function bad(msg, ...) error("TRD: " .. string.format(msg, ...), 3) end
  if not s or #s == 0 or #s % 256 ~= 0 then bad("%d bytes, not a whole number of 256-byte sectors", s and #s or 0) end
  if #s < 9 * 256 then bad("the file ends before the disk information sector") end
  local info = 8 * 256
  if s:byte(info + 0xE7 + 1) ~= 16 then bad("no TR-DOS identifier (16) in the disk information sector") end
  local kind = s:byte(info + 0xE3 + 1)
  local g = Trd.GEOMETRY[kind]
  if not g then bad("disk type %d (22 to 25 expected)", kind) end
  local tracks, sides = g[1], g[2]
  if #s > tracks * sides * 16 * 256 then
    bad("%d bytes, more than a %d-track %d-sided disk holds", #s, tracks, sides)
  end
  self:buildTrd(tracks, sides, function(t, side, r)
    local at = ((t * sides + side) * 16 + r - 1) * 256
    return at + 256 <= #s and s:sub(at + 1, at + 256) or filler
  end)
  return self
end

-- The sectors in file order (read from the cells: where the machine does not run) and a function to call once
-- they are written; or nil and a message when a sector cannot be read. The bytes are a buffer of the disk's,
-- made again in place by the next call (no garbage for the collector per save). Each side's sectors are found
-- and copied natively (kvoDiskTrdSide), so the loop here stays a few steps a track. `pace`, when given, is called
-- before each track (it may yield the running task).
function I:imageBytes(pace)
  local size = self.ntracks * self.nsides * 16 * 256
  local img = self:buffer("imageData", size)
  local out, at = img.bytes, 0
  for t = 0, self.ntracks - 1 do
    if pace then pace() end
    local buf, trsz = self:trackBuffer(t)
    for side = 0, self.nsides - 1 do
      local r = C.kvoDiskTrdSide(buf, trsz or 0, side, t, out + at)
      if r ~= 0 then
        return nil, string.format("TRD: track %d side %d sector %d cannot be read; the image was not saved",
          t, side, r)
      end
      at = at + 4096
    end
  end
  return img(0, size), function() end
end

-- The disk type of a geometry (22-25), or nil.
function Trd.typeOf(tracks, sides)
  for kind, g in pairs(Trd.GEOMETRY) do
    if g[1] == tracks and g[2] == sides then return kind end
  end
end

-- The disk label of a new disk: the first eight characters of the image file's name, padded with spaces.
local function label(path)
  local name = tostring(path or ""):match("([^/]*)$"):gsub("%.[^.]*$", ""):sub(1, 8)
  return name .. string.rep(" ", 8 - #name)
end

-- A new TR-DOS disk of `tracks` x `sides` (80 x 2, 40 x 2, 80 x 1 or 40 x 1), written to path, as TR-DOS formats
-- one: an empty catalogue, and the disk information sector giving the first free sector (logical track 1, sector
-- 0), the disk type, no files, every sector past logical track 0 free, the identifier 16, nine spaces at EA and
-- the label (the file's name). `spec` is not used (every track is formatted). The disk, writable; raises when the
-- geometry is not one TR-DOS knows or the file cannot be written.
function Trd.createNew(path, tracks, sides, spec)
  local kind = Trd.typeOf(tracks, sides)
  if not kind then error(string.format("TRD: no TR-DOS disk has %d tracks and %d sides", tracks, sides), 2) end
  local free = (tracks * sides - 1) * 16
  local info = string.rep("\0", 0xE1) .. string.char(0, 1, kind, 0, free % 256, math.floor(free / 256), 16)
    .. "\0\0" .. string.rep(" ", 9) .. "\0\0" .. label(path) .. string.rep("\0", 3)
  local bytes = string.rep("\0", 8 * 256) .. info .. string.rep("\0", (tracks * sides * 16 - 9) * 256)
  local o = Trd.new(bytes, tostring(path))
  local ok, msg = o:save()
  if not ok then error(msg, 2) end
  o.handle.wp = 0
  return o
end

-- Writes the sectors back in file order. A sector that cannot be read fails the save: the old file stays as
-- it is and the disk stays dirty. True, or nil and a message.
function I:save()
  local bytes, msg = self:imageBytes()
  if not bytes then return nil, msg end
  return self:writeFile(bytes, "TRD")
end

return Trd
