-- The virtual file system of a machine: the host file system ("sys") and the file systems found in mounted
-- disk and card images, joined under short names. A path text is a drive name, "@" and a path inside it
-- ("sd@/games/a.tap"); without a drive it is relative to the current directory of the current file system.
--
--   local io = IO.new(false, { machine = m, controller = m.controller })
--   io:mount("/home/u/card.img", "sd", console)
--   io:copy("sd@/games/*.tap", "sys@/tmp/out")
--   local items = io:dir("sd@/")
--
-- Operations report failures as (nil, message); `copy` raises its first failure.
local ffi = require("ffi")
local lpeg = require("lpeg")
local Path = require("lumo.path")
local File = require("lumo.io.file")
local Zip = require("lumo.io.zip")
local limits = require("kvo.io.limits")
require("kvo.interfaces.fs")
local C = ffi.C

local format, concat, sort = string.format, table.concat, table.sort

local IO = require("lumo.class").new("kvo.io")
local I = IO.instances

IO.file = require("kvo.io.file")

local BLOCK = 1048576
local EFBIG = 27
local ZIP_SEPARATOR = "@:zip:@"
local MAX_ARCHIVE_LEVELS = 8

-- drive name (ASCII letters and digits) "@", then the path
local drivePath = lpeg.C(lpeg.R("az", "AZ", "09") ^ 1) * "@" * lpeg.C(lpeg.P(1) ^ 0)

-- Image kinds that make a drive, by the lower-case extension: the drive class, and whether the drive is built
-- from the file's bytes (read by the machine controller) or opens the file itself.
local DRIVES = {
  dmg = { class = "kvo.fs.drive" },
  img = { class = "kvo.fs.drive" },
  hdf = { class = "kvo.fs.drive.hdf" },
  hfe = { class = "kvo.fs.drive.hfe", bytes = true },
  dsk = { class = "kvo.fs.drive.hfe", bytes = true },
  trd = { class = "kvo.fs.drive.hfe", bytes = true },
  scl = { class = "kvo.fs.drive.hfe", bytes = true },
}
IO.drives = DRIVES

-- Life ---------------------------------------------------------------------------------------------------------

function I:init(nocreate, parent)
  parent = parent or {}
  self.fs = parent.fs or {}
  self.drives = parent.drives or {}
  self.paths = {}
  for k, v in pairs(parent.paths or {}) do self.paths[k] = v end
  self.list = parent.list
  self.controller = parent.controller
  self.machine = parent.machine
  self.cfs = parent.cfs
  if not nocreate then
    local home = Path.home() or Path.new("/")
    self:addFilesystem("sys", require("kvo.fs.sys").new(), home.path)
    self.cfs = self.fs.sys
  end
  self.cfs = self.cfs or self.fs.sys
  return self
end

-- Drives ---------------------------------------------------------------------------------------------------------

local function dup(s) return s ~= nil and tostring(s) or "" end

-- Points a node at the memory a drive owns now (its native disk and its image's bytes).
local function describe(node, drive)
  node.handle = type(drive.handle) == "cdata" and drive.handle or nil
  local d = drive.data
  if type(d) == "table" and d.bytes and d.sz then
    node.data, node.sz = d.bytes, d.sz
  else
    node.data, node.sz = nil, 0
  end
end
IO.describe = describe

-- A node describing a drive. The node points at memory the drive owns, so it is killed when the drive goes:
-- at unmount (removeFilesystem), or when this state collects the drive (a guard the drive holds). A drive that
-- takes new memory (a disk image read again) points its nodes at it (`_fsNodes`).
local function nodeOf(key, drive)
  local node = C.kvoFSListNew(key, dup(drive._className), dup(drive.path))
  if node == nil then error("kvo.io: out of memory", 3) end
  node.fd = tonumber(drive.fd) or 0
  node.type = tonumber(drive.type) or 0
  describe(node, drive)
  if type(drive) == "table" then
    drive._fsNodes = drive._fsNodes or {}
    drive._fsNodes[#drive._fsNodes + 1] = node
    drive._fsGuards = drive._fsGuards or {}
    drive._fsGuards[#drive._fsGuards + 1] = ffi.gc(ffi.new("u8[1]"), function() C.kvoFSListKill(node) end)
  end
  return node
end

-- The file systems a drive provides: its volumes, or itself when it has none.
local function volumesOf(key, drive)
  if drive.volumesI == nil then return { { key = key, fs = drive } } end
  local out = {}
  for _, v in ipairs(drive.volumesI) do out[#out + 1] = { key = v.key, fs = v } end
  return out
end

local function enter(self, key, drive, path)
  self.drives[key] = drive
  for _, v in ipairs(volumesOf(key, drive)) do
    self.fs[v.key] = v.fs
    if path then
      self.paths[v.fs] = Path.new(path) or Path.new("/")
    elseif v.fs.name == "sys" and v.fs._className == "kvo.fs.sys" then
      self.paths[v.fs] = Path.home() or Path.new("/")
    else
      self.paths[v.fs] = Path.new("/")
    end
  end
end

function I:addFilesystem(key, drive, path)
  local node = nodeOf(key, drive)
  if self.list == nil then
    self.list = node
  else
    local last = self.list
    while last.next ~= nil do last = last.next end
    last.next = node
  end
  enter(self, key, drive, path or "/")
  return drive
end

function I:removeFilesystem(key)
  local drive = self.drives[key] or self.fs[key]
  if not drive then return end
  for _, v in ipairs(volumesOf(key, drive)) do
    if self.fs[v.key] == v.fs then self.fs[v.key] = nil end
    if self.cfs == v.fs then self.cfs = self.fs.sys end
    self.paths[v.fs] = nil
  end
  if self.fs[key] == drive then self.fs[key] = nil end
  if self.cfs == drive then self.cfs = self.fs.sys end
  -- unlink the drive's node (it stays allocated: another state may still hold it)
  local prev, node = nil, self.list
  while node ~= nil do
    if ffi.string(node.name) == key then
      if prev == nil then self.list = node.next else prev.next = node.next end
      if self.list == nil then self.list = nil end -- a NULL pointer becomes a plain nil
      -- a state still holding the node (or a drive rebuilt from it) must not reach the drive's memory now
      C.kvoFSListKill(node)
      break
    end
    prev, node = node, node.next
  end
  self.drives[key] = nil
end

-- Rebuilds `drives` and `fs` from a chain of nodes made by another script state.
function I:recreateFS(node)
  if type(node) ~= "cdata" then node = ffi.cast("kvoFSList*", node) end
  self.list = node ~= nil and node or nil
  self.fs, self.drives, self.paths = {}, {}, {}
  while node ~= nil do
    local cname, key = ffi.string(node.class), ffi.string(node.name)
    -- the class names a module: only the file-system classes may be loaded from a node; a dead node (its drive
    -- unmounted) is passed over
    if C.kvoFSListDead(node) == 0 and (cname == "kvo.fs" or cname:match("^kvo%.fs%.[%w_.]+$")) then
      local ok, cls = pcall(require, cname)
      if ok and type(cls) == "table" and cls.fromPointer then
        local made, drive = pcall(cls.fromPointer, node)
        if made and drive then enter(self, key, drive) end
      end
    end
    node = node.next
  end
  if not self.cfs or not self.paths[self.cfs] then self.cfs = self.fs.sys end
end

function I:saveDirty()
  local seen = {}
  for _, fs in pairs(self.fs) do
    if not seen[fs] then
      seen[fs] = true
      if fs.isDirty and fs:isDirty() then fs:save() end
    end
  end
end

-- The last member of a path into archives ("a.zip@:zip:@b.zip@:zip:@c.tap" gives "c.tap"); any other path as it is.
function IO.lastMember(path)
  local last = tostring(path)
  while true do
    local a = last:find(ZIP_SEPARATOR, 1, true)
    if not a then return last end
    last = last:sub(a + #ZIP_SEPARATOR)
  end
end

-- Mounts an image file as the drive `name` and returns the drive; nil and a message when no drive was made. With
-- `readOnly` (true, or the reason as a text, which every refused change then gives) a card or hard-disk image is
-- opened for reading only.
function I:mount(file, name, terminal, auto, readOnly)
  if self.drives[name] then self:umount(name) end
  local last = IO.lastMember(file)
  local kind = (last:match("%.([^./\\]*)$") or ""):lower()
  if auto and self.machine and self.machine.mountMedia and self.machine:mountMedia(name, file) then
    return self.drives[name]
  end
  local how = DRIVES[kind]
  if not how then return nil, format('No drive for "%s" files', kind) end
  local ok, cls = pcall(require, how.class)
  if not ok then return nil, format("No drive class %s", how.class) end
  local drive, err
  if how.bytes then
    if not (self.controller and self.controller.load) then return nil, "No machine controller to read " .. file end
    local data
    data, err = self.controller:load(file)
    if not data then return nil, err or ("Cannot read " .. file) end
    drive, err = cls.new(data, name, file)
  else
    drive, err = cls.new(file, readOnly)
    if drive then
      local vok, verr = pcall(drive.mount, drive, terminal, name)
      if not vok then
        if drive.close then pcall(drive.close, drive) end
        return nil, tostring(verr)
      end
    end
  end
  if not drive then return nil, err or ("Cannot mount " .. file) end
  self:addFilesystem(name, drive)
  return drive
end

-- Unmounts the drive `name`; true when there was one.
function I:umount(name, auto)
  if auto and self.machine and self.machine.mountMedia and self.machine:mountMedia(name, nil) then
    self.drives[name] = nil
    return true
  end
  local drive = self.drives[name]
  if not drive then return false end
  self:removeFilesystem(name)
  if drive.close then drive:close() end
  return true
end

-- Paths ----------------------------------------------------------------------------------------------------------

-- The name a file system is entered under.
function I:nameOf(fs)
  for k, v in pairs(self.fs) do
    if v == fs then return k end
  end
  return fs and fs.name
end

local function currentDir(self, fs)
  local p = self.paths[fs]
  if not p then
    if fs._className == "kvo.fs.sys" then p = Path.home() end
    p = p or Path.new("/")
    self.paths[fs] = p
  end
  return p
end

-- (path, file system, relative): the lumo.path a text names, with `npath` (drive "@" path), the file system
-- holding it and, for a relative text, the path as first parsed; nil and a message for a bad path.
function I:checkPath(text)
  local fs, rest, drive = self.cfs, "", nil
  if text ~= nil then
    text = tostring(text)
    drive, rest = drivePath:match(text)
    if drive then
      fs = self.fs[drive]
      if not fs then return nil, format('Unknown drive "%s"', drive) end
    else
      rest = text
    end
  end
  if not fs then return nil, "No file system" end
  local cur = currentDir(self, fs)
  local path, relative
  if rest == "" then
    path = Path.new(cur.path)
  else
    local parsed = Path.new(rest)
    if parsed and parsed.absolute then
      path = parsed
    else
      relative = parsed
      path = cur:relative(rest)
    end
  end
  if not path then return nil, format('Invalid path "%s"', rest) end
  path.npath = (drive or self:nameOf(fs)) .. "@" .. path.path
  return path, fs, relative
end

-- The entry of a parsed path; nil when absent, nil and the file system's message when it cannot say (a damaged
-- volume).
local function entryOf(fs, p)
  local ok, e, why = pcall(fs.exist, fs, p)
  if not ok then return nil, tostring(e) end
  if e then return e end
  return nil, why and tostring(why) or nil
end

-- The directory object holding a parsed path, or nil.
function I:parentDir(p, fs)
  if not p.filename then return nil end
  local pp = Path.new(p.dirpath ~= "" and p.dirpath or "/")
  local e = pp and entryOf(fs, pp)
  return e and e.dir or nil
end

-- (1 for a file, 0 for a directory, nil when absent or neither; the parsed path; for a host name that is
-- neither (a named pipe, a device), the text saying what it is, and for a path the file system could not
-- resolve (a damaged volume), its message)
function I:exist(text)
  local p, fs = self:checkPath(text)
  if not p then return nil end
  local e, why = entryOf(fs, p)
  if not e then return nil, p, why end
  if e.dir then return 0, p end
  if e.file then return 1, p end
  return nil, p, e.other
end

function I:changePath(text)
  local p, fs = self:checkPath(text)
  if not p then return nil, fs end
  p.npath = nil
  self.cfs = fs
  self.paths[fs] = p
  return self:nameOf(fs) == "sys"
end

-- Directories and files ----------------------------------------------------------------------------------------

-- Why a file system takes no change now, or nil: one read-only for good, or one that refuses for a while (a
-- write-protected disk says why). Every change made through this object is asked here first.
function IO.writeRefusal(fs)
  if fs.ro then return "Readonly filesystem" end
  if fs.writeRefusal then return fs:writeRefusal() end
  return nil
end
local writeRefusal = IO.writeRefusal

function I:makeDir(text)
  local p, fs = self:checkPath(text)
  if not p then return nil, "Invalid Path" end
  local refused = writeRefusal(fs)
  if refused then return nil, refused end
  if entryOf(fs, p) then return nil, "Already exist." end
  local parent = self:parentDir(p, fs)
  if not parent then return nil, "Invalid Path" end
  local ok, err = pcall(parent.createEntry, parent, p.filename, 0)
  if not ok then return nil, tostring(err) end
  return true
end

function I:makeDirIfNotExist(text)
  if self:exist(text) then return false end
  local p, fs = self:checkPath(text)
  if not p then return nil, fs end
  local at = self:nameOf(fs) .. "@" .. (p.drive and (p.drive .. ":/") or "/")
  for _, c in ipairs(p.components) do
    at = at .. c .. "/"
    self:makeDir(at)
  end
  return true
end

local function removeEntry(self, text, refuse, refusal)
  local p, fs = self:checkPath(text)
  if not p then return nil, "Invalid path" end
  local e = entryOf(fs, p)
  if not e then return nil, "Invalid path" end
  if e[refuse] then return nil, refusal end
  local refused = writeRefusal(fs)
  if refused then return nil, refused end
  local parent = self:parentDir(p, fs)
  if not parent then return nil, "Invalid path" end
  local ok, err = pcall(parent.remove, parent, p.filename)
  if not ok then return nil, tostring(err) end
  return true
end

function I:remove(text) return removeEntry(self, text, "dir", "Is a directory") end

function I:removeDir(text) return removeEntry(self, text, "file", "Is a file") end

function I:rename(old, new)
  if old == new then return true end
  local po, fso = self:checkPath(old)
  if not po then return nil, "Invalid path" end
  local pn, fsn = self:checkPath(new)
  if not pn then return nil, "Invalid path" end
  if fso ~= fsn then return nil, "Can't move between filesystems" end
  local refused = writeRefusal(fso)
  if refused then return nil, refused end
  local e = entryOf(fsn, pn)
  if e and e.dir and po.filename then
    pn = Path.new(pn.path .. "/" .. po.filename)
    e = pn and entryOf(fsn, pn)
  end
  if not pn then return nil, "Invalid destination" end
  if e and e.file then return nil, "Invalid destination" end
  if pn.path == po.path then return true end
  return fso:rename(po, pn)
end

-- The items of a directory, sorted by name, each with `npath`; the array gets `path` and `fs`.
function I:dir(text, filter)
  local p, fs = self:checkPath(text)
  if not p then return nil, "Invalid path" end
  local e = entryOf(fs, p)
  if not e or not e.dir then return nil, "Invalid path" end
  local ok, items = pcall(e.dir.list, e.dir, filter)
  if not ok or not items then return nil, "Invalid path" end
  local base = self:nameOf(fs) .. "@" .. p.path:gsub("/$", "")
  for _, item in ipairs(items) do
    item.npath = base .. "/" .. item.name
    item.folder = e.dir
  end
  sort(items, function(a, b) return a.name < b.name end)
  items.path, items.fs = p, fs
  return items
end

local function visible(name, hidden) return not hidden and name:sub(1, 1) ~= "." end

-- A name no folder lists as an entry of its own, yet a damaged or made-up medium may hold (a CP/M entry named
-- "." or ".."): never a path component, never followed.
local function unnamed(name) return name == "" or name == "." or name == ".." end

-- The items of the parent directory whose lower-case name matches the file-name part (lower-cased) as a
-- wildcard, leaving out hidden names and names beginning with "."; nil for an unparsable path. `odd` (item),
-- when given, is told of each matching entry named "", "." or ".." (left out all the same).
function I:wildcard(text, odd)
  local p, fs = self:checkPath(text)
  if not p then return nil, fs end
  local w = require("kvo.command.util.wildcard").new(p.filename or "")
  local parent = self:nameOf(fs) .. "@" .. (p.dirpath ~= "" and p.dirpath or "/")
  local items, err = self:dir(parent, function(name, hidden)
    if odd and unnamed(name) then return w:match(name:lower()) ~= nil end
    return visible(name, hidden) and w:match(name:lower()) ~= nil
  end)
  if not items or not odd then return items, err end
  local kept = { path = items.path, fs = items.fs }
  for _, item in ipairs(items) do
    if unnamed(item.name) then odd(item) else kept[#kept + 1] = item end
  end
  return kept
end

-- The message for an entry named "", "." or ".." met on a walk.
local function unnamedText(item) return format('"%s" not copied: Invalid file name "%s"', item.npath, item.name) end

-- The identity of a directory object inside its file system (a host folder's device and inode, a FAT
-- directory's first cluster ...), or nil when the file system cannot tell; `where` stands in for it then.
local function identityOf(fs, dir, where)
  local ok, id = pcall(function() return dir.identity and dir:identity() end)
  return tostring(fs) .. "|" .. tostring(ok and id or where)
end

-- The identity of the folder a path names (as `identityOf`), or nil when it names no folder.
function I:folderIdentity(text)
  local p, fs = self:checkPath(text)
  local e = p and entryOf(fs, p)
  if not e or not e.dir then return nil end
  return identityOf(fs, e.dir, p.npath)
end

local expand

-- Files an item found below `rnames` (the names above it, relative to the matched directory); a directory is
-- followed by its contents. `walk` holds the outputs, the folders entered (identity -> npath) and the file
-- system; a folder entered before (a cycle, or one folder reached twice) and a symbolic link to anything but a
-- file are not followed: they go to `walk.skipped` with a message naming them.
local function place(item, rnames, walk)
  item.rnames = rnames
  item.rnames[#rnames + 1] = item.name
  item.rpath = "/" .. concat(item.rnames, "/")
  if item.link then
    -- a link is never followed into a folder; one to a file is copied as that file
    -- (one to a named pipe or a device goes on as a file too: its copy is refused, saying what it is)
    local e = item.folder and item.folder:find(item.name)
    if e and (e.other or (e.file and pcall(e.file.size, e.file) and e.file:size())) then
      item.type = 1
      walk.files[#walk.files + 1] = item
    else
      walk.skipped[#walk.skipped + 1] = format('"%s" is a link to a folder or to nothing: not followed', item.npath)
    end
  elseif item.type == 0 then
    expand(item, walk)
  else
    walk.files[#walk.files + 1] = item
  end
end

-- Enters a directory item and adds its contents, depth first; a folder entered before is refused.
expand = function(item, walk)
  local e = item.folder and item.folder:find(item.name)
  if not e or not e.dir then return end
  local id = identityOf(walk.fs, e.dir, item.npath)
  local before = walk.entered[id]
  if before then
    walk.skipped[#walk.skipped + 1] = format('"%s" is the folder "%s" again: a cycle, not followed', item.npath, before)
    return
  end
  walk.entered[id] = item.npath
  walk.dirs[#walk.dirs + 1] = item
  local ok, items = pcall(e.dir.list, e.dir, function(name, hidden) return unnamed(name) or visible(name, hidden) end)
  if not ok or not items then return end
  sort(items, function(a, b) return a.name < b.name end)
  for _, sub in ipairs(items) do
    sub.npath = item.npath .. "/" .. sub.name
    sub.folder = e.dir
    if unnamed(sub.name) then
      walk.skipped[#walk.skipped + 1] = unnamedText(sub)
    else
      place(sub, { unpack(item.rnames) }, walk)
    end
  end
end

-- (files, directories, onedir, skipped): every match of one text or an array of texts, directories expanded.
-- Each item gets `rpath`, its path below the directory the match was made in, and `rnames`, the same as names.
-- `skipped` lists, as messages, what was not followed: folders met again (cycles) and links to folders.
function I:recursiveWildcard(texts)
  if type(texts) ~= "table" then texts = { texts } end
  local walk = { files = {}, dirs = {}, skipped = {}, entered = {} }
  local matched = 0
  local single
  for _, text in ipairs(texts) do
    local items = self:wildcard(text, function(item) walk.skipped[#walk.skipped + 1] = unnamedText(item) end) or {}
    walk.fs = items.fs
    -- the folder the matches were made in counts as entered: a folder inside it naming it again is a cycle
    local pe = items.fs and items.path and entryOf(items.fs, items.path)
    if pe and pe.dir then
      local id = identityOf(items.fs, pe.dir, items.path.npath)
      local np = items.path.npath
      walk.entered[id] = walk.entered[id] or (np:match("@/$") and np or (np:gsub("/$", "")))
    end
    for _, item in ipairs(items) do
      matched = matched + 1
      single = item
      place(item, {}, walk)
    end
  end
  local onedir = #texts == 1 and matched == 1 and single.type == 0 and not single.link
  return walk.files, walk.dirs, onedir, walk.skipped
end

-- Copying --------------------------------------------------------------------------------------------------------

-- A name read from a medium made safe as one path component: separators and control characters (NUL, DEL ...)
-- become "_"; an empty name, "." and ".." are refused.
local function safeName(name)
  if unnamed(name) then return nil, format('Invalid file name "%s"', name) end
  return (name:gsub("[/\\%z\1-\31\127]", "_"))
end
IO.safeName = safeName

-- The source of a copy: an item found by a listing (its directory finds it by name), or a path text.
local function openSource(self, from)
  if type(from) == "table" then
    local e = from.folder and from.folder:find(from.name)
    if e and e.other then return nil, tostring(from.npath) .. ": " .. e.other end
    if not e or not e.file then return nil, "File " .. tostring(from.npath) .. " not found" end
    local ok, msg = e.file:open("r")
    if ok == nil and msg ~= nil then return nil, msg end
    return e.file
  end
  return self:open(from, "r")
end

local function sourceName(self, from)
  if type(from) == "table" then return from.name, from.npath end
  local p = self:checkPath(from)
  return p and p.filename, from
end

-- Copies one file. `from` is a path text (or an item of a listing); `to` a file or a directory. Returns true, or nil
-- and the reason; a file that is its own destination is not copied: true, nil and a note saying so.
function I:copyFile(from, to, report, overwrite, ctx)
  local chunk = ctx and ctx.chunk
  local name, fromText = sourceName(self, from)
  if not name then return nil, "File " .. tostring(from) .. " not found" end
  local pt, fst = self:checkPath(to)
  if not pt then return nil, "Invalid path" end
  local target = to
  local e = entryOf(fst, pt)
  -- a file copied onto itself is left as it is (an image's file would be emptied before it is read)
  local ps = self:checkPath(fromText)
  local function itself(p) return ps and p and ps.npath == p.npath end
  local same = format('"%s" not copied onto itself', ps and ps.npath or tostring(fromText))
  if e and e.file then
    if itself(pt) then return true, nil, same end
    if overwrite and not overwrite(pt.npath) then return true end
  elseif e and e.dir then
    local safe, err = safeName(name)
    if not safe then return nil, err end
    target = self:nameOf(fst) .. "@" .. pt.path:gsub("/$", "") .. "/" .. safe
    local ptt = self:checkPath(target)
    local te = ptt and entryOf(fst, ptt)
    if te and te.file then
      if itself(ptt) then return true, nil, same end
      if overwrite and not overwrite(ptt.npath) then return true end
    elseif te and te.dir then
      return nil, "Invalid destination path '" .. tostring(to) .. "'"
    end
  else
    local parent = self:parentDir(pt, fst)
    if not parent then return nil, "Invalid destination '" .. tostring(to) .. "'" end
  end
  if report then report(fromText, target, ctx) end
  local src, serr = openSource(self, from)
  if not src then return nil, serr end
  local dst, derr = self:open(target, "w")
  if not dst then
    src:close()
    return nil, derr
  end
  local ok, err = pcall(function()
    while true do
      local d, rerr = src:read(chunk and chunk.size or BLOCK)
      if not d then
        if rerr then error(rerr, 0) end
        break
      end
      local w, werr = dst:write(d)
      if w == nil and werr ~= nil then error(werr, 0) end
      if chunk and chunk.after then chunk.after() end
    end
  end)
  src:close()
  if not ok then
    dst:abort()
    return nil, tostring(err)
  end
  local closed, cerr = dst:close()
  if closed == nil and cerr ~= nil then return nil, cerr end
  return true
end

-- The target of a copied item below a destination: every name made safe, and the result checked to stay
-- below the destination.
local function targetOf(self, dest, names)
  local safe = {}
  for i, n in ipairs(names) do
    local s, err = safeName(n)
    if not s then return nil, err end
    safe[i] = s
  end
  local base = self:checkPath(dest)
  if not base then return nil, "Invalid path" end
  local target = base.npath
  if #safe > 0 then target = target:gsub("/+$", "") .. "/" .. concat(safe, "/") end
  local tp = self:checkPath(target)
  if not tp then return nil, "Invalid path" end
  local bc, tc = base.components, tp.components
  local inside = #tc >= #bc
  for i = 1, #bc do
    if bc[i] ~= tc[i] then inside = false end
  end
  if not inside then return nil, format('"%s" is outside "%s"', target, tostring(dest)) end
  return target
end

local function allSafe(names)
  for _, n in ipairs(names) do
    if safeName(n) == nil then return false end
  end
  return true
end

-- Copies every match of `src` (a text or an array of texts, with wildcards) to `dest`; raises the first
-- failure. `overwrite` (path), when given, is asked before a file is replaced; `report` (from, to, ctx) is told
-- of every file, with ctx {i, total}. What is not copied but does not stop the rest (a name the destination
-- cannot take, a folder met again in a cycle, a link to a folder) is told to `skip` (message) when given;
-- returns true and the array of those messages. `chunk` {size, after}, when given, copies files `size` bytes at
-- a time and calls after() between the pieces (an event-loop task yields there).
function I:copy(src, dest, report, overwrite, skip, chunk)
  local files, dirs, onedir, skipped = self:recursiveWildcard(src)
  local function skipped1(msg)
    skipped[#skipped + 1] = msg
  end
  if #files == 0 and #dirs == 0 and #skipped == 0 then
    error(format("%s: no such file or directory", type(src) == "table" and concat(src, " ") or tostring(src)), 0)
  end
  local e = self:exist(dest)
  local function finish()
    if skip then
      for _, msg in ipairs(skipped) do skip(msg) end
    end
    return true, skipped
  end
  if #files == 1 and #dirs == 0 then
    local to = dest
    if e == 0 then
      local err
      to, err = targetOf(self, dest, files[1].rnames)
      if not to then
        if safeName(files[1].name) ~= nil then error(err, 0) end
        skipped1(format('"%s" not copied: %s', files[1].npath, err))
        return finish()
      end
    end
    local ok, err, note = self:copyFile(files[1], to, report, overwrite, { i = 1, total = 1, chunk = chunk })
    if not ok then error(err, 0) end
    if note then skipped1(note) end
    return finish()
  end
  onedir = onedir and e == nil
  local function names(item)
    if onedir then return { unpack(item.rnames, 2) } end
    return item.rnames
  end
  for _, d in ipairs(dirs) do
    local to, err = targetOf(self, dest, names(d))
    if to then
      self:makeDirIfNotExist(to)
    elseif safeName(d.name) == nil then
      skipped1(format('"%s" not copied: %s', d.npath, err))
    elseif allSafe(names(d)) then
      error(err, 0)
    end
  end
  for i, f in ipairs(files) do
    local to, err = targetOf(self, dest, names(f))
    if to then
      local ok, cerr, note = self:copyFile(f, to, report, overwrite, { i = i, total = #files, chunk = chunk })
      if not ok then error(cerr, 0) end
      if note then skipped1(note) end
    elseif safeName(f.name) == nil then
      -- (a file below a folder whose name was refused is left out with it, without a message of its own)
      skipped1(format('"%s" not copied: %s', f.npath, err))
    elseif allSafe(names(f)) then
      error(err, 0)
    end
  end
  return finish()
end

-- Whole files -----------------------------------------------------------------------------------------------------

function I:open(text, mode) return IO.file.new(self, text, mode) end

-- The whole file as a lumo.data (an empty one for an empty file); nil and the reason when it cannot be opened or
-- read. With `limit` (bytes), false and the file's size (when its file system tells it) for a file holding more:
-- a file is refused by its size before it is read, and no more than limit + 1 bytes are ever read.
function I:readAll(text, limit)
  local f, oerr = self:open(text, "r")
  if not f then return nil, oerr end
  local ok, d = true, nil
  local known, size = pcall(f.size, f)
  size = known and tonumber(size) or nil
  if limit and size and size > limit then
    d = false
  else
    ok, d = pcall(f.readAll, f, limit)
  end
  f:close()
  if not ok then return nil, tostring(d) end
  if d == false then return false, size end
  return d
end
I.load = I.readAll

-- The message of a file the shell's commands cannot read: 'Error loading file "<text>"', and the reason.
function IO.loadError(text, why)
  local msg = format('Error loading file "%s"', tostring(text))
  if why ~= nil and why ~= "" then msg = msg .. ": " .. tostring(why) end
  return msg
end

-- Replaces a file with d: true, or nil and the reason.
function I:writeAll(text, d)
  local f, oerr = self:open(text, "w")
  if not f then return nil, oerr end
  local ok, w, err = pcall(f.write, f, d)
  if not ok or (w == nil and err ~= nil) then
    f:abort()
    return nil, tostring(ok and err or w)
  end
  local closed, cerr = f:close()
  if closed == nil and cerr ~= nil then return nil, cerr end
  return true
end
I.save = I.writeAll

-- As writeAll, for the shell's commands: raises 'Error writing file "<text>": <reason>' when it fails.
function I:mustWriteAll(text, d)
  local ok, why = self:writeAll(text, d)
  if not ok then error(format('Error writing file "%s": %s', tostring(text), tostring(why)), 0) end
  return true
end

-- Reading a file or an archive member ----------------------------------------------------------------------------

-- The bytes of a host file, or of a member of a ZIP archive written archive "@:zip:@" member (members of
-- archives inside archives too, up to 8 levels). nil and a message when it cannot be read. `limit` (bytes; by
-- default the limit of the kind of file the last part names, kvo.io.limits) is checked before reading: the host
-- file by its size on disk, a member by the size its archive states (and inflating stops there should the
-- stated size be wrong); archives on the way are bounded by the archive limit.
function IO.load(text, limit)
  text = tostring(text)
  local parts, pos = {}, 1
  while true do
    local a, b = text:find(ZIP_SEPARATOR, pos, true)
    if not a then break end
    parts[#parts + 1] = text:sub(pos, a - 1)
    pos = b + 1
  end
  parts[#parts + 1] = text:sub(pos)
  if #parts - 1 > MAX_ARCHIVE_LEVELS then return nil, "Archive nested too deeply" end
  limit = limit or limits.of(parts[#parts])
  local function limitOf(i) return i == #parts and limit or limits.ARCHIVE end
  local d, code = File.load(parts[1], limitOf(1))
  if not d then
    if code == -EFBIG then return nil, limits.refusal(parts[1], File.size(parts[1]), limitOf(1)) end
    if code then return nil, ffi.string(C.lumoFileError(code)) .. ": " .. parts[1] end
    return nil
  end
  for i = 2, #parts do
    local z, err = Zip.new(d)
    if not z then return nil, err end
    local found
    for _, m in ipairs(z:dir()) do
      if m.filename == parts[i] then
        found = m
        break
      end
    end
    if not found then
      z:close()
      return nil, format('No member "%s" in %s', parts[i], concat(parts, ZIP_SEPARATOR, 1, i - 1))
    end
    local member, merr = found:extract(limitOf(i))
    z:close()
    if not member then return nil, merr end
    d = member
  end
  return d
end

return IO
