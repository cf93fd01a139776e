-- A host directory.
local File = require("lumo.io.file")
local Path = require("lumo.path")
local Dir = require("kvo.fs.dir"):derive("kvo.fs.sys.dir")
local I = Dir.instances

function I:init(fs, path)
  if type(path) ~= "table" then path = Path.new(path) end
  self.fs, self.path = fs, path
  return self
end

-- A name the host can hold in this directory: not empty, not "." or "..", no separator, no NUL.
local function validName(name)
  return name ~= "" and name ~= "." and name ~= ".." and not name:find("[/\\%z]")
end

local function checkedName(name)
  if not validName(name) then error(string.format('Invalid name "%s"', (name:gsub("%z", "\\0"))), 0) end
end

local function child(self, name)
  local base = self.path.path
  if base:sub(-1) ~= "/" then base = base .. "/" end
  return base .. name
end

-- Every entry but "." and "..", kept by the filter when one is given. A symbolic link is listed as itself
-- (`link` true, type 1), never as the folder it may name, so no walk goes through it.
function I:list(filter)
  local items, code, msg = File.dir(self.path.path, function(name, hidden)
    if name == "." or name == ".." then return false end
    return filter == nil or filter(name, hidden)
  end)
  if not items then return nil, msg or "Invalid path" end
  return items
end

function I:find(name)
  if not validName(name) then return nil end
  return require("kvo.fs.sys.entry").new(self.fs, child(self, name))
end

-- Removes a file, or an empty directory; a symbolic link is removed itself, never what it names. Raises the
-- host's error text.
function I:remove(name)
  checkedName(name)
  local path = child(self, name)
  local ok, _, msg
  if File.kind(path) == "dir" then ok, _, msg = File.removeDir(path) else ok, _, msg = File.remove(path) end
  if not ok then error(msg, 0) end
end

-- The folder's identity on the host (device and inode): two paths to one folder, through links, share it.
function I:identity() return File.identity(self.path.path) or ("sys:" .. self.path.path) end

function I:update() error("Not implemented", 2) end

-- Type 0 makes a directory, anything else an empty file; raises the host's error text.
function I:createEntry(name, kind)
  checkedName(name)
  local path = child(self, name)
  if kind == 0 then
    local ok, _, msg = File.makeDir(path)
    if not ok then error(msg, 0) end
  else
    local f, _, msg = File.open(path, "w")
    if not f then error(msg .. " path:" .. path, 0) end
    f:close()
  end
  return require("kvo.fs.sys.entry").new(self.fs, path)
end

-- A file entry for the name that is replaced only when its new contents are complete: an existing file stays
-- as it is until the writer closes (kvo.fs.sys.file writes a temporary file and renames it over the old one),
-- and a new name appears only then. A directory of that name is removed as on any file system; a named pipe or
-- a device is never replaced (the file's opening refuses it, naming it).
function I:findAndTrunk(name)
  checkedName(name)
  local e = self:find(name)
  if e and e.dir then
    self:remove(name)
    e = nil
  end
  if e and e.other then e = nil end
  return e or require("kvo.fs.sys.entry").new(self.fs, child(self, name), 1), false
end

return Dir
