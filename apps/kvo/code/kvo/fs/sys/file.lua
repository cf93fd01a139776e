-- A host file. Opened "w", it writes a temporary file beside the target and renames it over the target when it
-- closes: a failed or abandoned write (`abort`) removes the temporary and leaves any old file as it was. The
-- temporary file is the one atomic saves use (lumo.io.file `save`): a random name created exclusively beside the
-- file a link leads to, with the old file's permissions; the link stays a link.
local ffi = require("ffi")
local File = require("lumo.io.file")
local Path = require("lumo.path")
require("lumo.interfaces.file")
local C = ffi.C

local HostFile = require("kvo.fs.file"):derive("kvo.fs.sys.file")
local I = HostFile.instances

local TMP_ROOM = 8192

function I:init(fs, path)
  if type(path) ~= "table" then path = Path.new(path) end
  self.fs, self.path = fs, path
  return self
end

-- Opens the file; true, or nil and the host's text after the path. Only a regular file is opened or replaced
-- (lumo.io.file `check`): a named pipe or a device is refused.
function I:open(mode)
  if self.handle then self:close() end
  mode = mode or "r"
  local f, msg, _
  if mode == "w" then
    local buf = ffi.new("char[?]", TMP_ROOM)
    local fd = C.lumoFileTempOpen(self.path.path, buf, TMP_ROOM)
    if fd < 0 then return nil, self.path.path .. ": " .. ffi.string(C.lumoFileError(fd)) end
    f = File.openfd(fd)
    self.temporary = ffi.string(buf)
  else
    f, _, msg = File.open(self.path.path, mode)
    if not f then return nil, self.path.path .. ": " .. tostring(msg) end
  end
  self.handle, self.mode = f, mode
  return true
end

-- The next n bytes, nil at the end; raises the host's text when the read fails.
function I:read(n)
  if not self.handle then error("The file is not open", 2) end
  local d, _, msg = self.handle:read(n)
  if msg then error(msg, 0) end
  return d
end

function I:write(d)
  if not self.handle then return nil, "The file is not open" end
  local n = type(d) == "string" and #d or d.sz
  if n == 0 then return true end
  local r = self.handle:write(d)
  if r ~= n then
    return nil, r < 0 and ffi.string(C.lumoFileError(r)) or "Short write (disk full?)"
  end
  return true
end

function I:seek(pos) return self.handle:seek(pos) end

function I:size()
  if self.handle and not self.temporary then return self.handle:size() end
  return File.size(self.path.path)
end

-- Closes the file; a file written with mode "w" replaces the target now. True, or nil and the host's text
-- (the old file then stays as it was).
function I:close()
  local f, temporary = self.handle, self.temporary
  self.handle, self.temporary = nil, nil
  if not f then return true end
  if not temporary then
    f:close()
    return true
  end
  local fd = f.fd
  f.fd = nil
  local r = C.lumoFileTempCommit(fd, temporary)
  if r < 0 then return nil, ffi.string(C.lumoFileError(r)) end
  return true
end

-- Gives up a write: the temporary file goes and the target stays as it was.
function I:abort()
  local f, temporary = self.handle, self.temporary
  self.handle, self.temporary = nil, nil
  if f and temporary then
    local fd = f.fd
    f.fd = nil
    C.lumoFileTempAbort(fd, temporary)
  elseif f then
    f:close()
  end
end

return HostFile
