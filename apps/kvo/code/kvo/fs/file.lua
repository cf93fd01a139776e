-- A file of a file system. `read` (n) gives a lumo.data of up to n bytes, or nil at the end.
local File = require("lumo.class").new("kvo.fs.file")
local I = File.instances

local BLOCK = 1048576

local function notImplemented() error("Not implemented", 2) end

I.open = notImplemented     -- (mode) "r", "w" or "rw"
I.close = notImplemented
I.read = notImplemented     -- (n) -> lumo.data, or nil at the end
I.seek = notImplemented     -- (position)
I.write = notImplemented    -- (data)
I.size = notImplemented

-- An empty block (a lumo.data of 0 bytes over a byte that lives as long as this module).
local ffi = require("ffi")
local nothing = ffi.new("u8[1]")
function File.empty() return require("lumo.data").new(nothing, 0) end

-- The rest of the file in blocks of 1 MiB, concatenated; an empty block when nothing is left (a failing read
-- raises). With `limit`, false when more than `limit` bytes are left: no more than limit + 1 are read to tell.
function I:readAll(limit)
  local parts, total = {}, 0
  while true do
    local want = BLOCK
    if limit then
      want = math.min(BLOCK, limit + 1 - total)
      if want <= 0 then return false end
    end
    local d = self:read(want)
    if not d or d.sz == 0 then break end
    parts[#parts + 1] = d
    total = total + d.sz
  end
  return require("lumo.data").cat(parts) or File.empty()
end

File.BLOCK = BLOCK

return File
