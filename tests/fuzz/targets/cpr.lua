-- CPR cartridge images through the cartridge rules of the Plus machines, on a native 464 Plus record. The first
-- input byte picks the file name (".cpr" or ".bin"). A refused file must leave all 32 pages as they were; a
-- taken CPR fills exactly its pages (zeros, then up to 16 KB of the chunk) and leaves the others 0xFF; a taken
-- raw file is copied from page 0 on.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Cpr = require("kvo.decoders.cpr")
local cart = require("kvo.machine.amstradcpc.cartridge")
require("kvo.interfaces.machine.amstradcpc.cpc464plus")
local C = ffi.C

local m = C.amstradCPC464plusCreateMachine()
fuzz.atClose(function() C.amstradCPC464plusFree(m) end)
local PAGE = cart.PAGE

local function pages()
  local out = {}
  for i = 0, cart.PAGES - 1 do out[i] = ffi.string(m.rom[i], PAGE) end
  return out
end

-- A known cartridge before each run: page i filled with i.
local function mark()
  for i = 0, cart.PAGES - 1 do ffi.fill(m.rom[i], PAGE, i) end
end

function fuzzRun(s)
  if #s == 0 then return end
  local name = s:byte(1) % 2 == 0 and "f.cpr" or "f.bin"
  local data = s:sub(2)
  mark()
  local before = pages()
  local ok, err = pcall(cart.insert, m, data, name)
  local after = pages()
  if not ok then
    fuzz.check(type(err) == "string" and err:find("^cartridge"), "a refusal without a cartridge message")
    fuzz.check(fuzz.same(before, after), "a refused cartridge changed the pages")
    return
  end
  local parsed = Cpr.new(data)
  if not parsed then
    fuzz.check(name == "f.bin" and #data <= cart.SIZE, "a file that is not CPR was taken raw")
    fuzz.check(table.concat(after, "", 0, cart.PAGES - 1):sub(1, #data) == data, "the raw copy differs")
    return
  end
  for i = 0, cart.PAGES - 1 do
    local b = parsed.blocks[i]
    local want = string.rep("\255", PAGE)
    if b ~= nil then
      local d = b and tostring(b):sub(1, PAGE) or ""
      want = d .. string.rep("\0", PAGE - #d)
    end
    fuzz.check(after[i] == want, "page " .. i .. " differs from its chunk")
  end
end
