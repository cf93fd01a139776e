-- Writes pages FIRST to LAST of a CPR cartridge image, 16 KB each and in order, to one file: the build step that
-- makes the built-in Plus system cartridge from its image.
--   luajit tools/cprpages.lua IMAGE FIRST LAST OUTPUT
-- Fails (and writes nothing) unless the image is a RIFF "AMS!" form holding every one of those pages as a
-- "cbNN" chunk of exactly 16384 bytes inside its data.
local input, first, last, output = arg[1], tonumber(arg[2]), tonumber(arg[3]), arg[4]
if not (input and first and last and output) then error("usage: cprpages.lua IMAGE FIRST LAST OUTPUT", 0) end

local f = assert(io.open(input, "rb"))
local s = f:read("*a")
f:close()

local function u32(p) local a, b, c, d = s:byte(p + 1, p + 4) return a + b * 256 + c * 65536 + d * 16777216 end

if #s < 12 or s:sub(1, 4) ~= "RIFF" or s:sub(9, 12) ~= "AMS!" then error(input .. ": not a CPR image", 0) end
local stop = math.min(8 + u32(4), #s)
local pages = {}
local p = 12
while p + 8 <= stop do
  local id, len = s:sub(p + 1, p + 4), u32(p + 4)
  if len > stop - p - 8 then error(string.format("%s: chunk %s runs past the data", input, id), 0) end
  local n = id:match("^cb(%d%d)$")
  if n then pages[tonumber(n)] = s:sub(p + 9, p + 8 + len) end
  p = p + 8 + len
end

local out = {}
for i = first, last do
  local page = pages[i]
  if not page or #page ~= 16384 then error(string.format("%s: page %d is missing or not 16384 bytes", input, i), 0) end
  out[#out + 1] = page
end
local o = assert(io.open(output, "wb"))
o:write(table.concat(out))
o:close()
