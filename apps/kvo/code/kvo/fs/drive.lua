-- A sector device over an SD-card or hard-disk image file: byte positions are counted from `offset` (0, or the
-- header size of an HDF image). `mount` reads the master boot record and opens each FAT partition as a volume
-- (kvo.fs.fat16 / kvo.fs.fat32 / kvo.fs.fat12), entered in `volumes` (key -> volume) and `volumesI`.
--
--   local drive = Drive.new("card.img")
--   drive:mount(console, "sd")            -- volumes "sd", "sd1", ... one per FAT partition
--   drive:read(0, 512)                    -- the first sector, a lumo.data
--
-- Positions are Lua numbers: exact up to 2^53 bytes, far beyond any image.
local ffi = require("ffi")
local File = require("lumo.io.file")
require("lumo.interfaces.file")
local C = ffi.C

local type, tostring, format, floor = type, tostring, string.format, math.floor

local Drive = require("kvo.fs"):derive("kvo.fs.drive")
local I = Drive.instances

local SECTOR = 512

-- With `readOnly` the image is opened for reading only and every write is refused (a text: why, given for each
-- change the file systems on it refuse, `refusal`).
function I:init(path, readOnly)
  self.name = "drive"
  self.offset = 0
  self.readOnly = readOnly and true or nil
  self.refusal = readOnly and (type(readOnly) == "string" and readOnly or "The image is write-protected") or nil
  if type(path) == "string" then
    if File.type(path) ~= 1 then return nil, format('No image file "%s"', path) end
    local f, _, msg = File.open(path, readOnly and "r" or "rw")
    if not f then return nil, msg end
    self.path, self.file, self.fd = path, f, f.fd
  end
  local ok, err = self:prepare()
  if not ok then
    self:close()
    return nil, err
  end
  return self
end

-- Reads what the image needs before its sectors can be used; true, or nil and a message.
function I:prepare() return true end

-- Bytes of the image after `offset`.
function I:bytes()
  local n = self.file and self.file:size()
  if not n then return 0 end
  return n > self.offset and n - self.offset or 0
end

-- `size` bytes (default one sector) from image position pos, or nil and a message when they are not all there.
function I:read(pos, size)
  size = size or SECTOR
  if not self.file then return nil, "No image" end
  if self.file:seek(self.offset + pos) < 0 then return nil, "Seek error" end
  local d, _, msg = self.file:read(size)
  if not d or d.sz < size then return nil, msg or format("Read error at byte %d", pos) end
  return d
end

-- Fills data from image position pos; returns data, or nil and a message.
function I:readIn(data, pos)
  if not self.file then return nil, "No image" end
  if self.file:seek(self.offset + pos) < 0 then return nil, "Seek error" end
  local d, _, msg = self.file:readIn(data)
  if not d or d.sz < data.sz then return nil, msg or format("Read error at byte %d", pos) end
  return data
end

-- Writes data (a lumo.data or a text) at image position pos; the byte count, or nil and a message.
function I:write(data, pos)
  if not self.file then return nil, "No image" end
  if self.readOnly then return nil, self.refusal end
  if self.file:seek(self.offset + pos) < 0 then return nil, "Seek error" end
  local want = type(data) == "string" and #data or data.sz
  local n = self.file:write(data)
  if n ~= want then return nil, format("Write error at byte %d", pos) end
  return n
end

-- The sector a number text names ("0x10", "&10", "16" ...), read.
function I:sector(text)
  local numbers = require("kvo.command.util.numbers")
  local n = numbers.num:match(tostring(text))
  if not n then error("Invalid sector", 2) end
  return self:read(n * SECTOR)
end

function I:close()
  if self.file then self.file:close() end
  self.file = nil
end

local function show(terminal, color, fmt, ...)
  if terminal then terminal[color](terminal, fmt, ...) end
end

-- Opens a FAT partition: FAT16, FAT32 or FAT12, as its boot record names it. The volume, or nil.
local function openVolume(self, key, p)
  local err
  for _, cls in ipairs({ "kvo.fs.fat16", "kvo.fs.fat32", "kvo.fs.fat12" }) do
    local v, e = require(cls).new(key, self, p.start, p.ssize)
    if v then return v end
    err = e or err
  end
  return nil, err
end

local function enterVolume(self, terminal, key, v)
  if terminal then
    v:info(terminal, 6)
    terminal:lime(' Mounted as "'):white("%s@", key):lime('"\n')
  end
  self.volumes[key] = v
  self.volumesI[#self.volumesI + 1] = v
end

-- Mounts the image's FAT volumes: a volume filling the whole image (no partition table: its boot record is
-- sector 0) as the single volume `name`, else every FAT partition the MBR lists; prints what it finds when a
-- terminal is given.
function I:mount(terminal, name)
  self.volumes, self.volumesI = {}, {}
  local sectors = floor(self:bytes() / SECTOR)
  if self.file then
    -- a boot record in sector 0 also ends in 55 AA: it is tried first, as the volume it describes
    local whole = openVolume(self, name, { start = 0, ssize = sectors })
    if whole then
      show(terminal, "paleGreen", "  No partition table: the whole image is one volume\n\n")
      enterVolume(self, terminal, name, whole)
      show(terminal, "white", "\n")
      return self.volumes
    end
  end
  local mbr = self.file and require("kvo.fs.mbr").new(self)
  if not mbr then
    show(terminal, "gold", "  No MBR detected!.\n\n")
    return self.volumes
  end
  show(terminal, "paleGreen", "  MBR Detected\n\n")
  show(terminal, "steelBlue", "  Partitions:\n\n")
  for i = 0, 3 do
    local p = mbr.partitions[i]
    if p then
      show(terminal, "moccasin", "    Partition ")
      show(terminal, "coral", "%d", i)
      show(terminal, "moccasin", ": filesystem:")
      show(terminal, "lightGreen", "%s (0x%02x) ", p.type, p.ntype)
      show(terminal, "moccasin", "size: ")
      show(terminal, "lightCyan", "%10d sectors %12d bytes.\n", tonumber(p.ssize), tonumber(p.size))
      if p.start + p.ssize > sectors then
        show(terminal, "red", "      The partition runs past the end of the image: not mounted.\n")
      elseif p.type == "FAT" then
        local key = i == 0 and name or (tostring(name) .. i)
        local v, err = openVolume(self, key, p)
        if v then
          enterVolume(self, terminal, key, v)
        elseif err then
          show(terminal, "red", "      %s\n", err)
        end
      end
    end
  end
  if #self.volumesI == 0 then show(terminal, "gold", "  No FAT partition found: nothing mounted.\n") end
  show(terminal, "white", "\n")
  return self.volumes
end

-- Builds a drive of class cls from a native node of another script state.
function Drive.fromNode(cls, node)
  local d, err = cls.new(ffi.string(node.path))
  if not d then return nil, err end
  d:mount(nil, ffi.string(node.name))
  return d
end

function Drive.fromPointer(node) return Drive.fromNode(Drive, node) end

-- Makes a new image of exactly `size` bytes (sparse: one byte "X" at the end) and opens it. The image is made
-- as a temporary file renamed over `path` (where a link at path leads, the link staying a link), so a failure
-- leaves an existing file as it was.
function Drive.createNew(path, size)
  path = tostring(path)
  if type(size) ~= "number" or size < 1 or size ~= floor(size) then return nil, "Invalid image size" end
  local tmp = ffi.new("char[?]", 8192)
  local fd = C.lumoFileTempOpen(path, tmp, 8192)
  if fd < 0 then return nil, ffi.string(C.lumoFileError(fd)) end
  local ok = C.lumoFileSeek(fd, size - 1) >= 0 and C.lumoFileWrite(fd, "X", 1) == 1
  if not ok then
    C.lumoFileTempAbort(fd, tmp)
    return nil, "Cannot write " .. path
  end
  local r = C.lumoFileTempCommit(fd, tmp)
  if r < 0 then return nil, ffi.string(C.lumoFileError(r)) end
  return Drive.new(path)
end

Drive.SECTOR = SECTOR

return Drive
