-- ZIP archives read from a file or from a lumo.data.
--
--   local z = Zip.new("games.zip")               -- or Zip.new(data)
--   for e in z:iter() do print(e.filename, e.uncompressed) end
--   local d, err = z:dir()[1]:extract()
local ffi = require("ffi")
local Data = require("lumo.data")
local Path = require("lumo.path")
require("lumo.interfaces.zip")
local C = ffi.C

local Zip = require("lumo.class").new("lumo.io.zip")
local I = Zip.instances
local Entry = require("lumo.class").new("lumo.io.zip.file")

-- Members above this size are refused: a crafted directory cannot make us allocate without bound.
local MAX_MEMBER = 1024 * 1024 * 1024

local function lastError() return ffi.string(C.lumoZipError()) end

local function isPath(v) return type(v) == "table" and v._className == "lumo.path" end

-- The archive, or nil and the reason.
function I:init(src)
  local h
  if Data.isData(src) then
    h = C.lumoZipOpenMem(src.bytes, src.sz)
    self.data = src -- the archive reads these bytes in place
  elseif type(src) == "string" or isPath(src) then
    h = C.lumoZipOpen(tostring(src))
  else
    return nil, "lumo.io.zip: a path or lumo.data is needed"
  end
  if h == nil then return nil, lastError() end
  self.handle = ffi.gc(h, C.lumoZipClose)
  return self
end

function I:dir()
  local out = {}
  if not self.handle then return out end
  for i = 0, C.lumoZipCount(self.handle) - 1 do
    local st = C.lumoZipGetStat(self.handle, i)
    if st ~= nil then
      local e = Entry.create()
      e.archive = self -- keeps the archive (and its bytes) alive while the entry lives
      e.handle = self.handle
      e.filename = ffi.string(st.filename)
      e.path = Path.new(e.filename)
      e.compressed = tonumber(st.compressed)
      e.uncompressed = tonumber(st.uncompressed)
      e.crc = tonumber(st.crc)
      C.lumoZipStatFree(st)
      out[#out + 1] = e
    end
  end
  return out
end

function I:iter()
  local list, i = self:dir(), 0
  return function()
    i = i + 1
    return list[i]
  end
end

function I:close()
  if self.handle then
    C.lumoZipClose(ffi.gc(self.handle, nil))
    self.handle = nil
  end
end

-- The member's bytes; nothing for an empty member (folders); nil and the reason when it cannot be extracted
-- (damaged data, bad CRC, unsupported method, encryption, a closed archive). A member whose stated size is
-- above `limit` (bytes; at most 1 GB) is refused before anything is inflated, and inflating never goes past the
-- stated size: a member that holds more than its archive says is refused there.
function Entry.instances:extract(limit)
  if self.uncompressed == 0 then return end
  local h = self.archive.handle
  if not h then return nil, "lumo.io.zip: the archive is closed" end
  limit = math.min(tonumber(limit) or MAX_MEMBER, MAX_MEMBER)
  if self.uncompressed > limit then
    return nil, string.format("%s is too large: %.0f bytes, more than the %.0f bytes a file of its kind may hold",
      self.filename, self.uncompressed, limit)
  end
  local d = Data.new(self.uncompressed)
  local n = C.lumoZipExtract(h, self.filename, d.bytes, d.sz)
  if n < 0 then return nil, lastError() end
  return d
end

Zip.file = Entry
return Zip
