local t = require("testing")
local fx = require("iofixtures")
local IO = require("kvo.io")

t.case("kvo.io.load: host files with @ in their name, members, members of archives in archives", function()
  local dir = t.tmpdir()
  fx.write(dir .. "/a@b.bin", "at sign")
  t.eq(tostring(IO.load(dir .. "/a@b.bin")), "at sign")
  fx.zip(dir .. "/outer.zip", {
    ["top.txt"] = "top",
    ["in@side.txt"] = "member with @",
    ["inner.zip"] = { ["deep.txt"] = "deep", ["innermost.zip"] = { ["x.bin"] = "x" } },
  })
  local zip = dir .. "/outer.zip@:zip:@"
  t.eq(tostring(IO.load(zip .. "top.txt")), "top")
  t.eq(tostring(IO.load(zip .. "in@side.txt")), "member with @")
  t.eq(tostring(IO.load(zip .. "inner.zip@:zip:@deep.txt")), "deep")
  t.eq(tostring(IO.load(zip .. "inner.zip@:zip:@innermost.zip@:zip:@x.bin")), "x")
  local none, msg = IO.load(zip .. "missing.txt")
  t.eq(none, nil)
  t.ok(msg:find("missing.txt", 1, true), msg)
  t.eq(IO.load(dir .. "/absent.zip@:zip:@x"), nil)
  -- a member that is no archive
  t.eq(IO.load(zip .. "top.txt@:zip:@x"), nil)
  -- at most 8 archive levels
  t.eq({ IO.load(dir .. "/x.zip" .. string.rep("@:zip:@a.zip", 8) .. "@:zip:@x") },
    { nil, "Archive nested too deeply" })
  t.removeTree(dir)
end)

-- A sparse file of `size` bytes (nothing written to the disk).
local function sparse(path, size)
  t.ok(os.execute(string.format("truncate -s %.0f '%s'", size, path)) == 0, "truncate " .. path)
end

t.case("kvo.io.load refuses a file or member larger than its kind may hold, by its size, before reading it", function()
  local limits = require("kvo.io.limits")
  local tape = require("kvo.devices.storage.tape.format").MAX_FILE
  local disk = require("kvo.devices.storage.disk.decoder.hfe").MAX_FILE
  local snap = require("kvo.machine.zxspectrum.snapshot").MAX_FILE
  local state = require("kvo.machine").MAX_FILE
  local dir = t.tmpdir()
  -- host files: name, size, the limit that applies (given by the caller, or the kind's own)
  for _, c in ipairs({
    { "big.tap", tape + 1, tape },
    { "big.TZX", 5 * 2 ^ 30, tape },
    { "big.dsk", disk + 1, disk },
    { "big.z80", 300 * 2 ^ 20, snap },
    { "big.sna", snap + 1, snap },
    { "big.kvostate", 5 * 2 ^ 30, state },
    { "any.state", state + 1, state, given = state },
    { "big.zip", limits.ARCHIVE + 1, limits.ARCHIVE, member = "a.tap" },
  }) do
    local path = dir .. "/" .. c[1]
    sparse(path, c[2])
    local started = os.clock()
    local d, err = IO.load(path .. (c.member and ("@:zip:@" .. c.member) or ""), c.given)
    t.eq(d, nil, c[1])
    t.eq(err, string.format("%s is too large: %.0f bytes, more than the %.0f bytes a file of its kind may hold", path,
      c[2], c[3]), c[1])
    t.ok(os.clock() - started < 1, c[1] .. ": refused by its size, not read")
    os.remove(path)
  end

  -- ZIP members: refused by the size the archive states; a member holding more than stated stops there.
  local ZipWriter = require("lumo.io.zipwriter")
  local zip = dir .. "/media.zip"
  local w = assert(ZipWriter.new(zip))
  w:compress("big.z80", string.rep("\0", snap + 1))
  w:compress("lying.z80", string.rep("\0", 4 * snap))
  w:compress("small.z80", "z80")
  w:close()
  -- the central directory says lying.z80 holds 1000 bytes
  local bytes = t.readFile(zip)
  local at = bytes:find("PK\1\2", 1, true)
  while bytes:sub(at + 46, at + 46 + 8) ~= "lying.z80" do at = bytes:find("PK\1\2", at + 4, true) end
  bytes = bytes:sub(1, at + 23) .. "\232\3\0\0" .. bytes:sub(at + 28)
  fx.write(zip, bytes)
  for _, c in ipairs({
    { "big.z80", string.format("big.z80 is too large: %d bytes, more than the %d bytes", snap + 1, snap) },
    { "lying.z80", "longer than recorded" },
  }) do
    local d, err = IO.load(zip .. "@:zip:@" .. c[1])
    t.eq(d, nil, c[1])
    t.ok(tostring(err):find(c[2], 1, true), c[1] .. ": " .. tostring(err))
  end
  t.eq(tostring(IO.load(zip .. "@:zip:@small.z80")), "z80")
  t.eq(select(2, IO.load(zip .. "@:zip:@small.z80", 2)), "small.z80 is too large: 3 bytes, more than the 2 bytes a file of its kind may hold", "the caller's limit")
  t.removeTree(dir)
end)

t.case("kvo.io.load refuses a named pipe at once, as a file and as an archive", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  for _, name in ipairs({ "x.tap", "x.zip" }) do
    local path = t.fifo(dir .. "/" .. name)
    local member = name == "x.zip" and "@:zip:@a.tap" or ""
    t.eq({ IO.load(path .. member) }, { nil, "Is a named pipe (FIFO), not a regular file: " .. path }, name)
  end
end)

t.case("ZIP archives listing too many members or too large a directory are refused before it is read", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local Zip = require("lumo.io.zip")
  -- (at the limit: every member read)
  fx.write(dir .. "/most.zip", fx.manyMembers(65535))
  t.eq(tostring(IO.load(dir .. "/most.zip@:zip:@65535")), "x")
  local cases = {
    { 70000, nil, "the archive lists 70000 members, more than the 65535 an archive may hold" },
    { 3, 17 * 1048576, "the archive's directory takes 17825933 bytes, more than the 16777216 it may take" },
  }
  -- (an end record whose directory would not lie before it is one libzip passes over: it refuses nothing)
  local stray = fx.manyMembers(2) .. "PK\5\6\0\0\0\0\1\0\1\0\255\255\255\255\0\0\0\0\0\0"
  t.eq(tostring(select(1, assert(Zip.new(require("lumo.data").new(stray))):dir()[2]:extract())), "x")
  for _, c in ipairs(cases) do
    local bytes = fx.manyMembers(c[1], c[2])
    local path = dir .. "/many.zip"
    fx.write(path, bytes)
    local want = "cannot open the archive: " .. c[3]
    t.eq({ IO.load(path .. "@:zip:@1") }, { nil, want }, "a member of the archive on disk")
    t.eq({ Zip.new(path) }, { nil, want }, "the archive on disk")
    t.eq({ Zip.new(require("lumo.data").new(bytes)) }, { nil, want }, "the archive in memory")
    os.remove(dir .. "/outer.zip")
    local w = assert(require("lumo.io.zipwriter").new(dir .. "/outer.zip"))
    w:compress("many.zip", bytes)
    assert(w:close())
    t.eq({ IO.load(dir .. "/outer.zip@:zip:@many.zip@:zip:@1") }, { nil, want }, "an archive inside an archive")
  end
end)
