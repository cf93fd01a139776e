-- What floats over the library reads cleanly: at 800 x 600, over a grid of six 48K tiles, a tile's menu (a right click)
-- lets at most a twentieth of the tiles and the flag behind it show through its rows' ground; the side menu, opened
-- and closed again from the app bar, leaves nothing of itself over the grid (its credit lines were seen through
-- it). Pictures: gui-out/groundslib_*.png.
local gui = require("guitest")
local check = gui.check
local Ground = require("groundtest")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")
if not tm:romAvailable() then return gui.skip("no firmware " .. tm.ROM) end

local home = gui.home("groundslib")
require("kvo.startup").globals()
noShader = true
local Main = require("kvo.controller.main")
local arch = require("kvo.architectures")

local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)
local g = Ground.new(win, "groundslib")

gui.steps(function()
  now = 5
  gui.frameWait("the opening's end", function() return ctl.animLayer.parent == nil end)
  win:setSize(800, 600)
  gui.frameWait("the window at 800x600", function() return math.abs(win.w - 800) < 1 and math.abs(win.h - 600) < 1 end)
  local xdo = gui.xdotool("Kestova")
  xdo("windowfocus --sync WIN")
  local layer = ctl.mainLayer
  function win:savePanel(_, cb) cb(self.nextPath) end
  local _, leaf = arch.find("zx48k")
  for i = 1, 6 do
    win.nextPath = string.format("%s/Tile %02d.kvo", home, i)
    ctl:selector(leaf)
  end
  gui.frames(30)

  -- The side menu opened and closed again: the library as it was.
  local before = g.shot("grid")
  local button = layer.appBar.menuButton
  for _, open in ipairs({ true, false }) do
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, button, 10, 10)))
    gui.frameWait(open and "the side menu" or "the side menu closed",
      function() return ctl.menuOpen == open and not ctl.stack:busy() end)
    gui.frames(5)
  end
  -- (the pointer away from the tiles: none lit)
  gui.movePointer(win, xdo, gui.at(win, layer.appBar, 400, 5))
  gui.frames(5)
  local after = g.shot("menuclosed")
  local worst, wx, wy = gui.maxDiff(before, after)
  check(worst <= 8, "the closed side menu left %d at %d,%d over the grid", worst, wx, wy)

  -- A tile's menu over the tile's picture and flag (on the second row).
  local tile = layer.grid.views[5]
  local menu = layer.menu
  before = g.shot("tiles")
  xdo(string.format("mousemove --window WIN %d %d click 3", gui.at(win, tile, tile.w / 2, 60)))
  gui.frameWait("the tile menu", function() return menu.modal and menu.alpha >= 1 and menu.sx <= 1 end)
  gui.frames(3)
  after = g.shot("tilemenu")
  local list = menu.list
  g.opaque(before, after, list, { list.color1, list.color2 }, "the tile menu", list.background)
  gui.finish()
end)
