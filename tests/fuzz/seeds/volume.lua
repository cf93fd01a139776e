-- Seeds of the volume target: FAT12, FAT16 and FAT32 volumes made by mkfs.fat and filled by mtools, bare, behind an MBR
-- and in an HDF image; each seed is the mode byte and the image's first MiB. Writes into the folder arg[1].
local out = assert(arg[1], "usage: volume.lua FOLDER")
local tmp = os.tmpname()
local function sh(cmd) assert(os.execute("PATH=$PATH:/usr/sbin:/sbin " .. cmd .. " >/dev/null 2>&1") == 0, cmd) end
local function q(s) return "'" .. s .. "'" end
local function head(path, n)
  local f = assert(io.open(path, "rb"))
  local s = f:read(n)
  f:close()
  return s
end
local function put(name, s)
  local f = assert(io.open(out .. "/" .. name, "wb"))
  f:write(s)
  f:close()
end

local function volume(bits)
  -- FAT12 holds at most 4084 clusters: a 4 MiB volume of 1 KiB clusters
  sh("rm -f " .. q(tmp) .. " && truncate -s " .. (bits == 12 and "4M " or "40M ") .. q(tmp))
  sh(string.format("mkfs.fat -F %d -s %d -n FUZZ %s", bits, bits == 32 and 1 or 2, q(tmp)))
  local src = tmp .. ".src"
  local f = assert(io.open(src, "wb"))
  f:write(string.rep("0123456789abcdef", 100))
  f:close()
  sh(string.format("mmd -i %s ::/DIR && mcopy -i %s %s ::/DIR/A.TXT && mcopy -i %s %s '::/A long name.bin'",
    q(tmp), q(tmp), q(src), q(tmp), q(src)))
  os.remove(src)
  return head(tmp, 1048576)
end

local v16, v32 = volume(16), volume(32)
put("fat16", "\0" .. v16)
put("fat32", "\1" .. v32)
-- An MBR with one FAT16 partition from sector 1 (the volume moved one sector on).
local function mbr(kind)
  local entry = "\0\0\0\0" .. string.char(kind) .. "\0\0\0" .. "\1\0\0\0" .. "\0\64\1\0"
  return string.rep("\0", 446) .. entry .. string.rep("\0", 48) .. "\85\170"
end
put("mbr16", "\2" .. mbr(0x06) .. v16:sub(1, 1048576 - 512))
-- HDF: a 128-byte header (its size at byte 9) before the same MBR drive.
local hdf = "RS-IDE\26\17\0\128\0" .. string.rep("\0", 117)
put("hdf16", "\3" .. hdf .. mbr(0x06) .. v16:sub(1, 1048576 - 640))
-- FAT12: bare (mode 0 tries FAT16, then FAT12) and behind an MBR of type 1.
local v12 = volume(12)
put("fat12", "\0" .. v12)
put("mbr12", "\2" .. mbr(0x01) .. v12:sub(1, 1048576 - 512))
-- A FAT16 volume whose first folder's cluster chain points back at itself (a cycle).
local function le(s, at, n)
  local v = 0
  for i = n, 1, -1 do v = v * 256 + s:byte(at + i) end
  return v
end
local reserved, fats, fatSize = le(v16, 14, 2), v16:byte(17), le(v16, 22, 2)
local root = (reserved + fats * fatSize) * 512
for e = 0, 15 do
  local at = root + 32 * e
  local attr = v16:byte(at + 12)
  if attr == 0x10 then
    local c = le(v16, at + 26, 2)
    local cyc = v16
    for f = 0, fats - 1 do
      local pos = (reserved + f * fatSize) * 512 + 2 * c
      cyc = cyc:sub(1, pos) .. string.char(c % 256, math.floor(c / 256)) .. cyc:sub(pos + 3)
    end
    put("fat16-cyclic-folder", "\0" .. cyc)
    break
  end
end
os.remove(tmp)
