-- CP/M volumes on floppy images against cpmtools and libdsk: what they write reads back here and what is written
-- here reads back with them, on the CPC data and system formats and the PCW 180 KB and 720 KB formats (2 KB
-- blocks, two-byte block numbers); refusals that leave TR-DOS and PC disks untouched; damaged directories; the
-- drives rebuilt from another state's nodes.
local t = require("testing")
local ffi = require("ffi")
local Data = require("lumo.data")
local Path = require("lumo.path")
local IO = require("kvo.io")
local Zip = require("lumo.io.zip")
local Drive = require("kvo.fs.drive.hfe")
local Cpm = require("kvo.fs.cpm")

local format, rep = string.format, string.rep
local readFile = t.readFile

local function q(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end
local function need(...)
  for _, tool in ipairs({ ... }) do
    if t.sh("command -v " .. tool) == "" then error(tool .. " is not installed (tools/setup.sh installs it)", 0) end
  end
end
local function run(cmd)
  local out = t.sh(cmd .. " 2>&1; echo \"rc=$?\"")
  if not out:match("rc=0%s*$") then error(cmd .. " failed:\n" .. out, 2) end
  return (out:gsub("rc=0%s*$", ""))
end
local function write(path, s)
  local f = assert(io.open(path, "wb"))
  f:write(s)
  f:close()
  return path
end
-- Bytes with a pattern of their own per seed, so that misplaced blocks show.
local function bytes(n, seed)
  local out = {}
  for i = 1, n do out[i] = string.char((i * 7 + seed * 31 + math.floor(i / 256)) % 251) end
  return table.concat(out)
end

-- The formats: dskform's name, the cpmtools definition, the name recognised here, block size, directory entries.
local FORMATS = {
  { "cpcdata", "cpcdata", "Data CPC", 1024, 64 },
  { "cpcsys", "cpcsys", "System CPC", 1024, 64 },
  { "pcw180", "pcw", "Custom format", 1024, 64 },
  { "pcw720", "cf2dd", "Custom format", 2048, 256 },
}

local function newImage(dir, fmt)
  local img = dir .. "/" .. fmt[1] .. ".dsk"
  os.remove(img)
  run(format("dskform -format %s -type edsk %s", fmt[1], q(img)))
  return img
end
local function cpmcp(fmt, img, from, to) run(format("cpmcp -f %s -T edsk %s %s %s", fmt[2], q(img), q(from), q(to))) end
-- cpmtools' listing: "user:NAME.EXT" -> true.
local function cpmls(fmt, img)
  local out, user = {}, 0
  for line in run(format("cpmls -f %s -T edsk %s", fmt[2], q(img))):gmatch("[^\n]+") do
    local u = line:match("^(%d+):$")
    if u then user = tonumber(u) elseif line:match("%S") then out[user .. ":" .. line:upper():gsub("%s", "")] = true end
  end
  return out
end
-- A file as cpmtools reads it.
local function cpmget(fmt, img, name, dir)
  local dest = dir .. "/got.bin"
  os.remove(dest)
  cpmcp(fmt, img, name, dest)
  return readFile(dest)
end
-- The drive over an image file, and its CP/M volume.
local function mount(img, name)
  local d = assert(Drive.new(readFile(img), name or "a", img))
  return d, d.volumesI and d.volumesI[1]
end
local function listOf(v, user)
  local out = {}
  for _, it in ipairs(Cpm.dir.new(v, user or 0):list()) do out[it.name] = it.size end
  return out
end
local function records(n) return math.ceil(n / 128) * 128 end

t.case("files cpmtools writes read back, by user, with their sizes and bytes, on four formats", function()
  need("dskform", "cpmcp", "cpmls")
  local dir = t.tmpdir()
  local a, big, u3 = bytes(300, 1), bytes(16384 + 1280, 2), bytes(5000, 3)
  write(dir .. "/a.txt", a)
  write(dir .. "/big.bin", big)
  write(dir .. "/u3.txt", u3)
  for _, fmt in ipairs(FORMATS) do
    local img = newImage(dir, fmt)
    cpmcp(fmt, img, dir .. "/a.txt", "0:a.txt")
    cpmcp(fmt, img, dir .. "/big.bin", "0:big.bin")
    cpmcp(fmt, img, dir .. "/u3.txt", "3:u3.txt")
    local _, v = mount(img)
    t.ok(v, fmt[1] .. ": a volume")
    t.eq({ v.formatName, v.geom.blockBytes, v.spec.dirEntries }, { fmt[3], fmt[4], fmt[5] }, fmt[1])
    -- two extents of rc 128 and 10 make 16384 + 1280 bytes
    t.eq(listOf(v, 0), { ["A.TXT"] = records(300), ["BIG.BIN"] = 17664 }, fmt[1])
    t.eq(listOf(v, 3), { ["U3.TXT"] = records(5000) }, fmt[1])
    for _, c in ipairs({ { "A.TXT", a }, { "BIG.BIN", big }, { "3:U3.TXT", u3 } }) do
      local e = v:exist(Path.new(c[1]))
      t.ok(e and e.file, fmt[1] .. " " .. c[1])
      e.file:open("r")
      t.eq(tostring(e.file:readAll()):sub(1, #c[2]) == c[2], true, fmt[1] .. " " .. c[1] .. " bytes")
    end
  end
  t.removeTree(dir)
end)

t.case("files written here read back with cpmtools on four formats; free space agrees with cpmtools", function()
  need("dskform", "cpmcp", "cpmls", "fsck.cpm")
  local dir = t.tmpdir()
  for _, fmt in ipairs(FORMATS) do
    local img = newImage(dir, fmt)
    local d, v = mount(img)
    local io = IO.new(true, {})
    io:addFilesystem("a", d)
    -- a file grown piece by piece across several extents and entries
    local grown = bytes(40000, 4)
    local f = assert(io:open("a@GROWN.BIN", "w"))
    for i = 1, #grown, 3000 do assert(f:write(grown:sub(i, i + 2999))) end
    f:close()
    t.eq(io:writeAll("a@small.txt", "small file\n"), true, fmt[1])
    t.eq(io:writeAll("a@gone.txt", bytes(3000, 5)), true, fmt[1])
    t.eq(io:writeAll("a@5:user5.dat", bytes(700, 6)), true, fmt[1])
    -- a rename that changes the user too, a removal
    t.eq(io:rename("a@small.txt", "a@3:moved.txt"), true, fmt[1])
    t.eq(io:remove("a@gone.txt"), true, fmt[1])
    assert(v:save())
    t.eq(cpmls(fmt, img), { ["0:GROWN.BIN"] = true, ["3:MOVED.TXT"] = true, ["5:USER5.DAT"] = true }, fmt[1])
    t.eq(cpmget(fmt, img, "0:grown.bin", dir):sub(1, #grown) == grown, true, fmt[1] .. " grown")
    t.eq(cpmget(fmt, img, "3:moved.txt", dir):sub(1, 11), "small file\n", fmt[1])
    t.eq(cpmget(fmt, img, "5:user5.dat", dir):sub(1, 700) == bytes(700, 6), true, fmt[1])
    -- fsck.cpm counts the blocks in use (the directory's among them) and all blocks
    local used, all = run(format("fsck.cpm -f %s -T edsk -n %s", fmt[2], q(img))):match("(%d+)/(%d+) blocks")
    t.eq(select(1, v:freeSpace()), (all - used) * fmt[4], fmt[1] .. " free space")
  end
  t.removeTree(dir)
end)

t.case("two files written at the same time, with the directory read again meanwhile, keep their own blocks", function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local fmt = FORMATS[1]
  local img = newImage(dir, fmt)
  local d, v = mount(img)
  local io = IO.new(true, {})
  io:addFilesystem("a", d)
  local one, two = bytes(20000, 21), bytes(20000, 22)
  local a, b = assert(io:open("a@ONE.BIN", "w")), assert(io:open("a@TWO.BIN", "w"))
  for i = 1, 20000, 1000 do
    assert(a:write(one:sub(i, i + 999)))
    assert(b:write(two:sub(i, i + 999)))
    io:exist("a@ONE.BIN") -- reads the directory again in the middle of both writes
  end
  a:close()
  b:close()
  assert(v:save())
  t.eq(cpmget(fmt, img, "0:one.bin", dir):sub(1, 20000) == one, true)
  t.eq(cpmget(fmt, img, "0:two.bin", dir):sub(1, 20000) == two, true)
  t.removeTree(dir)
end)

t.case("the free space follows what the machine wrote to the disk since the volume was read", function()
  need("dskform")
  local dir = t.tmpdir()
  local fmt = FORMATS[1]
  local d, v = mount(newImage(dir, fmt))
  local free, total = v:freeSpace()
  t.eq(free, total, "an empty disk")
  -- a directory entry put straight into the first directory sector, as the disk controller writes it: user 0,
  -- SAVED.BIN, 8 records in block 2
  local s = assert(v:readLogical(0))
  local e = "\0SAVED   BIN\0\0\0\8\2" .. rep("\0", 15)
  t.eq(v:writeLogical(0, Data.new(e .. s:sub(33, 512))) ~= nil, true)
  t.eq(select(1, v:freeSpace()), free - fmt[4], "one block taken")
  t.ok(listOf(v)["SAVED.BIN"], "and the file listed")
  t.removeTree(dir)
end)

t.case("names with bit 7 set list without it; a +3 format record gives the custom format", function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local img = newImage(dir, FORMATS[3])
  write(dir .. "/x", "x")
  cpmcp(FORMATS[3], img, dir .. "/x", "0:ro.txt")
  local _, v = mount(img)
  t.eq({ v.formatName, v.spec.nsector, v.spec.dirTrack, v.geom.blockBytes, v.spec.dirEntries },
    { "Custom format", 9, 1, 1024, 64 })
  local e = v:entryAt(v.root[0]["RO.TXT"].ents[0].i)
  e.name[0], e.ext[0], e.ext[1] = e.name[0] + 128, e.ext[0] + 128, e.ext[1] + 128
  v:saveDir()
  t.eq(listOf(v, 0), { ["RO.TXT"] = 128 })
  t.removeTree(dir)
end)

-- TR-DOS and PC disks ---------------------------------------------------------------------------------------------

t.case("TR-DOS and PC disks are not CP/M disks and stay byte for byte as they were after a write attempt", function()
  need("dskform")
  local dir = t.tmpdir()
  local cases = {}
  local trd = t.sh("gzip -dc " .. q(t.shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/savetrd1.trd.gz"))
  if #trd > 0 then cases[#cases + 1] = { "savetrd1.trd", trd, trdos = true } end
  -- a PCW 720 KB disk whose sector 1 became a PC boot sector
  local pcImg = newImage(dir, FORMATS[4])
  local d0 = mount(pcImg)
  local boot = "\235\60\144MSDOS5.0" .. rep("\0", 499) .. "\85\170"
  d0:writeSector(0, 0, 1, boot)
  assert(d0:save())
  cases[#cases + 1] = { "pc.dsk", readFile(pcImg) }
  for _, c in ipairs(cases) do
    local path = write(dir .. "/" .. c[1], c[2])
    local d, v = mount(path, "b")
    if c.trdos then
      -- (its volume is the TR-DOS catalogue, read only)
      t.eq({ v._className, v.ro }, { "kvo.fs.trdos", true }, c[1])
    else
      t.eq({ v:exist(Path.new("/")) }, { nil, "CPM: Unknown format" }, c[1])
    end
    local io = IO.new(true, {})
    io:addFilesystem("b", d)
    t.eq(io:writeAll("b@NEW.TXT", "data"), nil, c[1])
    t.eq(io:rename("b@A.TXT", "b@B.TXT") == true, false, c[1])
    t.eq(d.handle.dirty, 0, c[1] .. ": nothing written")
    io:saveDirty()
    t.eq(readFile(path) == c[2], true, c[1] .. ": the file unchanged")
  end
  if #trd == 0 then t.skip("no TR-DOS test image under testdata/media/spectrum-disk (the PC disk was checked)") end
  t.removeTree(dir)
end)

t.case("a full directory refuses a new file and a growing one, and every other file stays as it was", function()
  need("dskform", "cpmcp", "cpmls")
  local dir = t.tmpdir()
  local fmt = FORMATS[1]
  local img = newImage(dir, fmt)
  local d, v = mount(img)
  local io = IO.new(true, {})
  io:addFilesystem("a", d)
  for i = 1, 63 do assert(io:writeAll(format("a@F%02d.TXT", i), bytes(100, i))) end
  t.eq(io:writeAll("a@LAST.BIN", bytes(1000, 70)), true)
  -- the 65th name finds no entry
  t.eq({ pcall(Cpm.dir.new(v, 0).createEntry, Cpm.dir.new(v, 0), "EXTRA.TXT", 1) }, { false, "CPM: Directory full" })
  -- LAST.BIN cannot take a second entry for its 17th kilobyte
  local f = assert(io:open("a@LAST.BIN", "w"))
  local ok, err = pcall(f.write, f, bytes(20000, 71))
  t.eq({ ok, err }, { false, "CPM: Directory full" })
  f:abort()
  assert(v:save())
  local listed = cpmls(fmt, img)
  local n = 0
  for _ in pairs(listed) do n = n + 1 end
  -- the file being written is gone (no partial LAST.BIN), every other file is there
  t.eq(n, 63)
  t.eq(listed["0:LAST.BIN"], nil)
  t.eq(cpmget(fmt, img, "0:f17.txt", dir):sub(1, 100) == bytes(100, 17), true)
  t.removeTree(dir)
end)

t.case("entries naming blocks inside the directory or beyond the disk, or with rc above 128, are refused", function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local img = newImage(dir, FORMATS[1])
  write(dir .. "/x", bytes(3000, 9))
  for _, n in ipairs({ "in.txt", "out.txt", "rc.txt", "ok.txt" }) do cpmcp(FORMATS[1], img, dir .. "/x", "0:" .. n) end
  local _, v = mount(img)
  v:entryAt(v.root[0]["IN.TXT"].ents[0].i).blocks[1] = 1
  v:entryAt(v.root[0]["OUT.TXT"].ents[0].i).blocks[1] = 200
  v:entryAt(v.root[0]["RC.TXT"].ents[0].i).rc = 200
  v:saveDir()
  for _, c in ipairs({ { "IN.TXT", "block 1" }, { "OUT.TXT", "block 200" }, { "RC.TXT", "record count of 200" } }) do
    local e = v:exist(Path.new(c[1]))
    t.eq({ e.file:open("r") }, { nil, v.root[0][c[1]].bad }, c[1])
    t.ok(v.root[0][c[1]].bad:find(c[2], 1, true), c[1])
    t.raises(function() e.file:read(10) end, c[2])
  end
  local e = v:exist(Path.new("OK.TXT"))
  e.file:open("r")
  t.eq(tostring(e.file:readAll()):sub(1, 3000) == bytes(3000, 9), true)
  t.removeTree(dir)
end)

t.case("a write stopped by a full disk or directory leaves no partial file", function()
  need("dskform", "cpmls")
  local dir = t.tmpdir()
  local fmt = FORMATS[1]
  -- { what fills up, the files written first, the size of the last write, its message }
  local cases = {
    { "disk", { { "BIG.BIN", 150 * 1024 } }, 60 * 1024, "CPM: Disk full" },
    { "directory", {}, 200 * 1024, nil },
  }
  for i = 1, 62 do cases[2][2][i] = { format("F%02d.TXT", i), 100 } end
  for _, c in ipairs(cases) do
    local img = newImage(dir, fmt)
    local d, v = mount(img)
    local io = IO.new(true, {})
    io:addFilesystem("a", d)
    for k, w in ipairs(c[2]) do t.eq(io:writeAll("a@" .. w[1], bytes(w[2], k)), true, c[1] .. " " .. w[1]) end
    local free = v:freeSpace()
    t.eq(io:writeAll("a@PARTIAL.BIN", bytes(c[3], 99)), nil, c[1])
    t.eq(io:exist("a@PARTIAL.BIN"), nil, c[1] .. ": no partial file")
    t.eq(v:freeSpace(), free, c[1] .. ": its blocks are free again")
    -- the same through an open file closed after the failure
    local f = assert(io:open("a@PARTIAL.BIN", "w"))
    local ok, err = pcall(f.write, f, bytes(c[3], 98))
    t.eq(ok, false, c[1])
    if c[4] then t.eq(err, c[4]) end
    t.eq(f:close(), nil, c[1])
    t.eq(io:exist("a@PARTIAL.BIN"), nil, c[1])
    assert(v:save())
    local listed = cpmls(fmt, img)
    t.eq(listed["0:PARTIAL.BIN"], nil, c[1])
    t.eq(listed["0:" .. c[2][1][1]], true, c[1])
  end
  t.removeTree(dir)
end)

t.case("a copy of every file to the host skips names the host cannot take, with a message, and copies the rest",
  function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local fmt = FORMATS[1]
  local img = newImage(dir, fmt)
  -- names a host path cannot hold as they are: a "/" inside (copied under a safe name), an empty name and ".."
  -- (each skipped with a message); written as ordinary names, then renamed in the directory bytes
  for i, n in ipairs({ "a.txt", "slash.txt", "dots.txt", "empty.txt", "z.txt" }) do
    write(dir .. "/" .. n, "file " .. i)
    cpmcp(fmt, img, dir .. "/" .. n, "0:" .. n)
  end
  local d, v = mount(img)
  local function rename(key, name, ext)
    local e = v:entryAt(v.root[0][key].ents[0].i)
    ffi.copy(e.name, (name .. rep(" ", 8)):sub(1, 8), 8)
    ffi.copy(e.ext, (ext .. rep(" ", 3)):sub(1, 3), 3)
  end
  rename("SLASH.TXT", "A/B", "TXT")
  rename("DOTS.TXT", "..", "")
  rename("EMPTY.TXT", "", "")
  v:saveDir()
  local io = IO.new(false, {})
  io:addFilesystem("a", d)
  local out = dir .. "/out"
  os.execute("mkdir -p " .. q(out))
  local skipped = {}
  t.eq(io:copy("a@*", "sys@" .. out, nil, nil, function(m) skipped[#skipped + 1] = m end), true)
  local names = {}
  for n in t.sh("ls -A " .. q(out)):gmatch("[^\n]+") do names[#names + 1] = n end
  table.sort(names)
  t.eq(names, { "A.TXT", "A_B.TXT", "Z.TXT" })
  t.eq(readFile(out .. "/A_B.TXT"):sub(1, 6), "file 2")
  t.eq(readFile(out .. "/Z.TXT"):sub(1, 6), "file 5")
  t.eq(skipped, { '"a@/" not copied: Invalid file name ""', '"a@/.." not copied: Invalid file name ".."' })
  t.removeTree(dir)
end)

-- Drives ------------------------------------------------------------------------------------------------------------

t.case("drives rebuilt from another state's nodes keep their decoders: a saved TRD stays TRD, an EDSK EDSK", function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local edsk = newImage(dir, FORMATS[1])
  write(dir .. "/x", bytes(2000, 11))
  cpmcp(FORMATS[1], edsk, dir .. "/x", "0:x.bin")
  local trdBytes = t.sh("gzip -dc " .. q(t.shared .. "/testdata/media/spectrum-disk/sjasmplus-trd/emptytrd.trd.gz"))
  if #trdBytes == 0 then t.skip("no TR-DOS test image under testdata/media/spectrum-disk") end
  local trd = write(dir .. "/e.trd", trdBytes)
  local io = IO.new(true, {})
  io:addFilesystem("t", mount(trd, "t"))
  io:addFilesystem("e", mount(edsk, "e"))
  local other = IO.new(true, {})
  other:recreateFS(io.list)
  local dt, de = other.drives.t, other.drives.e
  t.eq({ dt.type, dt.dec._className, de.type, de.dec._className },
    { 2, "kvo.devices.storage.disk.decoder.trd", 1, "kvo.devices.storage.disk.decoder.dsk" })
  -- the rebuilt EDSK volume reads and writes
  t.eq(other:writeAll("e@Y.BIN", bytes(1500, 12)), true)
  t.eq(tostring(other:readAll("e@X.BIN")):sub(1, 2000) == bytes(2000, 11), true)
  assert(de:save())
  assert(dt:save())
  t.eq(readFile(trd) == trdBytes, true, "the TRD saved as TRD")
  t.eq(readFile(edsk):sub(1, 21), "EXTENDED CPC DSK File")
  t.eq(cpmget(FORMATS[1], edsk, "0:y.bin", dir):sub(1, 1500) == bytes(1500, 12), true)
  t.removeTree(dir)
end)

t.case("a disk opened through a symbolic link is saved into the file it leads to; the link stays a link", function()
  need("dskform", "cpmls")
  local dir = t.tmpdir()
  local img = newImage(dir, FORMATS[1])
  os.execute("mkdir -p " .. q(dir .. "/links") .. " && ln -s ../" .. q(FORMATS[1][1] .. ".dsk") .. " "
    .. q(dir .. "/links/disk.dsk") .. " && chmod 600 " .. q(img))
  local link = dir .. "/links/disk.dsk"
  local d = assert(Drive.new(readFile(link), "a", link))
  local io = IO.new(true, {})
  io:addFilesystem("a", d)
  t.eq(io:writeAll("a@SAVED.TXT", "through the link"), true)
  assert(d:save())
  t.eq(os.execute("test -L " .. q(link)), 0, "the link stays a link")
  t.eq(cpmls(FORMATS[1], img)["0:SAVED.TXT"], true, "the real file received the save")
  t.eq((t.sh("stat -c %a " .. q(img)):gsub("%s", "")), "600")
  t.eq(t.sh("ls -A " .. q(dir .. "/links")), "disk.dsk\n", "no temporary file beside the link")
  t.removeTree(dir)
end)

t.case("a drive unmounted by the state that mounted it is refused by the states that rebuilt it", function()
  need("dskform", "cpmcp")
  local dir = t.tmpdir()
  local img = newImage(dir, FORMATS[1])
  write(dir .. "/x", bytes(2000, 11))
  cpmcp(FORMATS[1], img, dir .. "/x", "0:x.bin")
  local io = IO.new(true, {})
  io:addFilesystem("e", (mount(img, "e")))
  local head = io.list
  local other = IO.new(true, {})
  other:recreateFS(head)
  t.eq(tostring(other:readAll("e@X.BIN")):sub(1, 2000) == bytes(2000, 11), true)
  -- the first state lets the drive go: its native disk and bytes are freed by the collector
  t.eq(io:umount("e"), true)
  for _ = 1, 3 do collectgarbage() end
  -- every use from the other state is refused, none reaches the freed memory
  t.eq(other:readAll("e@X.BIN"), nil)
  t.eq(other:writeAll("e@Y.BIN", "y"), nil)
  t.eq(other:dir("e@"), nil)
  t.eq(other.drives.e:isDirty(), false)
  t.eq({ other.drives.e:save() }, { nil, "The drive was unmounted" })
  other:saveDirty()
  -- a state rebuilding from the old chain now finds no drive there
  local third = IO.new(true, {})
  third:recreateFS(head)
  t.eq(third.drives.e, nil)
  -- a drive collected with its state without an unmount: the node dies with it
  local io2 = IO.new(true, {})
  io2:addFilesystem("f", (mount(img, "f")))
  local head2 = io2.list
  io2 = nil
  for _ = 1, 3 do collectgarbage() end
  local fourth = IO.new(true, {})
  fourth:recreateFS(head2)
  t.eq(fourth.drives.f, nil)
  t.removeTree(dir)
end)

t.case("the CPC disks of the test material list their files", function()
  local dump = t.media("cpc-disk/ROMDump.dsk")
  local dir = t.tmpdir()
  local _, v = mount(write(dir .. "/ROMDump.dsk", dump))
  local names = {}
  for name in pairs(listOf(v, 0)) do names[#names + 1] = name end
  table.sort(names)
  t.eq(names, { "ROMDUMP.BAS", "ROMDUMP.BIN" })
  local z = assert(Zip.new(Data.new(t.media("cpc-disk/caprice32-test1.zip"))))
  local hello
  for e in z:iter() do
    if e.filename == "disk/hello.dsk" then hello = tostring(e:extract()) end
  end
  t.ok(hello, "disk/hello.dsk in the archive")
  local _, v2 = mount(write(dir .. "/hello.dsk", hello))
  t.ok(listOf(v2, 0)["HELLO.BAS"], "HELLO.BAS")
  t.removeTree(dir)
end)
