-- Base64 (RFC 4648, standard alphabet, "=" padding) to and from byte buffers.
local ffi = require("ffi")
local Data = require("lumo.data")
require("lumo.interfaces.data")
local C = ffi.C

local base64 = {}

-- The bytes of v as the C functions take them. A text is passed as the Lua string itself: the call keeps it alive.
-- A pointer cast from it would not: once the string is no longer used, the collector may free it during the
-- allocation of the output buffer, before the pointer is read (compiled code keeps no dead values).
local function bytesOf(v)
  if type(v) == "string" then return v, #v end
  if Data.isData(v) then return v.bytes, v.sz end
  error("#1 must be a string or lumo.data", 3)
end

function base64.encode(v)
  local p, n = bytesOf(v)
  local out = Data.new(math.ceil(n / 3) * 4)
  C.lumoBase64Encode(p, n, out.bytes)
  return out
end

-- Raises on anything that is not well-formed Base64 (length, alphabet, padding), so that outside input never
-- becomes a buffer of guessed bytes.
function base64.decode(v)
  local p, n = bytesOf(v)
  local size = tonumber(C.lumoBase64DecodedSize(p, n))
  if size < 0 then error("invalid Base64 data", 2) end
  local out = Data.new(size)
  C.lumoBase64DecodeN(p, n, out.bytes, size)
  return out
end

-- True when the text is well-formed Base64 (the empty text included).
function base64.valid(v)
  local p, n = bytesOf(v)
  return C.lumoBase64DecodedSize(p, n) >= 0
end

return base64
