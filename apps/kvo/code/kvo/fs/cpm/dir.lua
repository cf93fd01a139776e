-- The files of one user of a CP/M volume (CP/M has no folders).
local ffi = require("ffi")
local Path = require("lumo.path")

local format = string.format

local Dir = require("kvo.fs.dir"):derive("kvo.fs.cpm.dir")
local I = Dir.instances

local function failure(msg) error(msg, 0) end

function I:init(fs, user)
  self.fs, self.user = fs, user
  return self
end

function I:list(filter)
  local out = {}
  for name, rec in pairs(self.fs.root[self.user] or {}) do
    if not filter or filter(name, false) then out[#out + 1] = { type = 1, name = name, size = rec.sz } end
  end
  table.sort(out, function(a, b) return a.name < b.name end)
  return out
end

-- Frees every entry of the file.
function I:remove(name)
  local rec = (self.fs.root[self.user] or {})[tostring(name):upper()]
  if not rec then return end
  for _, ent in pairs(rec.ents) do self.fs:entryAt(ent.i).flag = 0xE5 end
  self.fs:saveDir()
end

function I:update() self.fs:saveDir() end

-- A new empty file (type 0, a folder, is refused); raises "CPM: Directory full" when no entry is free, changing
-- nothing.
function I:createEntry(name, kind)
  if kind == 0 then failure("CPM: Directories not supported") end
  local fs = self.fs
  local slot = fs:freeSlot()
  if not slot then failure("CPM: Directory full") end
  local taken = {}
  for k in pairs(fs.root[self.user] or {}) do taken[k] = true end
  local short, key = fs._class.shortName(tostring(name), taken)
  local e = fs:entryAt(slot)
  ffi.fill(e, 32)
  ffi.copy(e.name, short, 11)
  e.flag = self.user
  fs:saveDir()
  return fs:exist(Path.new(format("%d:%s", self.user, key)))
end

-- The entry of a file of this user by its name as listed (also a name no path could hold, such as "A/B.TXT").
function I:find(name)
  local fs = self.fs
  if not fs:detect() then return nil end
  local rec = (fs.root[self.user] or {})[tostring(name):upper()]
  if not rec then return nil end
  return fs._class.entry.new(fs, self.user, rec)
end

-- The user's file list is its own "folder": no folder lies inside it.
function I:identity() return "user " .. tostring(self.user) end

return Dir
