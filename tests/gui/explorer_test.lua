-- The file explorer on a real window, with the mouse alone (xdotool): over a card made by mkfs.fat and mcopy and
-- over the third-party FATware card (when ../shared has it), each against a reference picture; a double click
-- enters a folder, a right click offers "Rename" and "Delete", and the task box's buttons answer a copy's
-- overwrite question.
local gui = require("guitest")
local Window = require("brx.window")
local theme = require("kvo.theme")
local IO = require("kvo.io")
local Explorer = require("kvo.view.popup.explorer")
local check = gui.check

local home = gui.home("explorer")

local function sh(cmd)
  local ok = os.execute("PATH=$PATH:/usr/sbin:/sbin " .. cmd .. " >/dev/null 2>&1")
  return ok == 0 or ok == true
end
for _, tool in ipairs({ "mkfs.fat", "mcopy", "mmd" }) do
  if not sh("command -v " .. tool) then return gui.skip(tool .. " is not installed (tools/setup.sh installs it)") end
end

-- the card: two folders and three files
local img = home .. "/card.img"
check(sh("truncate -s 16M '" .. img .. "' && mkfs.fat -F 16 -s 1 -n KESTOVA '" .. img .. "'"), "mkfs.fat")
local f = io.open(home .. "/src.txt", "wb")
f:write(string.rep("Kestova ", 300))
f:close()
for _, c in ipairs({ "mmd -i '" .. img .. "' ::/GAMES ::/UTILS ::/GAMES/ARCADE",
  "mcopy -i '" .. img .. "' '" .. home .. "/src.txt' ::/README.TXT",
  "mcopy -i '" .. img .. "' '" .. home .. "/src.txt' ::/GAMES/JETPAC.TAP",
  "mcopy -i '" .. img .. "' '" .. home .. "/src.txt' ::/100%.BAS" }) do
  check(sh("MTOOLS_SKIP_CHECK=1 " .. c), c)
end

local io_ = IO.new()
check(io_:mount(img, "sd"), "the card mounts")

local v = {}
local ctl = {}
function ctl:init(win)
  self.win = win
  v.bg = theme.background("normal")
  v.ex = Explorer.new { io = io_ }
  v.bg:add(v.ex)
  win:add(v.bg)
end
gui.driveController(ctl)
local win = Window.new(ctl, "explorer test", 800, 640, 0, 0)

local function at(view, x, y)
  local sx, sy = view:screenCoords(x, y)
  local s = win:scale()
  return math.floor(sx * s), math.floor(sy * s)
end

local function rowOf(name)
  for i, e in ipairs(v.ex.data) do
    if e.name == name then return i end
  end
end

local function rowAt(name)
  local i = rowOf(name)
  return at(v.ex.list, 60, (i - 0.5) * v.ex.list.itemHeight)
end

-- Whether some visible view below v (placed at ox, oy) reaches past w x h: what the pop-up's mask is for.
local function reachesOut(v, ox, oy, w, h)
  for _, c in ipairs(v.views or {}) do
    if c.visible then
      local x, y = ox + c.x, oy + c.y
      if x < -0.01 or y < -0.01 or x + c.w > w + 0.01 or y + c.h > h + 0.01 then return true end
      if c ~= v.ex and not c:isKind("brx.view.list") and reachesOut(c, x, y, w, h) then return true end
    end
  end
  return false
end

-- The explorer's picture drawn as before: never from its cache, both masks always pushed.
local function drawnClipping(ex)
  ex.draw = function(self, r)
    self.cached, self.clips, self.list.clips = false, true, true
    return require("brx.view").instances.draw(self, r)
  end
  ex:invalidate()
  gui.frames(2)
  local img = gui.present(win)
  ex.draw = nil
  ex:invalidate()
  gui.frames(2)
  return img
end

gui.steps(function()
  local ex = v.ex
  -- every frame: a pop-up with a view past its edge clips; renders of the pop-up's subtree are counted
  local renders, unclipped = 0, nil
  local function note(self)
    unclipped = unclipped or string.format("task box at %.1f, name box at %.1f, path label %.1f high",
      self.taskBox.x, self.nameBox.x, self.pathLabel.h)
  end
  local render = ex.render
  local Cache = require("brx.view.cache")
  function ex.render(self, r)
    renders = renders + 1
    -- (the pop-up's picture leaves the task box out: it is drawn over the picture, checked below)
    local box = self.taskBox
    local apart = box.visible and Cache.building(self, r)
    if apart then box.visible = false end
    local out = not self.clips and reachesOut(self, 0, 0, self.w, self.h)
    if apart then box.visible = true end
    if out then note(self) end
    return render(self, r)
  end
  -- the task box, over the picture or among the pop-up's views, is clipped whenever it reaches past the pop-up
  local boxDraw = ex.taskBox.draw
  function ex.taskBox.draw(box, r)
    if (r.clipDepth or 0) == 0 and reachesOut({ views = { box } }, 0, 0, ex.w, ex.h) then note(ex) end
    return boxDraw(box, r)
  end
  local xdo = gui.xdotool("explorer test")
  xdo("windowfocus --sync WIN")
  ex:setDrive(io_.drives.sd)
  ex:open()
  gui.frameWait("the explorer open", function() return ex:isOpen() and not ex.moving end)
  check(win.dropStack[#win.dropStack] == ex, "the explorer is the drop target while open")
  gui.movePointer(win, xdo, at(v.bg, 5, 5))
  local shot = gui.presentSettled(win, "the card's listing")
  gui.save(shot, gui.out .. "/explorer_card.png")
  gui.matches(shot, "explorer_card", { tolerance = 8, maxDiff = 300 })

  -- at rest nothing reaches past the pop-up or the list: no mask, the pop-up drawn from its picture, which is made
  -- once and gives the pixels of the clipped drawing
  check(ex.cached and not ex.clips and not ex.list.clips, "at rest the explorer is cached and pushes no mask")
  local n = renders
  gui.frames(5)
  gui.present(win)
  check(renders == n, "the explorer's subtree rendered %d times over unchanged frames", renders - n)
  local d, dx, dy = gui.maxDiff(shot, drawnClipping(ex))
  check(d <= 3, "the cached explorer differs from the clipped drawing by %d at (%d, %d)", d, dx, dy)
  -- rows past the list's end, and a path of two lines past the pop-up's bottom, are clipped as before
  local rows = {}
  for i = 1, 20 do rows[i] = { name = string.format("FILE%02d.TAP", i), type = 1, npath = "sd@/x", selected = false } end
  ex.list:reload(rows)
  ex.pathLabel:setText(string.rep("LONGNAME/", 9))
  gui.frameWait("rows and a path past the edges drawn with both masks, not cached", function()
    return ex.list.clips and ex.clips and not ex.cached
  end)
  shot = gui.present(win)
  d, dx, dy = gui.maxDiff(shot, drawnClipping(ex))
  check(d == 0, "the clipped explorer differs from the forced clipping by %d at (%d, %d)", d, dx, dy)
  ex:updateList()
  gui.frameWait("cached again once all lies inside", function() return ex.cached and not ex.clips and not ex.list.clips end)
  -- buttons never drawn (the paste bar's): the picture made in the first frame they show lays their titles out
  -- and serves at once, the subtree rendered once (not drawn directly with both masks first, then into a picture)
  n = renders
  ex:showBar("paste")
  gui.frames(1)
  check(ex.cached and not ex.clips and not ex.list.clips, "the paste bar's first frame drawn from the picture")
  check(renders == n + 1, "the paste bar's first frame rendered the subtree %d times", renders - n)
  gui.frames(1)
  check(renders == n + 1, "the picture made in the paste bar's first frame serves the next")
  ex:toMainBar()
  gui.frames(2)

  -- a double click enters GAMES
  xdo(string.format("mousemove --window WIN %d %d click --repeat 2 --delay 80 1", rowAt("GAMES")))
  gui.frameWait("GAMES entered", function() return ex.pathLabel.text == "sd@/GAMES" end)
  check(rowOf("..") == 1 and rowOf("ARCADE") == 2 and rowOf("JETPAC.TAP") == 3, "the folder's rows")

  -- a right click offers Rename and Delete
  xdo(string.format("mousemove --window WIN %d %d click 3", rowAt("JETPAC.TAP")))
  gui.frameWait("the context menu", function() return ex.menu.visible and ex.menu.modal end)
  check(ex.rightEntry and ex.rightEntry.name == "JETPAC.TAP", "the entry right-clicked")
  check(ex.menu.data[1].name == "Rename" and ex.menu.data[2].name == "Delete", "the menu's entries")
  gui.frames(15)
  gui.save(gui.present(win), gui.out .. "/explorer_menu.png")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(ex.menu, 20, 10)))
  gui.frameWait("the name box", function() return ex.nameBox:isOpen() and not ex.nameBox.moving end)
  check(ex.nameBox.field.text == "JETPAC.TAP", "the name box holds the entry's name")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(ex.nameBox.cancel, 10, 10)))
  gui.frameWait("the name box closed", function() return not ex.nameBox.visible end)

  -- a copy's overwrite question answered with the task box's "Yes"
  local drop = home .. "/JETPAC.TAP"
  local out = io.open(drop, "wb")
  out:write("dropped")
  out:close()
  ex:dropFiles({ drop })
  gui.frameWait("the question", function() return ex.taskBox.mode == "yesnoallcancel" and not ex.taskBox.moving end)
  check(ex.taskBox.title.text == "Overwrite?" and ex.taskBox.detail.text == "sd@/GAMES/JETPAC.TAP", "the question")
  gui.frames(2)
  -- (the box as drawn: its picture holds the question's texts and buttons)
  shot = gui.present(win)
  gui.save(shot, gui.out .. "/explorer_question.png")
  gui.matches(shot, "explorer_question", { tolerance = 8, maxDiff = 300 })
  local yes = ex.taskBox.buttons.Yes
  xdo(string.format("mousemove --window WIN %d %d click 1", at(yes, 20, 10)))
  gui.frameWait("the copy done", function() return ex.task == nil end)
  check(tostring(io_:readAll("sd@/GAMES/JETPAC.TAP")) == "dropped", "the file was overwritten")

  -- the FATware card
  local shared = os.getenv("KVO_SHARED_DIR") or "../shared"
  local bz = shared .. "/testdata/media/hdf/fatware-success.hdf.bz2"
  local probe = io.open(bz, "rb")
  if not probe then
    print("SKIP the FATware card: " .. bz .. " is absent")
    -- (the pointer taken off the pop-up, as for the card's picture: left where the task box's Yes was, over the
    -- list, the views under it change their looks as they hear it, and the sliding picture is made again)
    gui.movePointer(win, xdo, at(v.bg, 5, 5))
    gui.presentSettled(win, "the pop-up with the pointer off it")  -- (the views' looks back at rest, as below)
  else
    probe:close()
    check(sh("cp '" .. bz .. "' '" .. home .. "/fatware.hdf.bz2' && bunzip2 '" .. home .. "/fatware.hdf.bz2'"), "bunzip2")
    local drive, err = io_:mount(home .. "/fatware.hdf", "hd")
    check(drive, "the FATware card mounts: %s", tostring(err))
    -- its partition holds FAT12: one volume, its files listed
    ex:setDrive(io_.drives.hd)
    gui.frameWait("the FATware volume listed", function() return #ex.data > 0 end)
    check(ex.volumeB[1].visible and not ex.volumeB[2].visible, "one volume shown")
    gui.movePointer(win, xdo, at(v.bg, 5, 5))
    shot = gui.presentSettled(win, "the FATware listing")
    gui.save(shot, gui.out .. "/explorer_fatware.png")
    gui.matches(shot, "explorer_fatware", { tolerance = 8, maxDiff = 300 })
  end
  -- it slides out drawn from one picture, made again at the first step (its rows changed while drawn directly),
  -- not its views at every step
  ex.list:reload(rows)
  gui.frames(2)
  check(not ex.cached, "drawn directly with rows past the list")
  ex:updateList()
  local before = renders
  -- (the slide lasts until the test ends it: on a busy host one frame can outlast the pop-up's duration)
  ex.duration = math.huge
  ex:close()
  gui.frameWait("the slide drawn from its picture", function() return ex.moving and ex.cached end)
  gui.frames(2)  -- (more frames of the slide, each drawn from that picture: counted below)
  ex.moving.duration = 0
  gui.frameWait("closed", function() return not ex.visible end)
  check(renders == before + 1, "the sliding pop-up's subtree rendered %d times", renders - before)
  check(unclipped == nil, "a frame drew a view past the pop-up unclipped (%s)", tostring(unclipped))
  check(win.dropStack[#win.dropStack] ~= ex, "no longer the drop target")
  gui.finish()
end)
