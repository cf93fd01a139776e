-- A directory of a file system. `list` (filter) gives an array of {name, type (1 file, 0 directory), hidden,
-- size}; the filter, when given, is called with (name, hidden) and keeps the items it answers true for.
-- Optional: `identity` () -> a text naming the folder itself within its file system (the same for every path
-- that reaches it), which recursive walks use to refuse a folder they entered before; an item with `link` set
-- is a symbolic link, which walks never go through.
local Dir = require("lumo.class").new("kvo.fs.dir")
local I = Dir.instances

local function notImplemented() error("Not implemented", 2) end

I.list = notImplemented          -- (filter) -> items
I.remove = notImplemented        -- (name)
I.update = notImplemented        -- (entry)
I.createEntry = notImplemented   -- (name, type): type 0 makes a directory, anything else a file
I.find = notImplemented          -- (name) -> entry or nil

-- (the entry, true) when the name exists, else (a new file entry, false).
function I:findOrCreate(name)
  local e = self:find(name)
  if e then return e, true end
  return self:createEntry(name, 1), false
end

-- Removes an entry of that name when there is one, then (a new file entry, false).
function I:findAndTrunk(name)
  if self:find(name) then self:remove(name) end
  return self:createEntry(name, 1), false
end

return Dir
