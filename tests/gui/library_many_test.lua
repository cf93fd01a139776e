-- The library started on a stick that is not plugged in, whose 5,000 machines are listed in the library file. Every
-- entry has its tile and the file stays as it was. Only the tiles the window shows make their views (names and
-- reasons): the new tiles glide from the grid's corner to their places, all of them across the view (slowed down
-- here, so that many of them are drawn on the way), and none that passes by makes its views. Scrolled to the end,
-- the last tile shows its name and why it does not open. (A library that made the views of all its tiles took
-- minutes to show them on a loaded host, and as long again to end.)
local gui = require("guitest")
local check = gui.check

local home = gui.home("library_many")
local File = require("lumo.io.file")
local settings = require("kvo.settings")
local folder = assert(settings.folder())
local N = 5000
local list = {}
for i = 1, N do list[i] = ("%s/stick/machine %04d.kvo"):format(home, i) end
check(settings.write(folder.machines, list), "library file written")
local libraryText = tostring(File.load(folder.machines))

local Grid = require("brx.view.grid")
local glide = Grid.glide
local MainLayer = require("kvo.layers.mainLayer")

local now = 0
local library = require("librarytest")
local win, ctl = library.start(function() return now end)

gui.steps(function()
  -- (the opening over; a glide of ten hours: the frame that makes the tiles, a long one, moves them a small part of
  -- the way)
  now = 10
  Grid.glide = 36000
  local layer = library.tiles(ctl)
  local tiles = layer.tiles
  check(#tiles == N and #layer.grid.views == N, "%d tiles, not %d", N, #tiles)
  check(tostring(File.load(folder.machines)) == libraryText, "the library file rewritten at start")
  local last = tiles[N]
  local function made()
    local n = 0
    for _, t in ipairs(tiles) do
      if not t.fill then n = n + 1 end
    end
    return n
  end
  -- On their way, through the view: the first tiles made their views as they were added, no other one since.
  local frames = 0
  gui.frameWait("the tiles on their way", function()
    frames = frames + 1
    return frames > 5
  end)
  local passing = 0
  for i = MainLayer.EAGER + 1, N do
    local t = tiles[i]
    if t.y ~= t.to.y and t.y < layer.grid.h then passing = passing + 1 end
  end
  check(passing > 1000, "tiles in the view on their way: %d", passing)
  check(made() == MainLayer.EAGER, "tiles with views while gliding: %d, not %d", made(), MainLayer.EAGER)
  -- (the rest of the way at the usual pace)
  Grid.glide = glide
  win.mustLayout = true
  gui.frameWait("the tiles in their places", function() return last.x == last.to.x and last.y == last.to.y end)
  gui.frames(3)
  check(made() == MainLayer.EAGER, "tiles with views in place: %d, not %d", made(), MainLayer.EAGER)

  -- Scrolled to the end: the last tile shows its name and its reason.
  local grid = layer.grid
  grid.content.y = math.max(0, grid.content.h - grid.h)
  grid:invalidate()
  gui.frameWait("the last tile's views", function() return not last.fill end)
  gui.frames(3)
  check(last.textEdit.text == ("machine %04d.kvo"):format(N) and last.reason.text == "No such file or directory",
    "the last tile: %s, %s", tostring(last.textEdit.text), tostring(last.reason and last.reason.text))
  check(made() < MainLayer.EAGER + 40, "tiles with views after the scroll: %d", made())
  gui.save(gui.present(win), gui.out .. "/library_many_end.png")
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
