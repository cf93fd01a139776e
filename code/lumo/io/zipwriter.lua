-- Writing ZIP archives. Nothing reaches the disk until `close`, which writes a temporary file next to the
-- target and renames it over; a failure leaves any old file as it was.
--
--   local w = ZipWriter.new("out.zip")           -- or nil and the reason
--   w:compress("a.txt", Data.new("hello")); w:addDirectory("sub"); assert(w:close())
local ffi = require("ffi")
require("lumo.interfaces.zip")
local C = ffi.C

local ZipWriter = require("lumo.class").new("lumo.io.zipwriter")
local I = ZipWriter.instances

local function lastError() return ffi.string(C.lumoZipError()) end

function I:init(path)
  local h = C.lumoZipOpenForWrite(tostring(path))
  if h == nil then return nil, lastError() end
  self.handle = ffi.gc(h, C.lumoZipClose)
  self.path = tostring(path)
  return self
end

local function bytesOf(d)
  if type(d) == "string" then return d, #d end
  return d.bytes, d.sz
end

-- True, or nil and the reason.
function I:compress(name, d)
  if not self.handle then return nil, "lumo.io.zipwriter: the archive is closed" end
  local p, n = bytesOf(d)
  if C.lumoZipCompress(self.handle, name, p, n) < 0 then return nil, lastError() end
  return true
end

function I:addDirectory(name)
  if name:sub(-1) ~= "/" then name = name .. "/" end
  if not self.handle then return nil, "lumo.io.zipwriter: the archive is closed" end
  if C.lumoZipCompress(self.handle, name, nil, 0) < 0 then return nil, lastError() end
  return true
end

-- Writes the archive; true, or nil and the reason.
function I:close()
  local h = self.handle
  if not h then return nil, "lumo.io.zipwriter: the archive is closed" end
  self.handle = nil
  local r = C.lumoZipFinalize(h)
  local err = r < 0 and lastError() or nil
  C.lumoZipClose(ffi.gc(h, nil))
  if err then return nil, err end
  return true
end

return ZipWriter
