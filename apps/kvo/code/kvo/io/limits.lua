-- The largest file each kind of medium may be, asked of the module that reads it (its `MAX_FILE`), so that a
-- loader refuses a larger file by its size before it reads a byte: a damaged or crafted file of gigabytes costs
-- a stat, not the memory and minutes of reading it whole.
--
--   local limits = require("kvo.io.limits")
--   local n = limits.of("games/a.tzx")            -- the tape readers' limit
--   limits.refusal("a.tzx", size, n)              -- the message naming the file, its size and the limit
local format = string.format

local M = {}

local TAPE = "kvo.devices.storage.tape.format"
local DISK = "kvo.devices.storage.disk.decoder.hfe"
local SNAPSHOT = "kvo.machine.zxspectrum.snapshot"

-- Lower-case extension: the module whose MAX_FILE bounds it.
M.BY_EXTENSION = {
  tap = TAPE, tzx = TAPE, cdt = TAPE, tsx = TAPE, pzx = TAPE, csw = TAPE, cas = TAPE,
  dsk = DISK, hfe = DISK, trd = DISK, scl = DISK,
  sna = SNAPSHOT, z80 = SNAPSHOT,
  kvostate = "kvo.machine",
}

M.ARCHIVE = 256 * 1048576   -- a ZIP archive, read whole to reach its members
M.OTHER = 256 * 1048576     -- a file of any other kind read whole

-- The limit in bytes for a file name (the extension of its last part decides).
function M.of(name)
  local ext = tostring(name):match("%.([%w]+)$")
  ext = ext and ext:lower()
  if ext == "zip" then return M.ARCHIVE end
  local mod = ext and M.BY_EXTENSION[ext]
  if mod then return require(mod).MAX_FILE end
  return M.OTHER
end

-- The message for a file refused by its size (nil when only known to be above the limit).
function M.refusal(name, size, limit)
  if not size or size <= limit then
    return format("%s is too large: more than the %.0f bytes a file of its kind may hold", tostring(name), limit)
  end
  return format("%s is too large: %.0f bytes, more than the %.0f bytes a file of its kind may hold", tostring(name),
    size, limit)
end

return M
