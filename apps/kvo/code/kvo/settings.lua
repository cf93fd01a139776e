-- The settings folder: the host's application-data folder followed by "Kestova v2.x/", holding
--
--   options.lson    {iconScale, gamepads, lastFolder, boot}
--   machines.lson   the machine files of the library, in tile order
--   media.lson      the media files the user chose on this computer (kvo.chosenMedia)
--   data/           files the machines keep (cartridge save RAM, ...)
--   romvault/       the firmware vault
--   kestova.lock    empty: its advisory lock marks the program that holds the folder
--
-- `folder` makes the folders that are missing; the files are written by their owners. One program at a time
-- holds a folder (`hold`, the library's for its whole run; a standalone machine's only while it writes): another
-- one on the same folder reads the library, the media list and the settings but writes none of them, so that
-- neither undoes what the other saved.
local File = require("lumo.io.file")
local lson = require("lumo.data.lson")
local os_ = require("lumo.os")

local settings = {}

settings.NAME = "Kestova v2.x"

-- Makes every missing folder of an absolute path ending in "/". True, or nil and the message.
local function makeDirs(path)
  local at = 1
  while true do
    local slash = path:find("/", at + 1, true)
    if not slash then return true end
    local dir = path:sub(1, slash - 1)
    if dir ~= "" and not File.isDir(dir) then
      local ok, _, msg = File.makeDirIfNotExist(dir)
      if not ok then return nil, string.format("Cannot make the folder %s: %s", dir, tostring(msg)) end
    end
    at = slash
  end
end

-- {path, options, machines, media, data, romvault} (folders end in "/"), made when missing; nil and a message when
-- HOME is not set or a folder cannot be made.
function settings.folder()
  local base, err = os_.appDataPath()
  if not base then return nil, err end
  local path = base .. settings.NAME .. "/"
  local f = {
    path = path,
    options = path .. "options.lson",
    machines = path .. "machines.lson",
    media = path .. "media.lson",
    data = path .. "data/",
    romvault = path .. "romvault/",
  }
  for _, dir in ipairs({ f.data, f.romvault }) do
    local ok, msg = makeDirs(dir)
    if not ok then return nil, msg end
  end
  settings.guard(f)
  return f
end

-- Holding a folder ------------------------------------------------------------------------------------------------

settings.LOCK = "kestova.lock"

-- What a program says that finds its folder held by another.
settings.ELSEWHERE = "The library is open in another program: the library, media list and settings are not saved here"

local holds = {}    -- folder path -> true (this program holds it) or false (another program does)
local guarded = {}  -- path of a folder's own file (settings, library, media list) -> the folder's path
local lockFiles = {}  -- the open lock files (their locks last while they are open)

-- Marks the settings, library and media list files of folder `f` as the folder's own: they are written only while
-- this program holds the folder.
function settings.guard(f)
  for _, k in ipairs({ "options", "machines", "media" }) do
    if f[k] then guarded[f[k]] = f.path end
  end
end

-- Whether this program holds folder `f` (a table as `folder` gives): true when it took the folder's lock, now or
-- before, and also when no lock can be had for a reason other than another program (a folder that cannot be
-- written: its files say so as they fail); false and settings.ELSEWHERE when another program holds it. The first
-- answer stands for the rest of the run: a program that started read-only never takes over, as what it read at
-- start may be older than what the other one saved since.
function settings.hold(f)
  settings.guard(f)
  local held = holds[f.path]
  if held == nil then
    held = true
    local file = File.open(f.path .. settings.LOCK, "rw")
    if file then
      local ok, code = file:tryLock()
      if ok then
        lockFiles[#lockFiles + 1] = file
      else
        file:close()
        if code == -File.EWOULDBLOCK then held = false end
      end
    end
    holds[f.path] = held
  end
  if not held then return false, settings.ELSEWHERE end
  return true
end

-- Whether a program may write `path` now: true unless it is a folder's own file and another program holds the
-- folder. A program that does not hold the folder (a standalone machine's) holds it only for the write: the lock
-- file comes back second, to be closed once the write is done.
local function writable(path)
  local dir = guarded[path]
  if not dir or holds[dir] then return true end
  if holds[dir] == false then return false end
  local file = File.open(dir .. settings.LOCK, "rw")
  if not file then return true end
  local ok, code = file:tryLock()
  if ok then return true, file end
  file:close()
  return code ~= -File.EWOULDBLOCK
end

-- Largest settings or library file read.
settings.MAX_FILE = 16 * 1048576

-- The LSON value of a settings file: the decoded value, or nil for a missing file. A file that cannot be read
-- (a named pipe or a device in its place too: never opened, so never waited on) or decoded, or whose value is
-- not of `kind` ("table" unless given), is first kept beside itself as "<name>.bad" (one console line) so that
-- the next save loses nothing; then nil. (A folder another program holds is left as it is: the line says so.)
function settings.read(path, kind)
  if not File.exist(path) then return nil end
  local d, code, why = File.load(path, settings.MAX_FILE)
  local ok, t = false, nil
  if d then ok, t = pcall(lson.decode, tostring(d)) end
  if ok and type(t) == (kind or "table") then return t end
  local what = code and ("Unreadable file (" .. tostring(why) .. ")") or "Damaged file"
  local may, lock = writable(path)
  if not may then
    print(string.format("%s %s left as it is (the folder is in use by another program)", what, path))
    return nil
  end
  local bad = path .. ".bad"
  os.remove(bad)
  local moved = File.rename(path, bad)
  if lock then lock:close() end
  print(string.format("%s %s kept as %s", what, path, moved and bad or "(could not be moved)"))
  return nil
end

-- The folders where the program keeps files: the settings folder, its data/ and romvault/, the folders of the
-- library's machine files and the folder last chosen in a file dialog (state files go there). Read without
-- changing anything (a damaged settings file is left for its owner to set aside).
function settings.keptFolders(f)
  local out, seen = {}, {}
  local function add(dir)
    if type(dir) ~= "string" or dir == "" then return end
    dir = dir:gsub("/+$", "")
    if dir == "" then dir = "/" end
    if seen[dir] then return end
    seen[dir] = true
    if File.isDir(dir) then out[#out + 1] = dir end
  end
  local function value(path)
    local d = File.type(path) == 1 and File.load(path, settings.MAX_FILE)
    local ok, t = false, nil
    if d then ok, t = pcall(lson.decode, tostring(d)) end
    return ok and type(t) == "table" and t or {}
  end
  add(f.path)
  add(f.data)
  add(f.romvault)
  for _, p in ipairs(value(f.machines)) do
    if type(p) == "string" then add(p:match("^(.*)/[^/]*$")) end
  end
  add(value(f.options).lastFolder)
  return out
end

-- Removes the temporary files that saves killed part way (the program stopped with kill -9, a power cut) left
-- beside the files the program keeps (keptFolders): only the names of its own saves' temporary files, of this
-- user, that no running save is writing (lumo.io.file removeStaleTemps). The number removed.
function settings.removeStaleTemps()
  local f = settings.folder()
  if not f then return 0 end
  local n = 0
  for _, dir in ipairs(settings.keptFolders(f)) do n = n + (File.removeStaleTemps(dir) or 0) end
  if n > 0 then print(string.format("%d temporary file%s of interrupted saves removed", n, n == 1 and "" or "s")) end
  return n
end

-- Writes value as LSON text to path atomically. True, or nil and the reason (settings.ELSEWHERE for a folder's own
-- file while another program holds the folder).
function settings.write(path, value)
  local ok, text = pcall(lson.encode, value)
  if not ok then return nil, tostring(text) end
  local may, lock = writable(path)
  if not may then return nil, settings.ELSEWHERE end
  local n, _, msg = File.save(path, text)
  if lock then lock:close() end
  if not n then return nil, msg end
  return true
end

return settings
