-- Readers of the Spectrum snapshot files, SNA (48K and 128K) and Z80 (versions 1 to 3). A reader checks the
-- whole file first (sizes, page numbers, runs, end marker, the hardware it was taken on) and returns a plan the
-- machine applies under the emulation controller's lock; a file that fails changes nothing.
--
--   local plan, err = snapshot.sna(data, line)   -- data: lumo.data; line: "16", "48", "128" or "plus3"
--   plan = {cpu = {af, bc, ..., iff1, iff2, im}, popPC, border, ram = {[page] = lumo.data or false (zeroed)},
--           memory7f, memory1f, aySelect, ay = {[0] = r0, ...}}
--
-- Page indexes in plans are the machine's own RAM pages (48K line: 0 = 4000, 1 = 8000, 2 = C000; 16K: 0; the
-- paged models: banks 0-7).
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
require("kvo.interfaces.machine.zxspectrum.snapshot")

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local format = string.format

local M = {}

-- Bytes of a snapshot file: a Z80 of sixteen 16 KB pages stored plainly takes about 263 KB, a SNA 147 KB.
M.MAX_FILE = 1048576

local PAGE = 16384
M.SNA48 = 49179
M.SNA128 = { [131103] = 5, [147487] = 6 }   -- file size -> bank slots after the extension

local snaPt = ffi.typeof("const kvoZXSnaHeader*")
local sna128Pt = ffi.typeof("const kvoZXSnaHeader128k*")
local z80Pt = ffi.typeof("const kvoZXZ80Header*")
local z80v2Pt = ffi.typeof("const kvoZXZ80Headerv2*")
local z80psPt = ffi.typeof("const kvoZXZ80PS*")
M.SIZES = { sna = ffi.sizeof("kvoZXSnaHeader"), sna128 = ffi.sizeof("kvoZXSnaHeader128k"),
  z80 = ffi.sizeof("kvoZXZ80Header"), z80v2 = ffi.sizeof("kvoZXZ80Headerv2"), ps = ffi.sizeof("kvoZXZ80PS") }

local function slice(d, offset, n) return Data.new(ffi.string(d.bytes + offset, n)) end

-- True when every byte of the page is 0x00 or 0xFF (nothing a 16K machine would miss).
local function blank(p, n)
  for i = 0, n - 1 do
    local b = p[i]
    if b ~= 0 and b ~= 0xFF then return false end
  end
  return true
end

-- The three 16 KB blocks of a 48K image (4000, 8000, C000) as the line's pages; nil and a message when a 16K
-- machine would lose data above 7FFF.
local function image48(blocks, line)
  if line == "16" then
    for i = 2, 3 do
      local b = blocks[i]
      if b and not blank(b.bytes, b.sz) then return nil, "The snapshot uses memory above 7FFF (16K machine)" end
    end
    return { [0] = blocks[1] or false }
  end
  if line == "48" then return { [0] = blocks[1] or false, blocks[2] or false, blocks[3] or false } end
  local ram = { [5] = blocks[1] or false, [2] = blocks[2] or false, [0] = blocks[3] or false }
  for _, b in ipairs({ 1, 3, 4, 6, 7 }) do ram[b] = ram[b] or false end
  return ram
end

-- SNA ------------------------------------------------------------------------------------------------------------

local function snaCpu(h)
  local iff = band(rshift(h.inte, 2), 1)
  return { af = h.af, bc = h.bc, de = h.de, hl = h.hl, afp = h.afp, bcp = h.bcp, dep = h.dep, hlp = h.hlp,
    ix = h.ix, iy = h.iy, sp = h.sp, pc = 0, i = h.i, r = h.r, iff1 = iff, iff2 = iff, im = band(h.iMode, 3) }
end

-- A SNA file: nil without a message for the CPC's format, nil and a message for anything else it cannot load.
function M.sna(d, line)
  if d.sz >= 8 and ffi.string(d.bytes, 8) == "MV - SNA" then return nil end
  if d.sz ~= M.SNA48 and not M.SNA128[d.sz] then
    return nil, format("Not a SNA snapshot (%d bytes)", d.sz)
  end
  local h = ffi.cast(snaPt, d.bytes)
  local off = M.SIZES.sna
  local blocks = { slice(d, off, PAGE), slice(d, off + PAGE, PAGE), slice(d, off + 2 * PAGE, PAGE) }
  local plan = { cpu = snaCpu(h), border = band(h.bColor, 7) }
  if d.sz == M.SNA48 then
    local ram, err = image48(blocks, line)
    if not ram then return nil, err end
    plan.ram, plan.popPC = ram, true
    if line == "128" or line == "plus3" then plan.memory7f, plan.memory1f = 0x30, 4 end
    return plan
  end
  if line ~= "128" and line ~= "plus3" then return nil, "128K SNA Not supported" end
  local x = ffi.cast(sna128Pt, d.bytes + M.SNA48)
  local paged = band(x.m7, 7)
  local slots = M.SNA128[d.sz]
  if slots == 5 and (paged == 2 or paged == 5) then
    return nil, format("Bad 128K SNA: bank %d paged in a file without its slot", paged)
  end
  plan.cpu.pc = x.pc
  plan.memory7f = x.m7
  plan.memory1f = band(x.m7, 0x10) ~= 0 and 4 or 0
  local ram = { [5] = blocks[1], [2] = blocks[2] }
  ram[paged] = blocks[3]
  local pos = M.SNA48 + M.SIZES.sna128
  for _, b in ipairs({ 0, 1, 3, 4, 6, 7 }) do
    if b == paged then
      if slots == 6 then pos = pos + PAGE end
    else
      ram[b] = slice(d, pos, PAGE)
      pos = pos + PAGE
    end
  end
  plan.ram = ram
  return plan
end

-- Z80 ------------------------------------------------------------------------------------------------------------

-- Expands Z80-compressed bytes src[pos .. stop-1] into out[0 .. size-1] (ED ED n v: n bytes v; anything else is
-- literal) until the input ends or the output is full. The bytes written and the next input position, or nil
-- and a message for a run cut by the end of the input or one that would pass the end of the output.
function M.unpack(src, pos, stop, out, size)
  local o = 0
  while pos < stop and o < size do
    local b = src[pos]
    if b == 0xED and pos + 1 < stop and src[pos + 1] == 0xED then
      if pos + 3 >= stop then return nil, "a compressed run is cut short" end
      local n = src[pos + 2]
      if o + n > size then return nil, "a compressed run passes the end of its page" end
      ffi.fill(out + o, n, src[pos + 3])
      o = o + n
      pos = pos + 4
    else
      out[o] = b
      o = o + 1
      pos = pos + 1
    end
  end
  return o, pos
end

-- One page block's data decoded into 16 KB: compressed data must fill the page exactly, 0xFFFF means 16384 raw
-- bytes. The page and the offset of the next block, or nil and a message.
function M.snapZ80DecodeMemory(d, offset)
  if offset + M.SIZES.ps > d.sz then return nil, "a page header is cut short" end
  local ps = ffi.cast(z80psPt, d.bytes + offset)
  local len, page = ps.length, ps.page
  local start = offset + M.SIZES.ps
  if len == 0xFFFF then
    if start + PAGE > d.sz then return nil, format("page %d is cut short", page) end
    return slice(d, start, PAGE), start + PAGE, page
  end
  if len == 0 or start + len > d.sz then return nil, format("page %d is cut short", page) end
  local out = Data.new(PAGE)
  local n, next = M.unpack(d.bytes, start, start + len, out.bytes, PAGE)
  if not n then return nil, format("page %d: %s", page, next) end
  if n ~= PAGE or next ~= start + len then return nil, format("page %d does not fill 16 KB exactly", page) end
  return out, start + len, page
end

-- Every page block from `offset` to the end of the file: page number -> 16 KB (pages 0-2 and 11 skipped).
function M.snapZ80ExtractMemory(d, offset)
  local pages = {}
  while offset < d.sz do
    local data, next, page = M.snapZ80DecodeMemory(d, offset)
    if not data then return nil, next end
    if page >= 12 then return nil, format("Bad page number %d", page) end
    if page >= 3 and page <= 10 then pages[page] = data end
    offset = next
  end
  return pages
end

-- What a version 2/3 file was taken on: "16", "48", "128" or "plus3" (with port 1FFD), or nil and a message.
-- The hardware byte's meaning differs between version 2 (length 23) and version 3; `remu` bit 7 turns a 48K
-- into a 16K (a 128K into a +2, a +3 into a +2A).
function M.z80Model(hw, length, remu)
  local kind
  if length == 23 then
    if hw == 0 or hw == 1 then kind = "48" elseif hw == 3 or hw == 4 then kind = "128" end
  else
    if hw == 0 or hw == 1 or hw == 3 then
      kind = "48"
    elseif hw == 4 or hw == 5 or hw == 6 or hw == 9 or hw == 12 then
      kind = "128"
    elseif hw == 7 or hw == 8 or hw == 13 then
      kind = "plus3"
    end
  end
  if not kind then return nil, format("Unsupported Z80 hardware model %d", hw) end
  if kind == "48" and band(remu, 0x80) ~= 0 then kind = "16" end
  return kind
end

local function z80Cpu(h)
  local cpu = { af = bor(lshift(h.a, 8), h.f), bc = h.bc, de = h.de, hl = h.hl, afp = bor(lshift(h.ap, 8), h.fp),
    bcp = h.bcp, dep = h.dep, hlp = h.hlp, ix = h.ix, iy = h.iy, sp = h.sp, pc = h.pc, i = h.i,
    -- bit 0 of flags1 is bit 7 of R (a flags1 of 255 stands for 1)
    r = bor(band(h.r, 0x7F), lshift(band(h.flags1 == 255 and 1 or h.flags1, 1), 7)),
    iff1 = h.iff ~= 0 and 1 or 0, iff2 = h.iff2 ~= 0 and 1 or 0, im = band(h.flags2, 3) }
  return cpu
end

local function border(h) return band(rshift(h.flags1 == 255 and 1 or h.flags1, 1), 7) end

-- A Z80 file, version 1, 2 or 3, for a machine line; nil and a message when it cannot load there.
function M.z80(d, line)
  if d.sz < M.SIZES.z80 then return nil, "The Z80 header is cut short" end
  local h = ffi.cast(z80Pt, d.bytes)
  local plan = { cpu = z80Cpu(h), border = border(h) }
  local paged = line == "128" or line == "plus3"
  if h.pc ~= 0 then
    -- version 1: a 48K image, compressed (with the end marker 00 ED ED 00) or raw
    local blocks = {}
    if band(h.flags1 == 255 and 1 or h.flags1, 0x20) ~= 0 then
      local image = Data.new(3 * PAGE)
      local n, pos = M.unpack(d.bytes, M.SIZES.z80, d.sz, image.bytes, 3 * PAGE)
      if not n then return nil, pos end
      if n ~= 3 * PAGE then return nil, "The Z80 data is cut short" end
      if pos + 4 > d.sz or ffi.string(d.bytes + pos, 4) ~= "\0\237\237\0" then
        return nil, "The Z80 data has no end marker"
      end
      for i = 1, 3 do blocks[i] = slice(image, (i - 1) * PAGE, PAGE) end
    else
      if d.sz < M.SIZES.z80 + 3 * PAGE then return nil, "The Z80 data is cut short" end
      for i = 1, 3 do blocks[i] = slice(d, M.SIZES.z80 + (i - 1) * PAGE, PAGE) end
    end
    if paged then
      local ram = { [5] = blocks[1], [2] = blocks[2], [1] = blocks[3] }
      for _, b in ipairs({ 0, 3, 4, 6, 7 }) do ram[b] = false end
      plan.ram, plan.memory7f, plan.memory1f = ram, 0x31, 4
    else
      local ram, err = image48(blocks, line)
      if not ram then return nil, err end
      plan.ram = ram
    end
    return plan
  end
  -- versions 2 and 3
  if d.sz < M.SIZES.z80 + 2 then return nil, "The Z80 header is cut short" end
  local x = ffi.cast(z80v2Pt, d.bytes)
  local length = x.length
  if length ~= 23 and length ~= 54 and length ~= 55 then return nil, format("Bad Z80 header length %d", length) end
  if M.SIZES.z80 + 2 + length > d.sz then return nil, "The Z80 header is cut short" end
  local kind, kerr = M.z80Model(x.hardwareModel, length, x.remu)
  if not kind then return nil, kerr end
  if not paged and (kind == "128" or kind == "plus3") then return nil, "128K Z80 Not supported" end
  local pages, perr = M.snapZ80ExtractMemory(d, M.SIZES.z80 + 2 + length)
  if not pages then return nil, perr end
  plan.cpu.pc = x.pc
  if kind == "16" or kind == "48" then
    local need = kind == "16" and { 8 } or { 8, 4, 5 }
    for _, p in ipairs(need) do
      if not pages[p] then return nil, format("The Z80 file lacks page %d", p) end
    end
    local ram, err = image48({ pages[8], pages[4], pages[5] }, paged and "128" or line)
    if not ram then return nil, err end
    plan.ram = ram
    if paged then plan.memory7f, plan.memory1f = 0x30, 4 end
  else
    for _, p in ipairs({ 8, 4, 5 }) do
      if not pages[p] then return nil, format("The Z80 file lacks page %d", p) end
    end
    local ram = {}
    for b = 0, 7 do ram[b] = pages[b + 3] or false end
    plan.ram = ram
    plan.memory7f = x.l7ffd
    plan.memory1f = band(x.l7ffd, 0x10) ~= 0 and 4 or 0
    if length == 55 then plan.memory1f = x.l1ffd end
  end
  if paged then
    plan.aySelect = band(x.lfffd, 15)
    plan.ay = {}
    for i = 0, 15 do plan.ay[i] = x.ay[i] end
  end
  return plan
end

return M
