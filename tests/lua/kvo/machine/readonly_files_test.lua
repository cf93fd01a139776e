-- Files the user may not write stay as they are: a saved file is a new file renamed over the old one, which
-- needs only the folder's permission, so every save first asks whether the file could have been written in
-- place. A read-only disk image goes into the drive write-protected with "the file is read-only" and the shell's
-- save onto it leaves it byte for byte the same file; a read-only SD card image goes in write-protected with the
-- same reason; a read-only machine file is not replaced by the periodic save, nor a read-only state file by Save
-- State, and the window says why (once for the repeated periodic save).
--
-- Root writes any file whatever its mode: run as root, the cases run again as an ordinary user (uid 65534), in
-- a program of their own.
local t = require("testing")
local mf = require("mediafixtures")
if mf.asOrdinaryUser() then return end

local ffi = require("ffi")
local File = require("lumo.io.file")

pcall(ffi.cdef, "int chmod(const char *path, unsigned mode);")
local C = ffi.C

t.textViews()
local cpc = require("cpc")
local shelltest = require("shelltest")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local Emulation = require("kvo.controller.emulation")
local ChosenMedia = require("kvo.chosenMedia")

local folder, fileOf = mf.folder, mf.fileOf

-- A CPC 6128 with its messages kept whole; its emulation controller's file work (periodic save, Save State) is
-- that of a window's controller whose save dialog answers `rig.savePath`.
local function machine()
  local rig = cpc.rig("cpc6128")
  rig.shown = mf.keepMessages(rig)
  local emu = Emulation.create()
  emu.machine = rig.machine
  emu.message = rig.controller.message
  emu.window = { savePanel = function(_, _, done) done(rig.savePath) end }
  rig.emulation = emu
  t.cleanup(function() rig:close() end)
  return rig
end

local function messages(rig, text) return mf.messages(rig.shown, text) end

t.case("a read-only disk image goes in write-protected and the shell's save leaves it as it was", function()
  local dsk = mf.newDisk(folder() .. "/work")
  t.eq(C.chmod(dsk, tonumber("444", 8)), 0)
  local before = fileOf(dsk)
  local rig = machine()
  local m = rig.machine
  -- as a command or a dropped file puts it in: write allowed
  t.eq(m:loadMedia(dsk), true)
  local disk = m.disks[0]
  t.eq(disk.handle.wp, 1)
  t.eq(disk:fileRefusal(), ChosenMedia.READ_ONLY)
  local notice = messages(rig, "Disk write-protected")[1]
  t.eq(notice and notice.subtext, "the file is read-only")
  local sh = shelltest.new { machine = m, controller = rig.controller }
  sh:exec("save a@MEM.BIN 0 100")
  local text = sh:text()
  t.ok(text:find("Disk write-protected: the file is read-only", 1, true), text)
  -- the switch turned to unprotected lets the machine write into the drive, never into the file
  require("kvo.controller.lock").withLock(rig.controller, function()
    disk.handle.wp = 0
    disk.handle.dirty = 1
  end)
  local _, turn = saveJob.start(rig.controller, function() return m:drives() end)
  turn()
  local said = rig.shown[#rig.shown]
  t.eq(said and said.text, "Error saving disk.")
  t.ok(said and tostring(said.subtext):find("the file is read-only", 1, true), tostring(said and said.subtext))
  t.eq(fileOf(dsk), before, "the image byte for byte, the same file")
  t.eq(File.save(dsk, "new"), nil)
  t.eq(fileOf(dsk), before)
end)

t.case("a read-only machine file and state file are not replaced; the window says why", function()
  local dir = folder()
  local rig = machine()
  local m, emu = rig.machine, rig.emulation
  m.mode, m.path = "normal", dir .. "/cpc.kvo"
  t.eq(emu:periodicSave(), true)
  t.eq(#messages(rig, "Error saving the machine"), 0)
  t.eq(C.chmod(m.path, tonumber("444", 8)), 0)
  local before = fileOf(m.path)
  local machineBefore = before
  m:runFrames(5)
  for _ = 1, 3 do emu:periodicSave() end
  t.eq(fileOf(m.path), before, "the machine file byte for byte, the same file")
  local shown = messages(rig, "Error saving the machine")
  t.eq(#shown, 1, "said once while the periodic save fails the same way")
  t.ok(shown[1] and shown[1].subtext:find("The file is read-only", 1, true), shown[1] and shown[1].subtext)

  rig.savePath = dir .. "/snap.kvostate"
  emu:saveState()
  t.ok(File.type(rig.savePath) == 1, "a new state file is written")
  t.eq(C.chmod(rig.savePath, tonumber("444", 8)), 0)
  before = fileOf(rig.savePath)
  m:runFrames(5)
  emu:saveState()
  t.eq(fileOf(rig.savePath), before, "the state file byte for byte, the same file")
  local err = messages(rig, "Error saving state")[1]
  t.ok(err and err.subtext:find("The file is read-only", 1, true), err and err.subtext)
  -- made writable again, the next periodic save writes the machine file
  t.eq(C.chmod(m.path, tonumber("644", 8)), 0)
  t.eq(emu:periodicSave(), true)
  t.ok(fileOf(m.path).id ~= machineBefore.id, "a new machine file")
end)

t.case("a read-only SD card image goes in write-protected with the reason", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat")
  local dir = folder()
  local img = dir .. "/card.img"
  fx.run(string.format("mkfs.fat -F 16 -C -n KVOCARD %s %d", fx.q(img), 16 * 1024))
  t.eq(C.chmod(img, tonumber("444", 8)), 0)
  local before = fileOf(img)
  local SD = require("kvo.devices.storage.sdspi")
  local card = assert(SD.new { path = img })
  t.eq(card.readOnly, true)
  t.eq(card.why, ChosenMedia.READ_ONLY)
  card:release()
  t.eq(fileOf(img), before)
end)

t.case("a tape recorded onto a read-only file keeps the recording in the deck and says why", function()
  local dir = folder()
  local path = dir .. "/rec.tap"
  local Tap = require("kvo.devices.storage.tape.decoders.tap")
  local tape = Tap.createNew(path)
  t.eq(C.chmod(path, tonumber("444", 8)), 0)
  local before = fileOf(path)
  t.eq(tape:rec(), true)
  require("tapefixtures").recordBlock(tape, "\0\165\255")
  local ok, err = tape:stop()
  t.eq(ok, nil)
  t.ok(tostring(err):find("TAP: not written to " .. path .. ": the file is read-only", 1, true), tostring(err))
  t.eq(tape.unwritten, true, "the recording stays in the deck")
  t.eq(fileOf(path), before)
end)
