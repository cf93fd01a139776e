-- Recursive walks and whole-file writes against the shapes that trap them: folders that contain themselves on a
-- FAT volume, symbolic links in host folders (to a folder above, out of the tree, to a file), and host files
-- replaced through links or with permissions of their own.
local t = require("testing")
local ffi = require("ffi")
local fx = require("iofixtures")
local fat = require("fatfixtures")
local IO = require("kvo.io")
local Drive = require("kvo.fs.drive")
local Path = require("lumo.path")

local bit = require("bit")

local MiB = 1048576

local function q(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end
local function sh(cmd) assert(os.execute(cmd) == 0, cmd) end
local function modeOf(path) return (t.sh("stat -c %a " .. q(path)):gsub("%s+$", "")) end
local function isLink(path) return os.execute("test -L " .. q(path)) == 0 end

-- A FAT volume (bits 16 or 32) in an image made by mkfs.fat, holding /a/keep.txt, /a/b/deep.txt and the folders
-- /a/loop and /a/b/up, whose entries are then pointed at /a itself (the first cluster of /a). It is drive "sd" of
-- `io` (else of a new kvo.io).
local function loopedVolume(dir, bits, io)
  local image = fat.sparse(dir .. "/loop" .. bits .. ".img", (bits == 16 and 20 or 40) * MiB)
  fat.run(string.format("mkfs.fat -F %d %s", bits, q(image)))
  local v = require(bits == 16 and "kvo.fs.fat16" or "kvo.fs.fat32").new("sd", Drive.new(image), 0)
  io = io or IO.new(false, {})
  io:addFilesystem("sd", v)
  for _, d in ipairs({ "sd@/a", "sd@/a/loop", "sd@/a/b", "sd@/a/b/up" }) do t.eq(io:makeDir(d), true, d) end
  t.eq(io:writeAll("sd@/a/keep.txt", "kept"), true)
  t.eq(io:writeAll("sd@/a/b/deep.txt", "deep"), true)
  local a = v:exist(Path.new("/a")).item
  for _, p in ipairs({ "/a/loop", "/a/b/up" }) do
    local e = v:exist(Path.new(p))
    local e83 = ffi.cast("kvoFatDirEntry83*", e.item.e83.bytes)
    v:assignCluster(e83, a.cluster)
    e.parent:update(e.item)
  end
  return io, image
end

t.case("a FAT folder that contains itself is copied once, the cycle refused with a message naming it", function()
  fat.need("mkfs.fat")
  for _, bits in ipairs({ 16, 32 }) do
    local home = fx.home()
    local io = loopedVolume(home, bits)
    local tag = "FAT" .. bits
    t.eq(io:exist("sd@/a/loop/loop/b/up/keep.txt"), 1, tag .. ": the loop is there")
    local skipped = {}
    local ok, list = io:copy("sd@/a", "sys@" .. home .. "/out", nil, nil, function(m) skipped[#skipped + 1] = m end)
    t.eq(ok, true, tag)
    t.eq(list, skipped, tag)
    t.eq(fx.ls(home .. "/out"), { "b", "keep.txt" }, tag)
    t.eq(fx.ls(home .. "/out/b"), { "deep.txt" }, tag)
    t.eq(fx.read(home .. "/out/b/deep.txt"), "deep", tag)
    table.sort(skipped)
    t.eq(skipped, {
      '"sd@/a/b/up" is the folder "sd@/a" again: a cycle, not followed',
      '"sd@/a/loop" is the folder "sd@/a" again: a cycle, not followed',
    }, tag)
    t.removeTree(home)
  end
end)

-- Runs f(home, bits, tag) once for FAT16 and once for FAT32, each in a fresh home folder removed after.
local function eachWidth(f)
  fat.need("mkfs.fat")
  for _, bits in ipairs({ 16, 32 }) do
    local home = fx.home()
    f(home, bits, "FAT" .. bits)
    t.removeTree(home)
  end
end

t.case("rm -r of a FAT folder that contains itself ends, each cycle kept with a message naming it", function()
  local shelltest = require("shelltest")
  eachWidth(function(home, bits, tag)
    local sh = shelltest.new()
    local io = loopedVolume(home, bits, sh.cmdM.io)
    sh:exec("rm -r -f sd@/a")
    local text = sh:text()
    t.ok(text:find('"sd@/a/loop" is the folder "sd@/a" again: a cycle, not removed\n', 1, true), tag .. ": " .. text)
    t.ok(text:find('"sd@/a/b/up" is the folder "sd@/a" again: a cycle, not removed\n', 1, true), tag .. ": " .. text)
    t.ok(not text:find("ERROR", 1, true), tag .. ": " .. text)
    -- the files went; the folders holding a cycle stay
    t.eq({ (io:exist("sd@/a/keep.txt")), (io:exist("sd@/a/b/deep.txt")), (io:exist("sd@/a/b")), (io:exist("sd@/a")) },
      { nil, nil, 0, 0 }, tag)
  end)
end)

t.case("ls of a FAT folder whose cluster chain loops says so instead of listing the folder above", function()
  local shelltest = require("shelltest")
  eachWidth(function(home, bits, tag)
    local io, image = loopedVolume(home, bits)
    local v = io.fs.sd
    local b = v:exist(Path.new("/a/b")).item.cluster
    v:setFat(b, b)
    v.drive:close()
    local sh = shelltest.new()
    sh:exec("mount " .. image .. " sd")
    for _, path in ipairs({ "sd@/a/b", "sd@/a/b/", "sd@/a/b/*.txt" }) do
      sh:clear()
      sh:exec("ls " .. path)
      t.eq(sh:text(), ('ERROR: "%s": Cyclic cluster chain: the volume is damaged\n\n'):format(path), tag)
    end
  end)
end)

t.case("host walks report links as links and never go through them; removing a link removes the link", function()
  local home = fx.home()
  local outside = t.tmpdir()
  fx.write(outside .. "/secret.pem", "outside the tree")
  fx.mkdir(home .. "/src/sub")
  fx.write(home .. "/src/a.txt", "A")
  fx.write(home .. "/src/sub/b.txt", "B")
  sh("ln -s . " .. q(home .. "/src/loop"))
  sh("ln -s .. " .. q(home .. "/src/sub/up"))
  sh("ln -s " .. q(outside) .. " " .. q(home .. "/src/outside"))
  sh("ln -s a.txt " .. q(home .. "/src/alias.txt"))
  sh("ln -s missing " .. q(home .. "/src/dangling"))
  local io = IO.new()

  local kinds = {}
  for _, item in ipairs(io:dir("src")) do kinds[item.name] = { item.type, item.link or false } end
  t.eq(kinds, { ["a.txt"] = { 1, false }, sub = { 0, false }, loop = { 1, true }, outside = { 1, true },
    ["alias.txt"] = { 1, true }, dangling = { 1, true } })

  local skipped = {}
  t.eq(io:copy("src", "out", nil, nil, function(m) skipped[#skipped + 1] = m end), true)
  t.eq(fx.ls(home .. "/out"), { "a.txt", "alias.txt", "sub" })
  t.eq(fx.ls(home .. "/out/sub"), { "b.txt" })
  t.eq(fx.read(home .. "/out/alias.txt"), "A", "a link to a file copies the file")
  table.sort(skipped)
  local base = "sys@" .. home .. "/src/"
  t.eq(skipped, {
    '"' .. base .. 'dangling" is a link to a folder or to nothing: not followed',
    '"' .. base .. 'loop" is a link to a folder or to nothing: not followed',
    '"' .. base .. 'outside" is a link to a folder or to nothing: not followed',
    '"' .. base .. 'sub/up" is a link to a folder or to nothing: not followed',
  })

  -- removing links: the links go, what they name stays
  for _, c in ipairs({ { "src/outside", outside .. "/secret.pem" }, { "src/loop", home .. "/src/a.txt" },
                       { "src/alias.txt", home .. "/src/a.txt" }, { "src/dangling" } }) do
    t.eq(io:remove(c[1]) or io:removeDir(c[1]), true, c[1])
    t.eq(isLink(home .. "/" .. c[1]), false, c[1])
    if c[2] then t.ok(fx.read(c[2]), c[2] .. " stays") end
  end
  t.removeTree(home)
  t.removeTree(outside)
end)

t.case("host files written through the virtual file system keep their permissions and their links", function()
  local home = fx.home()
  fx.mkdir(home .. "/real")
  fx.mkdir(home .. "/shared")
  local io = IO.new()
  -- { path written, the file that must receive it, its mode before (nil: new), the mode expected after }
  local umask = tonumber((t.sh("sh -c umask"):gsub("%s", "")), 8)
  local cases = {
    { "real/private.key", "real/private.key", "600", "600" },
    { "real/run.sh", "real/run.sh", "755", "755" },
    { "shared/link.dsk", "real/disk.dsk", "640", "640" },
    { "real/new.txt", "real/new.txt", nil, string.format("%o", bit.band(0x1A4, bit.bnot(umask))) },
  }
  fx.write(home .. "/real/disk.dsk", "old")
  sh("ln -s ../real/disk.dsk " .. q(home .. "/shared/link.dsk"))
  for _, c in ipairs(cases) do
    if c[3] then
      if not isLink(home .. "/" .. c[1]) then fx.write(home .. "/" .. c[2], "old") end
      sh("chmod " .. c[3] .. " " .. q(home .. "/" .. c[2]))
    end
    t.eq(io:writeAll(c[1], "new " .. c[1]), true, c[1])
    t.eq(fx.read(home .. "/" .. c[2]), "new " .. c[1], c[1])
    t.eq(modeOf(home .. "/" .. c[2]), c[4], c[1])
  end
  t.eq(isLink(home .. "/shared/link.dsk"), true, "the link stays a link")
  -- nothing else was made beside the files (no temporary file left behind)
  t.eq(fx.ls(home .. "/real"), { "disk.dsk", "new.txt", "private.key", "run.sh" })
  t.eq(fx.ls(home .. "/shared"), { "link.dsk" })
  t.removeTree(home)
end)
