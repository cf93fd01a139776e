-- The file explorer pop-up without a window, over real FAT images (mkfs.fat, mtools, fsck.fat) and host folders:
-- its texts and name rules, the listing, the volume buttons, new folder and rename, and the copy and remove tasks
-- on an event loop with the task box's questions answered by script.
local t = require("testing")
t.stubViews()
local fx = require("fatfixtures")
local iofx = require("iofixtures")
local IO = require("kvo.io")
local Loop = require("lumo.loop")
local Layer = require("brx.view.layer")
local Explorer = require("kvo.view.popup.explorer")

local dirs = {}
t.cleanup(function()
  for _, d in ipairs(dirs) do t.removeTree(d) end
end)

local function home()
  local h = iofx.home()
  dirs[#dirs + 1] = h
  return h
end

-- A FAT16 image of 8 MB with no partition table, filled by mtools: (path).
local function card(dir, files)
  fx.need("mkfs.fat", "mcopy", "fsck.fat")
  local img = fx.sparse(dir .. "/card.img", 16 * 1048576)
  fx.run("mkfs.fat -F 16 -s 1 -n CARD " .. fx.q(img))
  for _, f in ipairs(files or {}) do
    if f:sub(-1) == "/" then
      fx.mmd(img, 0, f:sub(1, -2))
    else
      local src = dir .. "/src.tmp"
      fx.write(src, "data of " .. f)
      fx.mcopy(img, 0, src, f)
    end
  end
  return img
end

-- An explorer on a stand-in window layer, with its own event loop for tasks.
local function explorer(io)
  local layer = Layer.new { w = 1000, h = 800 }
  local ex = Explorer.new { io = io }
  layer:add(ex)
  layer:layoutChildren(1000, 800)
  ex.loop = Loop.new(function() end)
  return ex
end

-- Runs the task until it ends, answering each question with the next of `answers`; the questions asked.
local function run(ex, answers)
  local asked = {}
  for _ = 1, 100000 do
    ex.loop:step()
    local box = ex.taskBox
    if box.delegate and (box.mode == "yesnoallcancel" or box.mode == "yesno") then
      asked[#asked + 1] = box.title.text .. " " .. box.detail.text
      local a = table.remove(answers, 1)
      if not a then error("unexpected question " .. asked[#asked], 2) end
      ex:taskAnswer(a)
    end
    if ex.task == nil then return asked end
  end
  error("the task did not end", 2)
end

local function names(ex)
  local out = {}
  for _, e in ipairs(ex.data) do out[#out + 1] = e.name end
  return table.concat(out, ",")
end

t.case("texts: the path cut at 71 characters, free space units, the name rules", function()
  t.eq(Explorer.shortPath(("a"):rep(70)), ("a"):rep(70))
  t.eq(Explorer.shortPath(("b"):rep(71)), ("b"):rep(68) .. "...")
  for _, c in ipairs({
    { 1024, 4096, "1024 Bytes free. (75.00% used)" },
    { 1025, 4100, "1.00 KBytes free. (75.00% used)" },
    { 1048577, 2097154, "1.00 MBytes free. (50.00% used)" },
    { 3 * 1073741824, 3 * 1073741824, "3.00 GBytes free. (0.00% used)" },
    { 0, 1000, "0 Bytes free. (100.00% used)" },
  }) do
    t.eq(Explorer.freeText(c[1], c[2]), c[3], tostring(c[1]))
  end
  for _, ch in ipairs({ "/", "\\", "?", "%", "*", ":", "|", '"', "<", ">", "@" }) do
    t.eq({ Explorer.checkName("a" .. ch .. "b") }, { nil, "Invalid chars in the name" }, ch)
  end
  t.eq({ Explorer.checkName(".") }, { nil, "Invalid name" })
  t.eq({ Explorer.checkName("..") }, { nil, "Invalid name" })
  t.eq({ Explorer.checkName("") }, {})
  t.eq(Explorer.checkName("GAMES 2.OLD"), "GAMES 2.OLD")
  local e = Explorer.entries({
    { name = "b.txt", type = 1 }, { name = "..", type = 0 }, { name = ".", type = 0 }, { name = "Z", type = 0 },
    { name = ".hid", type = 1 }, { name = "A", type = 0 }, { name = "a.txt", type = 1 },
    { name = "SECRET", type = 1, hidden = true }, { name = "100%", type = 1 },
  })
  local got = {}
  for i, x in ipairs(e) do got[i] = x.name end
  t.eq(got, { "..", "A", "Z", "100%", "a.txt", "b.txt" })
end)

t.case("listing a card: volume button, path, free space, entering folders", function()
  local dir = home()
  local img = card(dir, { "GAMES/", "GAMES/SUB/", "GAMES/JET.TAP", "README.TXT", "100%.TXT" })
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  t.eq({ ex.volumeB[1].visible, ex.volumeB[1].title, ex.volumeB[2].visible }, { true, "sd@", false })
  t.ok(ex.newFolderB.visible)
  t.eq(names(ex), "GAMES,100%.TXT,README.TXT")
  t.eq(ex.pathLabel.text, "sd@/")
  t.ok(ex.freeLabel.text:match("^%d+%.%d%d MBytes free%. %(%d+%.%d%d%% used%)$"), ex.freeLabel.text)
  ex:entrySelected(ex.data[1])
  t.eq({ ex.pathLabel.text, names(ex) }, { "sd@/GAMES", "..,SUB,JET.TAP" })
  ex:entrySelected(ex.data[1])
  t.eq({ ex.pathLabel.text, names(ex) }, { "sd@/", "GAMES,100%.TXT,README.TXT" })
  -- a file row does nothing; nor does a folder in select mode
  ex:entrySelected(ex.data[2])
  ex:setSelectMode(true)
  ex:entrySelected(ex.data[1])
  t.eq(ex.pathLabel.text, "sd@/")
  ex:selectAll()
  t.eq(#ex:selectedPaths(), 3)
  ex:selectAll()
  t.eq(#ex:selectedPaths(), 0)
  ex:toMainBar()
end)

t.case("re-reading a folder keeps the rows of the entries that did not change, and only theirs", function()
  t.textViews() -- (rows lay their names out)
  local dir = home()
  local img = card(dir, { "GAMES/", "A.TXT", "B.TXT" })
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex.visible = true
  ex:setDrive(io.drives.sd)
  local function layout() ex.parent:layoutChildren(1000, 800) end
  local function rowOf(name)
    for e, v in pairs(ex.list.bound) do
      if e.name == name then return v end
    end
  end
  layout()
  local games, a = rowOf("GAMES"), rowOf("A.TXT")
  t.ok(games and a and rowOf("B.TXT"))
  local texts = 0
  for _, v in ipairs({ games, a }) do
    local set = v.label.setText
    v.label.setText = function(...)
      texts = texts + 1
      return set(...)
    end
  end
  -- B.TXT becomes a folder of the same name (sorted before the files): A.TXT moves down a row
  t.ok(io:remove("sd@/B.TXT"))
  t.ok(io:makeDir("sd@/B.TXT"))
  ex:updateList()
  layout()
  t.eq(names(ex), "B.TXT,GAMES,A.TXT")
  t.eq({ rowOf("GAMES") == games, rowOf("A.TXT") == a, texts }, { true, true, 0 })
  t.eq({ a.index, a.data == ex.data[3] }, { 3, true })
  -- the entry that changed kind is shown as a folder by a row bound to its new element
  local b = rowOf("B.TXT")
  t.eq({ b.data == ex.data[1], b.data.type, b.label.text }, { true, 0, "B.TXT" })
end)

t.case("new folder and rename through the name box; a refused name keeps the box open", function()
  local dir = home()
  local img = card(dir, { "OLD.TXT" })
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  ex:newFolder()
  t.eq({ ex:nameEntered("A@B") }, { false, "Invalid chars in the name" })
  t.eq(ex.nameBox.error.text, "Invalid chars in the name")
  t.ok(ex.nameBox.done ~= nil, "the box stays open")
  t.eq(ex:nameEntered("NEWDIR"), true)
  t.eq(names(ex), "NEWDIR,OLD.TXT")
  ex:newFolder()
  local ok, err = ex:nameEntered("NEWDIR")
  t.eq({ ok, err }, { false, "Already exist." })
  ex:closeNameBox()
  ex:renameFile(ex.data[2])
  t.eq(ex.nameBox.field.text, "OLD.TXT")
  t.eq(ex:nameEntered("NEW.TXT"), true)
  t.eq(names(ex), "NEWDIR,NEW.TXT")
  t.eq(fx.mlist(img), { "/NEW.TXT", "/NEWDIR" })
  fx.clean(img)
end)

t.case("floppy drives: only the drives with a volume get a button, and no New Folder", function()
  local vb = iofx.Mem.new("b", { ["B.TXT"] = "b" })
  local vd = iofx.Mem.new("d", { ["D.TXT"] = "d" })
  local io = IO.new()
  io:addFilesystem("b", vb)
  io:addFilesystem("d", vd)
  local ex = explorer(io)
  ex:setFloppyDrives(nil, { volumesI = { vb } }, { volumesI = nil }, { volumesI = { vd } })
  t.eq({ ex.volumeB[1].title, ex.volumeB[2].title, ex.volumeB[3].visible }, { "b@", "d@", false })
  t.eq(ex.newFolderB.visible, false)
  t.eq(names(ex), "B.TXT")
  ex:volumePressed(2)
  t.eq({ ex.index, names(ex), ex.volumeB[1].selected, ex.volumeB[2].selected }, { 2, "D.TXT", false, true })
end)

t.case("copy with overwrite questions: Yes, No, then Cancel keeps what was copied; All answers the rest", function()
  local dir = home()
  local img = card(dir, { "A.TXT", "B.TXT", "C.TXT", "D.TXT" })
  iofx.mkdir(dir .. "/in")
  for _, n in ipairs({ "A", "B", "C", "D", "E" }) do iofx.write(dir .. "/in/" .. n .. ".TXT", "new " .. n) end
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  local files = {}
  for _, n in ipairs({ "A", "B", "C", "D", "E" }) do files[#files + 1] = "sys@" .. dir .. "/in/" .. n .. ".TXT" end
  ex:copyFiles(files)
  local asked = run(ex, { "Yes", "No", "Cancel" })
  t.eq(asked, { "Overwrite? sd@/A.TXT", "Overwrite? sd@/B.TXT", "Overwrite? sd@/C.TXT" })
  t.eq({ fx.mtype(img, 0, "/A.TXT"), fx.mtype(img, 0, "/B.TXT"), fx.mtype(img, 0, "/C.TXT") },
    { "new A", "data of B.TXT", "data of C.TXT" })
  t.eq(fx.mlist(img), { "/A.TXT", "/B.TXT", "/C.TXT", "/D.TXT" })
  t.eq({ ex.barName, ex.taskBox.visible }, { "main", true })  -- (closing: it slides out)
  ex:copyFiles(files)
  asked = run(ex, { "All" })
  t.eq(#asked, 1)
  for _, n in ipairs({ "A", "B", "C", "D", "E" }) do t.eq(fx.mtype(img, 0, "/" .. n .. ".TXT"), "new " .. n) end
  t.eq(names(ex), "A.TXT,B.TXT,C.TXT,D.TXT,E.TXT")
  fx.clean(img)
end)

t.case("removing a tree of three levels: every file, then every folder, deepest first", function()
  local dir = home()
  local img = card(dir, { "TOP/", "TOP/MID/", "TOP/MID/LOW/", "TOP/ONE.TXT", "TOP/MID/TWO.TXT",
    "TOP/MID/LOW/THREE.TXT", "KEEP.TXT" })
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  ex:removeFiles({ "sd@/TOP" })
  local asked = run(ex, { "Yes", "Yes", "Yes", "Yes", "Yes", "Yes" })
  t.eq(asked, { "Remove? sd@/TOP/MID/LOW/THREE.TXT", "Remove? sd@/TOP/MID/TWO.TXT", "Remove? sd@/TOP/ONE.TXT",
    "Remove? sd@/TOP/MID/LOW", "Remove? sd@/TOP/MID", "Remove? sd@/TOP" })
  t.eq(fx.mlist(img), { "/KEEP.TXT" })
  fx.clean(img)
  t.eq(names(ex), "KEEP.TXT")
  -- "No" keeps a file and the folders holding it; "All" answers the rest
  img = card(dir, { "T/", "T/S/", "T/S/X.TXT", "T/Y.TXT" })
  io = IO.new()
  t.ok(io:mount(img, "sd"))
  ex = explorer(io)
  ex:setDrive(io.drives.sd)
  ex:removeFiles({ "sd@/T" })
  asked = run(ex, { "No", "All" })
  t.eq(#asked, 2)
  t.eq(fx.mlist(img), { "/T", "/T/S", "/T/S/X.TXT" })
  fx.clean(img)
end)

t.case("extract to a host folder; names from a medium never leave it", function()
  local dir = home()
  local img = card(dir, { "GAMES/", "GAMES/JET.TAP", "README.TXT" })
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  iofx.mkdir(dir .. "/out")
  ex:copyFiles({ "sd@/GAMES", "sd@/README.TXT" }, "sys@" .. dir .. "/out/")
  run(ex, {})
  t.eq(iofx.ls(dir .. "/out"), { "GAMES", "README.TXT" })
  t.eq(iofx.read(dir .. "/out/GAMES/JET.TAP"), fx.mtype(img, 0, "/GAMES/JET.TAP"))
  -- a volume with entries named ".." and "../x"
  io:addFilesystem("bad", iofx.Mem.new("bad", { [".."] = "dots", ["../x"] = "up", ok = "fine" }))
  iofx.mkdir(dir .. "/safe/inner")
  ex:copyFiles({ "bad@/*" }, "sys@" .. dir .. "/safe/inner/")
  run(ex, {})
  t.eq(iofx.ls(dir .. "/safe"), { "inner" })
  t.eq(iofx.ls(dir .. "/safe/inner"), { "ok" })
end)

t.case("dropped host files land in the folder shown; a link to a parent folder is not followed", function()
  local dir = home()
  local img = card(dir, { "GAMES/" })
  iofx.mkdir(dir .. "/drop/tree/sub")
  iofx.write(dir .. "/drop/ONE.TXT", "one")
  iofx.write(dir .. "/drop/tree/sub/TWO.TXT", "two")
  os.execute("ln -s .. " .. fx.q(dir .. "/drop/tree/sub/UP"))
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  ex:entrySelected(ex.data[1])
  ex:dropFiles({ dir .. "/drop/ONE.TXT", dir .. "/drop/tree" })
  run(ex, {})
  t.eq(fx.mlist(img), { "/GAMES", "/GAMES/ONE.TXT", "/GAMES/tree", "/GAMES/tree/sub", "/GAMES/tree/sub/TWO.TXT" })
  fx.clean(img)
end)

t.case("a volume that fails ends the task with its message in the box", function()
  local io = IO.new()
  local bad = iofx.Mem.new("bad", { ["A.TXT"] = "a" })
  io:addFilesystem("bad", bad)
  local ex = explorer(io)
  ex:setFloppyDrives({ volumesI = { bad } })
  local MemDir = require("kvo.fs.dir")
  local entry = bad:exist(require("lumo.path").new("/"))
  entry.dir.remove = function() error("Damaged FAT: cluster 7 out of range", 0) end
  local orig = bad.exist
  bad.exist = function(self, p)
    local e = orig(self, p)
    if e and e.dir then e.dir.remove = function() error("Damaged FAT: cluster 7 out of range", 0) end end
    return e
  end
  ex:removeFiles({ "bad@/A.TXT" })
  run(ex, { "Yes" })
  t.eq({ ex.taskBox.title.text, ex.taskBox.detail.text, ex.taskBox.mode }, { "Error", "Damaged FAT: cluster 7 out of range", "error" })
  t.ok(ex.taskBox.buttons.Cancel.visible)
  ex:taskAnswer("Cancel")
  t.eq(ex.barName, "main")
end)

t.case("a big file is copied in pieces: the task gives the loop back between them", function()
  local dir = home()
  local img = card(dir, {})
  iofx.write(dir .. "/big.bin", fx.bytes(300000, 7))
  local io = IO.new()
  t.ok(io:mount(img, "sd"))
  local ex = explorer(io)
  ex:setDrive(io.drives.sd)
  local slice = Explorer.SLICE
  Explorer.SLICE = -1
  ex:copyFiles({ "sys@" .. dir .. "/big.bin" })
  local steps = 0
  while ex.task and steps < 1000 do
    ex.loop:step()
    steps = steps + 1
  end
  Explorer.SLICE = slice
  t.ok(steps >= 300000 / Explorer.CHUNK, "steps " .. steps)
  t.eq(fx.mtype(img, 0, "/BIG.BIN"), fx.bytes(300000, 7))
  fx.clean(img)
end)
