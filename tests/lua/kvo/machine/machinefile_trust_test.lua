-- Machine files are exchanged between users: the media they name go in writable only when the user chose the file
-- on this computer (and it reads as that medium), and their device lists join the machine as the devices panel
-- would let them, one board per slot. Each file is loaded as the library loads it (the machine's `load`).
local t = require("testing")
local zxt = require("zxspectrum")
local fx = require("fatfixtures")
local classes = require("kvo.classes")
local ChosenMedia = require("kvo.chosenMedia")
local saveJob = require("kvo.devices.storage.disk.saveJob")
local settings = require("kvo.settings")

local DIVMMC = "kvo.machine.zxspectrum.devices.storage.divmmc"
local MOUSE = "kvo.machine.zxspectrum.devices.input.kempstonMouse"
local MAGIC = "kvo.machine.zxspectrum.devices.audio.magicay"
local TURBO = "kvo.machine.zxspectrum.devices.audio.turbosound"
local XMEM = "kvo.machine.amstradcpc.devices.mem.xmem"
local DAN = "kvo.machine.amstradcpc.devices.cartridge.cpcdandanator"
local AMX = "kvo.machine.amstradcpc.devices.input.amxMouse"
local MULTI = "kvo.machine.amstradcpc.devices.input.multiplay"
-- (the device classes registered as the program registers them at start-up)
require("kvo.architectures")
for _, n in ipairs({ "kvo.machine.zxspectrum.zxuno" }) do classes.register("machine", n) end

-- A rig whose controller keeps every message whole. The rig before it is let go first, as the library lets a
-- machine go before it loads a file afresh (the media it held may then go into the next machine writable).
local previous
local function rigOf(make)
  if previous then previous.machine:releaseMedia() end
  local rig = make()
  previous = rig
  t.cleanup(function() rig:close() end)
  local shown = {}
  rig.controller.message = function(_, o) shown[#shown + 1] = o end
  return rig, shown
end

local function find(shown, text)
  for _, o in ipairs(shown) do
    if o.text == text then return o end
  end
end

local function cardImage(dir, name)
  fx.need("mkfs.fat")
  local path = dir .. "/" .. name
  fx.run(string.format("mkfs.fat -F 16 -C -n KVOCARD %s %d", fx.q(path), 16 * 1024))
  return path
end

-- A 48K whose machine file has a DivMMC with the file as the card of slot n: the card writable, the messages,
-- the card's drive.
local function divmmcSlot(n, path)
  local rig, shown = rigOf(function() return zxt.rig("spectrum48k") end)
  rig.machine.devices = { { class = DIVMMC, cards = { [n] = { path = path } } } }
  rig.machine:load()
  local card = rig.machine.divmmc.cards[n]
  return not card.readOnly, shown, rig.machine.io.drives[n == 0 and "sd" or "sdb"]
end

-- The writable slots a machine file can name a host file for: how the file names it, and whether the medium
-- loaded from it can be written (and, for cards, the drive the file system mounted on it).
local SLOTS = {
  { name = "DivMMC card 0", ext = "img", load = function(path) return divmmcSlot(0, path) end },
  { name = "DivMMC card 1", ext = "img", load = function(path) return divmmcSlot(1, path) end },
  { name = "ZX-Uno card", ext = "img",
    load = function(path)
      local rig, shown = rigOf(function() return zxt.rig("zxuno", { cards = { [0] = { path = path } } }) end)
      rig.machine:load()
      local card = rig.machine.cards[0]
      return not card.readOnly, shown, rig.machine.io.drives.sd
    end },
  { name = "+3 disk", ext = "dsk",
    load = function(path)
      local rig, shown = rigOf(function() return zxt.rig("plus3") end)
      rig.machine.media = { { type = "disk", unit = 0, path = path } }
      rig.machine:load()
      local disk = rig.machine.disks[0]
      return saveJob.writable(disk) and disk.handle.wp == 0, shown
    end },
}

local NOTICE = { img = "SD card write-protected", dsk = "Disk write-protected" }

t.case("a medium named by a machine file is written only when the user chose it here and it reads as one", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local files = { img = cardImage(dir, "card.img"), dsk = dir .. "/disk.dsk" }
  local hasDsk = os.execute(string.format("dskform -format pcw180 -type edsk %s >/dev/null 2>&1",
    fx.q(files.dsk))) == 0
  local profile = dir .. "/.profile"
  local f = assert(io.open(profile, "wb"))
  f:write(("export PATH=$HOME/bin:$PATH\n"):rep(64))
  f:close()
  for _, s in ipairs(SLOTS) do
    if files[s.ext] and (s.ext ~= "dsk" or hasDsk) then
      local path = files[s.ext]
      -- Not chosen here: write-protected, the notice names the file.
      os.remove(assert(settings.folder()).media)
      local writable, shown, drive = s.load(path)
      t.eq(writable, false, s.name .. ": not chosen")
      local notice = find(shown, NOTICE[s.ext])
      t.ok(notice and notice.subtext:find(path, 1, true), s.name .. ": the notice names the file")
      if drive then t.eq(drive.readOnly, true, s.name .. ": its drive read-only") end
      -- Chosen here (put in through a panel before): writable, no notice.
      t.ok(ChosenMedia.remember(path))
      writable, shown, drive = s.load(path)
      t.eq(writable, true, s.name .. ": chosen")
      t.eq(find(shown, NOTICE[s.ext]), nil, s.name .. ": no notice")
      if drive then t.eq(drive.readOnly, nil, s.name .. ": its drive writable") end
      -- A card slot naming a chosen file that is no card image: write-protected all the same.
      if s.ext == "img" then
        t.ok(ChosenMedia.remember(profile))
        writable, shown = s.load(profile)
        t.eq(writable, false, s.name .. ": a start-up file")
        t.ok(find(shown, NOTICE.img).subtext:find("does not read as an SD card image", 1, true))
      end
    end
  end
  t.eq(t.readFile(profile), ("export PATH=$HOME/bin:$PATH\n"):rep(64))
  if not hasDsk then t.skip("dskform (cpmtools) is not installed: the disk slot was not tried") end
end)

t.case("the shell on a card a machine file names and the user never chose here: every change refused with the reason",
  function()
    local shelltest = require("shelltest")
    local dir = t.tmpdir()
    t.cleanup(function() t.removeTree(dir) end)
    local path = cardImage(dir, "card.img")
    fx.need("mcopy")
    local host = dir .. "/old.txt"
    local f = assert(io.open(host, "wb"))
    f:write("old bytes")
    f:close()
    fx.mcopy(path, 0, host, "/old.txt")
    os.remove(assert(settings.folder()).media)
    local writable, _, drive = divmmcSlot(0, path)
    t.eq({ writable, drive and drive.readOnly }, { false, true }, "the card write-protected")
    local rig = rigOf(function() return zxt.rig("spectrum48k") end)
    rig.machine.devices = { { class = DIVMMC, cards = { [0] = { path = path } } } }
    rig.machine:load()
    local before = t.readFile(path)
    rig.controller.machine = rig.machine
    local sh = shelltest.new { machine = rig.machine, controller = rig.controller }
    local says = "SD card write-protected: " .. path .. " was not chosen on this computer"
    for _, cmd in ipairs({ "mv sd@/old.txt sd@/new.txt", "mv sd@/old.txt sd@/", "mkdir sd@/dir", "touch sd@/t.txt",
      "cp -y sd@/old.txt sd@/copy.txt" }) do
      sh:clear()
      sh:exec(cmd)
      local err = sh:text():match("ERROR: ([^\n]*)")
      t.ok(err and err:find(says, 1, true), cmd .. ": " .. sh:text())
    end
    sh:clear()
    sh:exec("ls sd@/")
    t.ok(sh:text():find("old.txt", 1, true) and not sh:text():find("new.txt", 1, true), sh:text())
    t.ok(t.readFile(path) == before, "the image unchanged")
  end)

t.case("a machine file repeating boards: each reason left out is said once, with how many times it came", function()
  local rig, shown = rigOf(function() return zxt.rig("spectrum48k") end)
  local m = rig.machine
  local list = {}
  for i = 1, 5000 do list[i] = { class = DIVMMC } end
  for _ = 1, 3 do list[#list + 1] = { class = MOUSE } end
  m.devices = list
  m:load()
  t.eq(#m.devices, 2)
  local msg = find(shown, "Devices left out of the machine file")
  local parts = {}
  for part in (msg.subtext .. "; "):gmatch("(.-); ") do parts[#parts + 1] = part end
  t.eq(#parts, 2, msg.subtext)
  t.ok(parts[1]:find("DIVMMC already connected (4999 times)", 1, true), parts[1])
  t.ok(parts[2]:find("already connected (2 times)", 1, true) and not parts[2]:find("DIVMMC", 1, true), parts[2])
end)

t.case("the chosen list: one entry per file however it is spelt, the oldest dropped past the limit", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local a = cardImage(dir, "a.img")
  os.remove(assert(settings.folder()).media)
  t.eq({ ChosenMedia.writable(a) }, { false, a .. " was not chosen on this computer" })
  t.ok(ChosenMedia.remember(dir .. "/./a.img"))
  t.ok(ChosenMedia.remember(a))
  t.eq(ChosenMedia.writable(dir .. "/../" .. dir:match("[^/]+$") .. "/a.img"), true)
  t.eq(#require("kvo.settings").read(settings.folder().media).paths, 1)
  t.eq({ ChosenMedia.writable(dir) }, { false, dir .. " is not a regular file" })
  t.eq(ChosenMedia.remember(dir .. "/none.img"), nil)
  local max = ChosenMedia.MAX
  ChosenMedia.MAX = 3
  t.cleanup(function() ChosenMedia.MAX = max end)
  for _, n in ipairs({ "b", "c", "d" }) do
    local p = dir .. "/" .. n .. ".img"
    assert(io.open(p, "wb")):close()
    t.ok(ChosenMedia.remember(p))
  end
  t.eq(ChosenMedia.writable(a), false, "the oldest dropped")
end)

-- Device lists with two boards for one slot: the first kept, the rest left out and named.
local PAIRS = {
  { family = "spectrum48k", a = DIVMMC, b = DIVMMC, says = "Device DIVMMC already connected" },
  { family = "spectrum48k", a = MAGIC, b = TURBO, says = "incompatible with" },
  { family = "spectrum48k", a = MOUSE, b = MOUSE, says = "already connected" },
  { family = "cpc6128", a = DAN, b = DAN, says = "already connected" },
  { family = "cpc6128", a = XMEM, b = XMEM, says = "already connected" },
  { family = "cpc6128", a = AMX, b = MULTI, says = "incompatible with" },
  { family = "cpc6128", a = AMX, b = AMX, says = "already connected" },
}

-- Each pair loaded from a file, then the machine run: one device, the message naming the one left out.
local function pairsOf(family, make)
  for _, p in ipairs(PAIRS) do
    if p.family == family then
      local rig, shown = rigOf(make)
      local m = rig.machine
      m.devices = { { class = p.a }, { class = p.b } }
      m:load()
      local what = p.a .. " + " .. p.b
      t.eq(#m.devices, 1, what)
      t.eq(m.devices[1]._className, p.a, what)
      local msg = find(shown, "Devices left out of the machine file")
      t.ok(msg and msg.subtext:find(p.says, 1, true), what .. ": " .. tostring(msg and msg.subtext))
      t.ok(msg.subtext:find(require(p.b).instances.name, 1, true), what .. ": names the second")
      m:reset(true)
      m:runFrames(5)
    end
  end
end

t.case("two boards for one slot in a Spectrum machine file: the first joins, the second is named as left out",
  function() pairsOf("spectrum48k", function() return zxt.rig("spectrum48k") end) end)

t.case("two boards for one slot in a CPC machine file: the first joins, the second is named as left out",
  function() pairsOf("cpc6128", function() return require("cpc").rig("cpc6128") end) end)
