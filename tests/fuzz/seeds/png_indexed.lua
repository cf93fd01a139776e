-- Seeds of the indexed PNG target: pictures of 1, 2, 4 and 8 bits per pixel whose rows use each filter. Writes into
-- arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: png_indexed.lua FOLDER")
local Data = require("lumo.data")
local bit = require("bit")

local function be32(v)
  return string.char(bit.band(bit.rshift(v, 24), 255), bit.band(bit.rshift(v, 16), 255),
    bit.band(bit.rshift(v, 8), 255), bit.band(v, 255))
end
local function chunk(kind, body)
  local crc = Data.new(kind .. body):crc32()
  return be32(#body) .. kind .. body .. be32(crc)
end

-- Rows of w indexes packed at `depth` bits; each row's filter byte f = row % 5 is written with the raw bytes
-- (the reader's filters then change them: any bytes are a picture).
local function png(w, h, depth)
  local rows = {}
  local rowBytes = math.ceil(w * depth / 8)
  for y = 0, h - 1 do
    local r = { string.char(y % 5) }
    for x = 0, rowBytes - 1 do r[#r + 1] = string.char((x * 37 + y * 11) % 256) end
    rows[#rows + 1] = table.concat(r)
  end
  local ihdr = be32(w) .. be32(h) .. string.char(depth, 3, 0, 0, 0)
  local plte = {}
  for i = 0, 15 do plte[#plte + 1] = string.char(i * 16, 255 - i * 16, i * 8) end
  return "\137PNG\r\n\26\n" .. chunk("IHDR", ihdr) .. chunk("PLTE", table.concat(plte)) ..
    chunk("IDAT", tostring(Data.new(table.concat(rows)):z())) .. chunk("IEND", "")
end

fuzz.writeSeeds(out, { ["d1.png"] = png(13, 5, 1), ["d2.png"] = png(7, 6, 2), ["d4.png"] = png(5, 5, 4),
  ["d8.png"] = png(9, 10, 8) })
