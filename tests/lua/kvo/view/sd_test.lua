-- The SD card pop-ups without a window: the partition editor's checks as a table and the cards it builds (read
-- back with sfdisk, mtools and fsck.fat; a failure mid-format keeps the old file), the software installer over a
-- fixture archive on an event loop, and the card pop-up's buttons against a fake owning panel.
local t = require("testing")
t.stubViews()
local fx = require("fatfixtures")
local iofx = require("iofixtures")
local IO = require("kvo.io")
local Loop = require("lumo.loop")
local Data = require("lumo.data")
local Layer = require("brx.view.layer")
local Partition = require("kvo.layers.panels.device.sd.partition")
local Software = require("kvo.layers.panels.device.sd.software")
local SdPopup = require("kvo.layers.panels.device.sd")

local dirs = {}
t.cleanup(function()
  for _, d in ipairs(dirs) do t.removeTree(d) end
end)
local function home()
  local h = iofx.home()
  dirs[#dirs + 1] = h
  return h
end

local function inLayer(view)
  local layer = Layer.new { w = 1000, h = 800 }
  layer:add(view)
  layer:layoutChildren(1000, 800)
  return view
end

t.case("partition editor: sizes and file systems accepted and refused", function()
  local function p(size, fs) return { size = size, fs = fs or "FAT 16" } end
  local cases = {
    { { p("0") }, "Partition 1 has no size" },
    { { p("") }, "Partition 1 has no size" },
    { { p("12a") }, "Partition 1 has no size" },
    { { p("2") }, "Partition 1: The partition is too small for FAT16" },
    { { p("3") }, nil },
    { { p("2047") }, nil },
    { { p("2048") }, "Partition 1 too big for FAT 16 filesystem" },
    { { p("128"), p("4096") }, "Partition 2 too big for FAT 16 filesystem" },
    { { p("32", "FAT 32") }, "Partition 1: The partition is too small for FAT32 (32 MiB and 16.5 KiB at least)" },
    { { p("33", "FAT 32") }, nil },
    { { p("1", "Unformatted") }, nil },
    { { p("8192", "FAT 32"), p("8192", "FAT 32"), p("8192", "FAT 32"), p("8192", "FAT 32") }, nil },
    { { p("8192", "FAT 32"), p("8192", "FAT 32"), p("8192", "FAT 32"), p("8193", "FAT 32") }, "Card size too big." },
    { { p("30000", "FAT 32"), p("4096") }, "Card size too big." },
  }
  for i, c in ipairs(cases) do
    local _, err = Partition.check(c[1])
    t.eq(err or nil, c[2], "case " .. i)
  end
  t.eq({ Partition.typeOf("FAT 16", 31), Partition.typeOf("FAT 16", 32), Partition.typeOf("FAT 32", 33),
    Partition.typeOf("Unformatted", 5) }, { 0x04, 0x06, 0x0C, 0 })
end)

t.case("partition editor: the views keep Ok disabled while an error stands", function()
  local ed = inLayer(Partition.new {})
  t.eq(ed.ok.enabled, false)
  local v = ed:addPartition()
  t.eq({ ed.ok.enabled, ed.cardSize.text }, { true, "Card Size: 128 Mbytes." })
  v.size:setText("")
  ed:updateControls()
  t.eq({ ed.ok.enabled, ed.error.text }, { false, "Partition 1 has no size" })
  v.size:setText("2048")
  ed:updateControls()
  t.eq({ ed.ok.enabled, ed.error.text }, { false, "Partition 1 too big for FAT 16 filesystem" })
  v.fs:selectIndex(3, true)
  t.eq({ ed.ok.enabled, v.vol.visible }, { true, false })
  for _ = 1, 5 do ed:addPartition() end
  t.eq(#ed.stack.views, 4)
  ed:removePartition()
  t.eq(#ed.stack.views, 3)
  ed:clear()
  t.eq({ #ed.stack.views, ed.ok.enabled }, { 0, false })
end)

-- The sectors per track and heads a boot record at `offset` of the image states.
local function geometry(path, offset)
  local f = assert(io.open(path, "rb"))
  f:seek("set", offset + 24)
  local b = { f:read(4):byte(1, 4) }
  f:close()
  return { b[1] + b[2] * 256, b[3] + b[4] * 256 }
end

-- mdir lists the volume at `offset` with its checks of the boot record on, and the record states the geometry
-- mkfs.fat gives a device of the card's size.
local function readsLikeMkfs(dir, img, offset)
  fx.run("mdir -i " .. fx.img(img, offset) .. " ::")
  local ref = fx.sparse(dir .. "/mkfs.img", require("lumo.io.file").size(img))
  fx.run("mkfs.fat " .. fx.q(ref))
  t.eq(geometry(img, offset), geometry(ref, 0), img .. " at " .. offset)
  os.remove(ref)
end

t.case("a 128 MB FAT 16 card: size, partition table, mtools and fsck agree; the installer follows", function()
  fx.need("sfdisk", "mdir", "fsck.fat", "mkfs.fat")
  local dir = home()
  local calls = {}
  local panel = {
    insertCard = function(_, path, card) calls[#calls + 1] = "insert " .. path .. " " .. tostring(card) end,
    doSoftware = function(_, card) calls[#calls + 1] = "software " .. tostring(card) end,
  }
  local ed = inLayer(Partition.new { panel = panel })
  ed.card = 1
  local v = ed:addPartition()
  v.vol:setText("GAMES")
  t.eq(ed:createCard(dir .. "/card"), dir .. "/card.img")
  t.eq(calls, { "insert " .. dir .. "/card.img 1", "software 1" })
  local img = dir .. "/card.img"
  t.eq(require("lumo.io.file").size(img), 512 + 134217728)
  local dump = fx.run("sfdisk -d " .. fx.q(img))
  local start, size, kind = dump:match("start=%s*(%d+), size=%s*(%d+), type=(%x+)")
  t.eq({ tonumber(start), tonumber(size), kind }, { 1, 262144, "6" })
  readsLikeMkfs(dir, img, 512)
  fx.clean(img, 512, 134217728)
  -- an unformatted first partition: inserted, no installer
  calls = {}
  ed:clear()
  v = ed:addPartition()
  v.fs:selectIndex(3, true)
  v.size:setText("400")
  ed:addPartition().fs:selectIndex(2, true)
  t.eq(ed:createCard(dir .. "/raw.img"), dir .. "/raw.img")
  t.eq(calls, { "insert " .. dir .. "/raw.img 1" })
  dump = fx.run("sfdisk -d " .. fx.q(dir .. "/raw.img"))
  t.ok(dump:find("type=c", 1, true) and not dump:find("type=6", 1, true), dump)
  -- (a card of 528 MB: a geometry of its own)
  readsLikeMkfs(dir, dir .. "/raw.img", 512 + 400 * 1048576)
  fx.clean(dir .. "/raw.img", 512 + 400 * 1048576, 128 * 1048576)
end)

t.case("a failure mid-format leaves the old file at the chosen path and no temporary", function()
  local dir = home()
  local img = dir .. "/old.img"
  iofx.write(img, "the old card")
  local calls = 0
  local ed = inLayer(Partition.new { panel = { insertCard = function() calls = calls + 1 end } })
  ed:addPartition()
  ed:addPartition().fs:selectIndex(2, true)
  local Fat32 = require("kvo.fs.fat32")
  local real = Fat32.format
  Fat32.format = function() return nil, "Write error (test)" end
  local ok, err = ed:createCard(img)
  Fat32.format = real
  t.eq({ ok, err, calls }, { nil, "Write error (test)", 0 })
  t.eq(iofx.read(img), "the old card")
  t.eq(iofx.ls(dir), { "old.img" })
  t.eq(ed.error.text, "Write error (test)")
end)

-- A fixture archive made by python3's zipfile.
local function fixtureZip(dir)
  local path = dir .. "/fixture.zip"
  fx.run("python3 -c " .. fx.q([[
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("DIR/", "")
    z.writestr("A/B/FILE.TXT", "deep file")
    z.writestr("EMPTY.TXT", "")
    z.writestr("../X", "escape")
    z.writestr("/ABS.TXT", "absolute")
]]) .. " " .. fx.q(path))
  return (require("lumo.io.file").load(path))
end

t.case("installer: folders, missing parents and empty files land right; escaping names are skipped", function()
  fx.need("mkfs.fat", "mdir")
  local dir = home()
  local img = fx.sparse(dir .. "/card.img", 16 * 1048576)
  fx.run("mkfs.fat -F 16 -s 1 " .. fx.q(img))
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local sw = inLayer(Software.new { io = io })
  sw.loop = Loop.new(function() end)
  local zip = fixtureZip(dir)
  sw.chosenSources = function() return { zip } end
  local real = Software.SLICE
  Software.SLICE = -1
  local other = 0
  sw.loop:add(function()
    while true do
      other = other + 1
      Loop.yield()
    end
  end)
  sw:open(0)
  local seen = {}
  sw.progress.setValue = function(_, v) seen[#seen + 1] = v end
  sw:doInstall(0)
  for _ = 1, 1000 do
    sw.loop:step()
    if sw.finished then break end
  end
  Software.SLICE = real
  t.eq(sw.finished, true)
  t.eq({ sw.done, sw.total, seen[#seen] }, { 5, 5, 1 })
  t.ok(other >= 5, "the other task ran " .. other .. " times")
  t.eq(fx.mlist(img), { "/A", "/A/B", "/A/B/FILE.TXT", "/DIR", "/EMPTY.TXT" })
  t.eq(fx.mtype(img, 0, "/A/B/FILE.TXT"), "deep file")
  t.eq(fx.mtype(img, 0, "/EMPTY.TXT"), "")
  t.eq(#sw.messages, 2)
  t.ok(sw.messages[1]:find("../X", 1, true) or sw.messages[2]:find("../X", 1, true), sw.messages[1])
  fx.clean(img)
end)

t.case("installer: only the collections the build carries are offered; with none it does not open", function()
  local carried = Software.carried
  local have = {}
  Software.carried = function(name) return have[name] == true end
  local ok, err = pcall(function()
    -- this build carries no collection: no switch, nothing to install, and the slot panel does not open it
    t.eq({ Software.sources(true, true, true, true), #Software.choices(true) }, { {}, 0 })
    have = { kvo_software_esxdos089 = true, kvo_software_games = true, kvo_software_zxuno_sys = true,
      kvo_software_zxuno = true }
    t.eq(Software.sources(true, true, false, false), { "kvo_software_esxdos089", "kvo_software_games" })
    t.eq(Software.sources(true, false, true, true), { "kvo_software_zxuno_sys", "kvo_software_zxuno" })
    have = { kvo_software_games = true }
    local sw = inLayer(Software.new { zxuno = true })
    t.eq({ sw.esxdos, sw.games ~= nil, sw.zxuno, sw:offers() }, { nil, true, nil, true })
    t.eq(sw.games.top, 50)
    t.eq(sw:chosenSources(), { "kvo_software_games" })
    have = {}
    local Divmmc = require("kvo.layers.panels.device.divmmc")
    local opened = 0
    local panel = { software = inLayer(Software.new {}) }
    panel.software.open = function() opened = opened + 1 end
    Divmmc.instances.doSoftware(panel, 0)
    t.eq(opened, 0)
  end)
  Software.carried = carried
  if not ok then error(err, 0) end
end)

t.case("card pop-up: Explore... only for a card with a volume; Insert... passes the path and the slot", function()
  local calls = {}
  local io = { drives = { sd = { volumesI = {} }, sdb = { volumesI = { {} } } } }
  local panel = { io = io, device = { cards = { [0] = { image = "kvo_devices_sdhc" } } } }
  function panel:insertCard(path, card) calls[#calls + 1] = { path, card } end
  local pop = inLayer(SdPopup.new {})
  pop.panel = panel
  local win = { answers = { "/cards/x.img" } }
  function win:exclusiveMouse() end
  function win:openPanel(filter, cb)
    self.filter = filter
    cb(table.remove(self.answers, 1))
  end
  pop.getWindow = function() return win end
  pop:open(0)
  t.eq({ pop.explore.enabled, pop.image.visible }, { false, true })  -- a card without partitions
  pop:open(1)
  t.eq({ pop.explore.enabled, pop.image.visible }, { true, false })
  io.drives.sdb = nil
  pop:open(1)
  t.eq(pop.explore.enabled, false)                                   -- an empty slot
  pop.close = function(_, cb) if cb then cb() end end
  pop:insertDialog()
  t.eq(calls, { { "/cards/x.img", 1 } })
  t.eq(win.filter[1].name, "Hard Disk Image (*.img)")
  t.eq({ unpack(win.filter[1]) }, { "img", "mmc", "dmg", "hdf" })
end)
