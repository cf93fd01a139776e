-- The library started as the program starts it (kvo.startup `run`: the globals, then the library window) on a
-- settings folder whose library lists one machine file per add-on of the devices panels (the DivMMC aside: a +3E
-- brings it from its catalogue leaf), one naming a device class no build has, one naming a board of another family
-- (an X-Mem on a 48K) and one whose device record carries a class record of its own (`_class`, a key the program
-- sets itself); the script registers no class. Every tile is there and the library file is left as it was; a click
-- on each tile opens its machine with its add-on attached (the Multifaces over the stand-in firmware of
-- tests/native/machines/programs, in a vault of their own; the `_class` key ignored), but the X-Mem's 48K, which
-- opens and runs without it and says why; the tile of the unknown class stays, dimmed with the reason across it,
-- and a click on it shows the reason.
-- (tests/app/library_addons.sh starts the program itself twice on such a folder.)
local gui = require("guitest")
local check = gui.check

local SPEC, CPC = "kvo.machine.zxspectrum.", "kvo.machine.amstradcpc."
if not gui.needFirmware(SPEC .. "spectrum48k", SPEC .. "plus3", CPC .. "cpc6128") then return end
if os.execute("command -v pasmo >/dev/null 2>&1") ~= 0 then
  gui.skip("pasmo is not installed (tools/setup.sh installs it)")
  return
end

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
local home = gui.home("library_addons")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")
local Data = require("lumo.data")
local settings = require("kvo.settings")
local folder = assert(settings.folder())

-- title, machine class, add-on class; `record`: the device record when it is not {class}; `leftOut`: the add-on
-- does not join, the message's text
local ODD = SPEC .. "devices.input.nosuch"
local MOUSE = SPEC .. "devices.input.kempstonMouse"
local cases = {
  { "Unknown Board", SPEC .. "spectrum48k", ODD },
  { "Kempston Mouse", SPEC .. "spectrum48k", SPEC .. "devices.input.kempstonMouse" },
  { "Magic AY", SPEC .. "spectrum48k", SPEC .. "devices.audio.magicay" },
  { "Turbo Sound", SPEC .. "spectrum48k", SPEC .. "devices.audio.turbosound" },
  { "Multiface One", SPEC .. "spectrum48k", SPEC .. "devices.misc.multifaceone" },
  { "Multiface 128", SPEC .. "spectrum48k", SPEC .. "devices.misc.multiface128" },
  { "Multiface 3", SPEC .. "plus3", SPEC .. "devices.misc.multiface3" },
  { "X-Mem", CPC .. "cpc6128", CPC .. "devices.mem.xmem" },
  { "CPC Dandanator", CPC .. "cpc6128", CPC .. "devices.cartridge.cpcdandanator" },
  { "AMX Mouse", CPC .. "cpc6128", CPC .. "devices.input.amxMouse" },
  { "Multiplay", CPC .. "cpc6128", CPC .. "devices.input.multiplay" },
  { "XMem on a 48K", SPEC .. "spectrum48k", CPC .. "devices.mem.xmem", leftOut = "Devices left out of the machine file" },
  { "Mouse with a class", SPEC .. "spectrum48k", MOUSE, record = { class = MOUSE, _class = MOUSE } },
}

-- The machine files (as a machine with an add-on is written before it first runs) and the library file.
local list = {}
for i, c in ipairs(cases) do
  local path = string.format("%s/%02d %s.kvo", home, i, c[1])
  check(settings.write(path, { class = c[2], status = 0, title = c[1], devices = { c.record or { class = c[3] } } }),
    "machine file %s written", path)
  list[i], c.path = path, path
end
check(settings.write(folder.machines, list), "library file written")
local libraryText = tostring(File.load(folder.machines))

-- The stand-in firmware of the three Multifaces in a vault of their own, the program's vault while the test runs.
local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end
local progs = here .. "/native/machines/programs"
sh(string.format("mkdir -p '%s/vault'", home))
local entries, images = {}, {}
for key, prog in pairs({ ["multiface one"] = "mf1", ["multiface 128"] = "mf128", ["multiface 3"] = "mf3" }) do
  local out = home .. "/" .. prog .. ".bin"
  sh(string.format("pasmo -I '%s' --bin '%s/%s.asm' '%s' >/dev/null 2>&1", progs, progs, prog, out))
  local d = File.load(out, 8192)
  check(d and d.sz == 8192, "the stand-in %s assembled", prog)
  entries[#entries + 1] = { category = "test", name = key, file = prog .. ".rom", size = 8192, sha1 = d:sha1str(),
    required = false }
  images[#images + 1] = d
end

-- The program's start, the stand-ins' vault its firmware vault.
local library = require("librarytest")
local present, shown = library.present, library.shown
local now = 0
local win, ctl = library.start(function() return now end, function()
  local vault = require("kvo.romvault").new(entries, home .. "/vault")
  for _, d in ipairs(images) do vault:set(d) end
  ROMVAULT = vault
end)

gui.steps(function()
  now = 10
  local layer, tiles = library.tiles(ctl)
  check(#tiles == #cases, "%d tiles, not %d", #cases, #tiles)
  for i, c in ipairs(cases) do
    check(tiles[i].machine.path == c.path and tiles[i].machine.title == c[1], "tile %d: %s (%s)", i,
      tostring(tiles[i].machine.path), tostring(tiles[i].machine.title))
  end
  check(tostring(File.load(folder.machines)) == libraryText, "the library file rewritten: %s",
    tostring(File.load(folder.machines)))

  -- The tile of the unknown class: the reason across its dimmed picture.
  local odd = tiles[1]
  local reason = 'Unknown device class "' .. ODD .. '"'
  check(odd.machine.unavailable == reason and odd.reason and odd.reason.text == reason, "the reason on the tile: %s",
    tostring(odd.machine.unavailable))

  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_addons_tiles.png")

  -- Small tiles, all on the window.
  layer.scaleSlider:setValue(0.5)
  layer:setIconScale(0.5)
  gui.frames(5)
  local xdo = gui.xdotool("Kestova")
  local function click(tile)
    local x, y = gui.at(win, tile, tile.w / 2, tile.w / 3)
    xdo(string.format("mousemove --window WIN %d %d click 1", x, y))
  end

  -- (the messages of the emulation windows, each kept: the one naming a board left out comes while its machine
  -- loads, and a loaded host may draw its window later than the message lasts)
  local said = {}
  local Emulation = require("kvo.controller.emulation")
  local message = Emulation.instances.message
  Emulation.instances.message = function(self, o)
    said[#said + 1] = { ctl = self, text = type(o) == "table" and o.text, subtext = type(o) == "table" and o.subtext }
    return message(self, o)
  end

  -- Each machine opens with its add-on (but the board of another family).
  for i = 2, #cases do
    local c, tile = cases[i], tiles[i]
    click(tile)
    -- (the click reads the machine from its file: the tile's machine is the one read then)
    local m
    gui.frameWait(c[1] .. "'s window", function()
      m = tile.machine
      return layer.emuwindows[m] ~= nil
    end)
    local ectl = layer.emuwindows[m].controller
    if c.leftOut then
      -- the machine opens without the board and says why
      local reason = string.format("Device XMem not available on %s", tostring(m.name))
      local function shownHere()
        for _, o in ipairs(said) do
          if o.ctl == ectl and o.text == c.leftOut and tostring(o.subtext):find(reason, 1, true) then return true end
        end
      end
      gui.frameWait(c[1] .. ": the reason", shownHere)
      if ectl.msg and ectl.msg.text == c.leftOut then ectl.msg.closeTime, ectl.msg.duration = 3600, 3600 end
      gui.frameWait(c[1] .. " running", function() return ectl:running() and tonumber(m:frame()) > 10 end)
      check(#m.devices == 0, "%s: %d devices", c[1], #m.devices)
      if ectl.msg and ectl.msg.text == c.leftOut then
        gui.frameWait("the message in place", function() return ectl.msg.t >= 0.6 end)
        gui.save(present(layer.emuwindows[m]), gui.out .. "/library_addons_leftout.png")
      end
    else
      gui.frameWait(c[1] .. " attached", function() return ectl.handle ~= nil and library.attached(m, c[3]) ~= nil end)
      gui.frameWait(c[1] .. " running", function() return ectl:running() and tonumber(m:frame()) > 10 end)
      check(#m.devices == 1, "%s: %d devices", c[1], #m.devices)
    end
    ectl:close()
    -- (a click on a tile before the closed window's X window has gone would land on that window)
    gui.frameWait(c[1] .. "'s window off the screen", function() return not shown(c[1]) end)
  end

  Emulation.instances.message = message

  -- A click on the unknown class's tile opens nothing and says why.
  click(odd)
  gui.frameWait("the message", function() return layer.msg ~= nil end)
  check(layer.msg.text == "Error loading machine" and layer.msg.subtext == reason, "the message: %s / %s",
    tostring(layer.msg.text), tostring(layer.msg.subtext))
  check(layer.emuwindows[odd.machine] == nil, "a window for the unknown class")
  layer.msg.closeTime, layer.msg.duration = 3600, 3600
  gui.frameWait("the message in place", function() return layer.msg.t >= 0.6 end)
  gui.save(present(win), gui.out .. "/library_addons_unknown.png")

  check(tostring(File.load(folder.machines)) == libraryText, "the library file changed: %s",
    tostring(File.load(folder.machines)))
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
