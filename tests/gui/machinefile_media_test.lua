-- A machine file received from someone else names host files as its media: its tile opened from the library,
-- the machine's program (tests/native/machines/programs/divmmcsd.asm: CMD24 of sector 1) writes to the DivMMC
-- card, and only a card image the user chose on this computer takes the block. A shell start-up file and a card
-- image the user never chose stay byte for byte as they were, and the window says the card is write-protected;
-- the same machine file with two DivMMCs keeps the first and names the second as left out.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
local home = gui.home("mediafile")
noShader = true

if not gui.needFirmware("kvo.machine.zxspectrum.spectrum48k") then return end
local startup = require("kvo.startup")
startup.globals()
local Main = require("kvo.controller.main")
local settings = require("kvo.settings")
local lson = require("lumo.data.lson")
local ChosenMedia = require("kvo.chosenMedia")
local withLock = require("kvo.controller.lock").withLock

local DIVMMC = "kvo.machine.zxspectrum.devices.storage.divmmc"

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

local slurp = gui.slurp

local function spit(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

local prog = home .. "/divmmcsd.bin"
sh(string.format("pasmo --bin '%s/native/machines/programs/divmmcsd.asm' '%s' >/dev/null 2>&1", here, prog))
local code = slurp(prog)

local function card(name)
  local p = home .. "/" .. name
  sh(string.format("/usr/sbin/mkfs.fat -F 16 -C -n KVOSD '%s' 16384 >/dev/null", p))
  return p
end

-- The media the machine files name: {file, chosen on this computer, the block written}.
local profile = home .. "/.profile"
spit(profile, ("export PATH=$HOME/bin:$PATH # the user's own start-up file\n"):rep(40))
local cases = {
  { name = "a shell start-up file", path = profile, chosen = false },
  { name = "a card image never chosen here", path = card("theirs.img"), chosen = false },
  { name = "a card image the user chose", path = card("mine.img"), chosen = true },
}
-- (the chosen card went in through the SD panel on an earlier day: the settings folder's list holds it)
for _, c in ipairs(cases) do
  if c.chosen then check(ChosenMedia.remember(c.path), "remembered") end
  c.before = slurp(c.path)
end

-- One machine file per case (a running 48K with a DivMMC whose card 0 is the file), a last one with two
-- DivMMCs; the library lists them all.
local folder = assert(settings.folder())
local files = {}
for i, c in ipairs(cases) do
  files[i] = string.format("%s/case%d.kvo", home, i)
  spit(files[i], lson.encode { class = "kvo.machine.zxspectrum.spectrum48k", title = c.name, status = 3,
    devices = { { class = DIVMMC, cards = { [0] = { path = c.path } } } } })
end
local two = home .. "/two.kvo"
spit(two, lson.encode { class = "kvo.machine.zxspectrum.spectrum48k", title = "two DivMMCs", status = 3,
  devices = { { class = DIVMMC }, { class = DIVMMC, cards = { [0] = { path = profile } } } } })
files[#files + 1] = two
spit(folder.machines, lson.encode(files))

-- Every message a window shows (the ones of a machine's load come before its window is at hand).
local Emulation = require("kvo.controller.emulation")
local shown = {}
local message = Emulation.instances.message
function Emulation.instances.message(self, o)
  shown[#shown + 1] = o
  return message(self, o)
end
local function shownText(text)
  for _, o in ipairs(shown) do
    if o.text == text then return o end
  end
end

-- (the opening runs on a clock the script moves: past its end at once)
local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)

-- Opens the tile of machine file i with a click, and waits for its machine to run; its window's controller.
local function open(i)
  local tile
  gui.frameWait("the tiles", function()
    for _, v in ipairs(ctl.mainLayer.grid.views) do
      if v.machine and v.machine.path == files[i] then tile = v end
    end
    return tile ~= nil and not ctl.stack:busy()
  end)
  gui.frames(10)
  win:invalidate()
  gui.save(gui.present(win), gui.out .. "/machinefile_media_library.png")
  local s = win:scale()
  local xdo = gui.xdotool("Kestova")
  local tx, ty = tile:screenCoords(tile.w / 2, 60)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the emulation window", function() return ctl.mainLayer.emuwindows[tile.machine] ~= nil end)
  local ew = ctl.mainLayer.emuwindows[tile.machine]
  local ectl = ew.controller
  local m = tile.machine
  gui.frameWait("the machine running", function()
    return ectl.handle ~= nil and ectl:running() and tonumber(m:frame()) > 100
  end)
  return ectl, m, ew
end

gui.steps(function()
  gui.frames(3)
  now = 2
  gui.frames(2)
  now = 5
  for i, c in ipairs(cases) do
    shown = {}
    local ectl, m, ew = open(i)
    local d = m.divmmc
    check(d and d.cards[0], "%s: the card is in", c.name)
    check(d.cards[0].readOnly == not c.chosen, "%s: write-protected %s", c.name, tostring(d.cards[0].readOnly))
    local notice = shownText("SD card write-protected")
    check((notice ~= nil) == not c.chosen, "%s: the notice", c.name)
    check(c.chosen or notice.subtext:find(c.path, 1, true), "%s: the notice names the file", c.name)
    if i == 1 then
      -- (shown again, to be seen in place; held there, since one slow frame of a busy host can carry a message
      -- past its five seconds)
      local again = {}
      for k, v in pairs(notice) do again[k] = v end
      again.closeTime, again.duration = 3600, 3600
      ectl:message(again)
      gui.frameWait("the notice in place", function() return ectl.msg and ectl.msg.t >= 0.6 end)
      gui.save(gui.present(ew), gui.out .. "/machinefile_media_notice.png")
    end
    -- The machine's program runs from 8000h and writes 9400h-95FFh to sector 1.
    withLock(ectl, function()
      local ram = m.handle.ram[0]
      ffi.copy(ram + 0x4000, code, #code)
      for a = 0x9400, 0x95FF do ram[a - 0x4000] = 0xA5 end
      ram[0x8F07 - 0x4000] = 0
    end)
    check(m:jump(0x8000), "PC set")
    gui.frameWait(c.name .. ": the program done", function() return m.handle.ram[0][0x8F07 - 0x4000] == 0x77 end)
    local after = slurp(c.path)
    if c.chosen then
      check(after:sub(513, 1024) == string.rep("\165", 512), "%s: sector 1 written", c.name)
      check(after:sub(1, 512) == c.before:sub(1, 512) and #after == #c.before, "%s: the rest kept", c.name)
    else
      check(after == c.before, "%s: the file changed", c.name)
    end
    ectl:close()
    gui.frames(5)
  end

  -- The second DivMMC left out and named: one device, without the second one's card.
  shown = {}
  local ectl, m = open(#files)
  check(#m.devices == 1 and m.divmmc and not m.divmmc.cards[0], "the first DivMMC kept, without a card")
  local left = shownText("Devices left out of the machine file")
  check(left and left.subtext:find("DIVMMC", 1, true), "the message names the device: %s",
    tostring(left and left.subtext))
  ectl:close()
  gui.frames(5)
  check(slurp(profile) == cases[1].before, "the start-up file unchanged")
  gui.finish()
end)
