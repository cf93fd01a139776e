-- Byte buffers for assembler templates: a lumo.data behind indexes that wrap modulo the buffer's length, so that
-- no index a template computes reaches memory outside the buffer.
--
--   local d = data.new(4)          -- four zero bytes (in a template: data.new(4))
--   d[5] = 0x1ff                   -- stores 0xff at index 1 (5 modulo 4)
--   d:setWord(3, 0x1234)           -- 0x34 at index 3, 0x12 at index 0
--   d:word(3), d:long(0), d:string(1, 3), d:length()
--
-- Every accessor takes its indexes modulo the length (-1 is the last byte). A buffer of length 0 (data.new(0), an
-- empty file) has no byte to reach: every accessor but `length` and `string` fails with "Empty data buffer".
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")

local type, tonumber, floor, fmod, error, rawget = type, tonumber, math.floor, math.fmod, error, rawget
local format, char = string.format, string.char

local M = {}
local methods = {}
local mt = {}

local MAX = 0xFFFFFFFF

-- The byte offset of index i in a buffer of n bytes (i modulo n). Level: the caller to blame.
local function offset(self, i)
  local n = rawget(self, "_n")
  if n == 0 then error("Empty data buffer", 3) end
  if type(i) == "cdata" then i = tonumber(i) end
  if type(i) ~= "number" or i ~= i or i == math.huge or i == -math.huge then
    error(format("Invalid data index %s", tostring(i)), 3)
  end
  -- fmod is exact for every double, unlike %, which rounds for indexes far beyond 2^53
  local r = fmod(floor(i), n)
  if r < 0 then r = r + n end
  return r
end

-- The low byte of a value (a number or a 64-bit integer).
local function lowByte(v)
  if type(v) == "cdata" then return tonumber(bit.band(v, 255)) end
  if type(v) ~= "number" or v ~= v or v == math.huge or v == -math.huge then
    error(format("Invalid byte value %s", tostring(v)), 3)
  end
  return floor(v) % 256   -- 256 is a power of two: exact for every double
end

local function get(self, i) return rawget(self, "_b")[offset(self, i)] end

local function set(self, i, v) rawget(self, "_b")[offset(self, i)] = lowByte(v) end

mt.__index = function(self, k)
  if type(k) == "number" or type(k) == "cdata" then return get(self, k) end
  return methods[k]
end

mt.__newindex = function(self, k, v)
  if type(k) == "number" or type(k) == "cdata" then return set(self, k, v) end
  error(format("Invalid data index %s", tostring(k)), 2)
end


function methods:char(i) return char(get(self, i)) end

function methods:setChar(i, s)
  if type(s) ~= "string" or #s == 0 then error("setChar: a text of one character or more expected", 2) end
  set(self, i, s:byte(1))
end

-- Words and longs: lowest byte first; each byte's index wraps on its own.
function methods:word(i)
  offset(self, i)
  return get(self, i) + 256 * get(self, i + 1)
end

function methods:setWord(i, v)
  local b = lowByte(v)
  set(self, i, b)
  set(self, i + 1, type(v) == "cdata" and tonumber(bit.band(bit.rshift(v, 8), 255)) or floor(floor(v) / 256) % 256)
end

function methods:long(i)
  offset(self, i)
  return get(self, i) + 256 * get(self, i + 1) + 65536 * get(self, i + 2) + 16777216 * get(self, i + 3)
end

function methods:setLong(i, v)
  offset(self, i)
  lowByte(v)
  if type(v) ~= "cdata" then v = ffi.new("int64_t", floor(v) % 4294967296) end
  for k = 0, 3 do set(self, i + k, tonumber(bit.band(bit.rshift(v, 8 * k), 255))) end
end

-- Bytes i to j-1 as a text (defaults 0 and the end), both bounded to 0..length: a text, not a wrapped index.
function methods:string(i, j)
  local n = rawget(self, "_n")
  i, j = tonumber(i) or 0, tonumber(j) or n
  i = math.max(0, math.min(n, floor(i)))
  j = math.max(0, math.min(n, floor(j)))
  if j <= i then return "" end
  return ffi.string(rawget(self, "_b") + i, j - i)
end

function methods:length() return rawget(self, "_n") end

-- The lumo.data behind the wrapper (nil for length 0).
function methods:data() return rawget(self, "_d") end

-- A wrapper over a lumo.data (of any length, 0 included), or over a new zero-filled buffer of `size` bytes.
function M.new(size)
  local d
  if type(size) == "table" then
    d = size
  else
    if type(size) == "cdata" then size = tonumber(size) end
    if type(size) ~= "number" or size ~= size or size < 0 or size % 1 ~= 0 or size > MAX then
      error(format("Invalid data size %s", tostring(size)), 2)
    end
    if size > 0 then
      d = Data.new(size)
      ffi.fill(d.bytes, size, 0)
    end
  end
  local n = d and d.sz or 0
  return setmetatable({ _d = d, _b = n > 0 and d.bytes or nil, _n = n }, mt)
end

function M.isData(v) return getmetatable(v) == mt end

return M
