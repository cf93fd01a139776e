-- Formatting FAT16 and FAT32 volumes and writing MBRs, checked with fsck.fat, mtools and sfdisk; the short
-- edge cases of names and images.
local t = require("testing")
local fx = require("fatfixtures")
local Drive = require("kvo.fs.drive")
local Fat16 = require("kvo.fs.fat16")
local Fat32 = require("kvo.fs.fat32")
local Mbr = require("kvo.fs.mbr")
local IO = require("kvo.io")
local Path = require("lumo.path")

local MiB = 1048576

-- Formats a bare image of `size` bytes (the file reused, stale bytes and all), then writes a file into the
-- new volume when `write` is set. (true) or (nil, message).
local function formatted(image, cls, size, write)
  fx.truncate(image, size)
  local drive = Drive.new(image)
  local ok, err = cls.format(drive, 0, size, "Kvo Label")
  if ok and write then
    local v = t.ok(cls.new("v", drive, 0), "the new volume opens")
    local e = v:exist(Path.new("/")).dir:createEntry("written after format.txt", 1)
    e.file:open("w")
    e.file:write(fx.bytes(5000, 7))
  end
  drive:close()
  return ok, err
end

-- The sweep is eight cases of every eighth size, so that the test run can take them side by side.
local PARTS = 8
for part = 1, PARTS do
  t.case(("FAT16 formats every whole MiB from 1 to 2047 cleanly, or refuses the smallest with a message (sizes %d, %d, %d ...)")
         :format(part, part + PARTS, part + 2 * PARTS), function()
    fx.need("fsck.fat")
    local dir = t.tmpdir()
    local image = dir .. "/f16.img"
    fx.write(image, "")
    local refused, expected = {}, {}
    for mib = part, 2047, PARTS do
      if mib <= 2 then expected[#expected + 1] = mib end
      local ok, err = formatted(image, Fat16, mib * MiB, mib % 97 == 0)
      if ok then
        local clean, report = fx.fsck(image)
        if not clean then error(mib .. " MiB: fsck.fat -n reports:\n" .. report) end
      else
        t.ok(mib <= 16, mib .. " MiB refused: " .. tostring(err))
        t.eq(err, "The partition is too small for FAT16")
        refused[#refused + 1] = mib
      end
    end
    t.eq(refused, expected)
    if part == PARTS then
      t.eq({ Fat16.format(Drive.new(image), 0, 2048 * MiB, "x") }, { nil, "The partition is too large for FAT16" })
    end
    t.removeTree(dir)
  end)
end

t.case("FAT32 formats sizes from 33 MiB to 32 GiB cleanly and refuses sizes outside them", function()
  fx.need("fsck.fat")
  local dir = t.tmpdir()
  local image = dir .. "/f32.img"
  fx.write(image, "")
  local lo, hi = 33 * MiB, 32 * 1024 * MiB
  for i = 0, 29 do
    local size = math.floor(lo * (hi / lo) ^ (i / 29) / MiB) * MiB
    local ok, err = formatted(image, Fat32, size, i % 5 == 0)
    t.ok(ok, size .. ": " .. tostring(err))
    local clean, report = fx.fsck(image)
    if not clean then error(size .. " bytes: fsck.fat -n reports:\n" .. report) end
    os.remove(image)
    fx.write(image, "")
  end
  local drive = Drive.new(image)
  t.eq({ Fat32.format(drive, 0, 32 * MiB, "x") }, { nil, "The partition is too small for FAT32 (32 MiB and 16.5 KiB at least)" })
  t.eq({ Fat32.format(drive, 0, 33 * 1024 * MiB, "x") }, { nil, "The partition is too large for FAT32 (32 GiB at most)" })
  drive:close()
  t.removeTree(dir)
end)

t.case("formatting over a used volume leaves it empty but for its label", function()
  fx.need("mkfs.fat", "mcopy", "mdir", "fsck.fat")
  local dir = t.tmpdir()
  for _, v in ipairs({ { 16, Fat16, 64 * MiB, 4 }, { 32, Fat32, 64 * MiB, 1 } }) do
    local image = fx.sparse(dir .. "/used.img", v[3])
    fx.run(string.format("mkfs.fat -F %d -s %d %s", v[1], v[4], fx.q(image)))
    fx.write(dir .. "/x", fx.bytes(20000, 1))
    for i = 1, 20 do fx.mcopy(image, 0, dir .. "/x", "/stale file " .. i) end
    local drive = Drive.new(image)
    t.eq(v[2].format(drive, 0, v[3], "fresh"), true)
    local vol = t.ok(v[2].new("v", drive, 0))
    t.eq(vol.labelName, "FRESH")
    t.eq(vol.vendor, "KESTOVA2")
    drive:close()
    fx.clean(image)
    t.eq(fx.mlist(image), {})
    t.ok(fx.run("MTOOLS_SKIP_CHECK=1 mlabel -s -i " .. fx.q(image) .. " ::"):find("FRESH", 1, true))
  end
  t.removeTree(dir)
end)

t.case("MBRs written by kvo.fs.mbr read back with sfdisk and mount their formatted partitions", function()
  fx.need("sfdisk", "fsck.fat", "mtype")
  local dir = t.tmpdir()
  local image = dir .. "/card.img"
  -- a first partition of another kind puts the FAT volumes beyond 4 GiB into the image
  local parts = { { size = 9000000, type = 0x83 }, { size = 40 * 2048, type = 0x0B }, { size = 70 * 2048, type = 0x0C },
    { size = 20 * 2048, type = 0x06 } }
  local total = 1
  for _, p in ipairs(parts) do total = total + p.size end
  local drive = t.ok(Drive.createNew(image, total * 512))
  t.eq(Mbr.format(drive, parts), true)
  local dump = fx.run("sfdisk -d " .. fx.q(image))
  local start = 1
  for i, p in ipairs(parts) do
    t.ok(dump:find(string.format("card.img%d : start= *%d, size= *%d, type=%x", i, start, p.size, p.type)), dump)
    if i > 1 then
      local cls = p.type == 0x06 and Fat16 or Fat32
      t.eq(cls.format(drive, start * 512, p.size * 512, "P" .. i), true)
    end
    start = start + p.size
  end
  drive:close()
  local io = IO.new(true, {})
  t.ok(io:mount(image, "sd"))
  t.eq(io.fs.sd, nil, "partition 0 holds no FAT volume")
  for i, key in ipairs({ "sd1", "sd2", "sd3" }) do
    t.ok(io.fs[key], key)
    t.eq(io:writeAll(key .. "@/hello.txt", "hello " .. i), true)
    t.eq(tostring(io:readAll(key .. "@/hello.txt")), "hello " .. i)
  end
  io:umount("sd")
  start = 1 + parts[1].size
  for i = 2, #parts do
    local p = parts[i]
    t.eq(fx.mtype(image, start * 512, "/hello.txt"), "hello " .. (i - 1))
    fx.clean(image, start * 512, p.size * 512)
    start = start + p.size
  end
  t.eq({ Mbr.format(Drive.new(image), { {}, {}, {}, {}, {} }) }, { nil, "An MBR holds four partitions at most" })
  t.removeTree(dir)
end)

t.case("edge cases: new images, cluster sizes, short names and long-name entries", function()
  local dir = t.tmpdir()
  -- a new image is exactly as large as asked, its last byte "X"; a refused size leaves an old file alone
  local path = dir .. "/new.img"
  local d = t.ok(Drive.createNew(path, 1048576))
  d:close()
  local bytes = fx.read(path)
  t.eq({ #bytes, bytes:byte(-1) }, { 1048576, 0x58 })
  fx.write(path, "old")
  t.eq({ Drive.createNew(path, 0) }, { nil, "Invalid image size" })
  t.eq({ Drive.createNew(dir .. "/no/such/dir.img", 10) ~= nil }, { false })
  t.eq(fx.read(path), "old")

  -- FAT16 cluster sizes by partition size
  for _, row in ipairs({ { 32, 512 }, { 256, 4096 }, { 600, 16384 } }) do
    t.eq(Fat16.computeSize(row[1] * MiB).C * 512, row[2], row[1] .. " MiB")
  end

  -- short names: the counter, and a name of dropped characters only
  local Dir = require("kvo.fs.fat16.dir")
  local inv = {}
  local cases = {
    { "LONGFILENAME1.TXT", "LONGFILE.TXT" }, { "LONGFILENAME2.TXT", "LONGFIL0.TXT" },
    { "longfilename3.txt", "LONGFIL1.TXT" }, { "日本語.txt", "_.TXT" }, { "日本", "_" }, { ".profile", "_.PRO" },
    { "a+b c.tar.gz", "ABCTAR.GZ" },
  }
  for _, c in ipairs(cases) do
    local short, key = Dir.make83(c[1], inv)
    inv[key] = true
    t.eq(key, c[2], c[1])
    t.eq(#short, 11)
  end

  -- 13 UTF-16 units take one long-name entry, 14 take two (plus the short entry)
  local image = dir .. "/v.img"
  local drive = Drive.createNew(image, 8 * MiB)
  t.eq(Fat16.format(drive, 0, 8 * MiB, "x"), true)
  local v = Fat16.new("v", drive, 0)
  local root = v:exist(Path.new("/")).dir
  for _, row in ipairs({ { "thirteen.char", 2 }, { "fourteen.chars", 3 }, { "é3456789012.é", 2 } }) do
    local e = root:createEntry(row[1], 1)
    t.eq(e.item.index - e.item.lfnIndex + 1, row[2], row[1])
    t.eq(v:exist(Path.new("/" .. row[1])).item.name, row[1])
  end
  t.raises(function() root:createEntry("bad/name", 1) end, 'Invalid file name "bad/name"')
  t.raises(function() root:createEntry("THIRTEEN.CHAR", 1) end, "Already exist.")
  drive:close()
  t.removeTree(dir)
end)
