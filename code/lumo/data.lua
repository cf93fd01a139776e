-- Byte buffers: a pointer, a size and the owner of the memory. Slices share memory with their parent and keep
-- it alive through `pt`.
--
--   local d = Data.new("abc")          -- a copy of a text
--   local s = d(1, 3)                  -- bytes 1 and 2, sharing d's memory
--   local z = d:z()                    -- zlib stream;  z:uz() gives the bytes back
--   d.bytes[0] = 65                    -- writing goes through `bytes`
local ffi = require("ffi")
local lumo = require("lumo")
require("lumo.interfaces.data")
local C = ffi.C

local type, tonumber, tostring, select = type, tonumber, tostring, select
local ffi_cast, ffi_copy, ffi_gc, ffi_string = ffi.cast, ffi.copy, ffi.gc, ffi.string

local Data = require("lumo.class").new("lumo.data")
local I = Data.instances

local u8pt = ffi.typeof("u8*")
local u32box = ffi.typeof("u32[1]")
local i32box = ffi.typeof("i32[1]")

local function own(p) return ffi_gc(p, C.lumoFree) end

local MAX = 0xFFFFFFFF   -- the allocator takes a u32 size

local function alloc(n)
  if n % 1 ~= 0 or n > MAX then
    error(string.format("lumo.data: cannot hold %.0f bytes (whole numbers up to %d)", n, MAX), 3)
  end
  local p = C.lumoAlloc(n)
  if p == nil then error("lumo.data: out of memory allocating " .. n .. " bytes", 3) end
  return own(p)
end

function I:init(e, sz, owned)
  local te = type(e)
  if te == "number" then
    if e <= 0 then error("0 sized lumo.data: " .. debug.traceback(), 2) end
    self.pt = alloc(e)
    self.bytes = ffi_cast(u8pt, self.pt)
    self.sz = e
  elseif te == "string" then
    local n = #e
    if n == 0 then error("0 sized lumo.data: " .. debug.traceback(), 2) end
    self.pt = alloc(n)
    self.bytes = ffi_cast(u8pt, self.pt)
    ffi_copy(self.bytes, e, n)
    self.sz = n
  elseif te == "cdata" then
    if sz == nil then error("lumo.data no size", 2) end
    if e == nil then error("NULL pointer with size: " .. tostring(sz) .. " creating lumo.data", 2) end
    self.pt = owned and own(e) or nil
    self.bytes = ffi_cast(u8pt, e)
    self.sz = tonumber(sz)
  else
    error("not valid type " .. tostring(e), 2)
  end
  return self
end

local function slice(self, i, j)
  local sz = self.sz
  i, j = i or 0, j or sz
  if i < 0 then i = sz + i end
  if j < 0 then j = sz + j end
  if i > sz then i = sz end
  if j > sz then j = sz end
  if i < 0 then i = 0 end
  if j <= i then return nil end
  local d = Data.create()
  d.pt = self.pt
  d.bytes = self.bytes + i
  d.sz = j - i
  return d
end

local mt = Data.metatable
mt.__call = slice
mt.__tostring = function(self) return ffi_string(self.bytes, self.sz) end
mt.__index = function(self, k)
  local n = tonumber(k)
  if n and (type(k) == "number" or k:match("^%s*%-?%d+%s*$")) then
    return self.bytes[n % self.sz]
  end
  return I[k]
end

function I:count() return self.sz end

function I:z()
  local osize = u32box()
  local p = C.lumoZlibGZCompress(self.bytes, self.sz, osize)
  if p == nil then return nil, "zlib: cannot compress" end
  return Data.new(p, osize[0], true)
end

local zlibErrors = {
  [C.LUMO_ZLIB_DAMAGED] = "zlib: damaged or not a zlib stream",
  [C.LUMO_ZLIB_TRUNCATED] = "zlib: the stream is truncated",
  [C.LUMO_ZLIB_NO_MEMORY] = "zlib: out of memory",
}

-- The decompressed bytes, or nil and the reason. `limit` caps the output size (default: the native limit).
function I:uz(limit)
  local osize, err = u32box(), i32box()
  local p = C.lumoZlibGZDecompressMax(self.bytes, self.sz, osize, limit or 0, err)
  if p == nil then
    if err[0] == C.LUMO_ZLIB_TOO_LARGE then
      return nil, string.format("zlib: the output exceeds the limit of %d bytes",
        limit or tonumber(C.lumoZlibDefaultLimit()))
    end
    return nil, zlibErrors[err[0]] or "zlib: cannot decompress"
  end
  if osize[0] == 0 then
    C.lumoFree(p)
    return nil, "zlib: the stream holds no bytes"
  end
  return Data.new(p, osize[0], true)
end

function I:crc32() return tonumber(C.lumoZlibCrc32(self.bytes, self.sz)) end

local function digest(bytes, sz)
  local p = C.lumoSha1(bytes, sz)
  if p == nil then error("lumo.data: out of memory", 3) end
  return Data.new(p, 20, true)
end

local function hex(d)
  local b, out = d.bytes, {}
  for i = 0, 19 do out[i + 1] = string.format("%02x", b[i]) end
  return table.concat(out)
end

function I:sha1() return digest(self.bytes, self.sz) end

function I:sha1str() return hex(self:sha1()) end

function I:resize(n)
  local pt = alloc(n)
  local bytes = ffi_cast(u8pt, pt)
  ffi_copy(bytes, self.bytes, n < self.sz and n or self.sz)
  self.pt, self.bytes, self.sz = pt, bytes, n
  return self
end

-- Class functions ----------------------------------------------------------------------------------------------

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end
Data.isData = isData

function Data.cat(...)
  local parts = { ... }
  if select("#", ...) == 1 and type(parts[1]) == "table" and not isData(parts[1]) then parts = parts[1] end
  local total, list = 0, {}
  for i = 1, #parts do
    local p = parts[i]
    if not isData(p) then
      if type(p) ~= "string" then error("lumo.data.cat: #" .. i .. " must be a string or lumo.data", 2) end
      p = #p > 0 and Data.new(p) or nil
    end
    if p then
      list[#list + 1] = p
      total = total + p.sz
    end
  end
  if total == 0 then return nil end
  local d = Data.new(total)
  local at = 0
  for _, p in ipairs(list) do
    ffi_copy(d.bytes + at, p.bytes, p.sz)
    at = at + p.sz
  end
  return d
end

-- Digest of a text, a pointer and size, or a buffer; also callable as Data:sha1(v).
local function classDigest(a, b, c)
  if a == Data then a, b = b, c end
  if isData(a) then return digest(a.bytes, a.sz) end
  if type(a) == "string" then return digest(a, #a) end
  if type(a) == "cdata" then return digest(ffi_cast(u8pt, a), b or 0) end
  error("lumo.data.sha1: #1 must be a string, pointer or lumo.data", 3)
end

function Data.sha1(...) return classDigest(...) end

function Data.sha1str(...) return hex(classDigest(...)) end

return Data
