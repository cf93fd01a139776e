-- UTF-8 text and code points: conversion, stepping through characters, classes and case mapping.
-- Byte positions given as `i` to previousUtf8, nextUtf8 and utf8Index are zero-based offsets.
local ffi = require("ffi")
require("lumo")
local bit = require("bit")

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local byte, char, concat = string.byte, string.char, table.concat

local utf = {}

local HASH = 35 -- "#", standing in for a byte that starts no complete sequence

function utf.utf8char(c)
  if c < 128 then return char(c) end
  if c < 2048 then return char(bor(0xC0, rshift(c, 6)), bor(0x80, band(c, 0x3F))) end
  if c < 65536 then
    return char(bor(0xE0, rshift(c, 12)), bor(0x80, band(rshift(c, 6), 0x3F)), bor(0x80, band(c, 0x3F)))
  end
  return char(bor(0xF0, rshift(c, 18)), bor(0x80, band(rshift(c, 12), 0x3F)),
    bor(0x80, band(rshift(c, 6), 0x3F)), bor(0x80, band(c, 0x3F)))
end

-- Bytes in the character that starts with lead byte b: 0 for nil, 1 to 4.
function utf.charLengthUtf8(b)
  if b == nil then return 0 end
  if b < 0x80 then return 1 end
  if b >= 0xF0 then return 4 end
  if b >= 0xE0 then return 3 end
  if b >= 0xC0 then return 2 end
  return 1
end
local charLength = utf.charLengthUtf8

local function isCont(b) return b ~= nil and band(b, 0xC0) == 0x80 end

-- Code point and byte length of the well-formed sequence at 1-based byte i, or nil.
local function decodeAt(s, i, maxLen)
  local b = byte(s, i)
  if b == nil then return nil end
  if b < 0x80 then return b, 1 end
  local n = charLength(b)
  if n == 1 or n > maxLen then return nil end
  local c = band(b, n == 2 and 0x1F or n == 3 and 0x0F or 0x07)
  for k = 1, n - 1 do
    local cb = byte(s, i + k)
    if not isCont(cb) then return nil end
    c = bor(lshift(c, 6), band(cb, 0x3F))
  end
  return c, n
end

function utf.utf16char(s, i)
  i = i or 1
  local c, n = decodeAt(s, i, 4)
  if c then return c, n end
  local b = byte(s, i)
  return b, b and 1 or 0
end

-- Start (offset) and length of the character that ends at offset i.
function utf.previousUtf8(s, i)
  local n = 1
  while n < 4 and i - n >= 1 and isCont(byte(s, i - n + 1)) do n = n + 1 end
  local lead = byte(s, i - n + 1)
  if n > 1 and (lead == nil or charLength(lead) ~= n) then n = 1 end
  return i - n, n
end

-- Offset after the character at offset i (default 0) and its length; only i when there is no byte.
function utf.nextUtf8(s, i)
  i = i or 0
  local b = byte(s, i + 1)
  if b == nil then return i end
  local n = charLength(b)
  if i + n > #s then n = 1 end
  return i + n, n
end

local function decodeAll(s, ctype, maxLen)
  local n = #s
  local w = ffi.new(ctype, n + 1)
  local count, i = 0, 1
  while i <= n do
    local c, len = decodeAt(s, i, maxLen)
    if c then
      w[count] = c
      i = i + len
    else
      w[count] = HASH -- a stray byte: mark it and go on with the next byte
      i = i + 1
    end
    count = count + 1
  end
  if n == 0 then count = 1 end
  return w, count
end

function utf.utf32(s) return decodeAll(s, "u32[?]", 4) end

function utf.utf16(s) return decodeAll(s, "wchar_t[?]", 3) end

function utf.utf8(w)
  local out, i = {}, 0
  while w[i] ~= 0 do
    out[#out + 1] = utf.utf8char(tonumber(w[i]))
    i = i + 1
  end
  return concat(out)
end

function utf.utf8n(w, n)
  local out = {}
  for i = 0, n - 1 do out[#out + 1] = utf.utf8char(tonumber(w[i])) end
  return concat(out)
end

-- Iterator over (code point, 1-based byte position).
function utf.utf16i(s)
  local i = 1
  return function()
    if i > #s then return nil end
    local at = i
    local c, n = utf.utf16char(s, i)
    i = i + n
    return c, at
  end
end

local find = string.find

function utf.utf8Length(s)
  -- (plain ASCII, the common case, without a loop over the bytes)
  if not find(s, "[\128-\255]") then return #s end
  local i, n, len = 1, #s, 0
  while i <= n do
    i = i + charLength(byte(s, i))
    len = len + 1
  end
  return len
end

function utf.utf8Index(s, n)
  local i, len = 1, #s
  for _ = 1, n do
    if i > len then return 0 end
    i = i + charLength(byte(s, i))
  end
  if i > len then return 0 end
  return i - 1
end

-- Case mapping ------------------------------------------------------------------------------------------------

-- {first, last, delta} ranges of upper-case code points and the distance to their lower-case form.
local shifted = {
  { 65, 90, 32 }, { 192, 214, 32 }, { 216, 222, 32 }, { 1040, 1071, 32 }, { 65313, 65338, 32 },
  { 1329, 1366, 48 }, { 4256, 4293, 48 }, { 1025, 1036, 80 }, { 1038, 1039, 80 },
}
-- {first, last, parity of the upper-case member} ranges of adjacent upper/lower pairs.
local paired = { { 256, 311, 0 }, { 330, 375, 0 }, { 512, 535, 0 }, { 1120, 1151, 0 }, { 313, 328, 1 }, { 377, 382, 1 } }

function utf.toLower(c)
  if c == 304 then return 105 end
  if c == 376 then return 255 end
  for _, r in ipairs(shifted) do
    if c >= r[1] and c <= r[2] then return c + r[3] end
  end
  for _, r in ipairs(paired) do
    if c >= r[1] and c <= r[2] then return c % 2 == r[3] and c + 1 or c end
  end
  return c
end

function utf.toUpper(c)
  if c == 305 then return 73 end
  if c == 255 then return 376 end
  for _, r in ipairs(shifted) do
    if c >= r[1] + r[3] and c <= r[2] + r[3] then return c - r[3] end
  end
  for _, r in ipairs(paired) do
    if c >= r[1] and c <= r[2] + 1 and c % 2 ~= r[3] and c - 1 >= r[1] then return c - 1 end
  end
  return c
end

-- ASCII classes ----------------------------------------------------------------------------------------------

function utf.isDigit(c) return c >= 48 and c <= 57 end
function utf.isLower(c) return c >= 97 and c <= 122 end
function utf.isUpper(c) return c >= 65 and c <= 90 end
function utf.isAlpha(c) return utf.isLower(c) or utf.isUpper(c) end
function utf.isAlnum(c) return utf.isAlpha(c) or utf.isDigit(c) end
function utf.isXDigit(c) return utf.isDigit(c) or (c >= 65 and c <= 70) or (c >= 97 and c <= 102) end
function utf.isCtrl(c) return c <= 31 or c == 127 end
function utf.isPrint(c) return c >= 32 and c ~= 127 end
function utf.isGraph(c) return c > 32 and c ~= 127 end
function utf.isPunct(c) return utf.isGraph(c) and not utf.isAlnum(c) end
function utf.isSpace(c) return c == 32 or (c >= 9 and c <= 13) end

return utf
