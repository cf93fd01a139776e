-- A directory of a FAT volume (FAT16 and FAT32): the fixed root area of FAT16, or a cluster chain. Reading it
-- builds one item per file or directory (long names joined, volume labels and "." / ".." left out); `inv` finds
-- an item by its lower-cased name, `inv83` by its short name.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local Date = require("lumo.date")
local Path = require("lumo.path")

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local floor, ceil, min = math.floor, math.ceil, math.min
local format, char, byte, concat = string.format, string.char, string.byte, table.concat
local cast, fill, copy = ffi.cast, ffi.fill, ffi.copy

local E83 = ffi.typeof("kvoFatDirEntry83*")
local LFN = ffi.typeof("kvoFatDirEntryLFN*")

local Dir = require("kvo.fs.dir"):derive("kvo.fs.fat16.dir")
local I = Dir.instances

local function failure(msg) error(msg, 0) end

-- Names ------------------------------------------------------------------------------------------------------------

-- UTF-16 code units of a UTF-8 text (characters above U+FFFF as surrogate pairs; a stray byte as itself).
local function utf16(s)
  local out, i, n = {}, 1, #s
  while i <= n do
    local c = byte(s, i)
    local cp, len = c, 1
    if c >= 0xF0 and i + 3 <= n then
      cp, len = (c % 8) * 262144 + (byte(s, i + 1) % 64) * 4096 + (byte(s, i + 2) % 64) * 64 + byte(s, i + 3) % 64, 4
    elseif c >= 0xE0 and i + 2 <= n then
      cp, len = (c % 16) * 4096 + (byte(s, i + 1) % 64) * 64 + byte(s, i + 2) % 64, 3
    elseif c >= 0xC0 and i + 1 <= n then
      cp, len = (c % 32) * 64 + byte(s, i + 1) % 64, 2
    end
    if cp >= 0x10000 then
      cp = cp - 0x10000
      out[#out + 1] = 0xD800 + floor(cp / 1024)
      out[#out + 1] = 0xDC00 + cp % 1024
    else
      out[#out + 1] = cp
    end
    i = i + len
  end
  return out
end
Dir.utf16 = utf16

local function utf8char(cp)
  if cp < 0x80 then return char(cp) end
  if cp < 0x800 then return char(0xC0 + floor(cp / 64), 0x80 + cp % 64) end
  if cp < 0x10000 then return char(0xE0 + floor(cp / 4096), 0x80 + floor(cp / 64) % 64, 0x80 + cp % 64) end
  return char(0xF0 + floor(cp / 262144), 0x80 + floor(cp / 4096) % 64, 0x80 + floor(cp / 64) % 64, 0x80 + cp % 64)
end

-- UTF-8 text of UTF-16 units, up to the first NUL (or 0xFFFF filler).
local function utf8(units)
  local out, i = {}, 1
  while units[i] and units[i] ~= 0 and units[i] ~= 0xFFFF do
    local u = units[i]
    local nx = units[i + 1]
    if u >= 0xD800 and u < 0xDC00 and nx and nx >= 0xDC00 and nx < 0xE000 then
      out[#out + 1] = utf8char(0x10000 + (u - 0xD800) * 1024 + (nx - 0xDC00))
      i = i + 2
    else
      out[#out + 1] = utf8char(u)
      i = i + 1
    end
  end
  return concat(out)
end

-- Checksum of an 11-byte short name, as long-name entries carry it.
local function checksum(p)
  local sum = 0
  for i = 0, 10 do sum = (band(sum, 1) * 128 + rshift(sum, 1) + p[i]) % 256 end
  return sum
end
Dir.checksum = checksum

local SHORT_DROP = "[^A-Z0-9!#$%%&'()_{}~%-`]"

-- (11-byte short name, its key "NAME.EXT") for a long name, unique among `inv83`.
local function make83(name, inv83)
  local up = name:upper()
  local base, ext = up:match("^(.*)%.([^.]*)$")
  if not base then base, ext = up, "" end
  base = base:gsub(SHORT_DROP, ""):sub(1, 8)
  ext = ext:gsub(SHORT_DROP, ""):sub(1, 3)
  if base == "" then base = "_" end
  local function key(b) return b .. (ext ~= "" and ("." .. ext) or "") end
  local b = base
  local i = 0
  while inv83[key(b)] do
    if i > 100000 then failure("No short name left for " .. name) end
    local s = tostring(i)
    b = base:sub(1, 8 - #s) .. s
    i = i + 1
  end
  return b .. (" "):rep(8 - #b) .. ext .. (" "):rep(3 - #ext), key(b)
end
Dir.make83 = make83

local function shortText(p, n) return (ffi.string(p, n):gsub(" +$", "")) end

-- Directory data -----------------------------------------------------------------------------------------------------

-- (fs, item of the directory, or nil for the root, path of the directory)
function I:init(fs, item, path)
  self.fs, self.item, self.path = fs, item, path
  if item == nil and fs.bitLength < 32 then
    self.fixed = true
    self.data = fs:readSectors(fs.directory, fs.rootSectors)
    self.count = fs.dirEntries
    self.firstCluster = 0
  else
    local first = item and item.cluster or fs.clusterRoot
    self.firstCluster = item and first or 0
    self.clist = fs:chain(first)
    local parts = {}
    for i, c in ipairs(self.clist) do parts[i] = fs:readCluster(c) end
    self.data = Data.cat(parts)
    self.count = self.data.sz / 32
  end
  self:parse()
  return self
end

local function entryAt(self, i) return cast(E83, self.data.bytes + i * 32) end

-- File position of directory entry i.
local function entryPos(self, i)
  local fs = self.fs
  if self.fixed then return fs.directory * 512 + i * 32 end
  local at = i * 32
  local c = self.clist[floor(at / fs.clusterBytes) + 1]
  return fs:clusterSector(c) * 512 + at % fs.clusterBytes
end

-- Writes entries from..to (inclusive) of the directory data to the image.
local function writeEntries(self, from, to)
  for i = from, to do self.fs:writeBytes(self.data(i * 32, i * 32 + 32), entryPos(self, i)) end
end

local function dateOf(v)
  return Date.new({ year = 1980 + rshift(v, 9), month = band(rshift(v, 5), 15), day = band(v, 31), hour = 12 })
end

-- (date, time, hundredths) of now in the entry's encoding: the time in two-second steps, the odd second and the
-- hundredths in the creation time's first byte.
local function now()
  local t = os.date("*t")
  return (t.year - 1980) * 512 + t.month * 32 + t.day, t.hour * 2048 + t.min * 32 + floor(t.sec / 2), (t.sec % 2) * 100
end
Dir.now = now

-- Stamps a short entry as made now (creation, change and access dates and times).
local function stampNew(e)
  local date, time, hundredths = now()
  e.createTime[0], e.createTime[1], e.createTime[2] = hundredths, band(time, 0xFF), rshift(time, 8)
  e.createDate, e.modifiedTime, e.modifiedDate, e.accessDate = date, time, date, date
end

-- Stamps a short entry as changed now.
function Dir.stampChanged(e)
  local date, time = now()
  e.modifiedTime, e.modifiedDate, e.accessDate = time, date, date
end

-- The item of the short entry at i, with the long name collected before it.
local function itemOf(self, i, long, lfnIndex)
  local fs = self.fs
  local e = entryAt(self, i)
  local base, ext = shortText(e.filename, 8), shortText(e.ext, 3)
  if e.filename[0] == 0x05 then base = "\229" .. base:sub(2) end
  local name83 = base .. (ext ~= "" and ("." .. ext) or "")
  local name = long
  if not name then
    -- names stored in lower case by their case bits (no long name needed)
    local b = band(e.reserved, 0x08) ~= 0 and base:lower() or base
    local x = band(e.reserved, 0x10) ~= 0 and ext:lower() or ext
    name = b .. (x ~= "" and ("." .. x) or "")
  end
  local e83 = Data.new(32)
  copy(e83.bytes, e, 32)
  local dir = band(e.attributes, 0x10) ~= 0
  local cluster = fs:firstCluster(e)
  if cluster ~= 0 and not fs:validCluster(cluster) then
    failure(format('Invalid cluster %d in the entry of "%s"', cluster, name))
  end
  return {
    dir = self, fs = fs, name = name, name83 = name83, type = dir and 0 or 1, index = i, lfnIndex = lfnIndex,
    e83 = e83, size = dir and 0 or tonumber(e.size), createDate = dateOf(e.createDate),
    hidden = band(e.attributes, 0x06) ~= 0, cluster = cluster, attributes = e.attributes,
  }
end

local function enter(self, item)
  self.items[#self.items + 1] = item
  self.inv[item.name:lower()] = item
  self.inv83[item.name83] = item
end

function I:parse()
  self.items, self.inv, self.inv83 = {}, {}, {}
  local lfn, lfnCount, lfnIndex, lfnSum
  for i = 0, self.count - 1 do
    local e = entryAt(self, i)
    local first = e.filename[0]
    if first == 0 then break end
    if first == 0xE5 then
      lfn = nil
    elseif e.attributes == 0x0F then
      local l = cast(LFN, e)
      if band(l.ordinal, 0x40) ~= 0 then
        lfn, lfnCount, lfnIndex, lfnSum = {}, band(l.ordinal, 0x3F), i, l.checksum
      end
      if lfn and l.location == 0 then
        local units = {}
        for k = 0, 4 do units[#units + 1] = l.filename1[k] end
        for k = 0, 5 do units[#units + 1] = l.filename2[k] end
        for k = 0, 1 do units[#units + 1] = l.filename3[k] end
        lfn[#lfn + 1] = units
      end
    elseif band(e.attributes, 0x08) ~= 0 then
      lfn = nil -- the volume label
    else
      local long
      if lfn and #lfn == lfnCount and lfnSum == checksum(e.filename) then
        local all = {}
        for k = #lfn, 1, -1 do
          for _, u in ipairs(lfn[k]) do all[#all + 1] = u end
        end
        long = utf8(all)
        if long == "" then long = nil end
      end
      local item = itemOf(self, i, long, long and lfnIndex or nil)
      if item.name83 ~= "." and item.name83 ~= ".." then enter(self, item) end
      lfn = nil
    end
  end
end

-- Interface --------------------------------------------------------------------------------------------------------

-- Every item (or those the filter, called with (name, hidden), keeps) as {name, type, hidden, size, createDate}.
function I:list(filter)
  local out = {}
  for _, item in ipairs(self.items) do
    if not filter or filter(item.name, item.hidden) then
      out[#out + 1] = { name = item.name, type = item.type, hidden = item.hidden, size = item.size,
        createDate = item.createDate }
    end
  end
  return out
end

local function childPath(self, name)
  local base = self.path and self.path.path or "/"
  return Path.new(base:gsub("/$", "") .. "/" .. name)
end

-- The item of a name: its long name in any case, or its short name.
function I:lookup(name)
  name = tostring(name)
  return self.inv[name:lower()] or self.inv83[name:upper()]
end

function I:find(name)
  local item = self:lookup(name)
  if not item then return nil end
  return self.fs.entry.new(self.fs, childPath(self, item.name), item, self)
end

-- The directory's identity inside its volume: the fixed root, or its first cluster.
function I:identity() return self.fixed and "root" or ("cluster " .. tostring(self.clist[1])) end

-- A file entry to write the name with: an existing file keeps its entry, names (long and short, in their own
-- case) and data until the writer closes (the new data then takes the entry's place and the old clusters are
-- freed); a new name gets a new entry, removed again when the write fails or is given up. A directory of that
-- name is removed first, as on any file system.
function I:findAndTrunk(name)
  local item = self:lookup(name)
  if item and item.type == 0 then
    self:remove(name)
    item = nil
  end
  local e, existed
  if item then
    e, existed = self.fs.entry.new(self.fs, childPath(self, item.name), item, self), true
  else
    e, existed = self:createEntry(name, 1), false
  end
  e.file.replace, e.file.created = true, not existed
  return e, existed
end

-- Writes an item's short entry (item.e83) back at its place.
function I:update(item)
  copy(self.data.bytes + item.index * 32, item.e83.bytes, 32)
  writeEntries(self, item.index, item.index)
end

-- Removes an item: its entries are marked deleted and, unless notfree, its clusters are freed. A directory must
-- be empty.
function I:remove(name, notfree)
  local item = self:lookup(name)
  if not item then failure("Invalid path") end
  if item.type == 0 and not notfree then
    local sub = Dir.new(self.fs, item)
    if #sub.items > 0 then failure("Directory not empty") end
  end
  local from = item.lfnIndex or item.index
  for i = from, item.index do
    local p = self.data.bytes + i * 32
    fill(p, 32)
    p[0] = 0xE5
  end
  writeEntries(self, from, item.index)
  if not notfree then self.fs:freeClusters(item) end
  self.inv[item.name:lower()] = nil
  self.inv83[item.name83] = nil
  for k, v in ipairs(self.items) do
    if v == item then
      table.remove(self.items, k)
      break
    end
  end
  return true
end

-- The place of n consecutive free entries, the directory grown (a cluster chain) when needed.
local function findPlace(self, n)
  local run, i = 0, 0
  while i < self.count do
    local first = self.data.bytes[i * 32]
    if first == 0 then break end
    if first == 0xE5 then
      run = run + 1
      if run == n then return i - n + 1 end
    else
      run = 0
    end
    i = i + 1
  end
  local place = i - run
  while place + n > self.count do
    if self.fixed then failure("root directory full.") end
    local fs = self.fs
    local c = fs:nextOrCreateCluster(self.clist[#self.clist])
    if not c then failure("No space left") end
    self.clist[#self.clist + 1] = c
    local more = Data.new(fs.clusterBytes)
    fill(more.bytes, more.sz)
    self.data = Data.cat({ self.data, more })
    self.count = self.data.sz / 32
  end
  return place
end

local BAD_NAME = '[%c"*/:<>?\\|]'

-- A new file (type other than 0) or directory (type 0) named filename; returns its entry. Failures are raised
-- as errors with their message ("No space left", "root directory full.", "Already exist." ...), as the virtual
-- file system expects of every directory. cluster and size are given when an existing chain is moved here (and `from`, the item moved, for its
-- attributes); a new directory gets a cluster of its own with "." and "..", a new file none until it is written.
function I:createEntry(filename, type, cluster, size, from)
  filename = tostring(filename)
  if filename == "" or filename == "." or filename == ".." or filename:find(BAD_NAME) or filename:match("^ ")
     or filename:match("[ .]$") then
    failure(format('Invalid file name "%s"', filename))
  end
  if self.inv[filename:lower()] then failure("Already exist.") end
  local fs = self.fs
  local units = utf16(filename)
  if #units > 255 then failure("File name too long") end
  local short, key = make83(filename, self.inv83)
  local n = ceil(#units / 13) + 1
  local place = findPlace(self, n)
  local newDir = type == 0 and cluster == nil
  if newDir then
    cluster = fs:allocCluster()
    if not cluster then failure("No space left") end
  end
  cluster = cluster or 0

  local d = Data.new(n * 32)
  fill(d.bytes, d.sz)
  local e = cast(E83, d.bytes + (n - 1) * 32)
  copy(e.filename, short, 11)
  e.attributes = from and from.attributes or (type == 0 and 0x10 or 0x20)
  if from then
    local old = cast(E83, from.e83.bytes)
    copy(e.createTime, old.createTime, 3)
    e.createDate, e.modifiedTime, e.modifiedDate, e.accessDate = old.createDate, old.modifiedTime,
      old.modifiedDate, old.accessDate
  else
    stampNew(e)
  end
  e.size = type == 0 and 0 or (size or 0)
  fs:assignCluster(e, cluster)
  local sum = checksum(e.filename)
  for k = 1, n - 1 do
    local l = cast(LFN, d.bytes + (n - 1 - k) * 32)
    l.ordinal = k == n - 1 and bor(k, 0x40) or k
    l.attributes = 0x0F
    l.checksum = sum
    local base = (k - 1) * 13
    local function unit(j) return units[base + j] or 0 end
    for j = 0, 4 do l.filename1[j] = unit(j + 1) end
    for j = 0, 5 do l.filename2[j] = unit(j + 6) end
    for j = 0, 1 do l.filename3[j] = unit(j + 12) end
  end
  copy(self.data.bytes + place * 32, d.bytes, d.sz)
  writeEntries(self, place, place + n - 1)

  if newDir then
    -- "." and ".." at the start of the new directory's cluster (already zeroed)
    local dots = Data.new(64)
    fill(dots.bytes, 64)
    for k, nm in ipairs({ ".          ", "..         " }) do
      local de = cast(E83, dots.bytes + (k - 1) * 32)
      copy(de.filename, nm, 11)
      de.attributes = 0x10
      de.createDate, de.modifiedDate = e.createDate, e.createDate
      fs:assignCluster(de, k == 1 and cluster or self.firstCluster)
    end
    fs:writeBytes(dots, fs:clusterSector(cluster) * 512)
  end

  local item = itemOf(self, place + n - 1, filename, n > 1 and place or nil)
  enter(self, item)
  assert(item.name83 == key)
  return fs.entry.new(fs, childPath(self, filename), item, self)
end

return Dir
