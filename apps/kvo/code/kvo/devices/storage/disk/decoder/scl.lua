-- SCL images (TR-DOS file archives): "SINCLAIR", a file count (at most 128), a 14-byte entry per file (name 8,
-- type 1, parameters 4, length in sectors 1), the files' sectors of 256 bytes, then a little-endian u32 sum of
-- every byte before it.
--
-- Read as a freshly written 80-track two-sided TR-DOS disk (logical track L = track x 2 + side): the catalogue
-- on logical track 0 (sectors 1-8, 16 bytes per file: the entry, its first sector and first logical track), the
-- disk information in sector 9, and the files one after another from logical track 1 on. Written back from the
-- catalogue of the disk as it stands.
local ffi = require("ffi")
local bit = require("bit")
local Hfe = require("kvo.devices.storage.disk.decoder.hfe")
local Trd = require("kvo.devices.storage.disk.decoder.trd")

local band, rshift = bit.band, bit.rshift
local char, floor = string.char, math.floor

local Scl = Trd:derive("kvo.devices.storage.disk.decoder.scl")
local I = Scl.instances

Scl.ext = "scl"
I.ext, I.description, I.type, I.image = "scl", "scl disk file", "scl", "kvo_media_disk_scl"

Scl.FREE_SECTORS = 2544    -- sectors of logical tracks 1-159
Scl.MAX_FILES = 128
local ZIP_SEPARATOR = "@:zip:@"

function Scl.fromPointer(p) return Hfe.wrap(Scl, p) end

-- The disk label: the first eight characters of the image file's name (after a ZIP member's separator).
local function label(path)
  local name = tostring(path or "")
  local z = name:find(ZIP_SEPARATOR, 1, true)
  while z do
    name = name:sub(z + #ZIP_SEPARATOR)
    z = name:find(ZIP_SEPARATOR, 1, true)
  end
  name = name:match("([^/]*)$"):sub(1, 8)
  return name .. string.rep(" ", 8 - #name)
end

function I:init(data, path)
  self.path = path
  local s = Hfe.bytesOf(data)
  local function bad(msg, ...) error("SCL: " .. string.format(msg, ...), 3) end
  if not s or #s < 9 or s:sub(1, 8) ~= "SINCLAIR" then bad("no SINCLAIR signature") end
  local count = s:byte(9)
  if count > Scl.MAX_FILES then bad("%d files (at most %d)", count, Scl.MAX_FILES) end
  if #s < 9 + 14 * count then bad("the file ends inside the catalogue of %d files", count) end
  local total = 0
  for f = 0, count - 1 do total = total + s:byte(9 + 14 * f + 14) end
  if total > Scl.FREE_SECTORS then
    bad("the files take %d sectors, more than the %d a disk has free", total, Scl.FREE_SECTORS)
  end
  local dataStart = 9 + 14 * count
  if #s < dataStart + 256 * total then
    bad("the file ends inside the files' sectors (%d bytes, %d needed)", #s, dataStart + 256 * total)
  end
  -- Logical sectors (0-based: logical track x 16 + sector) to their bytes.
  local sectors = {}
  local catalogue = {}
  local cursor = 16  -- logical track 1, sector 0
  for f = 0, count - 1 do
    local e = s:sub(9 + 14 * f + 1, 9 + 14 * f + 14)
    catalogue[#catalogue + 1] = e .. char(cursor % 16, floor(cursor / 16))
    for _ = 1, e:byte(14) do
      local at = dataStart + 256 * (cursor - 16)
      sectors[cursor] = s:sub(at + 1, at + 256)
      cursor = cursor + 1
    end
  end
  local cat = table.concat(catalogue)
  for k = 0, 7 do sectors[k] = cat:sub(256 * k + 1, 256 * k + 256) end
  local free = Scl.FREE_SECTORS - (cursor - 16)
  local info = string.rep("\0", 0xE1) .. char(cursor % 16, floor(cursor / 16), 22, count, band(free, 0xFF),
    rshift(free, 8), 16) .. string.rep("\0", 0xF5 - 0xE8) .. label(path)
  sectors[8] = info
  local empty = string.rep("\0", 256)
  self:buildTrd(80, 2, function(t, side, r)
    local v = sectors[(t * 2 + side) * 16 + r - 1]
    if not v or #v == 0 then return empty end
    return #v < 256 and v .. string.rep("\0", 256 - #v) or v
  end)
  self.image = "kvo_media_disk_scl"
  return self
end

-- Copies the 256 bytes of logical sector n (0-based) to dst; true when it could be read.
function I:logicalSectorInto(n, dst)
  local track = floor(n / 16)
  return self:sectorInto(floor(track / 2), track % 2, n % 16 + 1, dst, 256)
end

-- The files of the disk's catalogue as SCL bytes (a buffer of the disk's, made again in place by the next call)
-- and a function to call once they are written; or nil and a message. `pace`, when given, is called between
-- files (it may yield the running task).
function I:imageBytes(pace)
  -- the catalogue up to its end mark; the files' entries and their sector counts
  local cat = self:buffer("catalogueData", 8 * 256).bytes
  local entries, sectors = 0, 0
  local done = false
  for k = 0, 7 do
    if done then break end
    if not self:logicalSectorInto(k, cat + 256 * k) then return nil, "Error reading directory" end
    for f = 0, 15 do
      local e = cat + 256 * k + 16 * f
      if e[0] == 0 then
        done = true
        break
      end
      if e[0] ~= 1 then
        entries = entries + 1
        sectors = sectors + e[13]
      end
    end
  end
  local size = 9 + 14 * entries + 256 * sectors + 4
  local img = self:buffer("imageData", size)
  local out = img.bytes
  ffi.copy(out, "SINCLAIR", 8)
  out[8] = entries
  local head, at = 9, 9 + 14 * entries
  for k = 0, 8 * 16 - 1 do
    if head == 9 + 14 * entries then break end
    local e = cat + 16 * k
    if e[0] ~= 1 then
      if pace then pace() end
      ffi.copy(out + head, e, 14)
      head = head + 14
      local n = e[14] + 16 * e[15]
      for _ = 1, e[13] do
        if not self:logicalSectorInto(n, out + at) then
          return nil, string.format("SCL: sector %d of file %q cannot be read", n, ffi.string(e, 8))
        end
        at = at + 256
        n = n + 1
      end
    end
  end
  local sum = 0
  for i = 0, at - 1 do
    if pace and i % 65536 == 0 then pace() end
    sum = sum + out[i]
  end
  sum = sum % 4294967296
  out[at], out[at + 1], out[at + 2], out[at + 3] = band(sum, 0xFF), band(rshift(sum, 8), 0xFF),
    band(rshift(sum, 16), 0xFF), floor(sum / 16777216)
  return img(0, size), function() end
end

-- Writes the files of the disk's catalogue as an SCL image. True, or nil and a message.
function I:save()
  local bytes, msg = self:imageBytes()
  if not bytes then return nil, msg end
  return self:writeFile(bytes, "SCL")
end

return Scl
