-- An SD card in a card slot: one native card (`handle`) over the user's image file, a plain card image or an HDF
-- hard-disk image whose header is skipped. The card writes its blocks straight into the image; a machine's saved
-- state keeps only the card's protocol state (`saveSnapshot`), never the image.
--
--   local card, err = SD.new({ path = "card.img" })     -- nil and a message when there is no usable image
--   machine.slot = card.handle                           -- the interface calls handle.bus / .clock / .reset
--   if card.readOnly then ... end                        -- the image could only be opened for reading (`why`)
--
-- Options: `path`; `snapshot` (a saveSnapshot() table, loaded and then dropped); `ro` (open read-only).
--
-- A card named by a machine file goes in through SD.restore: writable only when the image reads as a card and
-- the user chose its path on this computer (kvo.chosenMedia), else write-protected with the reason.
local ffi = require("ffi")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local ChosenMedia = require("kvo.chosenMedia")
require("kvo.interfaces.devices.storage.sdspi")
require("lumo.interfaces.file")
local C = ffi.C

local type, pairs, tostring, tonumber, format, floor = type, pairs, tostring, tonumber, string.format, math.floor
local ffi_copy = ffi.copy

local SD = require("lumo.class").new("kvo.devices.storage.sdspi")
local I = SD.instances

local SDHC_ABOVE = 2147483648      -- images larger than this are SDHC cards
local WRITE_FRAME = 515            -- start token, 512 data bytes, 2 CRC bytes
local HDF_HEADER = 16              -- bytes of the HDF header read to find its size

-- Blobs of the snapshot and their sizes (the whole receive buffer, so a half-received block survives).
local BLOBS = { ocr = 4, csd = 16, cid = 16, tx = 1024, rx = 1024 }

-- Number fields of the snapshot with their ranges; `c` and `ri` depend on other fields and are checked apart.
local NUMBERS = {
  state = { 0, 3 }, rc = { 0, 1024 }, command = { 0, 63 }, app = { 0, 1 }, blocklen = { 0, 0xFFFFFFFF },
  mode = { 0, 1 },
}
-- Range of `c` in each state: power-up clocks left, anything left over in state 1, argument bytes still to come
-- in state 2, block bytes received in state 3.
local C_RANGE = { [0] = { 0, 8 }, [1] = { 0, WRITE_FRAME }, [2] = { 1, 5 }, [3] = { 0, WRITE_FRAME - 1 } }

-- The size of the HDF header at byte 9, or nil and a message.
local function hdfOffset(path, size)
  local f, _, msg = File.open(path, "r")
  if not f then return nil, msg end
  local head = f:read(HDF_HEADER)
  f:close()
  if not head or head.sz < HDF_HEADER then return nil, "HDF image too short for its header: " .. path end
  local offset = head.bytes[9] + head.bytes[10] * 256
  if offset >= size then
    return nil, format("HDF header size %d runs past the end of the image (%d bytes): %s", offset, size, path)
  end
  return offset
end

local SECTOR = 512

-- Whether the file at `path` reads as a card image: a first sector (after an HDF header) that ends in the boot
-- signature 55 AA of a partition table or a FAT volume. True, or false and the reason.
function SD.readsAsCard(path)
  local size = File.size(path)
  if not size then return false, format("%s cannot be read", path) end
  local offset = 0
  if path:lower():match("%.hdf$") then
    local err
    offset, err = hdfOffset(path, size)
    if not offset then return false, err end
  end
  if size < offset + SECTOR then return false, format("%s is too short for an SD card image", path) end
  local f = File.open(path, "r")
  local d = f and f:seek(offset) >= 0 and f:read(SECTOR)
  if f then f:close() end
  if not (d and d.sz == SECTOR and d.bytes[510] == 0x55 and d.bytes[511] == 0xAA) then
    return false, format("%s does not read as an SD card image", path)
  end
  return true
end

-- The card of a machine file's record ({path, snapshot, ro}), writable only when the user chose the image on
-- this computer and it reads as a card. The card and, when it went in write-protected for that, the reason; or
-- nil and the message.
function SD.restore(rec)
  if type(rec) ~= "table" or type(rec.path) ~= "string" then return nil, "SD card: bad record" end
  if File.type(rec.path) ~= 1 then return nil, format("SD card: %s is not a regular file", rec.path) end
  local ok, why = ChosenMedia.writable(rec.path)
  if ok then ok, why = SD.readsAsCard(rec.path) end
  local card, err = SD.new { path = rec.path, snapshot = rec.snapshot, ro = rec.ro == true or not ok }
  if not card then return nil, err end
  if not ok then card.protectedWhy = why end
  return card, (not ok and rec.ro ~= true) and why or card.why
end

-- Why nothing may be written to the card, or nil: the text the machine's file system gives for every change it
-- refuses on the card's drive (`io:mount`'s read-only argument).
function I:writeRefusal()
  if not self.readOnly then return nil end
  local why = self.protectedWhy or self.why
  if not why then why = self.ro and "the card was inserted write-protected" or "the image can only be read" end
  return "SD card write-protected: " .. tostring(why)
end

function I:init(options)
  for k, v in pairs(options or {}) do self[k] = v end
  local path = self.path
  if type(path) ~= "string" then return nil, "SD card: no image path" end
  local size = File.size(path)
  if not size or size == 0 then return nil, "SD card: no image or an empty one: " .. path end
  self.size = size
  self.image = size > SDHC_ABOVE and "kvo_devices_sdhc" or "kvo_devices_sd"
  -- A card the machine may write holds its image (kvo.chosenMedia.hold); an image the user may not write, or one
  -- another machine holds, goes in write-protected and `why` says so.
  if not self.ro then
    local hold, why = ChosenMedia.hold(path)
    self.fileHold, self.why = hold, why
  end
  local why = ffi.new("i32[1]")
  local h = C.sdspiOpenWhy(path, (self.ro or not self.fileHold) and 1 or 0, why)
  if h == nil then
    self:release()
    return nil, format("SD card: cannot open %s: %s", path, ffi.string(C.lumoFileError(why[0])))
  end
  self.handle = ffi.gc(h, C.sdspiFree)
  self.readOnly = h.readOnly ~= 0
  if path:lower():match("%.hdf$") then
    local offset, err = hdfOffset(path, size)
    if not offset then
      self:release()
      return nil, err
    end
    h.offset = offset
  end
  local snapshot = self.snapshot
  self.snapshot = nil
  if snapshot then
    local ok, err = self:loadSnapshot(snapshot)
    if not ok then
      self:release()
      return nil, err
    end
  end
  return self
end

-- Gives up the hold on the image (the card left its slot; its native card is freed with the object).
function I:release()
  File.release(self.fileHold)
  self.fileHold = nil
end

function I:save(running)
  local s = { path = self.path }
  if running then s.snapshot = self:saveSnapshot() end
  return s
end

function I:saveSnapshot()
  local h = self.handle
  local s = {
    state = h.state, c = h.c, rc = h.rc, ri = h.ri, command = h.command, app = h.app, blocklen = h.blocklen,
    mode = h.mode, pos = tonumber(h.pos),
  }
  for name, n in pairs(BLOBS) do
    local d = Data.new(n)
    ffi_copy(d.bytes, h[name], n)
    s[name] = d
  end
  return s
end

local function isInteger(v, lo, hi) return type(v) == "number" and v == floor(v) and v >= lo and v <= hi end

-- Why the snapshot cannot be restored onto this card, or nil.
local function refusal(self, s)
  if type(s) ~= "table" then return "not a table" end
  for name, r in pairs(NUMBERS) do
    if not isInteger(s[name], r[1], r[2]) then return format("%s = %s is out of range", name, tostring(s[name])) end
  end
  local cr = C_RANGE[s.state]
  if not isInteger(s.c, cr[1], cr[2]) then return format("c = %s is out of range in state %d", tostring(s.c), s.state) end
  if not isInteger(s.ri, 0, s.rc) then return format("ri = %s is out of range", tostring(s.ri)) end
  if not isInteger(s.pos, 0, tonumber(self.handle.size)) then return format("pos = %s is out of range", tostring(s.pos)) end
  for name, n in pairs(BLOBS) do
    local d = s[name]
    if not Data.isData(d) or d.sz ~= n then return format("%s is not a block of %d bytes", name, n) end
  end
end

-- Restores a saveSnapshot() table. Every field is checked first: a bad snapshot leaves the card as it was and
-- gives nil and the reason.
function I:loadSnapshot(s)
  local why = refusal(self, s)
  if why then return nil, "SD card state refused: " .. why end
  local h = self.handle
  h.state, h.c, h.rc, h.ri = s.state, s.c, s.rc, s.ri
  h.command, h.app, h.blocklen, h.mode, h.pos = s.command, s.app, s.blocklen, s.mode, s.pos
  for name, n in pairs(BLOBS) do ffi_copy(h[name], s[name].bytes, n) end
  return true
end

return SD
