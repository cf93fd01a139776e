-- The cartridge of the Plus and GX4000 machines: 512 KB in 32 pages of 16 KB behind the ASIC's mapper, filled
-- from CPR images, raw ".bin" files and the built-in system cartridges.
--
--   local cart = require("kvo.machine.amstradcpc.cartridge")
--   cart.insert(rec, data, path)   -- rec: the machine record (any ASIC build), data: the file's bytes
--   cart.eject(rec)
--   cart.system(rec, "en")         -- the built-in system cartridge of that language
--
-- A file is parsed and checked completely before the cartridge is touched: a refused file raises an error with
-- the reason and leaves the cartridge as it was. Pages without a chunk read 0xFF; a page named by a chunk is
-- zero-filled and then receives up to 16 KB of the chunk. A file that is not a CPR image is copied raw only when
-- it is named ".bin".
local ffi = require("ffi")
local Data = require("lumo.data")
local Cpr = require("kvo.decoders.cpr")
local resources = require("brx.resources")
require("kvo.interfaces.machine.amstradcpc.cpc464")

local M = {}

M.PAGE = 16384
M.PAGES = 32
M.SIZE = M.PAGE * M.PAGES

-- The built-in system cartridges by language; "en" for anything else.
M.SYSTEMS = {
  en = { res = "kvo_rom_amstradcpc_plus_en", name = "English" },
  fr = { res = "kvo_rom_amstradcpc_plus_fr", name = "French" },
  es = { res = "kvo_rom_amstradcpc_plus_es", name = "Spanish" },
}

local recType = ffi.typeof("amstradCPC464*")

local function record(rec)
  if type(rec) == "number" then rec = ffi.cast("uintptr_t", rec) end
  return ffi.cast(recType, rec)
end

local function asData(data)
  if type(data) == "string" then return #data > 0 and Data.new(data) or nil end
  return data
end

-- What a file puts in the cartridge: {pages = {[n] = slice or false}} or {raw = data}. Raises an error naming
-- the reason when the file is refused.
function M.parse(data, path)
  data = asData(data)
  local where = path and (" " .. path) or ""
  local ok, cpr = pcall(Cpr.new, data)
  if not ok then error("cartridge" .. where .. ": " .. tostring(cpr), 0) end
  if cpr then
    for page in pairs(cpr.blocks) do
      if page >= M.PAGES then
        error(string.format("cartridge%s: page %d is outside the %d pages of the cartridge", where, page, M.PAGES), 0)
      end
    end
    return { pages = cpr.blocks }
  end
  local ext = path and path:lower():match("%.([%w]+)$")
  if ext ~= "bin" then error("cartridge" .. where .. ": not a CPR image (no RIFF \"AMS!\" form)", 0) end
  if data == nil then error("cartridge" .. where .. ": the file is empty", 0) end
  if data.sz > M.SIZE then
    error(string.format("cartridge%s: %d bytes do not fit in the %d of the cartridge", where, data.sz, M.SIZE), 0)
  end
  return { raw = data }
end

-- Puts a parsed image in the cartridge.
function M.fill(rec, image)
  rec = record(rec)
  for i = 0, M.PAGES - 1 do ffi.fill(rec.rom[i], M.PAGE, 0xFF) end
  if image.raw then
    local d, off = image.raw, 0
    for i = 0, M.PAGES - 1 do
      if off >= d.sz then break end
      local n = math.min(M.PAGE, d.sz - off)
      ffi.copy(rec.rom[i], d.bytes + off, n)
      off = off + n
    end
    return
  end
  for page, slice in pairs(image.pages) do
    ffi.fill(rec.rom[page], M.PAGE, 0)
    if slice then ffi.copy(rec.rom[page], slice.bytes, math.min(slice.sz, M.PAGE)) end
  end
end

-- Inserts a cartridge file (its bytes and its name). True, or an error and the cartridge untouched.
function M.insert(rec, data, path)
  M.fill(rec, M.parse(data, path))
  return true
end

function M.eject(rec)
  rec = record(rec)
  for i = 0, M.PAGES - 1 do ffi.fill(rec.rom[i], M.PAGE, 0xFF) end
  return true
end

-- Loads the built-in system cartridge of language v ("es", "fr", anything else English).
function M.system(rec, v)
  local s = M.SYSTEMS[v] or M.SYSTEMS.en
  local d = resources.dataNamed(s.res)
  if d == nil then
    error(string.format("the %s system cartridge (%s) is not built in", s.name, s.res), 0)
  end
  if d.sz > M.SIZE then error(string.format("the system cartridge %s holds %d bytes", s.res, d.sz), 0) end
  M.fill(rec, { raw = d })
  return true
end

return M
