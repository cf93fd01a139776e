local t = require("testing")
local ffi = require("ffi")
local Theme = require("kvo.theme")
local shelltest = require("shelltest")

pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")

local hex = shelltest.hex
local INK = {}
for name, v in pairs(Theme.palette()) do INK[name] = hex(v) end

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

-- A shell whose HOME (the "sys" drive's current folder) is a fresh folder holding `files` (names ending in "/"
-- are folders); the machine's save is counted.
local function shellIn(files)
  local home = t.tmpdir()
  t.cleanup(function() t.removeTree(home) end)
  ffi.C.setenv("HOME", home, 1)
  for _, f in ipairs(files or {}) do
    if f:sub(-1) == "/" then os.execute("mkdir -p '" .. home .. "/" .. f .. "'") else write(home .. "/" .. f, f) end
  end
  local sh = shelltest.new()
  sh.saves = 0
  sh.machine.save = function() sh.saves = sh.saves + 1 end
  return sh, home
end

local function exists(p) return os.execute("test -e '" .. p .. "'") == 0 end

t.case("cd and pwd: home without a path (machine saved), refusals", function()
  local sh, home = shellIn({ "sub/", "f.txt" })
  sh:exec("cd sub")
  sh:exec("pwd")
  sh:exec("cd")
  t.eq(sh:text(), (" Current directory: sys@%s/sub\n\n"):rep(2):format(home, home) ..
    (" Current directory: sys@%s\n\n"):format(home))
  t.eq({ sh.saves, sh:runs()[1][1], sh:runs()[2][1] }, { 2, INK.ink4, INK.ink1 })
  sh:clear()
  sh:exec("cd f.txt")
  sh:exec("cd nowhere")
  sh:exec("cd x@/")
  t.eq(sh:text(), 'ERROR: Is not a directory.\n\nERROR: Invalid path "nowhere"\n\nERROR: Invalid path "x@/"\n\n')
end)

t.case("ls: columns from the terminal's width, the long form, patterns and bad drives", function()
  local sh, home = shellIn({ "zdir/", "adir/", "a", "bb", "ccc", "dddddddd", "e.txt", ".hidden" })
  write(home .. "/big.bin", ("x"):rep(2048))
  sh.term.columns = 60
  sh:exec("ls")
  local head = ("\nDirectory: sys@%s\n\n"):format(home)
  -- 58 columns for names of at most 8 bytes: 5 columns of 11
  t.eq(sh:text(), head .. "  adir       zdir       a          bb         big.bin    \n" ..
    "  ccc        dddddddd   e.txt      \n\n")
  t.eq({ sh:colorOf("adir       zdir       "), sh:colorOf("a          bb         big.bin    ") }, { INK.ink7, INK.ink4 })
  sh:clear()
  sh:exec("ls -l *.bin")
  t.eq(sh:text(), head .. "    2.00 K big.bin\n\n")
  sh:clear()
  sh:exec("ls -l e.*")
  t.eq(sh:text(), head .. "       5   e.txt\n\n")
  sh:clear()
  sh:exec("ls *.none")
  t.eq(sh:text(), head .. "\n")
  -- a link to a folder is listed as a folder
  os.execute("ln -s '" .. home .. "/adir' '" .. home .. "/ldir'")
  sh:clear()
  sh:exec("ls l*")
  t.eq({ sh:text(), sh:colorOf("ldir  ") }, { head .. "  ldir  \n\n", INK.ink7 })
  -- patterns of many stars and a long literal name answer at once (each star retried the rest of the pattern):
  -- pattern, whether it lists the long name
  local long = ("a"):rep(40) .. "b"
  write(home .. "/" .. long, "")
  for _, c in ipairs({ { ("*a"):rep(12) .. "*c", false }, { ("*"):rep(24) .. "ab", true }, { ("*a"):rep(30) .. "*b", true },
    { ("x"):rep(30000), false } }) do
    sh:clear()
    sh:exec("ls " .. c[1])
    local text = sh:text()
    t.eq({ text:sub(1, #head), text:find(long, 1, true) ~= nil }, { head, c[2] }, c[1]:sub(1, 20))
  end
  sh:clear()
  sh:exec("ls nodrive@/x")
  t.eq(sh:text(), 'ERROR: "nodrive@/x" Invalid path.\n\n')
end)

t.case("mkdir, touch and mv", function()
  local sh, home = shellIn({ "old.txt", "keep/" })
  local cases = {
    { "mkdir -p a/b/c", "" },
    { "mkdir -p a/b", "" },
    { "md a", 'ERROR: ERROR: mkdir "a" Already exist..\n\n' },
    { "mkdir", 'ERROR: ERROR: mkdir "" Invalid Path.\n\n' },
    { "to old.txt new.txt", "\nCreating files:\n\n File created: old.txt\n File created: new.txt\n\n" },
    { "touch", "ERROR: Invalid filename\n\n" },
    { "mv new.txt keep", "" },
    { "mv old.txt renamed.txt", "" },
    { "mv renamed.txt", "ERROR: Invalid destination\n\n" },
    { "mv", "ERROR: Invalid source\n\n" },
    { "mv renamed.txt x@/y", 'ERROR: Invalid path\n\n' },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
  t.ok(exists(home .. "/a/b/c"))
  t.eq({ t.readFile(home .. "/renamed.txt"), t.readFile(home .. "/keep/new.txt"), exists(home .. "/old.txt") },
    { "", "", false }, "touch truncates, mv moves into a folder and renames")
end)

t.case("rm: questions, all, -f, folders without -r, links never followed", function()
  local sh, home = shellIn({ "a.txt", "b.txt", "c.txt", "d/", "d/x.txt", "d/e/", "d/e/y.txt", "z.txt" })
  local outside = t.tmpdir()
  t.cleanup(function() t.removeTree(outside) end)
  write(outside .. "/precious.txt", "p")
  os.execute("ln -s '" .. outside .. "' '" .. home .. "/d/e/away' && ln -s '" .. home .. "/d' '" .. home .. "/d/loop'")
  -- yes, no: two questions; a folder without -r fails after the files before it
  sh:type("rm a.txt b.txt")
  sh:run()
  t.eq(sh.term.promptRun.text, "Are you sure? (yes/no/all): ")
  sh:exec(" Y ")
  sh:exec("no")
  t.eq({ exists(home .. "/a.txt"), exists(home .. "/b.txt") }, { false, true })
  sh:clear()
  sh:exec("rm -f c.txt d")
  t.eq(sh:text(), ("Deleting sys@%s/c.txt\nERROR: 'sys@%s/d' is a directory\n\n"):format(home, home))
  t.eq(exists(home .. "/c.txt"), false)
  sh:clear()
  sh:exec("rm nothing*")
  t.eq(sh:text(), "No matches found: nothing*\n")
  -- "." and "..", as the whole path or its last part, are refused before anything is removed
  for _, path in ipairs({ ".", "..", "d/e/..", "d/e/../", "d/.", "sys@.", "z.txt d/e/.." }) do
    sh:clear()
    sh:exec("rm -r -f " .. path)
    t.ok(sh:text():find('^ERROR: "[^"]+": "%." and "%.%." cannot be removed\n\n$'), path .. ": " .. sh:text())
    t.eq({ exists(home .. "/d/e/y.txt"), exists(home .. "/z.txt") }, { true, true }, path)
  end
  -- -r: every file, each folder after its contents; links removed, not followed; "all" stops the questions
  sh:clear()
  sh:type("rm -r d")
  sh:run()
  sh:exec("all")
  local d = "Deleting sys@" .. home .. "/d"
  t.eq(sh:text(), table.concat({ d .. "/e/away", d .. "/e/y.txt", d .. "/e", d .. "/loop", d .. "/x.txt", d, "" }, "\n"))
  t.eq({ exists(home .. "/d"), t.readFile(outside .. "/precious.txt") }, { false, "p" })
  t.eq(sh.term.promptRun.text, ">> ")
end)

t.case("cp: reports, a question per existing file, all, -y, a file onto itself", function()
  local sh, home = shellIn({ "src/", "src/a.txt", "src/b.txt", "src/c.txt", "dst/", "one.txt" })
  write(home .. "/dst/a.txt", "old a")
  write(home .. "/dst/b.txt", "old b")
  write(home .. "/dst/c.txt", "old c")
  sh:type("cp src/*.txt dst")
  sh:run()
  local shown = ("sys@%s/dst/a.txt"):format(home)
  if #shown > 30 then shown = "..." .. shown:sub(-30) end
  t.eq(sh.term.promptRun.text, 'Overwrite "' .. shown .. '"? (yes/no/all): ')
  sh:exec("n")
  t.ok(sh.cmdM.waiting, "asks for b.txt")
  sh:exec("a")
  t.eq(sh.cmdM.thread, nil, "no question for c.txt")
  t.eq({ t.readFile(home .. "/dst/a.txt"), t.readFile(home .. "/dst/b.txt"), t.readFile(home .. "/dst/c.txt") },
    { "old a", "src/b.txt", "src/c.txt" })
  local s = "sys@" .. home
  t.eq(sh:text(), ("%s/src/b.txt -> %s/dst/b.txt\n%s/src/c.txt -> %s/dst/c.txt\n"):format(s, s, s, s))
  t.eq({ sh:colorOf(s .. "/src/b.txt"), sh:colorOf(" -> "), sh:colorOf(s .. "/dst/b.txt") },
    { INK.positive, INK.normal, INK.negative })
  sh:clear()
  sh:exec("cp -y one.txt one.txt")
  sh:exec("cp -y one.txt " .. home)
  t.eq(sh:text(), ('"%s/one.txt" not copied onto itself\n'):rep(2):format(s, s))
  t.eq(t.readFile(home .. "/one.txt"), "one.txt")
  sh:clear()
  sh:exec("cp none.txt dst")
  t.eq(sh:text(), "ERROR: File none.txt not found\n\n")
  -- a folder holding a link to a folder outside it and a link to itself: neither is followed
  local outside = t.tmpdir()
  t.cleanup(function() t.removeTree(outside) end)
  write(outside .. "/far.txt", "far")
  os.execute("ln -s '" .. outside .. "' '" .. home .. "/src/away' && ln -s '" .. home .. "/src' '" .. home .. "/src/self'")
  sh:clear()
  sh:exec("cp -y src copy")
  t.eq({ exists(home .. "/copy/a.txt"), exists(home .. "/copy/away"), exists(home .. "/copy/self"),
    t.readFile(outside .. "/far.txt") }, { true, false, false, "far" })
  local text = sh:text()
  t.ok(text:find('"sys@' .. home .. '/src/away" is a link to a folder or to nothing: not followed', 1, true), text)
  t.ok(not text:find("ERROR", 1, true), text)
end)

t.case("mount and umount refusals in their order", function()
  local sh, home = shellIn({ "disk.dsk", "folder/" })
  local cases = {
    { "mount x@/disk.dsk a", "ERROR: Only can mount filesystems from the sys@ drive\n\n" },
    { "mount disk.dsk -", "ERROR: Invalid option '-'\n\n" },
    { "mount disk.dsk !", "ERROR: Invalid name\n\n" },
    { "mount none.dsk a", "ERROR: File not found.\n\n" },
    { "mount folder a", "ERROR: Cannot mount a folder\n\n" },
    { "mount disk.dsk sys", "ERROR: Drive 'sys' already mounted\n\n" },
    { "umount", "ERROR: Invalid name\n\n" },
    { "um sys", "ERROR: Cannot unmount the sys@ drive\n\n" },
    { "umount b", "ERROR: Drive already unmounted\n\n" },
    { "mount", "\nMounted drives:\n\n  sys@:Host filesystem.\n\n" },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), (c[2]:gsub("^ERROR: Invalid option", "Invalid option")), c[1])
  end
end)

t.case("host names that are no regular file (a named pipe, a link to one, a device): never opened, written or replaced", function()
  local sh, home = shellIn({ "f.txt" })
  local File = require("lumo.io.file")
  local PIPE = "Is a named pipe (FIFO), not a regular file"
  local targets = { { "pipe.bin", PIPE, "other" }, { "link.bin", PIPE, "link" } }
  t.fifo(home .. "/pipe.bin")
  os.execute(("ln -s pipe.bin '%s/link.bin'"):format(home))
  if t.nullDevice(home .. "/dev.bin") then targets[#targets + 1] = { "dev.bin", "Is a device, not a regular file", "other" } end
  for _, target in ipairs(targets) do
    local name, what = target[1], target[2]
    local full = home .. "/" .. name
    local cases = {
      { "save " .. name .. " 0 4", ('ERROR: Error writing file "%s": %s: %s\n'):format(name, full, what) },
      { "cp f.txt " .. name, ("ERROR: %s: %s\n"):format(full, what) },
      { "touch " .. name, ('ERROR: "%s" %s: %s\n'):format(name, full, what) },
      { "cp " .. name .. " copy.bin", ("ERROR: sys@%s: %s\n"):format(full, what) },
      { "load " .. name .. " #8000", ('ERROR: Error loading file "%s": %s: %s\n'):format(name, full, what) },
      { "exec " .. name, ('ERROR: Error loading file "%s": %s: %s\n'):format(name, full, what) },
      { "a " .. name, ('ERROR: Error loading file "%s": %s: %s\n'):format(name, full, what) },
      { "mount " .. name .. " a", ('ERROR: Cannot mount "%s": %s\n'):format(name, what) },
    }
    for _, c in ipairs(cases) do
      sh:clear()
      sh:exec(c[1])
      t.ok(sh:text():find(c[2], 1, true), c[1] .. " gave " .. sh:text())
    end
    t.eq(File.kind(full), target[3], name .. " is still what it was")
  end
  sh:clear()
  sh:exec("mount /dev/zero a")
  t.eq(sh:text(), 'ERROR: Cannot mount "/dev/zero": Is a device, not a regular file\n\n')
  local names = {}
  for _, e in ipairs(File.dir(home)) do names[#names + 1] = e.name end
  table.sort(names)
  local want = { ".", "..", "f.txt", "link.bin", "pipe.bin" }
  if #targets == 3 then table.insert(want, 3, "dev.bin") end
  t.eq(names, want, "no file made or left beside them")
end)

t.case("diskmap: sectors by their contents, unformatted tracks, refusals", function()
  local sh, home = shellIn({ "notes.txt" })
  require("kvo.devices.storage.disk.decoder.dsk").createNew(home .. "/d.dsk", 2, 1,
    { [0] = { { s = 0xC1, e = 0xC3, N = 2 } } })
  sh:exec("mount d.dsk a")
  sh.cmdM.io.drives.a:writeSector(0, 0, 0xC1, require("lumo.data").new(("\1"):rep(512)))
  sh:clear()
  sh:exec("dm A")
  local tracks = sh.cmdM.io.drives.a.ntracks
  local want = { "", (" Tracks: %d"):format(tracks), " Sides: 1", "", "0:00 [XX00:C1XX] [XX00:C3XX] [XX00:C2XX] " }
  for k = 1, tracks - 1 do want[#want + 1] = ("0:%02d Unformatted"):format(k) end
  t.eq(sh:text(), table.concat(want, "\n") .. "\n\n\n")
  -- the identifiers in the sector's colour times 1.2: data written, freshly formatted (0xE5 only)
  local Color = require("lumo.color")
  local function bright(name)
    local c = Color.new(Theme.palette()[name])
    return hex(Color.new(c.r * 1.2, c.g * 1.2, c.b * 1.2, 1))
  end
  local colours = {}
  for _, x in ipairs(sh:runs()) do
    if x[2]:match("^00:C%x$") then colours[#colours + 1] = x[1] end
  end
  t.eq(colours, { bright("ink6"), bright("darkest"), bright("darkest") })
  local cases = {
    { "diskmap", "ERROR: no drive id\n\n" },
    { "diskmap a b", "ERROR: Syntax Error\n\n" },
    { "diskmap !", 'ERROR: invalid drive id "!"\n\n' },
    { "diskmap b", 'ERROR: Drive "b" not mounted.\n\n' },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
end)

t.case("a FAT16 card image: mounted, files and a folder copied in, a file onto itself, checked by the Debian tools", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat", "mcopy", "mdir", "sfdisk", "fsck.fat")
  local sh, home = shellIn({ "src/", "src/a.txt", "src/b.txt", "src/sub/", "src/sub/c.txt" })
  local image = fx.sparse(home .. "/card.img", 32 * 1048576)
  fx.run("printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q " .. fx.q(image))
  fx.run(("mkfs.fat --offset=2048 -F 16 -n CARD %s %d"):format(fx.q(image), 61440 / 2))
  fx.write(home .. "/old.txt", "old bytes")
  fx.mcopy(image, 2048 * 512, home .. "/old.txt", "/old.txt")
  sh:exec("mount card.img sd")
  sh:clear()
  sh:exec("cp -y src sd@/copy")
  sh:exec("cp -y sd@/old.txt sd@/old.txt")
  sh:exec("cp -y sd@/old.txt sd@/")
  sh:exec("mkdir sd@/empty")
  sh:exec("touch sd@/copy/new.txt")
  local text = sh:text()
  t.ok(not text:find("ERROR", 1, true), text)
  t.ok(text:find('"sd@/old.txt" not copied onto itself\n"sd@/old.txt" not copied onto itself\n', 1, true), text)
  sh:exec("umount sd")
  t.eq(fx.mlist(image, 2048 * 512), { "/copy", "/copy/a.txt", "/copy/b.txt", "/copy/new.txt", "/copy/sub",
    "/copy/sub/c.txt", "/empty", "/old.txt" })
  t.eq({ fx.mtype(image, 2048 * 512, "/old.txt"), fx.mtype(image, 2048 * 512, "/copy/sub/c.txt") },
    { "old bytes", "src/sub/c.txt" })
  fx.clean(image, 2048 * 512, 61440 * 512)
end)

t.case("a card whose file's cluster chain loops: cp and load stop with the reason, nothing is written", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat", "mcopy", "sfdisk")
  local sh, home = shellIn({})
  local image = fx.sparse(home .. "/card.img", 32 * 1048576)
  fx.run("printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q " .. fx.q(image))
  fx.run(("mkfs.fat --offset=2048 -F 16 -s 1 %s %d"):format(fx.q(image), 61440 / 2))
  fx.write(home .. "/f.bin", fx.bytes(1500, 9))
  fx.mcopy(image, 2048 * 512, home .. "/f.bin", "/f.bin")
  os.remove(home .. "/f.bin")
  -- the second of the file's three clusters leads back to the first
  local drive = require("kvo.fs.drive").new(image)
  local v = require("kvo.fs.fat16").new("v", drive, 2048)
  local first = v:exist("/f.bin").item.cluster
  v:setFat(first + 1, first)
  drive:close()
  sh:exec("mount card.img sd")
  sh:clear()
  sh:exec("cp -y sd@/f.bin out.bin")
  sh:exec("load sd@/f.bin #8000")
  local damaged = "Cyclic cluster chain: the volume is damaged"
  t.eq(sh:text(), ('sd@/f.bin -> out.bin\nERROR: %s\n\nERROR: Error loading file "sd@/f.bin": %s\n\n'):format(damaged,
    damaged))
  t.eq(exists(home .. "/out.bin"), false)
  local names = {}
  for _, e in ipairs(require("lumo.io.file").dir(home)) do names[#names + 1] = e.name end
  table.sort(names)
  t.eq(names, { ".", "..", "card.img" }, "no temporary file left")
end)

t.case("a CP/M EDSK made by dskform: mounted, files copied in and out, removed, checked by cpmtools", function()
  local fx = require("fatfixtures")
  fx.need("dskform", "cpmls", "cpmcp")
  local sh, home = shellIn({ "hello.txt", "out/" })
  local img = home .. "/data.dsk"
  fx.run("dskform -format cpcdata -type edsk " .. fx.q(img))
  fx.write(home .. "/theirs.bin", "cpmtools wrote this")
  fx.run("cpmcp -f cpcdata -T edsk " .. fx.q(img) .. " " .. fx.q(home .. "/theirs.bin") .. " 0:THEIRS.BIN")
  sh:exec("mount data.dsk a")
  sh:clear()
  sh:exec("cp -y hello.txt a@/HELLO.TXT")
  sh:exec("cp -y a@/THEIRS.BIN out/theirs.bin")
  sh:exec("ls a@/")
  sh:exec("rm -f a@/HELLO.TXT")
  sh:exec("cp -y hello.txt a@/KEPT.TXT")
  sh:exec("umount a")
  local text = sh:text()
  t.ok(text:find("HELLO.TXT", 1, true) and text:find("THEIRS.BIN", 1, true), text)
  -- CP/M keeps whole 128-byte records: the copy out is the file cpmtools wrote, padded to its record
  local out = t.readFile(home .. "/out/theirs.bin")
  t.eq({ #out, (out:gsub("%z+$", "")) }, { 128, "cpmtools wrote this" })
  local ls = fx.run("cpmls -f cpcdata -T edsk " .. fx.q(img))
  t.ok(ls:find("kept.txt", 1, true) and ls:find("theirs.bin", 1, true) and not ls:find("hello.txt", 1, true), ls)
  fx.run("cpmcp -f cpcdata -T edsk " .. fx.q(img) .. " 0:KEPT.TXT " .. fx.q(home .. "/kept.txt"))
  -- and the file copied in reads back through cpmtools: its bytes, then the rest of its record
  local kept = t.readFile(home .. "/kept.txt")
  t.eq({ #kept, kept:sub(1, 9) }, { 128, "hello.txt" })
end)

t.case("cp from a CP/M disk: entries named . and .. left out with a message, control bytes kept out of host names", function()
  local fx = require("fatfixtures")
  fx.need("dskform", "cpmcp")
  local sh, home = shellIn({ "out/" })
  local img = home .. "/odd.dsk"
  fx.run("dskform -format cpcdata -type edsk " .. fx.q(img))
  for _, n in ipairs({ "DOT1.TXT", "DOT2.TXT", "DEL.TXT", "OK.TXT" }) do
    fx.write(home .. "/" .. n, n)
    fx.run("cpmcp -f cpcdata -T edsk " .. fx.q(img) .. " " .. fx.q(home .. "/" .. n) .. " 0:" .. n)
  end
  -- the names in the directory entries rewritten: ".", "..", and one holding DEL (byte 127)
  local bytes = t.readFile(img)
  for from, to in pairs({ ["DOT1    TXT"] = ".          ", ["DOT2    TXT"] = "..         ",
    ["DEL     TXT"] = "D\127L     TXT" }) do
    local at = assert(bytes:find(from, 1, true), from)
    bytes = bytes:sub(1, at - 1) .. to .. bytes:sub(at + #to)
  end
  write(img, bytes)
  sh:exec("mount odd.dsk a")
  sh:clear()
  sh:exec("cp -y a@/* out")
  local text = sh:text()
  for _, want in ipairs({ '"a@/." not copied: Invalid file name "."', '"a@/.." not copied: Invalid file name ".."' }) do
    t.ok(text:find(want, 1, true), text)
  end
  local names = {}
  for n in t.sh("ls -A " .. fx.q(home .. "/out")):gmatch("[^\n]+") do names[#names + 1] = n end
  t.eq(names, { "DL.TXT", "OK.TXT" }, "no DEL in a host name")
  t.eq(t.readFile(home .. "/out/DL.TXT"):sub(1, 7), "DEL.TXT")
  sh:exec("umount a")
end)
