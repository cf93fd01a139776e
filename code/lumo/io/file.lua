-- Synchronous file access. Failures come back as values (nil, the negative code and the system's text);
-- nothing here raises on a failing file operation. A file stays open until `close`.
--
--   local f, code, msg = File.open("a.bin", "r")
--   local d = f:readAll(); f:close()
--   File.save("b.bin", d)            -- atomic: temporary file, flush, rename
local ffi = require("ffi")
local Data = require("lumo.data")
require("lumo.interfaces.file")
local C = ffi.C

local bit = require("bit")
local tostring, type, ffi_string = tostring, type, ffi.string

local File = require("lumo.class").new("lumo.io.file")
local I = File.instances

local MODES = { r = 0, w = 1, rw = 2 }  -- (every mode opens a regular file only, without waiting)
local CHUNK = 16384

local function errText(code) return ffi_string(C.lumoFileError(code)) end

local function failure(code)
  code = tonumber(code)
  return nil, code, errText(code)
end

local function bytesOf(d)
  if type(d) == "string" then return d, #d end
  return d.bytes, d.sz
end

function I:init(path, mode)
  path = tostring(path)
  local fd = C.lumoFileOpen(path, MODES[mode] or 0)
  if fd < 0 then return failure(fd) end
  self.fd, self.path = fd, path
  return self
end

File.open = File.new

function File.openfd(fd)
  local f = File.create()
  f.fd = fd
  return f
end

function I:readIn(buf)
  local n = C.lumoFileRead(self.fd, buf.bytes, buf.sz)
  if n < 0 then return failure(n) end
  if n == 0 then return end
  return buf(0, n)
end

function I:read(size)
  return self:readIn(Data.new(size))
end

function I:write(d)
  local p, n = bytesOf(d)
  return tonumber(C.lumoFileWrite(self.fd, p, n))
end

local EFBIG = 27

-- The rest of the file; with `limit`, a file holding more than limit bytes is refused (nil, -EFBIG, a text).
function I:readAll(limit)
  local parts, total = {}, 0
  limit = limit or 0xFFFFFFFF   -- what one lumo.data can hold
  while true do
    local d, code, msg = self:read(CHUNK)
    if code then return nil, code, msg end
    if not d then break end
    total = total + d.sz
    if total > limit then return nil, -EFBIG, string.format("the file holds more than %d bytes", limit) end
    parts[#parts + 1] = d
  end
  return Data.cat(parts)
end

function I:size()
  local n = C.lumoFileSizeId(self.fd)
  if n < 0 then return failure(n) end
  return tonumber(n)
end

function I:type()
  local n = C.lumoFileTypeId(self.fd)
  if n < 0 then return failure(n) end
  return n
end

function I:seek(pos) return tonumber(C.lumoFileSeek(self.fd, pos or 0)) end

function I:seekEnd(pos) return tonumber(C.lumoFileSeekEnd(self.fd, pos or 0)) end

-- Takes the file's advisory lock for this opening without waiting: true, or nil, the code and the text (the code
-- is -File.EWOULDBLOCK while another opening of the file, another program's, holds it). Closing lets it go.
function I:tryLock()
  local r = C.lumoFileTryLock(self.fd)
  if r < 0 then return failure(r) end
  return true
end

File.EWOULDBLOCK = 11

function I:close()
  if self.fd then C.lumoFileClose(self.fd) end
  self.fd = nil
end

-- Class functions ----------------------------------------------------------------------------------------------

-- The whole file as a lumo.data (nil for an empty file), or nil, the code and the system's text. With `limit`,
-- a file of more than limit bytes is refused before it is read.
function File.load(path, limit)
  local f, code, msg = File.open(path, "r")
  if not f then return nil, code, msg end
  local size = limit and f:size()
  if size and size > limit then
    f:close()
    return nil, -EFBIG, string.format("the file holds more than %d bytes", limit)
  end
  local d, rcode, rmsg = f:readAll(limit)
  f:close()
  if rcode then return nil, rcode, rmsg end
  return d
end

-- Replaces the file atomically: the old file stays as it was when anything fails. Returns the byte count, or
-- nil, the code and the text.
function File.save(path, d)
  local p, n = bytesOf(d or "")
  local r = C.lumoFileSaveAtomic(tostring(path), p, n)
  if r < 0 then return failure(r) end
  return n
end

-- Bytes written by saves in flight, kept until each completes (a task that never resumes leaves its bytes here
-- rather than freed under the pool's thread).
local inFlight = {}

-- As File.save, from a task of the running event loop: the bytes are written on libuv's thread pool while the
-- task waits, so the thread's other tasks (a frame loop) go on meanwhile. They are written from `d` itself (a
-- copy of a megabyte costs the thread page faults worth milliseconds): nothing may change a lumo.data's bytes
-- until the call returns. Outside a task, File.save.
function File.saveInTask(path, d)
  local Loop = require("lumo.loop")
  local rec = Loop.thread()
  if not rec then return File.save(path, d) end
  require("lumo.interfaces.uv")
  d = d or ""
  local p, n = bytesOf(d)
  local state = rec.state
  C.lumoUvSaveAtomicFrom(state, tostring(path), p, n)
  inFlight[state] = d
  while state.status == 0 do Loop.yield() end
  inFlight[state] = nil
  local r = tonumber(state.result)
  if r < 0 then return failure(r) end
  return n
end

function File.readAll(name, binary)
  local f, code, msg = File.open(name, "r")
  if not f then return nil, code, msg end
  local d, rcode, rmsg = f:readAll()
  f:close()
  if rcode then return nil, rcode, rmsg end
  if binary then return d end
  return d and tostring(d) or ""
end

-- Writes a text, or lines joined with line feeds (no final one), atomically. True, or nil, code and text.
function File.writeLines(name, lines)
  local text = type(lines) == "table" and table.concat(lines, "\n") or tostring(lines)
  local n, code, msg = File.save(name, text)
  if not n then return nil, code, msg end
  return true
end

-- The entries of a folder as {name, type (0 a folder, 1 anything else), hidden, size, link}: a symbolic link is
-- reported as itself (type 1, link true), never as the folder it may name; nil when the folder cannot be read.
function File.dir(path, filter)
  path = tostring(path)
  local dir = C.lumoFileDirOpen(path)
  if dir == nil then return nil end
  if filter == nil then filter = function() return true end end
  local out = {}
  while true do
    local e = C.lumoFileDirNext(dir)
    if e == nil then break end
    local name = ffi_string(e.name)
    local kind = bit.band(e.type, 1)
    local hidden = bit.band(e.type, 2) ~= 0
    local link = bit.band(e.type, 4) ~= 0 or nil
    C.lumoFree(e)
    if type(filter) == "function" and filter(name, hidden) then
      local size = C.lumoFileSize(path .. "/" .. name)
      out[#out + 1] = { name = name, type = kind, hidden = hidden, size = size >= 0 and tonumber(size) or nil,
        link = link }
    end
  end
  C.lumoFileDirClose(dir)
  return out
end

local function status(r)
  if r < 0 then return failure(r) end
  return true
end

function File.makeDir(path) return status(C.lumoFileMakeDir(tostring(path))) end
function File.makeDirIfNotExist(path) return status(C.lumoFileMakeDirIfNotExist(tostring(path))) end
function File.removeDir(path) return status(C.lumoFileRemoveDir(tostring(path))) end
function File.remove(path) return status(C.lumoFileRemove(tostring(path))) end

function File.size(path)
  local n = C.lumoFileSize(tostring(path))
  if n < 0 then return failure(n) end
  return tonumber(n)
end

-- 1 for a regular file, 0 for a folder, 2 for anything else (a named pipe, a device, a socket), links followed;
-- nil, code and text when nothing is there.
function File.type(path)
  local n = C.lumoFileType(tostring(path))
  if n < 0 then return failure(n) end
  return n
end

-- Whether a path may be opened or replaced as a file: true for a regular file (links followed) or, with
-- `missingOk`, nothing at all; else nil, the code and the text ("Is a named pipe (FIFO), not a regular file",
-- "Is a directory" ...). `open` and `save` refuse the same.
function File.check(path, missingOk)
  return status(C.lumoFileCheck(tostring(path), missingOk and 1 or 0))
end

-- What the name itself is, a symbolic link not followed: "dir", "file", "link" or "other"; nil, code and text.
local KINDS = { [0] = "dir", [1] = "file", [2] = "link", [3] = "other" }
function File.kind(path)
  local n = C.lumoFileKind(tostring(path))
  if n < 0 then return failure(n) end
  return KINDS[n]
end

-- A text that is the same for every path naming one file or folder (links followed); nil, code and text.
local idBuf = ffi.new("char[48]")
function File.identity(path)
  local r = C.lumoFileIdentity(tostring(path), idBuf, 48)
  if r < 0 then return failure(r) end
  return ffi_string(idBuf)
end

-- The codes of a file the user may not write and of one another writer holds.
File.READ_ONLY, File.IN_USE = tonumber(C.LUMO_FILE_READ_ONLY), tonumber(C.LUMO_FILE_IN_USE)

-- Whether the existing file at path may be written in place by this user: true, or nil, the code (File.READ_ONLY
-- when its permissions, attributes or file system forbid it) and the text. `save` refuses such a file.
function File.writable(path) return status(C.lumoFileWritable(tostring(path))) end

-- Holds the file at path for writing, as a machine holds a disk image it may write back: an advisory lock that
-- another holder (in this program or another) is refused by, kept across this program's saves of the file, and
-- given up by `release` (or when the hold is collected, or the program ends). Readers are not stopped. The hold,
-- or nil, the code (File.IN_USE, File.READ_ONLY, ...) and the text.
local Hold = ffi.typeof("struct { int32_t id; }")
function File.hold(path)
  local id = C.lumoFileLock(tostring(path))
  if id < 0 then return failure(id) end
  local h = ffi.gc(Hold(id), function(b) C.lumoFileUnlock(b.id) end)
  return h
end

-- Gives up a hold of File.hold (nothing for nil or one given up already).
function File.release(h)
  if h == nil or h.id == 0 then return end
  C.lumoFileUnlock(h.id)
  h.id = 0
  ffi.gc(h, nil)
end

-- Removes the temporary files that saves killed part way left in `folder`: names ".NAME." and 16 hexadecimal
-- digits, of this user, that no running save is writing and older than minAge seconds (default 5). The number
-- removed, or nil, the code and the text.
function File.removeStaleTemps(folder, minAge)
  local n = C.lumoFileRemoveStaleTemps(tostring(folder), minAge or 5)
  if n < 0 then return failure(n) end
  return tonumber(n)
end

function File.exist(path) return C.lumoFileType(tostring(path)) >= 0 end

function File.isDir(path) return C.lumoFileType(tostring(path)) == 0 end

function File.rename(old, new)
  old, new = tostring(old), tostring(new)
  if not File.exist(old) then return nil, -1, "Invalid source" end
  if File.exist(new) then return nil, -2, "Destination exist" end
  return status(C.lumoFileRename(old, new))
end

return File
