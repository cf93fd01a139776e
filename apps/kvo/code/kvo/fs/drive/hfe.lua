-- The drive of a floppy image (HFE, DSK/EDSK, TRD, SCL): the image's decoder, picked by the path's lower-case
-- ending, with its sector operations, and the volume found on it (`volumes`, `volumesI`): the TR-DOS catalogue
-- (read only) of a TR-DOS disk, else the CP/M volume when there is one.
-- A drive rebuilt from a kvoFSList node (another script state's mount) uses the decoder of its own type, so a
-- later save writes the image's own format. A sector write asks the disk's writeRefusal first: a write-protected
-- disk raises "Disk write-protected" (and why) and stays as it was.
local ffi = require("ffi")
require("kvo.interfaces.fs")
require("kvo.interfaces.devices.storage.disk")
local C = ffi.C

local Drive = require("kvo.fs"):derive("kvo.fs.drive.hfe")
local I = Drive.instances

-- Decoders by type (the node's `type`) and by ending.
Drive.DECODERS = {
  [0] = "kvo.devices.storage.disk.decoder.hfe", [1] = "kvo.devices.storage.disk.decoder.dsk",
  [2] = "kvo.devices.storage.disk.decoder.trd", [3] = "kvo.devices.storage.disk.decoder.scl",
}
Drive.TYPES = { hfe = 0, dsk = 1, trd = 2, scl = 3 }

local function typeOf(path)
  local ext = tostring(path):match("%.([%w]+)$")
  return ext and Drive.TYPES[ext:lower()]
end

-- (file data, mount name, path): the drive, or nil and the message when the image is not one of the four kinds
-- or its decoder refuses it.
function I:init(data, name, path)
  Drive.base.instances.init(self)
  self.name, self.key = name, name
  self.path, self.source = path, path
  self.type = typeOf(path)
  if not self.type then return nil, "Not a disk image: " .. tostring(path) end
  local ok, dec = pcall(function() return require(Drive.DECODERS[self.type]).new(data, path) end)
  if not ok then return nil, tostring(dec) end
  -- (a disk mounted on its own takes writes; one put in a floppy drive gets the drive's protection there)
  dec.handle.wp = 0
  return self:attach(dec)
end

-- Takes a decoder object and mounts its volume; nodes describing the drive follow the new memory.
function I:attach(dec)
  self.dec = dec
  self.handle, self.data = dec.handle, dec.data
  for _, node in ipairs(self._fsNodes or {}) do
    if C.kvoFSListDead(node) == 0 then require("kvo.io").describe(node, self) end
  end
  self.ntracks, self.nsides = tonumber(dec.ntracks), tonumber(dec.nsides)
  self.volumes, self.volumesI = nil, nil
  local v = require("kvo.fs.trdos").new(self.name, self) or require("kvo.fs.cpm").new(self.name, self)
  if v then
    self.volumes, self.volumesI = { [self.name] = v }, { v }
  end
  return self
end

-- Reads new file data into the drive.
function I:update(data)
  local dec = require(Drive.DECODERS[self.type]).new(data, self.path)
  return self:attach(dec)
end

-- The drive a node describes (its decoder rebuilt over the node's native disk and bytes). The memory belongs to
-- the state that mounted the drive: the rebuilt drive checks the node before every use and refuses to work once
-- the node is dead (the drive unmounted there).
function Drive.fromPointer(node)
  if C.kvoFSListDead(node) ~= 0 or node.handle == nil then return nil, "The drive was unmounted" end
  local ty = tonumber(node.type)
  local mod = Drive.DECODERS[ty]
  if not mod then return nil end
  local path = node.path ~= nil and ffi.string(node.path) or nil
  local dec = require(mod).fromPointer({ path = path, handle = ffi.cast("kvoDisk*", node.handle), data = node.data,
    sz = tonumber(node.sz) })
  local d = Drive.create()
  Drive.base.instances.init(d)
  d.name = node.name ~= nil and ffi.string(node.name) or "disk"
  d.key, d.path, d.source, d.type = d.name, path, path, ty
  d.sourceNode = node
  return d:attach(dec)
end

local UNMOUNTED = "The drive was unmounted"

-- Why the disk may not be changed now (the decoder's writeRefusal), or nil.
function I:writeRefusal()
  if not self:alive() then return UNMOUNTED end
  return self.dec:writeRefusal()
end

-- False for a drive rebuilt from a node that is dead now (its memory may be gone).
function I:alive() return self.sourceNode == nil or C.kvoFSListDead(self.sourceNode) == 0 end

local function live(self)
  if not self:alive() then error(UNMOUNTED, 0) end
  return self.dec
end

function I:readSector(track, side, sector) return live(self):readSector(track, side, sector) end
function I:readTrack(track, side) return live(self):readTrack(track, side) end
-- (a disk that may not be changed raises the reason and stays as it was)
function I:writeSector(track, side, sector, data)
  local refused = self:writeRefusal()
  if refused then error(refused, 0) end
  return live(self):writeSector(track, side, sector, data)
end
function I:save()
  if not self:alive() then return nil, UNMOUNTED end
  return self.dec:save()
end
function I:isDirty() return self:alive() and self.handle ~= nil and self.handle.dirty == 1 end
function I:close() end

return Drive
