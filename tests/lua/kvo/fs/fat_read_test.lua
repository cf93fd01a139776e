-- Reading FAT12, FAT16 and FAT32 volumes made by other tools, image drives, the MBR and HDF images.
local t = require("testing")
local fx = require("fatfixtures")
local Drive = require("kvo.fs.drive")
local Fat16 = require("kvo.fs.fat16")
local Fat32 = require("kvo.fs.fat32")
local Fat12 = require("kvo.fs.fat12")
local IO = require("kvo.io")
local Path = require("lumo.path")
local Data = require("lumo.data")

local MiB = 1048576

-- Files put on every volume of these tests: path -> contents (nil for a folder).
local function tree(clusterBytes)
  return {
    { "/readme.txt", "plain short name\n" },
    { "/A rather long file name.text", fx.bytes(3000, 1) },
    { "/empty.dat", "" },
    { "/one cluster.bin", fx.bytes(clusterBytes, 2) },
    { "/Folder One" },
    { "/Folder One/inner file with a long name.bin", fx.bytes(70000, 3) },
    { "/Folder One/deeper" },
    { "/Folder One/deeper/x.y", "xy" },
    { "/Ünïcödé name.txt", "unicode" },
  }
end

local function fill(dir, image, offset, files)
  for _, f in ipairs(files) do
    if f[2] == nil then
      fx.mmd(image, offset, f[1])
    else
      local src = dir .. "/src.bin"
      fx.write(src, f[2])
      fx.mcopy(image, offset, src, f[1])
    end
  end
end

local function readAll(volume, path)
  local e = volume:exist(Path.new(path))
  t.ok(e and e.file, "no file " .. path)
  e.file:open("r")
  local d = e.file:readAll()
  return d and tostring(d) or ""
end

local function checkVolume(dir, volume, image, offset, files)
  t.eq(fx.walk(volume), fx.mlist(image, offset))
  for _, f in ipairs(files) do
    if f[2] then
      t.eq(readAll(volume, f[1]), f[2], f[1])
      t.eq(readAll(volume, f[1]), fx.mtype(image, offset, f[1]), f[1])
      local e = volume:exist(Path.new(f[1]:upper()))
      t.eq(e.file:size(), #f[2], "size of " .. f[1])
    else
      t.ok(volume:exist(Path.new(f[1])).dir, f[1])
    end
  end
end

t.case("volumes made by mkfs.fat and filled by mtools read as mtools reads them", function()
  fx.need("mkfs.fat", "mcopy", "mdir")
  local dir = t.tmpdir()
  for _, v in ipairs({ { 12, 8 * MiB, Fat12, "LABEL12" }, { 16, 20 * MiB, Fat16, "LABEL16" }, { 32, 40 * MiB, Fat32, "LABEL32" } }) do
    local image = fx.sparse(dir .. "/v" .. v[1] .. ".img", v[2])
    fx.run(string.format("mkfs.fat -F %d -n %s %s", v[1], v[4], fx.q(image)))
    local drive = t.ok(Drive.new(image))
    local probe = v[3].new("v", drive, 0)
    local files = tree(probe.clusterBytes)
    fill(dir, image, 0, files)
    local volume = t.ok(v[3].new("v", drive, 0))
    t.eq(volume.labelName, v[4])
    t.eq(volume.vendor, "mkfs.fat")
    -- the other width refuses the volume
    t.eq((v[1] == 16 and Fat32 or Fat16).new("v", drive, 0), nil)
    checkVolume(dir, volume, image, 0, files)
    -- a name is found by its short name too
    t.eq(volume:exist(Path.new("/FOLDER~1/deeper/X.Y")).item.name, "x.y")
    -- the label entry (attribute 0x08) is not an item
    t.eq(volume:exist(Path.new("/" .. v[4])), nil)
    local root = volume:exist(Path.new("/")).dir
    local names = {}
    for _, item in ipairs(root:list(function(name) return name:match("%.txt$") end)) do names[#names + 1] = item.name end
    table.sort(names)
    t.eq(names, { "readme.txt", "Ünïcödé name.txt" })
    -- a file of exactly one cluster reads to its end, then answers nothing
    local f = volume:exist(Path.new("/one cluster.bin")).file:open("r")
    t.eq(f:read(volume.clusterBytes).sz, volume.clusterBytes)
    t.eq(f:read(1), nil)
    drive:close()
  end
  t.removeTree(dir)
end)

t.case("an MBR made by sfdisk mounts every FAT partition through kvo.io by extension", function()
  fx.need("mkfs.fat", "mcopy", "sfdisk")
  local dir = t.tmpdir()
  local image = fx.sparse(dir .. "/card.img", 200 * MiB)
  -- types 0x06, 0x0B, 0x0C and 0x0E; the 0x0C partition holds a FAT16 volume: the boot record decides
  local parts = { { 2048, 32768, "6", 16 }, { 34816, 81920, "b", 32 }, { 116736, 40960, "c", 16 },
    { 157696, 32768, "e", 16 } }
  local script = { "label: dos" }
  for _, p in ipairs(parts) do script[#script + 1] = string.format("start=%d, size=%d, type=%s", p[1], p[2], p[3]) end
  fx.run("printf '%s\\n' " .. fx.q(table.concat(script, "\n")) .. " | sfdisk -q " .. fx.q(image))
  for i, p in ipairs(parts) do
    fx.run(string.format("mkfs.fat --offset=%d -F %d -n P%d %s %d", p[1], p[4], i - 1, fx.q(image), p[2] / 2))
    fx.write(dir .. "/f.txt", "partition " .. (i - 1))
    fx.mcopy(image, p[1] * 512, dir .. "/f.txt", "/f.txt")
  end
  local io = IO.new(true, {})
  local term = fx.terminal()
  local drive = t.ok(io:mount(image, "sd", term))
  t.eq(drive._className, "kvo.fs.drive")
  local text = term:text()
  t.ok(text:find("MBR Detected", 1, true), text)
  t.ok(text:find('Mounted as "sd3@"', 1, true), text)
  for i, p in ipairs(parts) do
    local key = i == 1 and "sd" or ("sd" .. (i - 1))
    local v = io.fs[key]
    t.ok(v, key)
    t.eq(v.fatText, p[4] == 16 and "FAT16" or "FAT32", key)
    t.eq(v.start, p[1])
    t.eq(tostring(io:readAll(key .. "@/f.txt")), "partition " .. (i - 1))
  end
  local mbr = require("kvo.fs.mbr").new(drive)
  t.eq({ mbr.partitions[2].ntype, mbr.partitions[2].type, mbr.partitions[2].ssize }, { 0x0C, "FAT", 40960 })
  t.eq(tostring(drive:sector("$1")), tostring(drive:read(512)))
  t.raises(function() drive:sector("one") end, "Invalid sector")
  local short = fx.terminal()
  io.fs.sd1:infoShort(short)
  t.eq(short:text(), "Fat32 filesystem.")
  -- another script state rebuilds the drive and its volumes from the native chain
  local other = IO.new(true, {})
  other:recreateFS(io.list)
  t.eq(tostring(other:readAll("sd2@/f.txt")), "partition 2")
  other:umount("sd")
  io:umount("sd")
  t.removeTree(dir)
end)

t.case("a volume filling a whole image without a partition table mounts as the single volume", function()
  fx.need("mkfs.fat", "mcopy", "sfdisk")
  local dir = t.tmpdir()
  -- { image, how it is made, the text the mount prints, the volumes mounted }
  local cases = {
    { "whole16.img", "mkfs.fat -F 16 -n WHOLE %s", "No partition table: the whole image is one volume", { "sd" } },
    { "whole32.img", "mkfs.fat -F 32 -n WHOLE %s", "No partition table: the whole image is one volume", { "sd" } },
    { "nofat.img", "printf 'label: dos\\nstart=2048, size=8192, type=83\\n' | sfdisk -q %s",
      "No FAT partition found: nothing mounted.", {} },
  }
  for _, c in ipairs(cases) do
    local image = fx.sparse(dir .. "/" .. c[1], 40 * MiB)
    fx.run(string.format(c[2], fx.q(image)))
    if #c[4] > 0 then
      fx.write(dir .. "/f.txt", "whole " .. c[1])
      fx.mcopy(image, 0, dir .. "/f.txt", "/f.txt")
    end
    local io = IO.new(true, {})
    local term = fx.terminal()
    local drive = t.ok(io:mount(image, "sd", term), c[1])
    local text = term:text()
    t.ok(text:find(c[3], 1, true), c[1] .. ": " .. text)
    local keys = {}
    for k in pairs(drive.volumes) do keys[#keys + 1] = k end
    t.eq(keys, c[4], c[1])
    if #c[4] > 0 then
      t.ok(not text:find("MBR Detected", 1, true), text)
      t.ok(text:find('Mounted as "sd@"', 1, true), text)
      t.eq(io.fs.sd.start, 0, c[1])
      t.eq(tostring(io:readAll("sd@/f.txt")), "whole " .. c[1], c[1])
      -- another state rebuilds it the same way
      local other = IO.new(true, {})
      other:recreateFS(io.list)
      t.eq(tostring(other:readAll("sd@/f.txt")), "whole " .. c[1], c[1])
      other:umount("sd")
    end
    io:umount("sd")
  end
  t.removeTree(dir)
end)

t.case("HDF images: the header is skipped; fatware's FAT12 partition mounts as mtools reads it, idedos has no MBR", function()
  local dir = t.tmpdir()
  local found = 0
  for _, name in ipairs({ "fatware-success", "idedos-success" }) do
    local src = t.shared .. "/testdata/media/hdf/" .. name .. ".hdf.bz2"
    if io.open(src, "rb") then
      found = found + 1
      local image = dir .. "/" .. name .. ".hdf"
      fx.run("bzip2 -dc " .. fx.q(src) .. " > " .. fx.q(image))
      local sum = fx.sum(image)
      local io = IO.new(true, {})
      local term = fx.terminal()
      local drive = t.ok(io:mount(image, "hd", term))
      t.eq(drive._className, "kvo.fs.drive.hdf")
      t.eq(drive.offset, 0x216)
      local text = term:text()
      if name == "fatware-success" then
        t.ok(text:find("MBR Detected", 1, true), text)
        t.ok(text:find("Partition 0: filesystem:FAT (0x04)", 1, true), text)
        t.eq(#drive.volumesI, 1)
        local v = drive.volumesI[1]
        t.eq(v._className, "kvo.fs.fat12")
        local list = fx.walk(v)
        t.ok(#list > 0, "the card's files are listed")
        if fx.sh("command -v mdir") ~= "" then t.eq(list, fx.mlist(image, drive.offset + v.start * 512)) end
      else
        t.eq(#drive.volumesI, 0)
        t.ok(text:find("No MBR detected!", 1, true), text)
      end
      io:umount("hd")
      t.eq(fx.sum(image), sum, "the image is unchanged")
    end
  end
  t.removeTree(dir)
  if found == 0 then t.skip("no test media: testdata/media/hdf") end
end)

-- A FAT16 volume at sector 0 of a bare image, made by mkfs.fat (512-byte clusters), holding a file of three
-- clusters and a folder; returns the image, the file's first cluster and the folder's.
local function smallVolume(dir)
  local image = fx.sparse(dir .. "/bad.img", 20 * MiB)
  fx.run("mkfs.fat -F 16 -s 1 " .. fx.q(image))
  fx.write(dir .. "/f.bin", fx.bytes(1500, 9))
  fx.mcopy(image, 0, dir .. "/f.bin", "/f.bin")
  fx.mmd(image, 0, "/d")
  local drive = Drive.new(image)
  local v = Fat16.new("v", drive, 0)
  local c, d = v:exist(Path.new("/f.bin")).item.cluster, v:exist(Path.new("/d")).item.cluster
  drive:close()
  return image, c, d
end

-- Opens the volume, damages it, closes it; then opens it again and runs the action: (ok, error, image changed).
local function damaged(dir, damage, action)
  local image, c, d = smallVolume(dir)
  local drive = Drive.new(image)
  damage(Fat16.new("v", drive, 0), c, d)
  drive:close()
  local sum = fx.sum(image)
  drive = Drive.new(image)
  local ok, err = pcall(action, Fat16.new("v", drive, 0))
  drive:close()
  return ok, err, fx.sum(image) ~= sum
end

local function readFile(v) return v:exist(Path.new("/f.bin")).file:open("r"):readAll() end
local function open(v, p)
  local e, msg = v:exist(Path.new(p))
  if not e then error(msg, 0) end
  return e
end

t.case("damaged volumes fail cleanly and reading them leaves the image as it was", function()
  fx.need("mkfs.fat", "mcopy")
  local dir = t.tmpdir()
  local cases = {
    { "a cyclic directory chain", function(v, c, d) v:setFat(d, d) end, function(v) open(v, "/d") end,
      "Cyclic cluster chain" },
    { "a file's chain coming back to its first cluster within its size", function(v, c) v:setFat(c + 1, c) end,
      readFile, "Cyclic cluster chain" },
    { "a chain into cluster 1", function(v, c) v:setFat(c + 1, 1) end, readFile, "Invalid cluster 1" },
    { "a chain shorter than the size", function(v, c) v:setFat(c + 1, 0xFFFF) end, readFile, "shorter than the file" },
    { "an entry naming a cluster beyond the volume", function(v)
        local root = v:exist(Path.new("/")).dir
        local item = root.inv["f.bin"]
        require("ffi").cast("kvoFatDirEntry83*", item.e83.bytes).cluster = 0xFFF0
        root:update(item)
      end, function(v) open(v, "/f.bin") end, "Invalid cluster 65520" },
  }
  for _, case in ipairs(cases) do
    local ok, err, changed = damaged(dir, case[2], case[3])
    t.eq(ok, false, case[1])
    t.ok(tostring(err):find(case[4], 1, true), case[1] .. ": " .. tostring(err))
    t.eq(changed, false, case[1])
  end
  -- removing a file whose chain loops ends
  local ok = damaged(dir, function(v, c) v:setFat(c + 2, c) end, function(v)
    v:exist(Path.new("/")).dir:remove("f.bin")
  end)
  t.eq(ok, true)
  -- a file of 5000 clusters whose 4999th leads back to its hundredth: met again past the first thousands
  local long = fx.sparse(dir .. "/long.img", 20 * MiB)
  fx.run("mkfs.fat -F 16 -s 1 " .. fx.q(long))
  fx.write(dir .. "/long.bin", fx.bytes(5000 * 512, 4))
  fx.mcopy(long, 0, dir .. "/long.bin", "/long.bin")
  local drive = Drive.new(long)
  local v = Fat16.new("v", drive, 0)
  local chain = v:chain(v:exist(Path.new("/long.bin")).item.cluster)
  t.eq(#chain, 5000)
  v:setFat(chain[4999], chain[100])
  local rok, rerr = pcall(function() return v:exist(Path.new("/long.bin")).file:open("r"):readAll() end)
  t.eq(rok, false)
  t.ok(tostring(rerr):find("Cyclic cluster chain", 1, true), tostring(rerr))
  drive:close()

  -- a boot record larger than its partition, and a volume running past the end of the image
  local image = fx.sparse(dir .. "/big.img", 40 * MiB)
  fx.run("printf 'label: dos\\nstart=2048, size=20480, type=6\\n' | sfdisk -q " .. fx.q(image))
  fx.run(string.format("mkfs.fat --offset=2048 -F 16 %s %d", fx.q(image), 30 * 1024))
  local sum = fx.sum(image)
  local term = fx.terminal()
  local drive = Drive.new(image)
  drive:mount(term, "sd")
  t.eq(#drive.volumesI, 0)
  t.ok(term:text():find("larger than its partition", 1, true), term:text())
  t.ok(Fat16.new("v", drive, 2048), "without a partition size the image is the limit")
  drive:close()
  t.eq(fx.sum(image), sum)
  fx.run("truncate -s " .. 20 * MiB .. " " .. fx.q(image))
  drive = Drive.new(image)
  local none, msg = Fat16.new("v", drive, 2048)
  t.eq(none, nil)
  t.ok(msg:find("past the end of the image", 1, true), msg)
  drive:close()
  t.removeTree(dir)
end)

t.case("volumes with random damage in their FAT and directories read without a hang or a script fault", function()
  fx.need("mkfs.fat", "mcopy")
  local dir = t.tmpdir()
  local clean = {}
  for _, bits in ipairs({ 16, 32 }) do
    local image = fx.sparse(dir .. "/v.img", (bits == 16 and 20 or 40) * MiB)
    fx.run(string.format("mkfs.fat -F %d -s 1 %s", bits, fx.q(image)))
    local drive = Drive.new(image)
    local files = tree(512)
    fill(dir, image, 0, files)
    local v = (bits == 16 and Fat16 or Fat32).new("v", drive, 0)
    -- the metadata: the FAT's first sectors, the root and the first data clusters
    local areas = { { v.fats[1] * 512, 2048 }, { v.directory * 512, 8192 }, { v.clusters * 512, 16384 } }
    drive:close()
    local pristine = fx.read(image)
    local seed = bits
    local function rnd(n)
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n
    end
    for _ = 1, 60 do
      local bytes = {}
      for _ = 1, 24 do
        local a = areas[rnd(#areas) + 1]
        bytes[#bytes + 1] = { a[1] + rnd(a[2]), rnd(256) }
      end
      local f = assert(io.open(image, "r+b"))
      for _, b in ipairs(bytes) do
        f:seek("set", b[1])
        f:write(string.char(b[2]))
      end
      f:close()
      local d = Drive.new(image)
      local ok, err = pcall(function()
        local vol = (bits == 16 and Fat16 or Fat32).new("v", d, 0)
        if not vol then return end
        local function walk(path, depth)
          local e = vol:exist(Path.new(path))
          if not e or depth > 4 then return end
          if e.file then
            pcall(function() e.file:open("r"):readAll() end)
          else
            for _, item in ipairs(e.dir:list()) do walk(path:gsub("/$", "") .. "/" .. item.name, depth + 1) end
          end
        end
        walk("/", 0)
        vol:freeSpace()
      end)
      d:close()
      if not ok then
        t.ok(not tostring(err):find("attempt to", 1, true), "a script fault: " .. tostring(err))
      end
      f = assert(io.open(image, "wb"))
      f:write(pristine)
      f:close()
    end
    clean[#clean + 1] = bits
  end
  t.eq(clean, { 16, 32 })
  t.removeTree(dir)
end)
