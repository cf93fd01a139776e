-- A file opened through a machine's virtual file system (kvo.io `open`).
local IOFile = require("lumo.class").new("kvo.io.file")
local I = IOFile.instances

-- (io, path text, mode) -> the open file, or nil and a message.
function I:init(io, path, mode)
  mode = mode or "r"
  local p, fs = io:checkPath(path)
  if not p then return nil, "Invalid Path" end
  if mode == "w" then
    local refused = require("kvo.io").writeRefusal(fs)
    if refused then return nil, refused end
  end
  local parent = io:parentDir(p, fs)
  if not parent or not p.filename then return nil, "Invalid Path" end
  local ok, e
  if mode == "w" then
    ok, e = pcall(parent.findAndTrunk, parent, p.filename)
    if not ok then return nil, tostring(e) end
  else
    ok, e = pcall(parent.find, parent, p.filename)
    if not ok or not e then return nil, "Invalid Path" end
  end
  -- (a host's named pipe, device or socket is neither a file nor a directory: `other` says what it is)
  if e and e.other then return nil, string.format("%s: %s", e.path and e.path.path or tostring(path), e.other) end
  if not e or not e.file then return nil, string.format('"%s" is a directory', tostring(path)) end
  local opened, msg = e.file:open(mode)
  if opened == nil and msg ~= nil then return nil, msg end
  self.file, self.path, self.fs, self.mode = e.file, p, fs, mode
  return self
end

function I:close() return self.file:close() end

function I:write(d) return self.file:write(d) end

function I:read(n) return self.file:read(n) end

function I:seek(pos) return self.file:seek(pos) end

function I:size() return self.file:size() end

-- Gives up a write where the file system can (the host's keeps the old file), else closes.
function I:abort()
  if self.file.abort then return self.file:abort() end
  return self.file:close()
end

-- The rest of the file in blocks of 1 MiB, concatenated; an empty block for nothing left.
I.readAll = require("kvo.fs.file").instances.readAll

return IOFile
