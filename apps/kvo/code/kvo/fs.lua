-- The file-system interface every mounted file system provides (the host's, and those found in disk and card
-- images). A file system answers `exist` (path) with an entry (kvo.fs.entry), which holds a file (kvo.fs.file)
-- or a directory (kvo.fs.dir). Paths given to a file system are lumo.path objects inside it (no drive name).
--
-- Optional members, present only where a file system has them: `ro` (read-only), `volumes` (name -> volume)
-- and `volumesI` (array of volumes) for a drive holding several, `isDirty` () and `save` () for one that keeps
-- changes in memory, `writeRefusal` () for one that may refuse every change for a while (a write-protected
-- disk: the reason, or nil), `infoShort` (terminal). Every other operation a file system lacks raises "Not
-- implemented".
local class = require("lumo.class")

local Fs = class.new("kvo.fs")
local I = Fs.instances

local function notImplemented() error("Not implemented", 2) end
Fs.notImplemented = notImplemented

function I:init()
  self.name = "Unknown"
  return self
end

I.exist = notImplemented      -- (path) -> entry or nil
I.rename = notImplemented     -- (old path, new path)

-- The file system that a kvoFSList node describes (in a script state that did not mount it).
Fs.fromPointer = notImplemented

Fs.entry = require("kvo.fs.entry")
Fs.file = require("kvo.fs.file")
Fs.dir = require("kvo.fs.dir")

return Fs
