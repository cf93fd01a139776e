-- A file of a FAT volume (FAT16 and FAT32): a position in its cluster chain. Reads never pass the size in the
-- short entry; writes extend the chain and the size, which is written back through the parent directory.
--
-- `icluster` is the cluster holding the byte before the position once the position is at the end of a cluster
-- (`pos` = cluster size), so a file that fills its last cluster exactly takes no cluster beyond it.
--
-- A file handed out by its directory's `findAndTrunk` (`replace` set) and opened "w" is written into a chain of
-- its own: the entry keeps the old data until `close` puts the new chain in its place. A write that fails, and
-- `abort`, free the new chain and leave the old file as it was; a name made for the write (`created`) goes.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")

local floor, min, type = math.floor, math.min, type
local cast = ffi.cast

local E83 = ffi.typeof("kvoFatDirEntry83*")

local File = require("kvo.fs.file"):derive("kvo.fs.fat16.file")
local I = File.instances

local function failure(msg) error(msg, 0) end

-- (fs, directory item, directory holding it)
function I:init(fs, item, parent)
  self.fs, self.entry, self.parent = fs, item, parent
  self.scluster = item.cluster
  self.fsize = item.type == 1 and item.size or nil
  self:rewind()
  return self
end

-- A pass along the chain starts again: the clusters met so far are forgotten.
local function restart(self)
  self.steps = 0
  self.met, self.metCount = nil, 0
end

function I:rewind()
  self.icluster = self.scluster >= 2 and self.scluster or nil
  self.pos, self.tpos = 0, 0
  restart(self)
end

function I:open(mode)
  self.mode = mode
  self.failed = nil
  self.pending = self.replace and mode == "w" or nil
  if self.pending then
    -- the new contents start empty, in clusters of their own
    self.oldCluster = self.scluster
    self.scluster, self.fsize = 0, 0
  end
  self:rewind()
  return self
end

-- Puts a pending write in the entry's place (or gives it up when a write failed). True, or nil and a message.
function I:close()
  if not self.pending then return true end
  if self.failed then
    self:abort()
    return nil, self.failed
  end
  self.pending = nil
  local e = cast(E83, self.entry.e83.bytes)
  require("kvo.fs.fat16.dir").stampChanged(e)
  self:updateEntry()
  local old = self.oldCluster
  self.oldCluster = nil
  if old and old >= 2 and old ~= self.scluster then self.fs:freeClusters({ cluster = old }) end
  return true
end

-- Gives up a pending write: its clusters are freed, the old file stays, a name made for it is removed.
function I:abort()
  if not self.pending then return end
  self.pending = nil
  local fs = self.fs
  if self.scluster >= 2 then fs:freeClusters({ cluster = self.scluster }) end
  self.scluster, self.fsize = self.oldCluster or 0, self.entry.size
  self.oldCluster = nil
  if self.created and self.parent then
    self.created = nil
    pcall(self.parent.remove, self.parent, self.entry.name)
  end
  self:rewind()
end

function I:size() return self.fsize end

local CYCLE = "Cyclic cluster chain: the volume is damaged"
local FEW = 4096   -- clusters of a pass kept in a table; past them, a bit for every cluster of the volume

-- Marks cluster c met on this pass (from the first one on): a cluster met before is a cycle, however short the
-- loop is beside the volume.
local function meet(self, c)
  local met = self.met
  if type(met) == "table" then
    if met[c] then failure(CYCLE) end
    met[c] = true
    self.metCount = self.metCount + 1
    if self.metCount <= FEW then return end
    local bits = ffi.new("uint8_t[?]", floor((self.fs.nclusters + 2) / 8) + 1)
    for k in pairs(met) do bits[floor(k / 8)] = bit.bor(bits[floor(k / 8)], bit.lshift(1, k % 8)) end
    self.met = bits
    return
  end
  local i, b = floor(c / 8), bit.lshift(1, c % 8)
  if bit.band(met[i], b) ~= 0 then failure(CYCLE) end
  met[i] = bit.bor(met[i], b)
end

-- The cluster after the current one (the chain extended when `grow`, the new cluster left unfilled when
-- `noZero`), checked against cycles: no cluster is met twice on one pass from the first.
local function advance(self, grow, noZero)
  local fs = self.fs
  if not self.met then
    self.met = {}
    meet(self, self.icluster)
  end
  local nx
  if grow then
    nx = fs:nextOrCreateCluster(self.icluster, noZero)
    if not nx then failure("No disk space left") end
  else
    nx = fs:nextCluster(self.icluster)
    if not nx then return nil end
  end
  self.steps = self.steps + 1
  if self.steps > fs.nclusters then failure(CYCLE) end
  meet(self, nx)
  self.icluster, self.pos = nx, 0
  return nx
end

-- Up to n bytes from the position, or nil at the end.
function I:read(n)
  local fs = self.fs
  local left = n or fs.clusterBytes
  if self.fsize then left = min(left, self.fsize - self.tpos) end
  if left <= 0 then return nil end
  if not self.icluster then
    if self.fsize and self.fsize > 0 then failure("The file has a size but no clusters") end
    return nil
  end
  local parts = {}
  local csize = fs.clusterBytes
  while left > 0 do
    if self.pos == csize and not advance(self, false) then
      if self.fsize then failure("The cluster chain is shorter than the file") end
      break
    end
    local k = min(left, csize - self.pos)
    parts[#parts + 1] = fs:readBytes(fs:clusterSector(self.icluster) * 512 + self.pos, k)
    self.pos, self.tpos, left = self.pos + k, self.tpos + k, left - k
  end
  if #parts == 0 then return nil end
  return Data.cat(parts)
end

-- Writes the entry's size and first cluster back through the parent directory (a pending write only at close).
function I:updateEntry()
  if self.pending then return end
  local item = self.entry
  local e = cast(E83, item.e83.bytes)
  if self.fsize then
    e.size = self.fsize
    item.size = self.fsize
  end
  self.fs:assignCluster(e, self.scluster)
  item.cluster = self.scluster
  if self.parent then self.parent:update(item) end
end

-- A first cluster for a file that has none.
local function ensureFirst(self)
  if self.icluster then return end
  local c = self.fs:allocCluster()
  if not c then failure("No disk space left") end
  self.scluster, self.icluster, self.pos = c, c, 0
  self:updateEntry()
end

function I:seek(p)
  p = p or 0
  if p < 0 then failure("Invalid position") end
  local fs = self.fs
  local csize = fs.clusterBytes
  if p == 0 then
    self:rewind()
    return 0
  end
  ensureFirst(self)
  local k = p % csize == 0 and p / csize - 1 or floor(p / csize)
  self.icluster, self.pos = self.scluster, 0
  restart(self)
  for _ = 1, k do advance(self, true) end
  self.pos, self.tpos = p - k * csize, p
  if self.fsize and p > self.fsize then
    self.fsize = p
    self:updateEntry()
  end
  return p
end

-- Writes data (a lumo.data or a text) at the position; returns the byte count. When the volume fills up the
-- bytes written so far are kept (size included) and "No disk space left" is raised.
function I:write(data)
  if type(data) == "string" then
    if #data == 0 then return 0 end
    data = Data.new(data)
  end
  if data.sz == 0 then return 0 end
  local fs = self.fs
  local csize = fs.clusterBytes
  local off = 0
  -- Bytes for clusters that follow each other in the image go out in one write (a run: its image position, its
  -- offset in data, its length, the file position at its start), and the FAT sectors changed once at the end. A
  -- cluster taken at the end of the chain is not zero-filled: the write fills it up to the file's end.
  local runAt, runOff, runLen, runPos = 0, 0, 0, 0
  local function writeRun()
    if runLen == 0 then return end
    local ok, err = pcall(fs.writeBytes, fs, data(runOff, runOff + runLen), runAt)
    -- a run that failed was not written: the position goes back to its start
    if not ok then self.tpos = runPos end
    runLen = 0
    if not ok then error(err, 0) end
  end
  fs:holdFat()
  local ok, err = pcall(function()
    ensureFirst(self)
    while off < data.sz do
      if self.pos == csize then
        local grown, aerr = pcall(advance, self, true, true)
        if not grown then
          writeRun()
          error(aerr, 0)
        end
      end
      local k = min(data.sz - off, csize - self.pos)
      local at = fs:clusterSector(fs:checkCluster(self.icluster)) * 512 + self.pos
      if runLen > 0 and runAt + runLen == at then
        runLen = runLen + k
      else
        writeRun()
        runAt, runOff, runLen, runPos = at, off, k, self.tpos
      end
      self.pos, self.tpos, off = self.pos + k, self.tpos + k, off + k
    end
    writeRun()
  end)
  local fok, ferr = pcall(fs.flushFat, fs)
  if ok and not fok then ok, err = false, ferr end
  if self.fsize and self.tpos > self.fsize then
    self.fsize = self.tpos
    self:updateEntry()
  end
  if not ok then
    self.failed = tostring(err)
    error(err, 0)
  end
  return off
end

return File
