-- The library started as the program starts it on a settings folder whose library lists a 48K shared with
-- another user, a machine on a stick that is not plugged in, a machine file cut short inside a data block and a
-- folder named like a machine file. Every entry keeps its tile and its line: those that do not open dimmed with
-- the reason across them. The user's path through it:
--   * the shared 48K's file gets a Kempston mouse while the library is open (its other user added one): a click on
--     its tile opens the machine with the mouse, and closing its window keeps the mouse in the file;
--   * a click on the cut file's tile says where it is damaged and what was expected there, in words;
--   * the stick plugged in: a click on its tile opens the machine, the tile shows its name;
--   * the folder's tile closed from its context menu: only its line leaves the library file.
-- (tests/app/library_keep.sh starts the program itself again and again on such a folder.)
local gui = require("guitest")
local check = gui.check

local ZX48 = "kvo.machine.zxspectrum.spectrum48k"
local MOUSE = "kvo.machine.zxspectrum.devices.input.kempstonMouse"
if not gui.needFirmware(ZX48) then return end

local home = gui.home("library_keep")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")
local settings = require("kvo.settings")
local folder = assert(settings.folder())

local shared, away = home .. "/Shared 48K.kvo", home .. "/stick/Away.kvo"
local cut, odd = home .. "/Cut.kvo", home .. "/Folder.kvo"
check(settings.write(shared, { class = ZX48, status = 0, title = "Shared 48K" }), "machine file written")
-- (a blob cut short on line 4, as a copy that stopped half-way leaves one)
local f = assert(io.open(cut, "wb"))
f:write("{\n  class = '" .. ZX48 .. "',\n  title = 'Cut',\n  snapshot = { ram = <AAAABBBBCCCC")
f:close()
os.execute("mkdir '" .. odd .. "'")
check(settings.write(folder.machines, { shared, away, cut, odd }), "library file written")
local libraryText = tostring(File.load(folder.machines))

local library = require("librarytest")
local present, shown = library.present, library.shown
local now = 0
local win, ctl = library.start(function() return now end)

local function fileOf(path) return lson.decode(tostring(File.load(path))) end

gui.steps(function()
  now = 10
  local layer, tiles = library.tiles(ctl)
  check(#tiles == 4, "4 tiles, not %d", #tiles)
  local reasons = { false, "No such file or directory", "line 4: the end of a data block (>) expected",
    "Is a directory" }
  local titles = { "Shared 48K", "Away.kvo", "Cut.kvo", "Folder.kvo" }
  for i, tile in ipairs(tiles) do
    local r = reasons[i] or nil
    check(tile.machine.unavailable == r and (tile.reason and tile.reason.text) == r,
      "tile %d: the reason %s", i, tostring(tile.machine.unavailable))
    check(tile.textEdit.text == titles[i], "tile %d: the name %s", i, tostring(tile.textEdit.text))
  end
  check(tostring(File.load(folder.machines)) == libraryText, "the library file rewritten at start: %s",
    tostring(File.load(folder.machines)))
  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_keep_tiles.png")

  local xdo = gui.xdotool("Kestova")
  local function click(tile, button)
    local x, y = gui.at(win, tile, tile.w / 2, tile.w / 3)
    xdo(string.format("mousemove --window WIN %d %d click %d", x, y, button or 1))
  end

  -- The shared machine's other user adds a Kempston mouse to its file; a click opens the machine of the file.
  local t = fileOf(shared)
  t.devices = { { class = MOUSE } }
  check(settings.write(shared, t), "the mouse written into the file")
  click(tiles[1])
  local m
  gui.frameWait("the shared machine's window", function()
    m = tiles[1].machine
    return layer.emuwindows[m] ~= nil
  end)
  local ectl = layer.emuwindows[m].controller
  gui.frameWait("the machine running", function() return ectl.handle ~= nil and ectl:running() and
    tonumber(m:frame()) > 10 end)
  check(library.attached(m, MOUSE), "the machine opened without the mouse its file names")
  ectl:close()
  gui.frameWait("its window off the screen", function() return not shown("Shared 48K") end)
  local saved = fileOf(shared)
  check(saved.devices and #saved.devices == 1 and saved.devices[1].class == MOUSE,
    "the mouse gone from the file the window's close wrote")
  check(saved.snapshot, "the close wrote the machine's state")

  -- The damaged file: where and what, in words.
  click(tiles[3])
  gui.frameWait("the message", function() return layer.msg ~= nil end)
  local said = cut .. ": line 4: the end of a data block (>) expected"
  check(layer.msg.text == "Error loading machine" and layer.msg.subtext == said, "the message: %s / %s",
    tostring(layer.msg.text), tostring(layer.msg.subtext))
  check(not layer.emuwindows[tiles[3].machine], "a window for the damaged file")
  layer.msg.closeTime, layer.msg.duration = 3600, 3600
  gui.frameWait("the message in place", function() return layer.msg.t >= 0.6 end)
  gui.save(present(win), gui.out .. "/library_keep_damaged.png")
  layer.msg.t = layer.msg.duration

  -- The stick plugged in: its machine opens from its tile.
  os.execute("mkdir '" .. home .. "/stick'")
  check(settings.write(away, { class = ZX48, status = 0, title = "Away 48K" }), "the stick's machine file")
  click(tiles[2])
  gui.frameWait("the stick's machine's window", function()
    m = tiles[2].machine
    return layer.emuwindows[m] ~= nil
  end)
  check(not tiles[2].reason and not m.unavailable and tiles[2].textEdit.text == "Away 48K",
    "the tile of the stick's machine: %s, %s", tostring(tiles[2].reason and tiles[2].reason.text),
    tostring(tiles[2].textEdit.text))
  ectl = layer.emuwindows[m].controller
  gui.frameWait("the stick's machine running", function() return ectl.handle ~= nil and ectl:running() end)
  ectl:close()
  gui.frameWait("its window off the screen", function() return not shown("Away 48K") end)
  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_keep_back.png")

  -- Close on the folder's tile (its context menu): only that line leaves the library.
  local menu = layer.menu
  click(tiles[4], 3)
  gui.frameWait("the tile menu", function() return menu.modal end)
  gui.frames(5)
  local cx, cy = gui.at(win, menu, 100, 50)
  xdo(string.format("mousemove --window WIN %d %d click 1", cx, cy))
  gui.frameWait("the tile closed", function() return #layer.grid.views == 3 end)
  local list = fileOf(folder.machines)
  check(#list == 3 and list[1] == shared and list[2] == away and list[3] == cut, "the library file: %s",
    tostring(File.load(folder.machines)))
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
