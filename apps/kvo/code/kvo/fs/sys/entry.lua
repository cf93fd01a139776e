-- A host file or directory: the host says which (through links). A symbolic link that leads nowhere is a file
-- entry (it can be removed, or written through; reading it fails). A named pipe, a device or a socket is an
-- entry with neither: `other` says what it is ("Is a device, not a regular file"). A missing name makes no entry.
local File = require("lumo.io.file")
local Path = require("lumo.path")
local Entry = require("kvo.fs.entry"):derive("kvo.fs.sys.entry")

function Entry.instances:init(fs, path, kind)
  if type(path) ~= "table" then path = Path.new(path) end
  -- a NUL would cut the text the host sees: such a name is nothing on the host
  if not path or path.path:find("%z") then return nil end
  kind = kind or File.type(path.path)
  if kind == nil and File.kind(path.path) == "link" then kind = 1 end
  self.fs, self.path = fs, path
  if kind == 0 then
    self.dir = require("kvo.fs.sys.dir").new(fs, path)
  elseif kind == 1 then
    self.file = require("kvo.fs.sys.file").new(fs, path)
  elseif kind == 2 then
    local _, _, what = File.check(path.path)
    self.other = what or "Not a regular file"
  else
    return nil
  end
  return self
end

return Entry
