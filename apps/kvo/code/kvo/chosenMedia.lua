-- The media files the user chose on this computer (SD card images, disk images) through a dialog, a panel, a
-- dropped file or a command, kept in the settings folder's "media.lson" ({paths = {...}}, oldest first, written
-- atomically). A machine or state file is exchanged between users like a tape: a medium it names goes back in
-- writable only when its path is on this list; otherwise it goes in write-protected and the window says why.
--
--   ChosenMedia.remember("/home/u/card.img")           -- the user put this file in a slot
--   local ok, why = ChosenMedia.writable(path)         -- a path read from a file: true, or false and the reason
--   ChosenMedia.notice(machine, "SD card", why, "sd")  -- the write-protected notice in the machine's window
--   local hold, why = ChosenMedia.hold(path)           -- while a machine may write the file back
--   local ok, hold = ChosenMedia.claim(path, old)      -- before a new image is made over the file at path
--
-- Paths are kept resolved (links and "." / ".." followed), so two spellings of one file are one entry. Without
-- a settings folder (no HOME) nothing is remembered and every named medium stays write-protected.
local ffi = require("ffi")
local File = require("lumo.io.file")
local settings = require("kvo.settings")

local format, type, tostring, ipairs = string.format, type, tostring, ipairs

pcall(ffi.cdef, [[
char *realpath(const char *path, char *resolved);
void free(void *p);
]])
local C = ffi.C

local ChosenMedia = {}

-- Entries kept; the oldest go first past it.
ChosenMedia.MAX = 1000

-- The settings file of the list, or nil and the reason.
local function listFile()
  local f, err = settings.folder()
  if not f then return nil, err end
  return f.media
end

-- The resolved absolute path of an existing file, or nil.
function ChosenMedia.resolve(path)
  if type(path) ~= "string" or path == "" then return nil end
  local p = C.realpath(path, nil)
  if p == nil then return nil end
  local s = ffi.string(p)
  C.free(p)
  return s
end

-- The stored paths (a list, oldest first).
local function paths()
  local file = listFile()
  if not file then return {} end
  local t = settings.read(file)
  local out = {}
  if type(t) == "table" and type(t.paths) == "table" then
    for _, p in ipairs(t.paths) do
      if type(p) == "string" then out[#out + 1] = p end
    end
  end
  return out
end

-- Adds the file at `path` (the user chose it) to the list; nothing for a path that names no file. True, or nil
-- and the reason (the list is then as it was).
function ChosenMedia.remember(path)
  local real = ChosenMedia.resolve(path)
  if not real then return nil, format("no such file: %s", tostring(path)) end
  local file, err = listFile()
  if not file then return nil, err end
  local list = paths()
  for i = #list, 1, -1 do
    if list[i] == real then
      if i == #list then return true end
      table.remove(list, i)
    end
  end
  list[#list + 1] = real
  while #list > ChosenMedia.MAX do table.remove(list, 1) end
  return settings.write(file, { paths = list })
end

-- Whether a medium named inside a machine or state file may be written: it is a regular file and the user chose
-- its path on this computer. True, or false and the reason in the user's terms.
function ChosenMedia.writable(path)
  if type(path) ~= "string" then return false, "no file" end
  if File.type(path) ~= 1 then return false, format("%s is not a regular file", path) end
  local real = ChosenMedia.resolve(path)
  if real then
    for _, p in ipairs(paths()) do
      if p == real then return true end
    end
  end
  return false, format("%s was not chosen on this computer", path)
end

-- Why a medium whose file cannot be held goes in write-protected.
ChosenMedia.READ_ONLY = "the file is read-only"
ChosenMedia.IN_USE = "the file is in use by another machine"

-- Holds the file of a medium a machine may write (a disk it writes back, an SD card, a tape it records on) for as
-- long as the machine has it (File.hold: another machine, in this program or in another, is then refused it), so
-- that two machines never write one image over each other's changes. The hold (give it up with File.release), or
-- nil and the reason the medium goes in write-protected: READ_ONLY, IN_USE, or the system's text.
function ChosenMedia.hold(path)
  local h, code, msg = File.hold(path)
  if h then return h end
  if code == File.READ_ONLY then return nil, ChosenMedia.READ_ONLY end
  if code == File.IN_USE then return nil, ChosenMedia.IN_USE end
  return nil, tostring(msg)
end

-- Whether a new medium (a new tape, disk or SD card image) may be made at `path` over the file there: a file the
-- user may not write, or one another machine holds, is never replaced. `own` is the medium the new one replaces in
-- its slot (a table with `path` and `fileHold`): a file it holds is no other machine's. True and a hold on the file
-- to keep while the new image is written and give up after (File.release; nil when there is no file, or when
-- `own` holds it); or nil and the reason: File's text for a read-only file, IN_USE, or the system's text.
function ChosenMedia.claim(path, own)
  local h, code, msg = File.hold(path)
  if h then return true, h end
  if code == File.IN_USE then
    local held = type(own) == "table" and own.fileHold
    if held and held.id ~= 0 and type(own.path) == "string" then
      local mine = File.identity(own.path)
      if mine and mine == File.identity(path) then return true end
    end
    return nil, ChosenMedia.IN_USE
  end
  if code ~= File.READ_ONLY and not File.exist(path) then return true end
  return nil, tostring(msg)
end

-- The notice for a medium put in write-protected: what (e.g. "SD card"), the reason, and how to write to it.
function ChosenMedia.notice(machine, what, why, icon)
  local c = type(machine) == "table" and machine.controller
  local text = format("%s write-protected", what)
  -- (a file the user may not write, or one another machine holds, stays so from the panel too)
  local sub = (why == ChosenMedia.READ_ONLY or why == ChosenMedia.IN_USE) and tostring(why)
    or format("%s: insert it from its panel to write to it.", tostring(why))
  print(text .. ": " .. sub)
  if type(c) == "table" and c.message then
    c:message { text = text, subtext = sub, icon = icon or "alert-circle", color = "#f80", w = 400, closeTime = 9,
      duration = 10 }
  end
end

return ChosenMedia
