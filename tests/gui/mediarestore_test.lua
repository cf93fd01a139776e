-- Media a machine's file names come back into the machine's panels as if inserted by hand, for every family's kind
-- of medium: a disk in drive A of the +3, the CPC 6128 and the Pentagon, a tape in the 48K's deck, a cartridge in
-- the SG-1000 and an SD card in a 48K's DivMMC. Each machine gets its medium the user's way (dropped on its window,
-- or the SD card's dialog), its window is closed (the machine file written), and the library opens the file again
-- (its tile, as after a restart): the panel shows the medium and, for a disk, the drive pop-up opened from drive
-- A's button offers "Eject" and "Explore". (Before, a machine opened from the library loaded its media before its
-- panels were made: the drives were drawn empty and the pop-up's buttons disabled.) Pictures of each panel go to
-- the output folder.
local gui = require("guitest")
local bit = require("bit")
local check = gui.check

local PLUS3, CPC, PENTAGON = "kvo.machine.zxspectrum.plus3", "kvo.machine.amstradcpc.cpc6128",
  "kvo.machine.zxspectrum.pentagon"
local ZX48, SG = "kvo.machine.zxspectrum.spectrum48k", "kvo.machine.sega.sg1000ntsc"
local DIVMMC = "kvo.machine.zxspectrum.devices.storage.divmmc"
if not gui.needFirmware(PLUS3, CPC, ZX48) then return end

local home = gui.home("mediarestore")
gui.timeout = math.max(gui.timeout, 120)
noShader = true
local startup = require("kvo.startup")
startup.globals()
local Main = require("kvo.controller.main")
local Machine = require("kvo.machine")
local Emulation = require("kvo.controller.emulation")
local settings = require("kvo.settings")
local lson = require("lumo.data.lson")
local New = require("kvo.layers.panels.device.disk.new")
require("kvo.view.emulation").time = function() return 10 end
Emulation.time = function() return 0.7 end

local function spit(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

-- The media files.
local function newDisk(name, format, size, button)
  local n = New.new {}
  n.format, n.size = format, size
  return assert(n:createDisk(home .. "/" .. name, button))
end
local function buttonNamed(rows, title)
  for _, b in ipairs(rows) do
    if b[1] == title then return b end
  end
end
-- a TAP file: a code header and its data block
local function tap()
  local function block(bytes)
    local x = 0
    for i = 1, #bytes do x = bit.bxor(x, bytes:byte(i)) end
    bytes = bytes .. string.char(x)
    return string.char(#bytes % 256, math.floor(#bytes / 256)) .. bytes
  end
  local data = string.rep("\85", 32)
  local header = "\0\3" .. "restored  " .. string.char(#data, 0, 0, 0x80, 0, 0x80)
  return block(header) .. block("\255" .. data)
end
local function card(name)
  local p = home .. "/" .. name
  local ok = os.execute(string.format("/usr/sbin/mkfs.fat -F 16 -C -n KVOSD '%s' 16384 >/dev/null", p))
  check(ok == 0 or ok == true, "mkfs.fat for %s", p)
  return p
end

-- Disk panels: the disk in drive A and its strip shown; the drive pop-up from drive A's button.
local function twoDrives(m)
  local p = m.diskPanel
  return p, p and p.disk[0] ~= nil and p.disk[0] == m.disks[0] and p.diskLome[0].visible, p and p.buttonA
end
local function fourDrives(m)
  local p = m.diskPanel
  return p, p and p.disk[0] ~= nil and p.disk[0] == m.disks[0] and p.drives[0].diskLome.visible,
    p and p.drives[0].button
end

-- {name, class, medium, how the user inserts it, the media key showing the panel, the panel and whether it shows
-- the medium (and a drive button)}
local cases = {
  { name = "plus3", class = PLUS3, key = "disk", shows = twoDrives, label = "PLUS3",
    medium = function() return newDisk("PLUS3", New.FORMATS[2], New.SIZES[2], buttonNamed(New.BUTTONS,
      "+3DOS CF2 173k")) end },
  { name = "cpc6128", class = CPC, key = "disk", shows = twoDrives, label = "CPC",
    medium = function() return newDisk("CPC", New.FORMATS[2], New.SIZES[2], New.BUTTONS[1]) end },
  { name = "pentagon", class = PENTAGON, key = "betadisk", shows = fourDrives, label = "TRDOS",
    medium = function() return newDisk("TRDOS", New.FORMATS[3], New.TRD_SIZES[1], New.TRD_BUTTONS[1]) end },
  { name = "tape", class = ZX48, key = "tape",
    medium = function() return spit(home .. "/restored.tap", tap()) end,
    shows = function(m)
      local deck = m:tapeDeck()
      return deck, deck and deck.tape ~= nil and deck.tapeView.visible
    end },
  { name = "sg1000", class = SG, key = "tape",
    medium = function() return spit(home .. "/restored.sg", string.rep("\0", 8192)) end,
    shows = function(m)
      local p = m.cartPanel
      return p, p and m.cart[1] ~= nil and p.cart[1].visible and p.cart[1].name == "restored"
    end },
  { name = "divmmc", class = ZX48, key = "sd", devices = { { class = DIVMMC } },
    medium = function() return card("card.img") end,
    insert = function(ctl, m, path, win)
      ctl:cmdAction("sd")
      local panel = m.divmmc.panel
      function win.openPanel(_, _, done) done(path) end
      panel:openCard(0)
      gui.frameWait("the card pop-up", function() return panel.cardPopup:isOpen() end)
      panel.cardPopup:insertDialog()
    end,
    shows = function(m)
      local d = m.divmmc
      local p = d and d.panel
      return p, p and d.cards[0] ~= nil and p.cardViews[0].visible
    end },
}

-- Every machine file starts as the library makes a new one (the class, and the devices chosen).
local folder = assert(settings.folder())
spit(folder.machines, lson.encode({}))
for _, c in ipairs(cases) do
  c.file = home .. "/" .. c.name .. ".kvo"
  spit(c.file, lson.encode { class = c.class, title = c.name, devices = c.devices })
end

local lib = Main.window { noUpdateCheck = true, noIntro = true }
local libctl = gui.stepInUpdate(lib.controller)

-- Opens a library tile with a click: the window's controller and machine.
local function openTile(c)
  local tile
  gui.frameWait(c.name .. ": the tile", function()
    for _, v in ipairs(libctl.mainLayer.grid.views) do
      if v.machine and v.machine.path == c.file then tile = v end
    end
    return tile ~= nil and not libctl.stack:busy()
  end)
  gui.frames(5)
  local xdo = gui.xdotool("Kestova")
  xdo("windowraise WIN")
  local s = lib:scale()
  local tx, ty = tile:screenCoords(tile.w / 2, 60)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait(c.name .. ": its window", function() return libctl.mainLayer.emuwindows[tile.machine] ~= nil end)
  local ew = libctl.mainLayer.emuwindows[tile.machine]
  gui.frameWait(c.name .. ": the machine loaded", function() return ew.controller.firmwareState ~= nil end)
  return ew.controller, tile.machine, ew
end

gui.steps(function()
  gui.frames(3)
  -- The media go in the user's way, and each window is closed (its machine file written).
  for _, c in ipairs(cases) do
    c.path = c.medium()
    local m = assert(Machine.load(c.file))
    local win = Emulation.window(m, nil, {}, 900)
    local ctl = win.controller
    gui.frameWait(c.name .. ": the first window", function() return ctl.firmwareState ~= nil end)
    if c.insert then c.insert(ctl, m, c.path, win) else ctl:dropFiles({ c.path }) end
    gui.frameWait(c.name .. ": the medium in its panel", function() return select(2, c.shows(m)) == true end)
    ctl:close()
    gui.frames(2)
    local saved = lson.decode(assert(io.open(c.file, "rb")):read("*a"))
    check(saved and (saved.media and #saved.media > 0 or saved.devices and saved.devices[1].cards),
      "%s: the machine file names the medium", c.name)
  end

  -- The library opens each file: the medium shows in its panel, the disks' pop-ups offer Eject and Explore.
  for _, c in ipairs(cases) do
    check(libctl:loadMachine(c.file), "%s: the file in the library", c.name)
    local ectl, m, ew = openTile(c)
    gui.frameWait(c.name .. ": the panel made", function() return (c.shows(m)) ~= nil end)
    local panel, shown, driveButton = c.shows(m)
    check(shown, "%s: the panel shows the medium", c.name)
    ectl:cmdAction(c.key)
    gui.frameWait(c.name .. ": the panel shown", function() return ectl.monitor.view.parent == panel end)
    if driveButton then
      driveButton:click()
      gui.frameWait(c.name .. ": the drive pop-up", function() return panel.menu:isOpen() and not panel.menu.moving end)
      local menu = panel.menu
      check(menu.diskView.visible and menu.diskView.text == c.label, "%s: the pop-up names the disk: %s", c.name,
        tostring(menu.diskView.text))
      check(menu.eject.enabled ~= false and menu.explore.enabled ~= false,
        "%s: Eject and Explore enabled (eject %s, explore %s)", c.name,
        tostring(menu.eject.enabled), tostring(menu.explore.enabled))
    end
    gui.frames(20)
    gui.save(gui.present(ew), gui.out .. "/mediarestore_" .. c.name .. ".png")
    ectl:close()
    gui.frames(5)
  end
  gui.finish()
end)
