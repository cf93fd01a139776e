-- The settings folder: the host's application-data folder followed by "Kestova v2.x/", holding
--
--   options.lson    {iconScale, gamepads, lastFolder, boot}
--   machines.lson   the machine files of the library, in tile order
--   media.lson      the media files the user chose on this computer (kvo.chosenMedia)
--   data/           files the machines keep (cartridge save RAM, ...)
--   romvault/       the firmware vault
--
-- `folder` makes the folders that are missing; the files are written by their owners.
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
  return f
end

-- Largest settings or library file read.
settings.MAX_FILE = 16 * 1048576

-- The LSON value of a settings file: the decoded value, or nil for a missing file. A file that cannot be read
-- (a named pipe or a device in its place too: never opened, so never waited on) or decoded, or whose value is
-- not of `kind` ("table" unless given), is first kept beside itself as "<name>.bad" (one console line) so that
-- the next save loses nothing; then nil.
function settings.read(path, kind)
  if not File.exist(path) then return nil end
  local d, code, why = File.load(path, settings.MAX_FILE)
  local ok, t = false, nil
  if d then ok, t = pcall(lson.decode, tostring(d)) end
  if ok and type(t) == (kind or "table") then return t end
  local bad = path .. ".bad"
  os.remove(bad)
  local moved = File.rename(path, bad)
  print(string.format("%s %s kept as %s", code and ("Unreadable file (" .. tostring(why) .. ")") or "Damaged file",
    path, moved and bad or "(could not be moved)"))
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
    if not seen[dir] and File.isDir(dir) then
      seen[dir] = true
      out[#out + 1] = dir
    end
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

-- Writes value as LSON text to path atomically. True, or nil and the reason.
function settings.write(path, value)
  local ok, text = pcall(lson.encode, value)
  if not ok then return nil, tostring(text) end
  local n, _, msg = File.save(path, text)
  if not n then return nil, msg end
  return true
end

return settings
