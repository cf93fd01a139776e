-- Seeds of the MSX cartridge target (a board byte, two bytes: the image's length in 16-byte units, for the
-- board of any RAM size two bytes of RAM size, then the image, then the program): every board with an image
-- whose bytes name their 8 KB bank, a BASIC image, a 20 KB ASCII 8 image and a 1-byte plain image. Writes into
-- arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: msxcart.lua FOLDER")
local rep, char = string.rep, string.char
local function numbered(size)
  local t = {}
  for bank = 0, size / 8192 - 1 do t[#t + 1] = rep(char(bank % 256), 8192) end
  return table.concat(t)
end
local function cart(board, image, extra, program)
  local n = math.floor(#image / 16)
  return char(board, n % 256, math.floor(n / 256)) .. (extra or "") .. image:sub(1, n * 16) .. program
end
-- Operation byte, then an address (odd: one of the target's register addresses; even: a word), then the value.
local function op(kind, a, v) return char(kind, 0, a % 256, math.floor(a / 256)) .. (v and char(v) or "") end
local program = op(1, 0x7000, 5) .. op(0, 0x8100) .. op(1, 0x6000, 3) .. op(1, 0x9000, 0x3F) .. op(1, 0x9805, 0x40)
  .. op(1, 0xA000, 0x30) .. op(1, 0xB123, 0x77) .. op(1, 0x7800, 0x20) .. op(1, 0xA123, 0x11) .. op(1, 0x4045, 2)
  .. op(3, 0x8123, 0xA5) .. op(2, 0xA123) .. op(4, 0x10, 0x55) .. op(5, 0) .. op(0, 0xC123)
local boards = { "plain", "ascii8", "ascii16", "rtype", "konami", "konamiscc", "gamemaster2", "crossblaim",
  "ascii8sram8", "ascii8sram2", "ascii8sramN" }
local seeds = {}
for i, name in ipairs(boards) do
  local size = name == "rtype" and 0x60000 or name == "plain" and 0x8000 or 0x20000
  seeds[name] = cart(i - 1, numbered(size), name == "ascii8sramN" and char(0x00, 0x04) or nil, program)
end
local basic = "AB" .. char(0, 0) .. rep("\0", 4) .. char(0x10, 0x80) .. rep("\201", 8192 - 10)
seeds.basic = cart(0, basic, nil, program)
seeds.odd = cart(1, numbered(0x6000):sub(1, 20480), nil, program)
seeds.tiny = char(0, 1, 0) .. "\62"
fuzz.writeSeeds(out, seeds)
