-- SD-card and hard-disk images: the first byte picks a bare FAT16 (or FAT12) or FAT32 volume, an MBR drive or an HDF drive;
-- the rest is the start of a 48 MiB image (a temporary file). Every volume is mounted, walked and read, then
-- written through kvo.io: a file made, grown, renamed and removed, a folder made and removed.
local fuzz = require("fuzz")
local Drive = require("kvo.fs.drive")
local Hdf = require("kvo.fs.drive.hdf")
local IO = require("kvo.io")

local SIZE = 48 * 1048576

local function exercise(volume)
  fuzz.walk(volume, 4)
  volume:freeSpace()
  local io = IO.new(true, {})
  io:addFilesystem("v", volume)
  if io:writeAll("v@/FUZZ.TXT", string.rep("kestova ", 300)) then
    io:rename("v@/FUZZ.TXT", "v@/FUZZED.BIN")
    io:remove("v@/FUZZED.BIN")
  end
  if io:makeDir("v@/FOLDER") then io:removeDir("v@/FOLDER") end
  io:removeFilesystem("v")
end

function fuzzRun(s)
  if #s < 1 then return end
  local mode = s:byte(1) % 4
  local path = fuzz.tempFile(s:sub(2), "volume.img", SIZE)
  local drive = (mode == 3 and Hdf or Drive).new(path)
  if not drive then return end
  local ok, err = pcall(function()
    if mode <= 1 then
      local v = require(mode == 0 and "kvo.fs.fat16" or "kvo.fs.fat32").new("v", drive, 0)
      if not v and mode == 0 then v = require("kvo.fs.fat12").new("v", drive, 0) end
      if v then exercise(v) end
    else
      for _, v in ipairs(drive:mount(nil, "v") and drive.volumesI or {}) do exercise(v) end
    end
  end)
  drive:close()
  if not ok then error(err, 0) end
end
