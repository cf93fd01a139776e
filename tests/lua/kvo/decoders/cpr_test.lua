-- CPR cartridge images and the cartridge rules of the Plus and GX4000 machines (on a native 464 Plus record).
local t = require("testing")
local ffi = require("ffi")
local Data = require("lumo.data")
local Cpr = require("kvo.decoders.cpr")
local cart = require("kvo.machine.amstradcpc.cartridge")
require("kvo.interfaces.machine.amstradcpc.cpc464plus")
local C = ffi.C

local function le32(n) return string.char(n % 256, math.floor(n / 256) % 256, math.floor(n / 65536) % 256,
  math.floor(n / 16777216) % 256) end

local function chunk(id, data, len) return id .. le32(len or #data) .. data end

-- A RIFF "AMS!" form of these chunks (the RIFF length covers them unless given).
local function cpr(chunks, riffLen)
  local body = "AMS!" .. table.concat(chunks)
  return "RIFF" .. le32(riffLen or #body) .. body
end

local function machine()
  return ffi.gc(C.amstradCPC464plusCreateMachine(), C.amstradCPC464plusFree)
end

local function page(m, i) return ffi.string(m.rom[i], cart.PAGE) end

local FF, ZERO = string.rep("\255", cart.PAGE), string.rep("\0", cart.PAGE)

t.case("CPR pages: chunk data as slices, other chunks skipped, the end of the RIFF data respected", function()
  local c = Cpr.new(Data.new(cpr({ chunk("fmt ", "\0\0\0\0"), chunk("cb00", "abc"), chunk("cb31", "xyz") })))
  t.eq(tostring(c.blocks[0]), "abc")
  t.eq(tostring(c.blocks[31]), "xyz")
  t.eq(c.blocks[1], nil)
  -- A chunk after the RIFF data is not read; a zero-length chunk names its page without data.
  local s = cpr({ chunk("cb02", ""), chunk("cb00", "a") }, 4 + 8 + 8 + 1) .. chunk("cb05", "zz")
  c = Cpr.new(s)
  t.eq(c.blocks[2], false)
  t.eq(tostring(c.blocks[0]), "a")
  t.eq(c.blocks[5], nil)
  -- Not a RIFF "AMS!" form: nothing.
  for _, s2 in ipairs({ "", "RIFF", "ULII\0\0\0\0AMS!", "RIFF\4\0\0\0AMX!", string.rep("\0", 64) }) do
    t.eq(Cpr.new(s2), nil)
  end
end)

t.case("CPR errors: a page id without digits, a chunk past the data or the file", function()
  local cases = {
    { cpr({ chunk("cbX1", "abc") }), "does not name a page" },
    { cpr({ chunk("cb0 ", "abcd") }), "does not name a page" },
    { cpr({ chunk("cb00", "abc", 4000) }), "past the end of the file" },
    { cpr({ chunk("cb00", "abcdef") }, 4 + 8 + 3), "past the end of the RIFF data" },
  }
  for _, c in ipairs(cases) do t.raises(function() Cpr.new(c[1]) end, c[2]) end
end)

t.case("the sample cartridges", function()
  local m = machine()
  -- Page 0 starts "test" then zeros; the other pages read 0xFF.
  t.eq(cart.insert(m, t.media("cpc-cartridge/caprice32/dummy.cpr"), "dummy.cpr"), true)
  t.eq(page(m, 0), "test" .. string.rep("\0", cart.PAGE - 4))
  for i = 1, 31 do t.eq(page(m, i), FF) end
  for _, name in ipairs({ "invalid_empty.cpr", "invalid_noriff.cpr", "invalid_noams.cpr" }) do
    t.raises(function() cart.insert(m, t.media("cpc-cartridge/caprice32/" .. name), name) end, "not a CPR image")
  end
  t.eq(page(m, 0):sub(1, 4), "test", "a refused file leaves the cartridge as it was")
  local gz = t.shared .. "/testdata/media/cpc-cartridge/sjasmplus/savecpr.cpr.gz"
  local s = t.sh("gzip -dc '" .. gz .. "'")
  if #s == 0 then t.skip("no test media: testdata/media/cpc-cartridge/sjasmplus/savecpr.cpr.gz") end
  cart.insert(m, s, "savecpr.cpr")
  for i = 0, 31 do t.eq(page(m, i):sub(1, 8), string.format("page: %02d", i)) end
end)

t.case("cartridge rules: refused files leave the cartridge untouched", function()
  local m = machine()
  cart.insert(m, cpr({ chunk("cb01", "keep") }), "a.cpr")
  local before = {}
  for i = 0, 31 do before[i] = page(m, i) end
  local cases = {
    { cpr({ chunk("cb00", "x"), chunk("cb40", "y") }), "x.cpr", "page 40 is outside" },
    { cpr({ chunk("cb00", "abc", 99999) }), "x.cpr", "past the end" },
    { cpr({ chunk("cbX1", "abc") }), "x.cpr", "does not name a page" },
    { "not a cartridge", "x.cpr", "not a CPR image" },
    { "raw bytes", "x.rom", "not a CPR image" },
    { "", "x.bin", "empty" },
    { string.rep("\1", cart.SIZE + 1), "x.bin", "do not fit" },
  }
  for _, c in ipairs(cases) do t.raises(function() cart.insert(m, c[1], c[2]) end, c[3]) end
  for i = 0, 31 do t.eq(page(m, i), before[i]) end
end)

t.case("cartridge rules: page filling, raw files, eject and the system cartridges", function()
  local m = machine()
  -- A page named by a chunk is zero-filled first, gets at most 16 KB, and a zero-length chunk leaves zeros.
  cart.insert(m, cpr({ chunk("fmt ", "...."), chunk("cb00", "ok"), chunk("cb03", ""),
    chunk("cb04", string.rep("\7", cart.PAGE + 10)) }), "p.cpr")
  t.eq(page(m, 0), "ok" .. string.rep("\0", cart.PAGE - 2))
  t.eq(page(m, 3), ZERO)
  t.eq(page(m, 4), string.rep("\7", cart.PAGE))
  t.eq(page(m, 5), FF)
  -- A raw .bin fills from the start; the rest reads 0xFF.
  cart.insert(m, string.rep("\1", cart.PAGE) .. "\2\3", "game.BIN")
  t.eq(page(m, 0), string.rep("\1", cart.PAGE))
  t.eq(page(m, 1), "\2\3" .. string.rep("\255", cart.PAGE - 2))
  cart.insert(m, string.rep("\9", cart.SIZE), "full.bin")
  t.eq(page(m, 31), string.rep("\9", cart.PAGE))
  t.eq(cart.eject(m), true)
  for i = 0, 31 do t.eq(page(m, i), FF) end
  t.raises(function() cart.system(m, "fr") end, "French system cartridge (kvo_rom_amstradcpc_plus_fr)")
  t.raises(function() cart.system(m, "es") end, "Spanish system cartridge")
  local ok, err = pcall(cart.system, m, "en")
  if not ok then
    t.ok(tostring(err):find("kvo_rom_amstradcpc_plus_en", 1, true), err)
    t.skip("the build has no English system cartridge (cpc-plus/system.cpr)")
  end
  local f = io.open(t.shared .. "/firmware/cpc-plus/system.cpr", "rb")
  if not f then t.skip("no firmware file " .. t.shared .. "/firmware/cpc-plus/system.cpr to compare the pages with") end
  local sys = Cpr.new(f:read("*a"))
  f:close()
  for i = 0, 7 do t.eq(page(m, i), tostring(sys.blocks[i])) end
  for i = 8, 31 do t.eq(page(m, i), FF) end
end)
