-- Writing FAT12, FAT16 and FAT32 volumes through kvo.io: what we write mtools reads back and fsck.fat finds clean.
local t = require("testing")
local fx = require("fatfixtures")
local Drive = require("kvo.fs.drive")
local Fat16 = require("kvo.fs.fat16")
local IO = require("kvo.io")
local Path = require("lumo.path")
local Data = require("lumo.data")
local ffi = require("ffi")
local bit = require("bit")

local MiB = 1048576

-- A bare image formatted by mkfs.fat, wrapped in an MBR-less drive and entered in a kvo.io as "sd".
local function mounted(dir, bits, size, extra)
  local image = fx.sparse(dir .. "/v" .. bits .. ".img", size)
  fx.run(string.format("mkfs.fat -F %d %s -n VOLUME %s", bits, extra or "", fx.q(image)))
  local drive = Drive.new(image)
  local v = require("kvo.fs.fat" .. bits).new("sd", drive, 0)
  local io = IO.new(true, {})
  io:addFilesystem("sd", v)
  return io, v, image, drive
end

local function checked(image, v, msg)
  local ok, report = fx.fsck(image)
  if not ok then error((msg or "") .. ": fsck.fat -n reports:\n" .. report, 2) end
  t.eq(fx.walk(v), fx.mlist(image), msg)
end

t.case("files and folders created, grown, renamed, moved and deleted read back with mtools, fsck clean", function()
  fx.need("mkfs.fat", "mcopy", "mdir", "fsck.fat")
  local dir = t.tmpdir()
  for _, setup in ipairs({ { 12, 2 * MiB, "-s 1" }, { 16, 20 * MiB, "-s 1" }, { 32, 40 * MiB } }) do
    local io, v, image = mounted(dir, setup[1], setup[2], setup[3])
    local tag = "FAT" .. setup[1]
    -- mtools' own files next to ours: an empty one (first cluster 0) and a folder
    fx.write(dir .. "/e", "")
    fx.mcopy(image, 0, dir .. "/e", "/empty.dat")
    fx.mmd(image, 0, "/Theirs")

    local big = fx.bytes(100000, 5)
    t.eq(io:writeAll("sd@/A new file with a long name.bin", big), true)
    t.eq(fx.mtype(image, 0, "/A new file with a long name.bin"), big)
    t.eq(io:makeDir("sd@/New Folder"), true)
    t.eq(io:writeAll("sd@/New Folder/inner.txt", "inner"), true)
    t.eq(io:writeAll("sd@/Theirs/ours.txt", "ours"), true)
    checked(image, v, tag .. " created")

    -- grow a file past its clusters, then truncate it by writing it again
    local f = t.ok(io:open("sd@/New Folder/inner.txt", "rw"))
    f:seek(5)
    f:write(big)
    f:close()
    t.eq(fx.mtype(image, 0, "/New Folder/inner.txt"), "inner" .. big)
    t.eq(io:writeAll("sd@/A new file with a long name.bin", "short now"), true)
    t.eq(fx.mtype(image, 0, "/A new file with a long name.bin"), "short now")
    checked(image, v, tag .. " grown")

    -- rename in place, move into a folder, move a folder (its ".." follows)
    t.eq(io:rename("sd@/A new file with a long name.bin", "sd@/renamed.bin"), true)
    t.eq(io:rename("sd@/renamed.bin", "sd@/Theirs"), true)
    t.eq(io:rename("sd@/New Folder", "sd@/Theirs/Moved Folder"), true)
    t.eq(fx.mtype(image, 0, "/Theirs/renamed.bin"), "short now")
    t.eq(fx.mtype(image, 0, "/Theirs/Moved Folder/inner.txt"), "inner" .. big)
    t.eq({ io:rename("sd@/Theirs", "sd@/Theirs/Moved Folder/x") }, { nil, "Invalid dest" })
    checked(image, v, tag .. " moved")

    -- delete: files (ours and mtools' empty one), a folder once empty; the label is no file
    t.eq({ io:removeDir("sd@/Theirs/Moved Folder") }, { nil, "Directory not empty" })
    t.eq(io:remove("sd@/Theirs/Moved Folder/inner.txt"), true)
    t.eq(io:removeDir("sd@/Theirs/Moved Folder"), true)
    t.eq(io:remove("sd@/empty.dat"), true)
    t.eq({ io:remove("sd@/VOLUME") }, { nil, "Invalid path" })
    checked(image, v, tag .. " deleted")
    t.eq(fx.mlist(image), { "/Theirs", "/Theirs/ours.txt", "/Theirs/renamed.bin" })

    -- many files grow a folder past its first cluster
    t.eq(io:makeDir("sd@/many"), true)
    for i = 1, 60 do t.eq(io:writeAll(string.format("sd@/many/file number %02d.txt", i), "n" .. i), true) end
    t.eq(#io:dir("sd@/many"), 60)
    t.eq(fx.mtype(image, 0, "/many/file number 60.txt"), "n60")
    checked(image, v, tag .. " many")
  end
  t.removeTree(dir)
end)

t.case("a rename into a full FAT16 root fails and loses nothing", function()
  fx.need("mkfs.fat", "fsck.fat", "mdir")
  local dir = t.tmpdir()
  local io, v, image = mounted(dir, 16, 20 * MiB)
  t.eq(io:makeDir("sd@/sub"), true)
  t.eq(io:writeAll("sd@/sub/keep.txt", "keep me"), true)
  local root = v:exist(Path.new("/")).dir
  local n, err = 0, nil
  while true do
    local ok, e = pcall(root.createEntry, root, string.format("f%03d", n), 1)
    if not ok then err = e; break end
    n = n + 1
  end
  t.eq(err, "root directory full.")
  t.ok(n > 200, "root entries used: " .. n)
  t.eq({ io:rename("sd@/sub/keep.txt", "sd@/keep.txt") }, { nil, "Error moving: root directory full." })
  t.eq(tostring(io:readAll("sd@/sub/keep.txt")), "keep me")
  t.eq(fx.mtype(image, 0, "/sub/keep.txt"), "keep me")
  fx.clean(image)
  t.removeTree(dir)
end)

t.case("a write that fills the volume leaves no partial file, an old file whole, and the volume consistent", function()
  fx.need("fsck.fat", "mtype", "mdir")
  local dir = t.tmpdir()
  local image = fx.sparse(dir .. "/tiny.img", 4 * MiB)
  local drive = Drive.new(image)
  t.eq(Fat16.format(drive, 0, 4 * MiB, "tiny"), true)
  local v = t.ok(Fat16.new("t", drive, 0))
  local io = IO.new(true, {})
  io:addFilesystem("t", v)
  t.eq(io:writeAll("t@/old file.bin", "the old contents"), true)
  local free = v:freeSpace()
  -- { name written, what the name held before (nil: a new name), how the write ends }
  local cases = {
    { "huge.bin", nil, "close" },
    { "huge.bin", nil, "abort" },
    { "old file.bin", "the old contents", "close" },
    { "OLDFILE.BIN", "the old contents", "abort" },
  }
  for _, c in ipairs(cases) do
    local tag = c[1] .. " " .. c[3]
    local f = t.ok(io:open("t@/" .. c[1], "w"))
    local ok, err = pcall(f.write, f, fx.bytes(free + 5000, 3))
    t.eq({ ok, err }, { false, "No disk space left" }, tag)
    if c[3] == "close" then t.eq({ f:close() }, { nil, "No disk space left" }, tag) else f:abort() end
    t.eq(v:freeSpace(), free, tag .. ": every cluster of the write freed")
    if c[2] then
      t.eq(tostring(io:readAll("t@/" .. c[1])), c[2], tag)
    else
      t.eq(io:exist("t@/" .. c[1]), nil, tag .. ": no partial file")
    end
    t.eq(fx.mlist(image), { "/old file.bin" }, tag)
    fx.clean(image)
  end
  -- the same write through a copy
  fx.write(dir .. "/big", fx.bytes(free + 5000, 4))
  local host = IO.new(false, {})
  host:addFilesystem("t", v)
  t.raises(function() host:copy("sys@" .. dir .. "/big", "t@/copied.bin") end, "No disk space left")
  t.eq(host:exist("t@/copied.bin"), nil)
  t.eq(v:freeSpace(), free)
  t.eq({ io:makeDir("t@/folder") }, { true })
  fx.clean(image)
  drive:close()
  t.removeTree(dir)
end)

t.case("an overwrite keeps the entry and its names; new entries carry the time of day", function()
  fx.need("mkfs.fat", "mtype", "mdir", "fsck.fat")
  local dir = t.tmpdir()
  for _, setup in ipairs({ { 16, 20 * MiB }, { 32, 40 * MiB } }) do
    local io, v, image = mounted(dir, setup[1], setup[2])
    local tag = "FAT" .. setup[1]
    local function secondsNow()
      local d = os.date("*t")
      return d.hour * 3600 + d.min * 60 + d.sec
    end
    local before = secondsNow()
    t.eq(io:writeAll("sd@/Read Me First.txt", "first"), true)
    t.eq(io:writeAll("sd@/readme.txt", "lower"), true)
    local after = secondsNow()
    local alias = v:exist(Path.new("/Read Me First.txt")).item.name83
    -- { name written, name listed afterwards, its new contents }
    local cases = {
      { alias, "Read Me First.txt", "through the short name" },
      { "READ ME FIRST.TXT", "Read Me First.txt", "in other case" },
      { "readme.TXT", "readme.txt", "upper-case extension" },
      { "README.TXT", "readme.txt", "all upper case" },
    }
    for _, c in ipairs(cases) do
      t.eq(io:writeAll("sd@/" .. c[1], c[3]), true, tag .. " " .. c[1])
      t.eq(fx.mtype(image, 0, "/" .. c[2]), c[3], tag .. " " .. c[1])
      t.eq(fx.mlist(image), { "/Read Me First.txt", "/readme.txt" }, tag .. " " .. c[1])
    end
    t.eq(v:exist(Path.new("/Read Me First.txt")).item.name83, alias, tag .. ": the short name kept")
    -- the new entries' times lie between the clocks read before and after (two-second steps)
    if after >= before then
      for _, name in ipairs({ "/Read Me First.txt", "/readme.txt" }) do
        local e = ffi.cast("kvoFatDirEntry83*", v:exist(Path.new(name)).item.e83.bytes)
        local function secs(x) return bit.rshift(x, 11) * 3600 + bit.band(bit.rshift(x, 5), 63) * 60 + bit.band(x, 31) * 2 end
        local created = secs(e.createTime[1] + 256 * e.createTime[2])
        t.ok(created >= before - 2 and created <= after, tag .. name .. ": created at " .. created)
        t.ok(secs(e.modifiedTime) >= created, tag .. name .. ": changed after it was made")
      end
    end
    checked(image, v, tag)
  end
  t.removeTree(dir)
end)

t.case("a write across scattered free clusters fills the holes in order; mtools reads it, fsck clean", function()
  fx.need("mkfs.fat", "mtype", "fsck.fat", "mdir")
  local dir = t.tmpdir()
  for _, bits in ipairs({ 16, 32 }) do
    local io, v, image = mounted(dir, bits, bits == 16 and 20 * MiB or 40 * MiB, "-s 1")
    local tag = "FAT" .. bits
    -- three files of three clusters; the first and the middle one removed leave two holes before the last
    for _, n in ipairs({ "a", "b", "c" }) do t.eq(io:writeAll("sd@/" .. n, fx.bytes(1500, #n)), true, tag) end
    t.eq(io:remove("sd@/a"), true)
    t.eq(io:remove("sd@/b"), true)
    local big = fx.bytes(20000, 9)
    -- written in pieces that end inside a cluster
    local f = t.ok(io:open("sd@/big", "w"))
    for at = 0, #big - 1, 3000 do f:write(big:sub(at + 1, at + 3000)) end
    t.eq({ f:close() }, { true }, tag)
    t.eq(fx.mtype(image, 0, "/big"), big, tag)
    local chain = v:chain(v:exist(Path.new("/big")).item.cluster)
    t.eq(#chain, 40, tag)
    local jumps = 0
    for i = 2, #chain do if chain[i] ~= chain[i - 1] + 1 then jumps = jumps + 1 end end
    t.ok(jumps >= 1, tag .. ": the chain jumps over the file left in place")
    checked(image, v, tag)
  end
  t.removeTree(dir)
end)
