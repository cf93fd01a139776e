-- The MSX cartridge boards as the machine classes build them: the type table (how each type string is made,
-- loaded, attached and freed), the type guess for unknown images above 64 KB, and the checks of a saved
-- cartridge entry against a record just built.
--
--   local carts = require("kvo.machine.msx.cartridges")
--   local t = carts.typeFor("auto", image)       -- "auto", or the guessed type, and whether it was guessed
--   local rec = carts.build(t, image)             -- {type, board, cart (native, freed by the collector), ...}
--   carts.checkEntry(rec, entry)                  -- raises with the reason when the entry does not fit rec
local ffi = require("ffi")
local Data = require("lumo.data")
local lumo = require("lumo")
local check = require("kvo.devices.snapshot")
require("kvo.interfaces.machine.msx.devices.cart.msxcart")
local C = ffi.C

local format, type, tostring = string.format, type, tostring

local M = {}

-- Bank numbers are 8 bits: no board reaches past 4 MB of an image, so a larger one is cut there (it costs no
-- more memory than the largest real cartridge).
M.MAX_IMAGE = 4 * 1048576

local cartPt = ffi.typeof("kvoMSXCart*")

-- type -> board: ctype of its record, create (image size), attach, free, windows (bank pointers) and their
-- size, battery RAM size (and the bytes saved of it), the SCC.
local function board(t) return t end
local ASCII8 = board { ctype = "kvoMSXCartAscii8*", create = function(n) return C.kvoMSXCartCreateAscii8(n) end,
  attach = "kvoMSXCartAttachAscii8", windows = 4, window = 0x2000 }
local BOARDS = {
  plain = board { ctype = "kvoMSXCart*", create = function() return C.kvoMSXCartCreate(65536) end,
    attach = "kvoMSXCartAttach", plain = true },
  ascii8 = ASCII8,
  ascii16 = board { ctype = "kvoMSXCartAscii16*", create = function(n) return C.kvoMSXCartCreateAscii16(n) end,
    attach = "kvoMSXCartAttachAscii16", windows = 2, window = 0x4000 },
  ["r-type"] = board { ctype = "kvoMSXCartRType*", create = function() return C.kvoMSXCartCreateRType() end,
    attach = "kvoMSXCartAttachRType", windows = 2, window = 0x4000 },
  konami = board { ctype = "kvoMSXCartKonami*", create = function(n) return C.kvoMSXCartCreateKonami(n) end,
    attach = "kvoMSXCartAttachKonami", windows = 4, window = 0x2000 },
  konamiscc = board { ctype = "kvoMSXCartKonamiSCC*", create = function() return C.kvoMSXCartCreateKonamiSCC() end,
    attach = "kvoMSXCartAttachKonamiSCC", windows = 4, window = 0x2000, scc = true },
  gamemaster2 = board { ctype = "kvoMSXCartKonamiSRam*", create = function() return C.kvoMSXCartCreateKonamiSRam() end,
    attach = "kvoMSXCartAttachKonamiSRam", free = "kvoMSXCartFreeKonamiSRam", windows = 4, window = 0x2000,
    ram = 8192, ctrl = true },
  crossblaim = board { ctype = "kvoMSXCartCrossBlaim*", create = function() return C.kvoMSXCartCreateCrossBlaim() end,
    attach = "kvoMSXCartAttachCrossBlaim", cross = true },
  ascii8sram8 = board { ctype = "kvoMSXCartAscii8SRam*",
    create = function(n) return C.kvoMSXCartCreateAscii8SRam(n, 8192) end, attach = "kvoMSXCartAttachAscii8SRam",
    free = "kvoMSXCartFreeAscii8SRam", windows = 4, window = 0x2000, ram = 8192, ctrl = true },
  ascii8sram2 = board { ctype = "kvoMSXCartAscii8SRam*",
    create = function(n) return C.kvoMSXCartCreateAscii8SRam(n, 2048) end, attach = "kvoMSXCartAttachAscii8SRam",
    free = "kvoMSXCartFreeAscii8SRam", windows = 4, window = 0x2000, ram = 2048, ctrl = true },
}
for _, t in ipairs({ "auto", "basic", "0x4000", "0x8000", "0x0000" }) do BOARDS[t] = BOARDS.plain end
M.BOARDS = BOARDS

-- The types a battery RAM file belongs to.
function M.hasRam(t) return BOARDS[t] ~= nil and BOARDS[t].ram ~= nil end

-- The guess's counters in the order that breaks ties: the first of the highest counts wins.
M.GUESS = {
  { "konamiscc", { [0x5000] = true, [0x9000] = true, [0xB000] = true, [0x7000] = true } },
  { "konami", { [0x4000] = true, [0x8000] = true, [0xA000] = true, [0x6000] = true } },
  { "ascii8", { [0x6800] = true, [0x7800] = true, [0x6000] = true, [0x7000] = true } },
  { "ascii16", { [0x6000] = true, [0x7000] = true, [0x77FF] = true } },
}

-- The counts of LD (nn),A stores to each counter's addresses over an image (lumo.data), "ascii8" less one.
function M.guessCounts(image)
  local counts = {}
  for i, g in ipairs(M.GUESS) do counts[i] = 0 end
  local b, n = image.bytes, image.sz
  for i = 0, n - 3 do
    if b[i] == 0x32 then
      local w = b[i + 1] + 256 * b[i + 2]
      for k, g in ipairs(M.GUESS) do
        if g[2][w] then counts[k] = counts[k] + 1 end
      end
    end
  end
  counts[3] = counts[3] - 1
  local out = {}
  for k, g in ipairs(M.GUESS) do out[g[1]] = counts[k] end
  return out, counts
end

-- The guessed type of an image: the counter with the highest count, ties to the first in M.GUESS.
function M.guess(image)
  local _, counts = M.guessCounts(image)
  local best = 1
  for k = 2, #counts do
    if counts[k] > counts[best] then best = k end
  end
  return M.GUESS[best][1]
end

-- The type to build for the database's type t ("auto" without an entry) and an image: the guess for "auto"
-- above 64 KB, plain for a type no board handles below 64 KB and ASCII 16 above. Also true when guessed.
function M.typeFor(t, image)
  t = type(t) == "string" and t:lower() or "auto"
  if t == "auto" and image.sz > 65536 then return M.guess(image), true end
  if not BOARDS[t] then return image.sz < 65536 and "auto" or "ascii16", false end
  return t, false
end

-- Builds the native record of type t over an image: {type, board, cart (its own pointer type; freed by the
-- collector), base (kvoMSXCart*), size (the ROM's bytes)}. Raises when memory runs out.
function M.build(t, image)
  local b = BOARDS[t]
  if not b then error(format("unknown cartridge type %q", tostring(t)), 2) end
  local n = math.min(image.sz, M.MAX_IMAGE)
  local c = b.create(n)
  if c == nil then error("not enough memory for the cartridge", 2) end
  c = ffi.gc(ffi.cast(b.ctype, c), C[b.free or "kvoMSXCartFree"])
  local base = ffi.cast(cartPt, c)
  if b.plain then
    C.kvoMSXCartFlash(base, image.bytes, n)
  else
    C.kvoMSXCartFlashAll(base, image.bytes, n)
  end
  return { type = t, board = b, cart = c, base = base, size = tonumber(base.mask) + 1 }
end

-- Attaches a built record to slot `slot` of a machine record (any model).
function M.attach(rec, machine, slot) C[rec.board.attach](machine, rec.cart, slot) end

-- The whole battery RAM of a record as data (8192 bytes of the Game Master 2, else the RAM's size).
function M.ramOf(rec)
  local b = rec.board
  if not b.ram then return nil end
  return Data.new(ffi.string(rec.cart.sram, b.ram))
end

-- Copies bytes (lumo.data or text) into the battery RAM, at most its size.
function M.setRam(rec, d)
  local b = rec.board
  local bytes, n = d, #tostring(d)
  if type(d) ~= "string" then bytes, n = d.bytes, d.sz end
  ffi.copy(rec.cart.sram, bytes, math.min(n, b.ram))
end

-- The cartridge entry of a record: b (window offsets, or Cross Blaim's bank), scc, sram and ctrl.
function M.saveEntry(rec, entry)
  local b, c = rec.board, rec.cart
  if b.windows then
    entry.b = {}
    for w = 0, b.windows - 1 do entry.b[w] = tonumber(c.b[w] - c.rom) end
  elseif b.cross then
    entry.b = tonumber(c.b)
  end
  if b.scc then entry.scc = require("kvo.devices.audio.scc").new():saveSnapshot(c.scc) end
  if b.ram then
    entry.sram = M.ramOf(rec):z()
    entry.ctrl = {}
    for w = 0, 3 do entry.ctrl[w] = c.ctrl[w] end
  end
  return entry
end

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end

-- Checks a saved entry against a record built for it and returns what to apply: raises with the reason when the
-- type differs from the record's, an offset is not a bank boundary inside the ROM, a bank number or control
-- value is out of range, or the RAM is not the record's size.
function M.checkEntry(rec, e)
  if e.type ~= rec.type then
    error(format("the cartridge is of type %s, not %s", rec.type, tostring(e.type)), 0)
  end
  local b = rec.board
  local ready = {}
  if b.windows and e.b ~= nil then
    if type(e.b) ~= "table" then error("bad bank offsets", 0) end
    ready.b = {}
    for w = 0, b.windows - 1 do
      local o = e.b[w]
      if not check.whole(o, 0, rec.size - b.window) or o % b.window ~= 0 then
        error(format("bad bank offset %s of window %d (the ROM holds %d bytes in banks of %d)", tostring(o), w,
          rec.size, b.window), 0)
      end
      ready.b[w] = o
    end
    for k in pairs(e.b) do
      if not (type(k) == "number" and k >= 0 and k < b.windows and k % 1 == 0) then
        error(format("bad bank window %s (the board has %d)", tostring(k), b.windows), 0)
      end
    end
  elseif b.cross and e.b ~= nil then
    if not check.whole(e.b, 0, 3) then error(format("bad bank %s", tostring(e.b)), 0) end
    ready.bank = e.b
  end
  if b.scc and e.scc ~= nil then
    -- (checked whole on a scratch chip: a bad one changes nothing)
    local scc = require("kvo.devices.audio.scc").new()
    local ok, err = pcall(scc.loadSnapshot, scc, ffi.new("kvoSCC"), e.scc)
    if not ok then error(tostring(err), 0) end
    ready.scc = e.scc
  end
  if b.ram then
    if e.sram ~= nil then
      local raw = isData(e.sram) and e.sram:uz(b.ram)
      if not raw or raw.sz ~= b.ram then error(format("the battery RAM is not %d bytes", b.ram), 0) end
      ready.sram = raw
    end
    if e.ctrl ~= nil then
      if type(e.ctrl) ~= "table" then error("bad ctrl", 0) end
      for w = 0, 3 do
        if not check.whole(e.ctrl[w], 0, 255) then error(format("bad ctrl[%d]", w), 0) end
      end
      ready.ctrl = e.ctrl
    end
  end
  return ready
end

-- Applies what checkEntry returned to the record.
function M.applyEntry(rec, ready)
  local c = rec.cart
  if ready.b then
    for w, o in pairs(ready.b) do
      c.b[w] = c.rom + o
      c.bD[w] = c.romD + o
    end
  end
  if ready.bank then c.b = ready.bank end
  if ready.scc then require("kvo.devices.audio.scc").new():loadSnapshot(c.scc, ready.scc) end
  if ready.ctrl then
    for w = 0, 3 do c.ctrl[w] = ready.ctrl[w] end
  end
  if ready.sram then ffi.copy(c.sram, ready.sram.bytes, rec.board.ram) end
end

return M
