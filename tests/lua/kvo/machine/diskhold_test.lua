-- One disk image in two machines: the machine that has it first holds its file while it may write it back; a
-- second machine, in this program or in another program, gets the disk write-protected with "the file is in use by
-- another machine" and its writes refused, so that neither machine's whole-image save loses the other's files.
-- Readers are never stopped, and a disk ejected (or a program that ends) leaves the file free for the next machine.
local t = require("testing")
t.textViews()
local cpc = require("cpc")
local shelltest = require("shelltest")
local mf = require("mediafixtures")
local File = require("lumo.io.file")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local ChosenMedia = require("kvo.chosenMedia")

-- A formatted CPC data disk made by the new-disk chooser's writer, in a folder removed when the case ends.
local function newDisk()
  local dir = mf.folder()
  return mf.newDisk(dir .. "/work"), dir
end

-- A CPC 6128 with its messages kept whole, closed when the case ends; its disk save job's turn, as the
-- controller runs it once a second.
local function machine()
  local rig = cpc.rig("cpc6128")
  local m = rig.machine
  local ctl = rig.controller
  rig.shown = mf.keepMessages(rig)
  local _, turn = saveJob.start(ctl, function() return m:drives() end)
  rig.turn = turn
  t.cleanup(function() rig:close() end)
  function rig:shell(line)
    local sh = shelltest.new { machine = m, controller = ctl }
    sh:exec(line)
    return sh:text()
  end
  return rig
end

local function noticeOf(rig, text) return mf.messages(rig.shown, text)[1] end

t.case("one image in two machines of one program: the second is write-protected, no file is lost", function()
  local dsk = newDisk()
  local a, b = machine(), machine()
  t.eq(a.machine:loadMedia(dsk), true)
  t.eq(b.machine:loadMedia(dsk), true)
  local da, db = a.machine.disks[0], b.machine.disks[0]
  t.eq(da.handle.wp, 0, "the first machine may write")
  t.eq(db.handle.wp, 1, "the second is protected")
  t.eq(db:fileRefusal(), ChosenMedia.IN_USE)
  local notice = noticeOf(b, "Disk write-protected")
  t.eq(notice and notice.subtext, "the file is in use by another machine")
  t.eq(noticeOf(a, "Disk write-protected"), nil)

  -- each machine's shell saves a file onto drive A; each save job then writes its drive's whole image back
  local textA = a:shell("save a@ONE.BIN 0 100")
  t.ok(not textA:find("ERROR", 1, true), textA)
  local textB = b:shell("save a@TWO.BIN 0 100")
  t.ok(textB:find("Disk write-protected: the file is in use by another machine", 1, true), textB)
  a.turn()
  b.turn()
  t.eq(da.handle.dirty, 0, "the first machine's disk written")

  -- the image holds the first machine's file, as a third machine reads it (reading is never stopped)
  local c = machine()
  t.eq(c.machine:loadMedia(dsk), true)
  t.eq(c.machine.disks[0].handle.wp, 1)
  local listing = c:shell("ls a@")
  t.ok(listing:find("ONE", 1, true) and not listing:find("TWO", 1, true), listing)
  c.machine:ejectDisk(0)

  -- saved again (a new file renamed over the image), the image is still the first machine's
  t.ok(not a:shell("save a@THREE.BIN 0 100"):find("ERROR", 1, true))
  a.turn()
  t.eq(b.machine:loadMedia(dsk), true)
  t.eq(b.machine.disks[0].handle.wp, 1, "still held after the first machine's saves")

  -- ejected from the first machine, the image goes into the second writable
  a.machine:ejectDisk(0)
  t.eq(b.machine:loadMedia(dsk), true)
  t.eq(b.machine.disks[0].handle.wp, 0, "free once ejected")
  t.eq(b.machine.disks[0]:fileRefusal(), nil)
  t.ok(not b:shell("save a@TWO.BIN 0 100"):find("ERROR", 1, true))
  b.turn()
  local d = c
  t.eq(d.machine:loadMedia(dsk), true)
  listing = d:shell("ls a@")
  for _, name in ipairs({ "ONE", "TWO", "THREE" }) do t.ok(listing:find(name, 1, true), name .. ": " .. listing) end

  -- the same image put back into the drive that has it is no second holder; a protection the file gave is not
  -- kept in the machine file as the user's
  t.eq(b.machine:loadMedia(dsk), true)
  t.eq(b.machine.disks[0].handle.wp, 0)
  for _, e in ipairs(d.machine:saveMedia()) do
    if e.type == "disk" then t.eq(e.ro, false, "protected by the file only") end
  end
end)

-- Another program on the same image: holds it (or tries to) and says so on its first line, then waits until the
-- file `go` exists (two minutes at most) and ends.
local OTHER = [[
local File = require("lumo.io.file")
local path, go = arg[1], arg[2]
local h, code, msg = File.hold(path)
io.stdout:write(h and "held\n" or ("refused: " .. tostring(msg) .. "\n"))
io.stdout:flush()
local deadline = os.time() + 120
while not File.exist(go) and os.time() < deadline do os.execute("sleep 0.05") end
File.release(h)
]]

t.case("one image in two programs: neither writes over the other's machine", function()
  local dsk, dir = newDisk()
  local script = dir .. "/other.lua"
  assert(File.save(script, OTHER))
  local function other(go)
    local p = io.popen(string.format("'%s' '%s' '%s' '%s'", mf.program(), script, dsk, go))
    return p, p:read("*l")
  end

  -- the other program has the image first
  local p, said = other(dir .. "/go1")
  t.eq(said, "held")
  local a = machine()
  t.eq(a.machine:loadMedia(dsk), true)
  t.eq(a.machine.disks[0].handle.wp, 1)
  t.eq(a.machine.disks[0]:fileRefusal(), ChosenMedia.IN_USE)
  local before = t.readFile(dsk)
  t.ok(a:shell("save a@MINE.BIN 0 100"):find("Disk write-protected: the file is in use by another machine", 1,
    true))
  a.turn()
  t.ok(t.readFile(dsk) == before, "the image unchanged")
  assert(File.save(dir .. "/go1", ""))
  p:close()

  -- once it has ended, the image goes in writable; then the other program is refused it
  t.eq(a.machine:loadMedia(dsk), true)
  t.eq(a.machine.disks[0].handle.wp, 0)
  t.ok(not a:shell("save a@MINE.BIN 0 100"):find("ERROR", 1, true))
  a.turn()
  p, said = other(dir .. "/go2")
  t.eq(said, "refused: The file is in use by another writer")
  assert(File.save(dir .. "/go2", ""))
  p:close()
end)

t.case("one SD card image in two slots: the second card is write-protected until the first leaves", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat")
  local _, dir = newDisk()
  local img = dir .. "/card.img"
  fx.run(string.format("mkfs.fat -F 16 -C -n KVOCARD %s %d", fx.q(img), 16 * 1024))
  local SD = require("kvo.devices.storage.sdspi")
  local first = assert(SD.new { path = img })
  t.eq(first.readOnly, false)
  local second = assert(SD.new { path = img })
  t.eq(second.readOnly, true)
  t.eq(second.why, ChosenMedia.IN_USE)
  second:release()
  first:release()
  local third = assert(SD.new { path = img })
  t.eq(third.readOnly, false, "free once the first card left its slot")
  third:release()
end)

t.case("one tape file recorded onto in two decks: the second deck's recording is not written over the first's", function()
  local _, dir = newDisk()
  local path = dir .. "/rec.tap"
  local Tap = require("kvo.devices.storage.tape.decoders.tap")
  local fx = require("tapefixtures")
  local first, second = Tap.createNew(path), Tap.new("", path)
  t.eq(first:rec(), true)
  t.eq(second:rec(), true)
  fx.recordBlock(first, "first")
  fx.recordBlock(second, "other")
  local ok, err = second:stop()
  t.eq(ok, nil)
  t.ok(tostring(err):find("TAP: not written to " .. path .. ": the file is in use by another machine", 1, true),
    tostring(err))
  t.eq(first:stop(), true)
  local bytes = t.readFile(path)
  t.ok(bytes:find("first", 1, true) and not bytes:find("other", 1, true), "the first deck's recording")
  -- the first deck keeps the file while it holds the tape: the second deck, which read the file before, never
  -- writes it (its image would drop the first deck's block)
  t.eq(second:rec(), true)
  fx.recordBlock(second, "later")
  t.eq(second:stop(), nil)
  t.eq(t.readFile(path), bytes)
  -- the tape out of the first deck, the file read afresh takes a recording after the first deck's
  first:releaseFile()
  local third = Tap.new(File.load(path), path)
  third:go(#third.blocks)
  t.eq(third:rec(), true)
  fx.recordBlock(third, "later")
  t.eq(third:stop(), true)
  bytes = t.readFile(path)
  t.ok(bytes:find("first", 1, true) and bytes:find("later", 1, true), "both recordings")
  third:releaseFile()
end)
