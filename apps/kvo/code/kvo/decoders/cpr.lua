-- CPR cartridge images (Plus and GX4000): a RIFF form "AMS!" whose chunks "cbNN" hold cartridge page NN.
--
--   local cpr = Cpr.new(data)   -- data: a lumo.data (or a string); nil when it is not a RIFF "AMS!" file
--   cpr.blocks[0]               -- page 0: a lumo.data slice of its chunk, or false for a chunk with no data
--
-- Chunks are an id of four characters, a little-endian 32-bit length and the data, with no padding. Chunks
-- other than "cb.." are skipped. Reading stops at the end of the RIFF data or of the file, whichever comes
-- first; bytes too few for a chunk header there are ignored. A chunk whose data runs past that end, and a "cb"
-- id whose last two characters are not digits, are errors: nothing is taken from such a file.
local Data = require("lumo.data")

local Cpr = require("lumo.class").new("kvo.decoders.cpr")
local I = Cpr.instances

local function u32(b, p) return b[p] + b[p + 1] * 256 + b[p + 2] * 65536 + b[p + 3] * 16777216 end

local function id(b, p) return string.char(b[p], b[p + 1], b[p + 2], b[p + 3]) end

function I:init(data)
  if type(data) == "string" then
    if #data == 0 then return nil end
    data = Data.new(data)
  end
  if data == nil or data.sz < 12 then return nil end
  local b, n = data.bytes, data.sz
  if id(b, 0) ~= "RIFF" or id(b, 8) ~= "AMS!" then return nil end
  local stop = math.min(8 + u32(b, 4), n)
  local blocks = {}
  local p = 12
  while p + 8 <= stop do
    local name, len = id(b, p):gsub("[^%w%p ]", "?"), u32(b, p + 4)
    if len > stop - p - 8 then
      error(string.format("CPR: chunk '%s' at offset %d holds %d bytes, past the end of the %s", name, p, len,
        stop < n and "RIFF data" or "file"), 0)
    end
    if name:sub(1, 2) == "cb" then
      local digits = name:sub(3, 4)
      if not digits:match("^%d%d$") then
        error(string.format("CPR: chunk '%s' at offset %d does not name a page (cb and two digits)", name, p), 0)
      end
      blocks[tonumber(digits)] = len > 0 and data(p + 8, p + 8 + len) or false
    end
    p = p + 8 + len
  end
  self.blocks = blocks
  return self
end

return Cpr
