-- A file of a CP/M volume: a position mapped through its directory entries to blocks and 512-byte sectors.
-- Writing takes new entries and blocks as the file grows; closing a written file sets the record counts of its
-- entries from its size and saves the directory. A disk or directory that fills up raises its message, and the
-- file written with mode "w" is then removed when it closes (or is given up with `abort`): no partial file stays.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")

local floor, min, ceil = math.floor, math.min, math.ceil
local band = bit.band

local File = require("kvo.fs.file"):derive("kvo.fs.cpm.file")
local I = File.instances

local function failure(msg) error(msg, 0) end

function I:init(fs, rec, dir)
  self.fs, self.rec, self.dir = fs, rec, dir
  self.pos = 0
  return self
end

function I:open(mode)
  if self.rec.bad then return nil, self.rec.bad end
  self.mode, self.pos, self.failed = mode, 0, nil
  return self
end

function I:seek(n) self.pos = n end

function I:size() return self.rec.sz end

-- The logical sector holding position p, or nil. With `grow`, a missing entry or block is made (raising when
-- the directory or the disk is full).
function I:sectorAt(p, grow)
  local fs, rec = self.fs, self.rec
  local g = fs.geom
  local b = floor(p / g.blockBytes)
  local pe, slot = floor(b / g.ptrs), b % g.ptrs
  local ent = rec.ents[pe]
  if not ent then
    if not grow then return nil end
    local i = fs:freeSlot()
    if not i then failure("CPM: Directory full") end
    local first = rec.ents[0] and fs:entryAt(rec.ents[0].i)
    local e = fs:entryAt(i)
    ffi.fill(e, 32)
    if first then
      ffi.copy(e.name, first.name, 11)
      e.flag = first.flag
    end
    local x = pe * (g.exm + 1)
    e.xl, e.xh = band(x, 31), band(floor(x / 32), 63)
    ent = { i = i, x = x, blocks = {} }
    rec.ents[pe] = ent
    fs:flushEntry(i)
  end
  local block = ent.blocks[slot]
  if not block then
    if not grow then return nil end
    block = fs:allocBlock()
    if not block then failure("CPM: Disk full") end
    ent.blocks[slot] = block
    fs:setBlock(fs:entryAt(ent.i), slot, block)
    fs:flushEntry(ent.i)
  end
  return block * fs.spec.block + floor((p % g.blockBytes) / 512)
end

-- Up to n bytes from the position, or nil at the end.
function I:read(n)
  if self.rec.bad then failure(self.rec.bad) end
  n = min(n or File.BLOCK, self.rec.sz - self.pos)
  if n <= 0 then return nil end
  local parts, got = {}, 0
  while got < n do
    local sec = self:sectorAt(self.pos)
    if not sec then failure(string.format("CPM: %s has no block for byte %d", self.rec.filename, self.pos)) end
    local s, err = self.fs:readLogical(sec)
    if not s then failure(err) end
    local off = self.pos % 512
    local k = min(512 - off, n - got)
    parts[#parts + 1] = s:sub(off + 1, off + k)
    got, self.pos = got + k, self.pos + k
  end
  if got == 0 then return nil end
  return Data.new(table.concat(parts))
end

-- Writes data (a text or lumo.data) at the position. True, or nil and "READ ERROR"; a full disk or directory
-- raises its message.
function I:write(data)
  if self.rec.bad then failure(self.rec.bad) end
  local s = type(data) == "string" and data or tostring(data)
  local at = 1
  while at <= #s do
    local ok, sec = pcall(self.sectorAt, self, self.pos, true)
    if not ok then
      self.failed = tostring(sec)
      failure(sec)
    end
    local old = self.fs:readLogical(sec)
    if not old then
      self.failed = "READ ERROR"
      return nil, "READ ERROR"
    end
    local off = self.pos % 512
    local k = min(512 - off, #s - at + 1)
    local new = old:sub(1, off) .. s:sub(at, at + k - 1) .. old:sub(off + k + 1)
    self.fs:writeLogical(sec, Data.new(new))
    at, self.pos = at + k, self.pos + k
  end
  self.written = math.max(self.written or 0, self.pos)
  return true
end

-- Sets the record counts of the file's entries for a size: full entries cover all their logical extents, the
-- last one ends at the size, and entries past it are freed.
function I:setSize(size)
  local fs, rec = self.fs, self.rec
  local g = fs.geom
  local last = size > 0 and floor((size - 1) / g.entryBytes) or 0
  for pe, ent in pairs(rec.ents) do
    local e = fs:entryAt(ent.i)
    if pe > last then
      e.flag = 0xE5
    else
      local bytes = pe < last and g.entryBytes or size - pe * g.entryBytes
      local lx = bytes > 0 and ceil(bytes / 16384) - 1 or 0
      local x = pe * (g.exm + 1) + lx
      e.xl, e.xh = band(x, 31), band(floor(x / 32), 63)
      e.rc = ceil((bytes - lx * 16384) / 128)
    end
  end
end

-- Removes every entry of the file (its blocks are free once the directory is read again).
local function removeAll(self)
  for _, ent in pairs(self.rec.ents) do self.fs:entryAt(ent.i).flag = 0xE5 end
  self.fs:saveDir()
end

-- Closes the file: a file written with mode "w" gets its size, or, when a write failed, is removed. True, or nil
-- and the failure.
function I:close()
  if self.mode ~= "w" then return true end
  self.mode = nil
  if self.failed then
    removeAll(self)
    return nil, self.failed
  end
  self:setSize(math.max(self.written or 0, self.pos))
  self.fs:saveDir()
  return true
end

-- A write given up: the file written with mode "w" is removed, partial contents and all.
function I:abort()
  if self.mode ~= "w" then return end
  self.mode = nil
  removeAll(self)
end

return File
