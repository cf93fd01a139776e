-- Pictures for assembler templates (loadImage): w, h and getPixel (x, y).
--
--   local img = image.load(bytes, "palette", "title.png")   -- bytes: a lumo.data of the file
--   img.getPixel(3, 0)                                      -- also img:getPixel(3, 0)
--
-- Mode "palette": one byte per pixel. An indexed PNG (colour type 3) gives each pixel's palette index, read by the
-- short reader below (the picture decoder expands palettes to colours); any other picture gives its grey level.
-- Other modes: the four bytes R, G, B, A of the pixel read as one little-endian number.
--
-- The indexed reader checks the header's sizes (at most 16384 pixels a side, as the picture decoder) before it
-- allocates anything, bounds the inflated data by the size the header gives, and reads non-interlaced images of
-- 1, 2, 4 or 8 bits per pixel with the five row filters.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")

local band, rshift = bit.band, bit.rshift
local format, floor, abs = string.format, math.floor, math.abs

local M = {}

M.MAX_SIDE = 16384

local SIGNATURE = "\137PNG\r\n\26\n"

local function be32(b, p) return ((b[p] * 256 + b[p + 1]) * 256 + b[p + 2]) * 256 + b[p + 3] end

-- The IHDR fields of a PNG, or nil when the bytes do not start with a PNG signature and header chunk.
local function header(d)
  local b, n = d.bytes, d.sz
  if n < 33 or ffi.string(b, 8) ~= SIGNATURE or be32(b, 8) ~= 13 or ffi.string(b + 12, 4) ~= "IHDR" then return nil end
  return { w = be32(b, 16), h = be32(b, 20), depth = b[24], colour = b[25], compression = b[26], filter = b[27],
    interlace = b[28] }
end
M.header = header

local function paeth(a, b, c)
  local p = a + b - c
  local pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
  if pa <= pb and pa <= pc then return a end
  if pb <= pc then return b end
  return c
end

-- The palette indexes of an indexed PNG: w, h and a lumo.data of w * h bytes; nil and the reason otherwise.
function M.indexedPNG(d)
  local hd = header(d)
  if not hd then return nil, "not a PNG" end
  local w, h, depth = hd.w, hd.h, hd.depth
  if hd.colour ~= 3 then return nil, "not an indexed PNG" end
  if w < 1 or h < 1 or w > M.MAX_SIDE or h > M.MAX_SIDE then return nil, format("bad size %d x %d", w, h) end
  if not (depth == 1 or depth == 2 or depth == 4 or depth == 8) then return nil, "bad bit depth" end
  if hd.compression ~= 0 or hd.filter ~= 0 then return nil, "unknown compression or filter method" end
  if hd.interlace ~= 0 then return nil, "interlaced" end
  local rowBytes = floor((w * depth + 7) / 8)
  local expected = h * (rowBytes + 1)

  -- the IDAT chunks, in order
  local b, n = d.bytes, d.sz
  local parts, pos, ended = {}, 33, false
  while pos + 12 <= n do
    local len = be32(b, pos)
    if len > n - pos - 12 then return nil, "truncated chunk" end
    local kind = ffi.string(b + pos + 4, 4)
    if kind == "IDAT" and len > 0 then parts[#parts + 1] = d(pos + 8, pos + 8 + len)
    elseif kind == "IEND" then
      ended = true
      break
    end
    pos = pos + 12 + len
  end
  if not ended then return nil, "truncated: no IEND chunk" end
  if #parts == 0 then return nil, "no image data" end
  local z = Data.cat(parts)
  local raw, err = z:uz(expected)
  if not raw then return nil, err end
  if raw.sz ~= expected then return nil, "truncated image data" end

  -- undo the row filters in place (one byte per complete pixel: bpp 1 for every indexed depth)
  local r = raw.bytes
  for y = 0, h - 1 do
    local row = y * (rowBytes + 1)
    local f, cur, prev = r[row], row + 1, row - rowBytes   -- prev: the previous row's first byte
    if f > 4 then return nil, format("bad row filter %d", f) end
    if f ~= 0 then
      for x = 0, rowBytes - 1 do
        local a = x > 0 and r[cur + x - 1] or 0
        local up = y > 0 and r[prev + x] or 0
        local v = r[cur + x]
        if f == 1 then v = v + a
        elseif f == 2 then v = v + up
        elseif f == 3 then v = v + floor((a + up) / 2)
        else v = v + paeth(a, up, (x > 0 and y > 0) and r[prev + x - 1] or 0) end
        r[cur + x] = band(v, 255)
      end
    end
  end

  -- the indexes, most significant bits first within each byte
  local out = Data.new(w * h)
  local o = out.bytes
  local perByte, mask = 8 / depth, bit.lshift(1, depth) - 1
  for y = 0, h - 1 do
    local row = y * (rowBytes + 1) + 1
    for x = 0, w - 1 do
      local byteAt = r[row + floor(x / perByte)]
      local shift = 8 - depth * (x % perByte + 1)
      o[y * w + x] = band(rshift(byteAt, shift), mask)
    end
  end
  return w, h, out
end

local function pixelGetter(img, w, h, read)
  return function(x, y, z)
    if x == img then x, y = y, z end
    x, y = tonumber(x), tonumber(y)
    if not x or x ~= x or x < 0 or x >= w then error("X coord out of bounds", 2) end
    if not y or y ~= y or y < 0 or y >= h then error("Y coord out of bounds", 2) end
    return read(floor(x), floor(y))
  end
end

-- The picture of a file's bytes (a lumo.data) in a mode, or nil and "Error reading image \"path\"".
function M.load(d, mode, path)
  local failure = format("Error reading image \"%s\"", tostring(path))
  if not d or d.sz == 0 then return nil, failure end
  local img = {}
  local hd = header(d)
  if mode == "palette" and hd and hd.colour == 3 then
    local w, h, px = M.indexedPNG(d)
    if not w then return nil, failure end
    local b = px.bytes
    img.w, img.h, img.pixels = w, h, px
    img.getPixel = pixelGetter(img, w, h, function(x, y) return b[y * w + x] end)
    return img
  end
  if hd and (hd.w > M.MAX_SIDE or hd.h > M.MAX_SIDE) then return nil, failure end
  local Image = require("brx.render.image")
  local pic = Image.fromData(d, mode == "palette" and "r" or "rgba")
  if not pic then return nil, failure end
  local w, h, b = pic.w, pic.h, pic.handle.data
  img.w, img.h, img.picture = w, h, pic
  if mode == "palette" then
    img.getPixel = pixelGetter(img, w, h, function(x, y) return b[y * w + x] end)
  else
    img.getPixel = pixelGetter(img, w, h, function(x, y)
      local p = (y * w + x) * 4
      return b[p] + 256 * b[p + 1] + 65536 * b[p + 2] + 16777216 * b[p + 3]
    end)
  end
  return img
end

return M
