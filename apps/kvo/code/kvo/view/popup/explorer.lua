-- The file explorer: a pop-up over a machine's virtual file system (kvo.io) that browses the volumes of an SD card
-- or hard-disk image (`setDrive`) or the disks in the floppy drives (`setFloppyDrives`). It lists, creates folders,
-- renames, deletes, copies and pastes entries, extracts them to a host folder and copies host files dropped on the
-- window (it is the window's drop target while open). Copies and removals run as tasks of the application
-- thread's event loop, shown in the task box, which also asks the overwrite and removal questions; a task waits on
-- the answer.
--
--   local e = Explorer.new { io = machine.io }
--   layer:add(e)
--   e:setDrive(machine.io.drives.sd)
--   e:open()
local Popup = require("kvo.view.popup")
local View = require("brx.view")
local Label = require("brx.view.label")
local List = require("brx.view.list")
local Menu = require("brx.view.menu")
local Progress = require("brx.view.progress")
local Box = require("brx.view.textEdit.box")
local Loop = require("lumo.loop")
local theme = require("kvo.theme")
local Item = require("kvo.view.list.explorerItem")
local Render = require("brx.render")
local Cache = require("brx.view.cache")

local format, sort, floor = string.format, table.sort, math.floor

local Explorer = Popup:derive("kvo.view.popup.explorer")
local I = Explorer.instances

Explorer._defaultOptions = { w = 650, h = 600, right = 10, bottom = 10, from = "right", mask = true,
  backgroundColor = "#d111", visible = false, cached = true }

Explorer.MAX_VOLUMES = 4
Explorer.PATH_MAX = 70      -- longest path text shown whole
Explorer.SLICE = 0.005      -- a task yields after this long
Explorer.CHUNK = 65536      -- bytes a copy task moves between two looks at the clock
Explorer.DETAIL_CHARS = 60  -- characters of the task box's detail line
Explorer.ERROR_CHARS = 100  -- characters of an error's reason there (on two lines)

-- Texts ------------------------------------------------------------------------------------------------------------

-- The status line's path: whole up to 70 characters, else its first 68 and "...".
function Explorer.shortPath(text)
  if #text > Explorer.PATH_MAX then return text:sub(1, 68) .. "..." end
  return text
end

-- The free-space line from the free and total bytes.
function Explorer.freeText(free, total)
  local t
  if free > 1073741824 then
    t = format("%.2f GBytes free", free / 1073741824)
  elseif free > 1048576 then
    t = format("%.2f MBytes free", free / 1048576)
  elseif free > 1024 then
    t = format("%.2f KBytes free", free / 1024)
  else
    t = format("%d Bytes free", free)
  end
  local used = (total and total > 0) and (100 - free / total * 100) or 0
  return t .. format(". (%2.2f%% used)", used)
end

local FORBIDDEN = "[/\\%?%%%*:|\"<>@]"

-- A name for a new folder or a renamed entry: the name, or nil and the message ("" gives nil and nothing).
function Explorer.checkName(name)
  if name == nil or name == "" then return nil end
  if name:find(FORBIDDEN) then return nil, "Invalid chars in the name" end
  if name == "." or name == ".." then return nil, "Invalid name" end
  return name
end

-- The entries of a listing as the explorer shows them: no names beginning with "." but "..", no hidden entries;
-- folders first, then files, each sorted by name in plain string order.
function Explorer.entries(items)
  local folders, files = {}, {}
  for _, it in ipairs(items or {}) do
    local name = tostring(it.name)
    if not it.hidden and (name == ".." or name:sub(1, 1) ~= ".") then
      local e = { name = name, type = it.type == 0 and 0 or 1, npath = it.npath, selected = false }
      if e.type == 0 then folders[#folders + 1] = e else files[#files + 1] = e end
    end
  end
  local function byName(a, b) return a.name < b.name end
  sort(folders, byName)
  sort(files, byName)
  for _, f in ipairs(files) do folders[#folders + 1] = f end
  return folders
end

-- Life -------------------------------------------------------------------------------------------------------------

local function button(style, title, o, f)
  o.title = title
  local b = theme.button(style, o)
  b.click = f
  return b
end

local function bar(...)
  local l = require("brx.view.layer").new { left = 0, right = 0, top = 0, h = 50, visible = false }
  l:add(...)
  return l
end

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  if not View.fixedFont then View.initShared() end
  local ex = self
  self.npath, self.path, self.fs, self.volumes = {}, {}, {}, {}
  self.index = 1
  self.data = {}

  -- the three bars
  self.newFolderB = button("normal", "New Folder", { left = 5, top = 10, w = 120 }, function() ex:newFolder() end)
  self.selectB = button("normal", "Select", { right = 5, top = 10 }, function() ex:setSelectMode(true) end)
  local main = bar(self.newFolderB, self.selectB)
  local selectBar = bar(
    button("normal", "All", { left = 5, top = 10 }, function() ex:selectAll() end),
    button("cancel", "Cancel", { right = 5, top = 10 }, function() ex:toMainBar() end),
    button("normal", "Copy", { right = 115, top = 10 }, function() ex:copySelected() end),
    button("normal", "Extract...", { right = 225, top = 10 }, function() ex:extractSelected() end),
    button("cancel", "Remove", { right = 335, top = 10 }, function() ex:removeSelected() end))
  local paste = bar(
    button("ok", "Paste", { right = 115, top = 10 }, function() ex:paste() end),
    button("cancel", "Cancel", { right = 5, top = 10 }, function() ex:toMainBar() end))
  self.bars = { main = main, select = selectBar, paste = paste }
  main.visible = true

  -- the list
  self.list = List.new { left = 4, right = 4, top = 50, bottom = 60, itemClass = Item, data = {}, hasBackground = false,
    scrollTrackColor = "#3fff", scrollThumbColor = "#888" }
  function self.list.onSelection(_, _, entry) ex:entrySelected(entry) end
  function self.list.onRightClick(_, entry) ex:entryMenu(entry) end

  -- the status bar
  local Layer = require("brx.view.layer")
  self.statusBar = Layer.new { left = 0, right = 0, bottom = 0, h = 60 }
  self.volumeB = {}
  for i = 1, Explorer.MAX_VOLUMES do
    local b = theme.button("normalPurpleFixed", { left = 5 + 82 * (i - 1), top = 5, w = 80, title = "", visible = false })
    b.click = function() ex:volumePressed(i) end
    self.volumeB[i] = b
    self.statusBar:add(b)
  end
  self.pathLabel = Label.new { left = 5, right = 5, top = 34, size = 18, font = View.fixedFont, textColor = "#ccc",
    text = "" }
  self.freeLabel = Label.new { right = 5, top = 8, w = 400, size = 18, font = View.fixedFont, textColor = "#8c0",
    align = "right", text = "" }
  self.statusBar:add(self.freeLabel, self.pathLabel)

  -- the context menu
  self.menu = Menu.new { w = 200, h = 40, itemHeight = 20, textSize = 16, data = {
    { name = "Rename", action = function() ex:renameFile() end },
    { name = "Delete", action = function() ex:removeMenu() end } },
    itemOptions = { backColor1 = "#c333", backColor2 = "#c555", textColor = "#ccc", size = 16, iconSize = 0 } }

  self:add(main, selectBar, paste, self.list, self.statusBar)
  self:createNameBox()
  self:createTaskBox()
  self:add(self.menu)
end

-- The name box: a field for a new or changed name, its error line and "Cancel".
function I:createNameBox()
  local ex = self
  local box = Popup.new { w = 300, h = 80, top = 55, left = -400, from = "left", backgroundColor = "#c000",
    autoHide = false, visible = false }
  box:add(Label.new { left = 10, top = 8, text = "Name:", size = 18, textColor = "#ccc" })
  box.field = Box.new { left = 70, right = 10, top = 5, h = 26, text = "", size = 18, font = View.fixedFont,
    textColor = "#ccc" }
  box.error = Label.new { left = 10, right = 110, top = 45, size = 16, textColor = "#c00", text = "" }
  box.cancel = button("cancel", "Cancel", { right = 10, bottom = 8 }, function() ex:closeNameBox() end)
  function box.field.onTextEnter(_, text) ex:nameEntered(text) end
  box:add(box.field, box.error, box.cancel)
  self.nameBox = box
  self:add(box)
end

-- The task box: a title, a detail line, a progress bar and the answer buttons.
function I:createTaskBox()
  local ex = self
  local box = Popup.new { w = 500, h = 100, right = -600, bottom = 65, from = "right", backgroundColor = "#c000",
    autoHide = false, visible = false }
  -- (of fixed heights: a new text lays out the label alone, not the window)
  box.title = Label.new { left = 10, right = 10, top = 5, h = 30, autoHeight = false, size = 24, textColor = "#ccc",
    align = "center", text = "" }
  box.detail = Label.new { left = 10, right = 10, top = 36, h = 34, autoHeight = false, size = 14,
    font = View.fixedFont, textColor = "pink", text = "", max = Explorer.DETAIL_CHARS, ellipse = "head" }
  box.progress = Progress.new { left = 10, right = 10, bottom = 15, h = 12, value = 0 }
  box.buttons = {}
  for _, b in ipairs({ { "Cancel", "cancel" }, { "Yes", "ok" }, { "No", "no" }, { "All", "purple" } }) do
    local title = b[1]
    box.buttons[title] = button(b[2], title, { right = 10, bottom = 10 }, function() ex:taskAnswer(title) end)
    box:add(box.buttons[title])
  end
  box:add(box.title, box.detail, box.progress)
  -- (drawn over the pop-up's picture, not in it: see Drawing)
  box.cacheApart, box.cached = true, true
  -- drawn from a picture of its own, also while it slides and fades in or out: the picture as it is, at the whole
  -- pixel nearest (each step would otherwise draw all it holds again)
  function box.draw(b, r)
    if not b.visible then return end
    if b.moving then
      b.slid = true
      if Cache.drawMoving(b, r, b.color.a) then return end
    elseif b.slid then
      b.slid = nil
      Cache.settled(b)
    end
    return View.instances.draw(b, r)
  end
  self.taskBox = box
  self:add(box)
end

-- Volumes and paths ------------------------------------------------------------------------------------------------

local function selectButton(b, on)
  b.selected = on and true or false
  if b.updateColor then b:updateColor(b:restColor(false)) end
end

local function hideVolumes(self)
  for i, b in ipairs(self.volumeB) do
    b.visible = false
    selectButton(b, false)
    self.volumes[i], self.npath[i], self.path[i], self.fs[i] = nil, nil, nil, nil
  end
end

local function addVolume(self, v)
  local i = #self.volumes + 1
  if i > Explorer.MAX_VOLUMES then return end
  local b = self.volumeB[i]
  b:setText(tostring(v.key) .. "@")
  b.visible = true
  self.volumes[i] = v
  self.npath[i] = tostring(v.key) .. "@/"
end

local function firstVolume(self)
  if self.volumes[1] then
    selectButton(self.volumeB[1], true)
    self.volume = self.volumes[1]
  else
    self.volume = nil
  end
  self.index = 1
  self:setPath()
end

-- Shows the volumes of one drive (an SD card or hard-disk image), at most four.
function I:setDrive(drive)
  self.drive, self.floppys = drive, nil
  self.newFolderB.visible = true
  hideVolumes(self)
  for _, v in ipairs(drive and drive.volumesI or {}) do addVolume(self, v) end
  firstVolume(self)
end

-- Shows the first volume of each floppy drive given (missing ones and drives without a volume skipped).
function I:setFloppyDrives(a, b, c, d)
  self.floppys, self.drive = { a, b, c, d }, nil
  self.newFolderB.visible = false
  hideVolumes(self)
  for k = 1, 4 do
    local drive = self.floppys[k]
    local v = drive and drive.volumesI and drive.volumesI[1]
    if v then addVolume(self, v) end
  end
  firstVolume(self)
end

function I:volumePressed(i)
  if self.list.selectMode or not self.volumes[i] then return end
  for k, b in ipairs(self.volumeB) do selectButton(b, k == i) end
  self.volume = self.volumes[i]
  self.index = i
  self:setPath()
end

-- The current folder's path text (drive "@" path).
function I:currentText()
  local t = self.npath[self.index]
  return t and (t:gsub("//+", "/")) or nil
end

-- Changes the current folder (a path inside the current volume, a text or a lumo.path) and refreshes.
function I:setPath(p)
  local i = self.index
  if p ~= nil and self.volume then
    self.npath[i] = tostring(self.volume.key) .. "@/" .. tostring(p)
  end
  if self.npath[i] and self.io then
    self.path[i], self.fs[i] = self.io:checkPath(self:currentText())
  end
  self:updateList()
end

-- The list shows a new listing (kept scrolled where it was). An entry listed before as it is now (name, kind and
-- path) keeps its element and, when on screen, its row as it was: re-reading a folder after a task or a name
-- change lays out again only the rows that changed. The selection is cleared as by a reload.
local function sameEntry(a, b) return a.name == b.name and a.type == b.type and a.npath == b.npath end

local function keepRows(list, data)
  local old = {}
  for _, e in ipairs(list.data or {}) do old[e.name] = e end
  for i, e in ipairs(data) do
    local o = old[e.name]
    if o and sameEntry(o, e) then
      old[e.name] = nil
      o.selected = e.selected
      data[i] = o
    end
  end
  local kept = {}
  for _, e in ipairs(data) do kept[e] = true end
  local gone = {}
  for e, v in pairs(list.bound) do
    if not kept[e] then gone[#gone + 1] = v end
  end
  for _, v in ipairs(gone) do list:recycleRow(v) end
  for _, e in ipairs(list.selectedData) do e.__selected = nil end
  list.selectedData, list.selectedIndex = {}, nil
  local y = list.content.y
  list.data = data
  list:numberElements()
  list.content.y = y
  list:invalidateAll()
  return data
end

-- Re-reads the current folder.
function I:updateList()
  local text = self:currentText()
  if not text then
    self.pathLabel:setText("")
    self.freeLabel:setText("")
    self.data = {}
    self.list:reload(self.data)
    return
  end
  self.pathLabel:setText(Explorer.shortPath(text))
  local p, fs = self.io:checkPath(text)
  if not p or not fs then return end
  self.freeLabel:setText("")
  if fs.freeSpace then
    local ok, free, total = pcall(fs.freeSpace, fs)
    if ok and free then self.freeLabel:setText(Explorer.freeText(free, total)) end
  end
  local items = self.io:dir(text) or {}
  -- a folder below the root always offers its parent
  if #p.components > 0 then
    local up = false
    for _, it in ipairs(items) do
      if it.name == ".." then up = true end
    end
    if not up then items[#items + 1] = { name = "..", type = 0, npath = text:gsub("/+$", "") .. "/.." } end
  end
  self.data = keepRows(self.list, Explorer.entries(items))
  self:invalidateAll()
end

-- A folder row chosen (not in select mode) is entered.
function I:entrySelected(entry)
  if self.list.selectMode or not entry or entry.type ~= 0 then return end
  local cur = self.path[self.index]
  if not cur then return end
  local to = cur:relative(entry.name)
  if to then self:setPath(to.path:gsub("^/", "")) end
end

-- Bars and select mode ---------------------------------------------------------------------------------------------

function I:showBar(name)
  for k, b in pairs(self.bars) do b.visible = k == name end
  self.barName = name
  self:invalidateAll()
end

function I:setSelectMode(on)
  self.list.selectMode = on and true or false
  if on then self:showBar("select") end
  self.list:updateViewData()
  self:invalidateAll()
end

function I:toMainBar()
  self:showBar("main")
  self.list.selectMode = false
  self.list:updateViewData()
end

-- The path texts of the selected entries.
function I:selectedPaths()
  local out = {}
  for _, e in ipairs(self.data) do
    if e.selected and Item.selectable(e) then out[#out + 1] = e.npath end
  end
  return out
end

function I:selectAll()
  local all = true
  for _, e in ipairs(self.data) do
    if e.name ~= ".." and not e.selected then all = false end
  end
  for _, e in ipairs(self.data) do
    if e.name ~= ".." then e.selected = not all end
  end
  self.list:updateViewData()
end

function I:copySelected()
  local files = self:selectedPaths()
  if #files == 0 then return end
  self.clipboard = files
  self.list.selectMode = false
  self.list:updateViewData()
  self:showBar("paste")
end

function I:paste()
  local files = self.clipboard
  self.clipboard = nil
  if files and #files > 0 then self:copyFiles(files) else self:toMainBar() end
end

function I:removeSelected()
  local files = self:selectedPaths()
  if #files > 0 then self:removeFiles(files) end
end

function I:extractSelected()
  local files = self:selectedPaths()
  if #files == 0 then return end
  local win = self:getWindow()
  if not (win and win.selectFolderPanel) then return end
  win:selectFolderPanel(function(folder)
    if folder then self:copyFiles(files, "sys@" .. tostring(folder) .. "/") end
  end)
end

-- Dropped host files are copied into the folder shown.
function I:dropFiles(files)
  local list = {}
  for _, p in ipairs(files or {}) do list[#list + 1] = "sys@" .. tostring(p) end
  if #list > 0 then self:copyFiles(list) end
end

-- Drawing ----------------------------------------------------------------------------------------------------------
--
-- The pop-up clips its content to its rectangle, and the list its rows to its own, each by a mask. At rest the
-- content of either lies inside (nothing slides in, no text runs past an edge): the masks would clip nothing, and
-- each costs a flush and two stencil passes. Without them the pop-up is drawn from a picture of itself
-- (brx.view.cache, which takes no subtree that pushes a mask) while nothing in it changes: during a long copy the
-- list, the bars and the status bar are drawn once, not at every frame of the running machine. The task box is
-- left out of that picture and drawn over it, clipped to the pop-up: its sliding in and out and its progress
-- leave the picture as it is.

local listKind = "brx.view.list"

-- (unknown: set when a walk below met a text not laid out yet, whose place is known once it is drawn; optimistic:
-- such a text is taken as inside)
local unknown, optimistic = false, false

-- Whether the run (a text mesh drawn at ox, oy) lies inside w x h.
local function runInside(run, ox, oy, w, h)
  if run.dirty then -- (laid out at its draw: not known yet)
    unknown = true
    return optimistic
  end
  local x0, y0, x1, y1 = Render.boundsOf(run)
  if x0 > x1 then return true end
  return ox + x0 >= 0 and oy + y0 >= 0 and ox + x1 <= w and oy + y1 <= h
end

-- Whether everything view v draws (v placed at ox, oy of a w x h area) lies inside that area: its rectangle, a
-- label's text, a button's title and the same for its children. A list below stops the walk (it clips its rows
-- itself); so does a view scaled, rotated or holding text of another kind (not inside, to be safe).
local function inside(v, ox, oy, w, h)
  if not v.visible then return true end
  local m = v.matrix.data
  if m[0] ~= 1 or m[5] ~= 1 or m[1] ~= 0 or m[4] ~= 0 then return false end
  local x, y = ox + m[3], oy + m[7]
  if x < 0 or y < 0 or x + v.w > w or y + v.h > h then return false end
  if v.run and not runInside(v.run, x, y + (v.offsetY or 0), w, h) then return false end
  if v.title ~= nil and v.dirtyText ~= nil then -- a button: its title, placed as its render places it
    if v.icon or v.image then return false end
    if v.dirtyText then
      unknown = true
      if not optimistic then return false end
    else
      local t = v.text
      if t and not runInside(t, x + 4, y + (v.h - t.advancey - 6) / 2, w, h) then return false end
    end
  end
  if v.views and not (v.isKind and v:isKind(listKind)) then
    for _, c in ipairs(v.views) do
      if not inside(c, x, y, w, h) then return false end
    end
  end
  return true
end

-- Whether the list needs its mask: some row (or what a row holds) reaches past the list's rectangle.
local function listNeedsMask(list)
  if not list.visible then return false end
  if list.content.y ~= 0 then return true end
  for _, v in ipairs(list.views) do
    if not inside(v, 0, 0, list.w, list.h) then return true end
  end
  return false
end

-- Whether the pop-up needs its mask for what it holds but the task box: it moves, the name box or the menu
-- shows, or some view reaches past its rectangle.
local function popupNeedsMask(self, atRest)
  if (self.moving and not atRest) or self.nameBox.visible or self.menu.visible then return true end
  local box = self.taskBox
  for _, v in ipairs(self.views) do
    if v ~= box and not inside(v, 0, 0, self.w, self.h) then return true end
  end
  return false
end

-- Whether the task box needs the pop-up's mask: it slides or reaches past the pop-up.
local function boxNeedsMask(self)
  local box = self.taskBox
  return box.visible and (box.moving ~= nil or not inside(box, 0, 0, self.w, self.h))
end

-- The list clips its rows only when one reaches past it.
local function listRender(list, r)
  if list.clips then return List.instances.render(list, r) end
  if list.content.y ~= list.laidY and list.parentW then list:layout(list.parentW, list.parentH) end
  require("brx.view.layer").instances.render(list, r)
end


-- In the pop-up's second frame (the first shows it as soon as it can), or in its first at rest when the opening
-- took fewer frames, the task box (hidden) is laid out and its picture made once as a copy's would be: the first
-- task then shows it without those first costs (its text laid out, the glyphs of its numbers made, the driver's
-- code for drawing it into a picture, a layout of the whole window for labels never laid out), while a copy is
-- under way.
local WARM_FRAME = 2

local function warmTaskBox(self, r)
  local box = self.taskBox
  if box.visible or self.task then return end
  box.visible = true
  self:setTaskMode("progress")
  -- (laid out before its texts change and again after: a label never laid out would have the window laid out)
  box:layout(self.w, self.h)
  box.title:setText(format("Copying file %d/%d", 0, 0))
  box.detail:setText(self:currentText() or "")
  box:layout(self.w, self.h)
  r:push(self.matrix)
  Cache.prepare(box, r)
  r:pop()
  box.visible = false
end

-- Some text in it not laid out yet (its first frame at rest, or a bar's buttons shown anew) leaves the masks'
-- answer open. When nothing else asks for them, its picture is made, which lays the texts out, and the question
-- asked again: most often nothing reaches past and the picture serves at once, instead of a frame drawn directly
-- with both masks and then the picture made in the next (a copy's first frame, say). Takes and returns whether
-- the pop-up and the list need their masks.
local function trialPicture(self, r, others, clips)
  local list = self.list
  optimistic = true
  local maybe = not (listNeedsMask(list) or popupNeedsMask(self))
  optimistic = false
  if not maybe then return others, clips end
  list.clips, self.clips = false, false
  self.cached, self.cacheStale = true, true
  if not Cache.prepare(self, r) then return true, listNeedsMask(list) end
  clips, others = listNeedsMask(list), popupNeedsMask(self)
  -- (drawn with masks after all: the picture made without them is not kept)
  if clips or others then self.cacheStale = true end
  return others, clips
end

function I:draw(r)
  if not self.visible then return end
  if not self.boxWarm then
    self.shownFrames = (self.shownFrames or 0) + 1
    if self.shownFrames >= WARM_FRAME or not self.moving then
      self.boxWarm = true
      warmTaskBox(self, r)
    end
  end
  local list = self.list
  if list.render ~= listRender then list.render = listRender end
  local box = self.taskBox
  -- While it slides and fades (the task box hidden) it is drawn from its picture as at rest, at the whole pixel
  -- nearest and faded as one: made at the slide's first step, the picture serves every step and then the pop-up
  -- at rest. (A picture made before it was last drawn directly may be old: what changed then did not mark it.)
  if self.moving and not box.visible then
    list.clips = listNeedsMask(list)
    if not (list.clips or popupNeedsMask(self, true)) then
      if not self.cached then self.cacheStale, self.cacheChanged = true, true end
      self.cached, self.clips, self.slid = true, false, true
      if Cache.drawMoving(self, r, self.color.a) then return end
    end
  elseif self.slid and not self.moving then
    self.slid = nil
    Cache.settled(self)
  end
  -- drawn from its picture only while nothing in it pushes a mask (a picture has no stencil). A picture still
  -- fresh (nothing inside changed since it was made, the pop-up at rest) keeps that answer: no walk over the views.
  local key = self.cacheKey
  local cache = self.cached and key and key.w and not self.cacheStale and not self.moving
  if not cache then
    unknown = false
    list.clips = listNeedsMask(list)
    local others = popupNeedsMask(self)
    if (list.clips or others) and unknown and not self.moving then
      others, list.clips = trialPicture(self, r, others, list.clips)
    end
    cache = not (list.clips or others)
    if cache and not self.cached then self.cacheStale = true end
    self.cached = cache
    self.clips = others or not cache and boxNeedsMask(self)
  end
  local c = self.color
  if cache and c.r == 1 and c.g == 1 and c.b == 1 and c.a == 1 and Cache.draw(self, r) then
    if box.visible then
      local clip = boxNeedsMask(self)
      r:push(self.matrix)
      if clip then r:pushMask(0, 0, self.w, self.h) end
      box:draw(r)
      if clip then r:popMask(0, 0, self.w, self.h) end
      r:pop()
    end
    return
  end
  View.drawDirect(self, r)
end

function I:render(r)
  local box = self.taskBox
  -- (the picture leaves the task box out: it is drawn over it)
  local shown = box.visible
  if shown and Cache.building(self, r) then box.visible = false end
  local clips = self.clips
  if clips then r:pushMask(0, 0, self.w, self.h) end
  require("brx.view.round").instances.render(self, r)
  if clips then r:popMask(0, 0, self.w, self.h) end
  box.visible = shown
end

-- Opening and closing: the drop target follows ------------------------------------------------------------------

function I:open(callback)
  local win = self:getWindow()
  if win and win.pushDropTarget and not self.dropping then
    win:pushDropTarget(self)
    self.dropping = win
  end
  return Popup.instances.open(self, callback)
end

function I:close(callback)
  local win = self.dropping
  if win then
    local stack = win.dropStack
    if stack and stack[#stack] == self then win:popDropTarget() end
    self.dropping = nil
  end
  return Popup.instances.close(self, callback)
end

-- Where the last press inside the pop-up was: the context menu shows there.
local pressInside = Popup.instances.mouseDown
function I:mouseDown(b, x, y, ...)
  if self:isInside(x, y) then self.lastPress = { x - self.x, y - self.y } end
  return pressInside(self, b, x, y, ...)
end

-- Context menu and name box ---------------------------------------------------------------------------------------

function I:entryMenu(entry)
  if not entry or not Item.selectable(entry) or self.list.selectMode then return end
  self.rightEntry = entry
  local at = self.lastPress or { self.w / 2, self.h / 2 }
  self.menu:showModal(at[1], at[2])
end

-- Opens the name box; `done` (name) -> true, or nil and the message to show.
function I:askName(text, done)
  local box = self.nameBox
  box.done = done
  box.field:setText(text or "")
  box.error:setText("")
  box.left = -box.w
  box:open(function() box.field:focus() end)
  box.field:focus()
end

function I:closeNameBox()
  local box = self.nameBox
  box.done = nil
  box.field:unfocus()
  box:close()
end

function I:nameEntered(text)
  local box = self.nameBox
  if not box.done then return end
  if text == nil or text == "" then return self:closeNameBox() end
  local name, err = Explorer.checkName(text)
  local ok
  if name then ok, err = box.done(name) end
  if ok then
    self:closeNameBox()
    self:updateList()
    return true
  end
  box.error:setText(tostring(err or "Error"))
  box.field:focus()
  return false, err
end

function I:newFolder()
  self:askName("", function(name)
    return self.io:makeDir(format("%s/%s", self:currentText(), name))
  end)
end

function I:renameFile(entry)
  entry = entry or self.rightEntry
  if not entry then return end
  self:askName(entry.name, function(name)
    local to = entry.npath:gsub("[^/]*$", "") .. name
    return self.io:rename(entry.npath, to)
  end)
end

function I:removeMenu(entry)
  entry = entry or self.rightEntry
  if entry then self:removeFiles({ entry.npath }) end
end

-- Task box ---------------------------------------------------------------------------------------------------------

local POSITIONS = {
  yesno = { Yes = 115, No = 10 },
  yesnoall = { Cancel = 10, No = 115, Yes = 225, All = 335 },
}
POSITIONS.yesnoallcancel = POSITIONS.yesnoall

-- The box's mode: which lines and buttons it shows.
function I:setTaskMode(mode)
  local box = self.taskBox
  box.mode = mode
  local pos = POSITIONS[mode]
  for title, b in pairs(box.buttons) do
    if pos then
      b.visible = pos[title] ~= nil
      b.right = pos[title] or b.right
    else
      b.visible = title == "Cancel" and mode ~= "progress"
      b.right = 10
    end
  end
  box.detail.visible = mode ~= "yesno"
  box.progress.visible = mode == "progress"
  box:relayout()
  -- (what it shows changed: its picture is made again, also while it slides)
  box.cacheChanged = true
end

function I:showTask(title, detail, mode)
  local box = self.taskBox
  box.title:setText(title or "")
  -- (a path is one line cut at its head; an error's reason reads from its start, over a second line that ends
  -- short of the button)
  local err = mode == "error"
  box.detail.max, box.detail.ellipse = err and Explorer.ERROR_CHARS or Explorer.DETAIL_CHARS, err and "tail" or "head"
  box.detail:setText(detail or "")
  self:setTaskMode(mode or "")
  if not box:isOpen() then
    box.right = -box.w
    box:open()
  end
end

-- An answer button: the question's delegate gets it; outside a question "Cancel" ends what the box shows.
function I:taskAnswer(title)
  local box = self.taskBox
  local mode = box.mode
  if (mode == "yesnoall" or mode == "yesnoallcancel" or mode == "yesno") and box.delegate then
    return box.delegate(title)
  end
  if title == "Cancel" then self:taskDone() end
end

-- A finished, cancelled or failed task: back to the main bar, out of select mode, the box closed, the list read.
function I:taskDone()
  self.taskBox.delegate = nil
  self:toMainBar()
  if self.taskBox.visible then self.taskBox:close() end
  self.task = nil
  self:updateList()
end

local CANCEL = setmetatable({}, { __tostring = function() return "cancelled" end })
Explorer.CANCEL = CANCEL

-- Asks a question from inside a task and waits for the answer ("Yes", "No", "All" or "Cancel").
function I:ask(title, detail, mode)
  local rec = Loop.thread()
  local answer
  self.taskBox.delegate = function(a)
    answer = a
    if rec then Loop.unblock(rec) end
  end
  self:showTask(title, detail, mode)
  while answer == nil do
    if not rec then error("A question outside a task", 2) end
    Loop.block(rec)
  end
  self.taskBox.delegate = nil
  return answer
end

-- The event loop tasks run in: the pop-up's `loop` when set, else the running one.
function I:taskLoop() return self.loop or Loop.current() end

-- Runs fn as a task; its end, a cancel or an error goes back to the main bar (an error stays in the box). The box
-- opens as the task first runs: its first report (or question) is in it from its first frame, drawn once.
function I:runTask(title, fn)
  local ex = self
  local function body()
    ex:showTask(title, "", "progress")
    ex.lastYield = Loop.time and Loop.thread() and Loop.time() or 0
    local ok, err = pcall(fn)
    if ok or err == CANCEL then
      ex:taskDone()
    else
      ex.taskBox.delegate = nil
      ex.task = nil
      ex:showTask("Error", require("kvo.errors").text(err), "error")
      ex.taskBox.detail.visible = true
      ex:updateList()
    end
  end
  local l = self:taskLoop()
  if not l then error("No event loop to run the task on", 2) end
  self.task = l:add(body)
  return self.task
end

-- Yields to the event loop when the task has run more than 5 ms since it last did.
function I:slice()
  if not Loop.thread() then return end
  local now = Loop.time()
  if now - (self.lastYield or 0) > Explorer.SLICE then
    Loop.yield()
    self.lastYield = Loop.time()
  end
end

-- The box shows the step: only what changed is laid out and drawn again (a copy of many small files reports
-- several times a frame), and the bar moves without laying out the window.
function I:progress(title, i, total, detail)
  self:slice()
  local box = self.taskBox
  if box.mode ~= "progress" then self:setTaskMode("progress") end
  local text = format(title, i, total)
  if box.title.text ~= text then box.title:setText(text) end
  text = tostring(detail or "")
  if box.detail.text ~= text then box.detail:setText(text) end
  local bar = box.progress
  local v = total > 0 and i / total or 0
  if bar.value ~= v then bar:updatePos((v - bar.min) / (bar.max - bar.min), false) end
end

-- Copying and removing -----------------------------------------------------------------------------------------

-- Copies path texts into dest (default: the folder shown).
function I:copyFiles(files, dest)
  dest = dest or self:currentText()
  local all = false
  local function report(_, to, ctx)
    self:progress("Copying file %d/%d", ctx and ctx.i or 1, ctx and ctx.total or 1, to)
  end
  local function overwrite(name)
    if all then return true end
    local a = self:ask("Overwrite?", tostring(name), "yesnoallcancel")
    if a == "Yes" then return true end
    if a == "All" then
      all = true
      return true
    end
    if a == "No" then return false end
    error(CANCEL, 0)
  end
  -- big files go in pieces, the task yielding between them when its slice is spent
  local chunk = { size = Explorer.CHUNK, after = function() self:slice() end }
  return self:runTask("Copying", function()
    self.io:copy(files, dest, report, overwrite, nil, chunk)
  end)
end

local function depth(text) return select(2, tostring(text):gsub("/", "/")) end

-- Removes path texts (folders with everything in them): a question for every file, then every folder.
function I:removeFiles(files)
  local all = false
  local function confirm(path)
    if all then return true end
    local a = self:ask("Remove?", tostring(path), "yesnoallcancel")
    if a == "Yes" then return true end
    if a == "All" then
      all = true
      return true
    end
    if a == "No" then return false end
    error(CANCEL, 0)
  end
  return self:runTask("Removing", function()
    local list, dirs = self.io:recursiveWildcard(files)
    -- folders deepest first: a folder goes after everything below it
    local order = {}
    for i, d in ipairs(dirs) do order[i] = { d = d, i = i, depth = depth(d.npath) } end
    sort(order, function(a, b)
      if a.depth ~= b.depth then return a.depth > b.depth end
      return a.i < b.i
    end)
    local total = #list + #dirs
    for i, f in ipairs(list) do
      if confirm(f.npath) then
        self:progress("Removing file %d/%d", i, total, f.npath)
        local ok, err = self.io:remove(f.npath)
        if not ok then error(err, 0) end
      end
    end
    for k, o in ipairs(order) do
      local path = o.d.npath
      if confirm(path) then
        self:progress("Removing file %d/%d", #list + k, total, path)
        -- a folder still holding what was kept stays
        local inside = self.io:dir(path) or {}
        local empty = true
        for _, e in ipairs(inside) do
          if e.name ~= "." and e.name ~= ".." then empty = false end
        end
        if empty then
          local ok, err = self.io:removeDir(path)
          if not ok then error(err, 0) end
        end
      end
    end
  end)
end

return Explorer
