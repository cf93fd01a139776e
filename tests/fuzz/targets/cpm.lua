-- CP/M volumes on floppy images: the first byte picks the image kind (HFE, DSK/EDSK, TRD, SCL), the rest is the
-- image. The drive finds its volume (CP/M, or a TR-DOS disk's read-only catalogue), which is walked and read, then
-- written through kvo.io: a file made, grown over several entries, renamed to another user and removed. A disk
-- that is not recognised as CP/M (TR-DOS ones included) must not be written at all.
local fuzz = require("fuzz")
local Drive = require("kvo.fs.drive.hfe")
local IO = require("kvo.io")

local KINDS = { "hfe", "dsk", "trd", "scl" }

function fuzzRun(s)
  if #s < 1 then return end
  local kind = KINDS[s:byte(1) % 4 + 1]
  local d = Drive.new(s:sub(2), "c", "fuzz." .. kind)
  if not d then return end
  local v = d.volumesI and d.volumesI[1]
  if not v then return end
  local known = v.spec ~= nil
  fuzz.walk(v, 1)
  local io = IO.new(true, {})
  io:addFilesystem("c", d)
  local f = io:open("c@FUZZ.BIN", "w")
  if f then
    local ok = pcall(f.write, f, string.rep("kestova ", 2500))
    if ok then f:close() else f:abort() end
    io:rename("c@FUZZ.BIN", "c@3:MOVED.BIN")
    io:remove("c@3:MOVED.BIN")
  end
  v:freeSpace()
  if not known then fuzz.check(d.handle.dirty == 0, "a disk that is not CP/M was written") end
end
