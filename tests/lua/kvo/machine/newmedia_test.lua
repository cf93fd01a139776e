-- A new image made where a file already is replaces that file, unless another machine holds it or the user may
-- not write it: every way a user makes a new tape, disk or SD card image (the Spectrum's and the CPC's tape deck
-- New, the disk panel's New, the SD card editor's Ok, and the assembler's createtape and createdisk typed as `asm`
-- in the shell) refuses then, says why in the window or in the shell, and loses nothing: the file stays byte for
-- byte the same file, and the machine holding it goes on writing it. Over a file nobody holds, and over the file
-- of the medium the new one replaces in its own slot, the new image is made. The assembler's new tape, whose
-- blocks are written after it is made, is not written over a deck that took its file meanwhile.
--
-- Root writes any file whatever its mode: run as root, the cases run again as an ordinary user (uid 65534), in
-- a program of their own.
local t = require("testing")
local mf = require("mediafixtures")
if mf.asOrdinaryUser() then return end

t.textViews()
local ffi = require("ffi")
local cpc = require("cpc")
local zxt = require("zxspectrum")
local shelltest = require("shelltest")
local tapefx = require("tapefixtures")
local File = require("lumo.io.file")
local Layer = require("brx.view.layer")
local New = require("kvo.layers.panels.device.disk.new")
local Partition = require("kvo.layers.panels.device.sd.partition")
local SD = require("kvo.devices.storage.sdspi")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local images = require("kvo.devices.storage.tape.images")
local ChosenMedia = require("kvo.chosenMedia")

pcall(ffi.cdef, "int chmod(const char *path, unsigned mode);")

local format = string.format

-- The bytes and the identity (device and inode) of a file.
local function fileOf(path) return { bytes = t.readFile(path), id = File.identity(path) } end

-- A machine's rig with its messages kept (`rig.shown`), closed when the case ends; its window's save dialog
-- answers `rig.savePath`.
local function rigOf(rig)
  mf.closeOnce(rig)
  rig.shown = mf.keepMessages(rig)
  rig.controller.window = { savePanel = function(_, _, done) done(rig.savePath) end }
  return rig
end

local function lastText(rig)
  local o = rig.shown[#rig.shown]
  return o and (tostring(o.text) .. ": " .. tostring(o.subtext)) or ""
end

-- The machine's tape deck, as its tape button first shows it.
local function deckOf(rig)
  local m = rig.machine
  m.tapePanel = m.tapePanel or m:createTapePanel()
  return m.tapePanel
end

-- The deck's New: the chooser's tile of the extension, the save dialog answering `path`. Whether the new tape is
-- in the deck, and what the window said.
local function deckNew(rig, ext, path)
  local deck = deckOf(rig)
  deck.menu:openNew()
  local chooser = deck.menu.new
  local tile
  for _, v in ipairs(chooser.grid.views) do
    if v.decoder.ext == ext then tile = v end
  end
  assert(tile, "no " .. ext .. " tile")
  rig.savePath = path
  local before = #rig.shown
  chooser.grid.onSelect(chooser.grid, tile)
  local made = deck.tape ~= nil and deck.tape.path == path
  return made, #rig.shown > before and lastText(rig) or ""
end

-- The disk panel's New: the CPC data format's button, the save dialog answering `path`.
local function diskNew(rig, path)
  local m = rig.machine
  m.diskPanel = m.diskPanel or m:createDiskPanel()
  local chooser = m.diskPanel.menu.new
  chooser.format, chooser.size = New.FORMATS[2], New.SIZES[2]
  rig.savePath = path
  local before = #rig.shown
  for _, b in ipairs(chooser:formatButtons(chooser:formatRows())) do
    if b.row[1] == "CPC-Data 178k" then b.click() end
  end
  local disk = m.disks[0]
  return disk ~= nil and disk.path == path, #rig.shown > before and lastText(rig) or ""
end

-- `asm` of a source holding `line` typed in a machine's shell: whether it assembled, and the shell's text.
local function assemble(line)
  local src = mf.folder() .. "/prog.asm"
  assert(File.save(src, " org 40000,code\n db 1,2,3\n" .. line .. "\n"))
  local sh = shelltest.new()
  sh:exec("asm sys@" .. src)
  local text = sh:text()
  return not text:find("ERROR", 1, true), text
end

-- The SD card editor of a slot holding `own` (nil: empty): one unformatted partition of a megabyte, Ok, the save
-- dialog answering `path`. Whether the card went into the slot, and what the editor said.
local function cardNew(path, own)
  local inserted
  local panel = { device = { cards = { [0] = own } } }
  function panel:insertCard(p) inserted = p end
  local ed = Partition.new { panel = panel }
  local layer = Layer.new { w = 1000, h = 800 }
  layer:add(ed)
  layer:layoutChildren(1000, 800)
  ed.card = 0
  local v = ed:addPartition()
  v.fs:selectIndex(3, true)
  v.size:setText("1")
  local win = { exclusiveMouse = function() end, savePanel = function(_, _, done) done(path) end }
  ed.getWindow = function() return win end
  ed:accept()
  return inserted == path, tostring(ed.error.text)
end

local function cpc6128() return rigOf(cpc.rig("cpc6128")) end

-- What holds a file as a machine holds it while it may write it, made over a fresh file at `path`; `goesOn`
-- checks that it still writes the file as it did. Tapes: a deck recording onto the tape. Disks: a CPC 6128 with
-- the disk in drive A. SD cards: a card in a slot.
local HOLDERS = {
  tape = function(path)
    local cls = require(images.classes[path:match("%.(%w+)$")])
    local first = cls.createNew(path)
    t.eq(first:rec(), true)
    tapefx.recordBlock(first, "first")
    t.cleanup(function() first:releaseFile() end)
    return function()
      t.eq(first:stop(), true, "the first deck's recording written")
      t.ok(t.readFile(path):find("first", 1, true), "the first deck's recording")
    end
  end,
  disk = function(path)
    mf.newDisk(path)
    local a = cpc6128()
    t.eq(a.machine:loadMedia(path), true)
    t.eq(a.machine.disks[0].handle.wp, 0, "the first machine may write")
    return function()
      local sh = shelltest.new { machine = a.machine, controller = a.controller }
      sh:exec("save a@ONE.BIN 0 100")
      t.ok(not sh:text():find("ERROR", 1, true), sh:text())
      local _, turn = saveJob.start(a.controller, function() return a.machine:drives() end)
      turn()
      t.ok(t.readFile(path):find("ONE     BIN", 1, true), "the first machine's file on the disk")
    end
  end,
  sd = function(path)
    assert(File.save(path, string.rep("\0", 1024 * 1024)))
    local first = assert(SD.new { path = path })
    t.eq(first.readOnly, false)
    t.cleanup(function() first:release() end)
    return function()
      local second = assert(SD.new { path = path })
      t.eq({ first.readOnly, second.readOnly, second.why }, { false, true, ChosenMedia.IN_USE }, "still held")
      second:release()
    end
  end,
}

-- Every way to make a new image over a file: the file's name, its kind (its holder), and `make` (path): whether
-- the image was made, and what the user was told.
local PATHS = {
  {
    name = "the Spectrum 48K deck's New (TZX)", file = "new.tzx", kind = "tape",
    make = function(path)
      zxt.needRoms("spectrum48k")
      return deckNew(rigOf(zxt.rig("spectrum48k")), "tzx", path)
    end,
  },
  {
    name = "the CPC 464 deck's New (CDT)", file = "new.cdt", kind = "tape",
    make = function(path) return deckNew(rigOf(cpc.rig("cpc464")), "cdt", path) end,
  },
  {
    name = "the assembler's createtape (TZX)", file = "asm.tzx", kind = "tape",
    make = function(path) return assemble(format(" createtape sys@%s, t", path)) end,
  },
  {
    name = "the CPC 6128 disk panel's New (DSK)", file = "new.dsk", kind = "disk",
    make = function(path) return diskNew(cpc6128(), path) end,
  },
  {
    name = "the assembler's createdisk (DSK)", file = "asm.dsk", kind = "disk",
    make = function(path) return assemble(format(" createdisk sys@%s, data", path)) end,
  },
  {
    name = "the SD card editor's Ok", file = "card.img", kind = "sd",
    make = function(path) return cardNew(path) end,
  },
}

for _, p in ipairs(PATHS) do
  t.case(p.name .. ": made over a free file, refused over a held or a read-only one", function()
    local dir = mf.folder()
    local path = dir .. "/" .. p.file

    -- another machine holds the file: refused with the reason, the file as it was, the holder goes on
    local goesOn = HOLDERS[p.kind](path)
    local before = fileOf(path)
    local made, said = p.make(path)
    t.eq(made, false, "not made over a held file")
    t.ok(said:find(ChosenMedia.IN_USE, 1, true) and said:find(path, 1, true), said)
    t.eq(fileOf(path), before, "the held file byte for byte, the same file")
    goesOn()

    -- a file the user may not write: refused with the reason, the file as it was
    local ro = dir .. "/ro-" .. p.file
    assert(File.save(ro, "the user's own bytes"))
    t.eq(ffi.C.chmod(ro, tonumber("444", 8)), 0)
    before = fileOf(ro)
    made, said = p.make(ro)
    t.eq(made, false, "not made over a read-only file")
    t.ok(said:lower():find("the file is read-only", 1, true) and said:find(ro, 1, true), said)
    t.eq(fileOf(ro), before, "the read-only file byte for byte, the same file")

    -- a file nobody holds is replaced
    local free = dir .. "/free-" .. p.file
    assert(File.save(free, "an old file"))
    made, said = p.make(free)
    t.eq(made, true, said)
    t.ok(t.readFile(free) ~= "an old file", "the new image written")
  end)
end

t.case("a new tape, disk or card over the file of the medium it replaces in its own slot is made", function()
  local dir = mf.folder()

  -- the deck recording onto its tape: New over the tape's own file puts the new tape in
  zxt.needRoms("spectrum48k")
  local zx = rigOf(zxt.rig("spectrum48k"))
  local tzx = dir .. "/own.tzx"
  t.eq(deckNew(zx, "tzx", tzx), true)
  local deck = deckOf(zx)
  local old = deck.tape
  t.eq(old:rec(), true)
  tapefx.recordBlock(old, "old")
  t.eq(old:stop(), true)
  t.ok(old.fileHold ~= nil, "the deck holds its tape's file")
  local made, said = deckNew(zx, "tzx", tzx)
  t.eq(made, true, said)
  t.ok(deck.tape ~= old and not t.readFile(tzx):find("old", 1, true), "a new, empty tape")
  -- and the new tape takes recordings, holding its file again
  t.eq(deck.tape:rec(), true)
  tapefx.recordBlock(deck.tape, "new")
  t.eq(deck.tape:stop(), true)
  t.ok(t.readFile(tzx):find("new", 1, true), "the new tape's recording")
  local other = require(images.classes.tzx).new(File.load(tzx), tzx)
  t.eq(other:rec(), true)
  t.eq(other.noWrite, ChosenMedia.IN_USE, "held by the deck")
  other:stop()

  -- the disk in the selected drive: New over its file puts the new disk in drive A
  local a = cpc6128()
  local dsk = mf.newDisk(dir .. "/own")
  t.eq(a.machine:loadMedia(dsk), true)
  local sh = shelltest.new { machine = a.machine, controller = a.controller }
  sh:exec("save a@OLD.BIN 0 100")
  local _, turn = saveJob.start(a.controller, function() return a.machine:drives() end)
  turn()
  t.ok(t.readFile(dsk):find("OLD     BIN", 1, true))
  made, said = diskNew(a, dsk)
  t.eq(made, true, said)
  t.ok(not t.readFile(dsk):find("OLD     BIN", 1, true), "a new, empty disk")
  t.eq(a.machine.disks[0].handle.wp, 0, "in writable")

  -- the card in the editor's slot
  local img = dir .. "/own.img"
  assert(File.save(img, string.rep("\0", 1024 * 1024)))
  local card = assert(SD.new { path = img })
  t.cleanup(function() card:release() end)
  made, said = cardNew(img, card)
  t.eq(made, true, said)
end)

t.case("the assembler's new tape taken by a deck before its blocks are written: the deck's recording stays", function()
  local Asm = require("kvo.devices.cpu.z80.assembler")
  local asmfx = require("asmfixtures")
  local dir = mf.folder()
  local path = dir .. "/asm.tap"
  local shell = asmfx.shell(dir)
  local a = Asm.new({ cmdM = shell })
  a:assemble(format(" org 40000,code\n db 1,2,3\n createtape sys@%s, t\n tapeblock code, t, zx, code, LOADER, 40000",
    path), 0, "media.asm")
  a:resolve()
  -- made at once, empty; a deck records onto it before the assembler deploys its block
  -- (read as the deck reads a tape file: an empty one as "")
  local deck = require(images.classes.tap).new(tostring(File.load(path) or ""), path)
  t.eq(deck:rec(), true)
  tapefx.recordBlock(deck, "deck")
  t.cleanup(function() deck:releaseFile() end)
  local ok, err = pcall(a.deploy, a, shell)
  err = tostring(ok and "" or err) .. tostring(a.lastError)
  t.eq(ok, false, "the block not written")
  t.ok(err:find("TAP: not written to " .. path .. ": " .. ChosenMedia.IN_USE, 1, true), err)
  t.eq(deck:stop(), true)
  t.ok(t.readFile(path):find("deck", 1, true), "the deck's recording")
  t.ok(not t.readFile(path):find("LOADER", 1, true), "no block of the assembler's")
end)
