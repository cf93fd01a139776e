-- The CPC SNA snapshot reader (versions 1, 2 and 3). A file is read and checked whole (version, sizes, chunks,
-- runs) into a plan before anything changes; then, under the emulation controller's lock, the machine is
-- soft-reset and the plan applied. A refused file leaves the machine as it was and gives a message.
--
--   local ok, msg = sna.load(data, machine)       -- data: lumo.data; machine: a CPC machine object
--
-- Version 3 chunks ("MEM0": RAM pages 0-3, "MEM1": pages 4-7) are run-coded: 0xE5 n v (n > 0) is n copies of
-- v, 0xE5 0x00 one 0xE5, any other byte itself; a chunk decodes into at most 64 KB.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.amstradcpc.snapshots.sna")
require("kvo.interfaces.machine.amstradcpc.cpc464")
local C = ffi.C

local band, format = bit.band, string.format

local M = {}

M.HEADER = 256
M.MAX_FILE = 4 * 1048576
M.BANK = 65536
local PAGE = 16384
local V3_AT = 0x9C

local headerPt = ffi.typeof("const kvoAmstradSNAHeader*")
local headerv3Pt = ffi.typeof("const kvoAmstradSNAHeaderv3*")
M.SIZES = { header = ffi.sizeof("kvoAmstradSNAHeader"), v3 = ffi.sizeof("kvoAmstradSNAHeaderv3") }

-- Decodes a chunk's run-coded bytes p[0 .. size-1] into a 64 KB buffer (bytes past the data stay zero). The
-- buffer, or nil and a message when a run crosses the data's end or the output would pass 64 KB.
function M.decodeSNA3Data(p, size)
  local out = Data.new(M.BANK)
  ffi.fill(out.bytes, M.BANK, 0)
  local o, i, limit = out.bytes, 0, M.BANK
  local n = 0
  while i < size do
    local b = p[i]
    if b == 0xE5 then
      if i + 1 >= size then return nil, "SNA: A run is cut short" end
      local count = p[i + 1]
      if count == 0 then
        if n >= limit then return nil, "SNA: A chunk holds more than 64K" end
        o[n] = 0xE5
        n, i = n + 1, i + 2
      else
        if i + 2 >= size then return nil, "SNA: A run is cut short" end
        if n + count > limit then return nil, "SNA: A chunk holds more than 64K" end
        ffi.fill(o + n, count, p[i + 2])
        n, i = n + count, i + 3
      end
    else
      if n >= limit then return nil, "SNA: A chunk holds more than 64K" end
      o[n] = b
      n, i = n + 1, i + 1
    end
  end
  return out
end

local function ram128(machine) return (machine._ramPages or 4) == 8 end

-- Four 16 KB pages from a pointer, as slices of one buffer.
local function pages(into, first, d, offset)
  for k = 0, 3 do into[first + k] = { d = d, at = offset + k * PAGE } end
end

-- Reads and checks the whole file; the plan to apply, or nil and a message. `pass` accepts a dump size other
-- than 64 or 128 (no dump is copied), as version 3 does.
function M.plan(data, machine, pass)
  if type(data) ~= "table" or data.sz == nil then return nil, "SNA: Not a file" end
  local sz = data.sz
  if sz < M.HEADER then return nil, format("SNA: The file is cut short (%d bytes, the header needs %d)", sz, M.HEADER) end
  local h = ffi.cast(headerPt, data.bytes)
  local version = h.version
  if version < 1 or version > 3 then return nil, format("SNA: Unsupported version %d", version) end
  local size = h.size
  local plan = { version = version, h = h, ram = {} }
  if size == 64 or size == 128 then
    if sz < M.HEADER + size * 1024 then
      return nil, format("SNA: The file is cut short (%d bytes, a %dK dump needs %d)", sz, size, M.HEADER + size * 1024)
    end
    pages(plan.ram, 0, data, M.HEADER)
    if size == 128 and ram128(machine) then pages(plan.ram, 4, data, M.HEADER + M.BANK) end
  elseif version < 3 and not pass then
    return nil, "SNA: Invalid memory size"
  end
  if version == 3 then
    plan.v3 = ffi.cast(headerv3Pt, data.bytes + V3_AT)
    local at = M.HEADER + size * 1024
    if at > sz then return nil, format("SNA: The file is cut short (%d bytes, the chunks start at %d)", sz, at) end
    while at < sz do
      if at + 8 > sz then return nil, format("SNA: A chunk header at %d is cut short", at) end
      local id = ffi.string(data.bytes + at, 4)
      local p = data.bytes + at + 4
      local len = p[0] + p[1] * 256 + p[2] * 65536 + p[3] * 16777216
      if len > sz - at - 8 then return nil, format("SNA: Chunk %q at %d is cut short", id, at) end
      local first = id == "MEM0" and 0 or id == "MEM1" and ram128(machine) and 4 or nil
      if first then
        local d, err = M.decodeSNA3Data(data.bytes + at + 8, len)
        if not d then return nil, err end
        pages(plan.ram, first, d, 0)
      end
      at = at + 8 + len
    end
  end
  return plan
end

-- The processor, gate array, CRTC, ROM select, PPI, PSG and memory of a checked plan (the caller holds the lock).
local function applyV1(plan, machine)
  local h, m = plan.h, machine.handle
  local prefix = machine._prefix
  local r = m.z80.r
  r.af, r.bc, r.de, r.hl, r.ir = h.af, h.bc, h.de, h.hl, h.ir
  r.ix, r.iy, r.sp, r.pc = h.ix, h.iy, h.sp, h.pc
  r.afp, r.bcp, r.dep, r.hlp = h.afp, h.bcp, h.dep, h.hlp
  r.iffw = h.iff1 ~= 0 and 1 or 0
  r.iMode = h.imode <= 2 and h.imode or 2
  m.z80.flags = 0
  m.penS = band(h.gaSelected, 0x1F)
  for i = 0, 15 do m.palette[i] = band(C.amstradCPC464Colour(h.pal[i]), 0xFFFFFF) end
  m.border = band(C.amstradCPC464Colour(h.pal[16]), 0xFFFFFF)
  m.pInd[0], m.pInd[1] = -1, -1
  m.gateArray = h.gaMulti
  m.crtcS = band(h.crtcSelected, 0x1F)
  local crtc = m.crtc
  for i = 0, 17 do
    if machine._asic then
      -- the type-3 controller takes a write at its next step: set each register through the latch at once
      C.kvoCrtc3Write(crtc, i, h.crtcr[i])
      crtc.regs[band(crtc.asicAddrL, 0x1F)] = crtc.asicLatch
    else
      crtc.write(crtc, i, h.crtcr[i])
    end
  end
  m.romSelect = h.rom
  local out = C[prefix .. "IOWrite"]
  out(m.z80, 0xF700, h.ppiControl)
  out(m.z80, 0xF400, h.ppiA)
  out(m.z80, 0xF500, h.ppiB)
  out(m.z80, 0xF600, h.ppiC)
  m.aySelect = h.aySelected
  for i = 0, 15 do C.ay891xOut(m.ay, i, h.ay[i]) end
  m.machine.mapper(m.machine)   -- the whole paging chain, add-on boards included
  for p, src in pairs(plan.ram) do ffi.copy(m.ram[p], src.d.bytes + src.at, PAGE) end
end

local function applyV3(plan, machine)
  applyV1(plan, machine)
  local x, m = plan.v3, machine.handle
  m.crtc.hcc, m.crtc.vcc, m.crtc.vlc = x.hcc, band(x.vcc, 0x7F), band(x.vlc, 0x1F)
  m.gaInterrupt = x.intack ~= 0 and 1 or 0
  m.gaIntLine = x.gaIntCounter
end

-- Checks the file, then (the caller holds the lock) applies a version 1 or 2 file. True, or false and a message.
function M.loadSNAStatev1(data, machine, pass)
  local plan, err = M.plan(data, machine, pass)
  if not plan then return false, err end
  applyV1(plan, machine)
  return true
end

function M.loadSNAStatev3(data, machine)
  local plan, err = M.plan(data, machine, true)
  if not plan then return false, err end
  applyV3(plan, machine)
  return true
end

-- Checks the whole file, then under the lock soft-resets the machine and applies it. True, or false and a
-- message with the machine unchanged.
function M.load(data, machine)
  local plan, err = M.plan(data, machine)
  if not plan then return false, err end
  local ok, aerr
  withLock(machine.controller, function()
    local before = machine:saveSnapshot()
    ok, aerr = pcall(function()
      machine:reset(false)
      if plan.version == 3 then applyV3(plan, machine) else applyV1(plan, machine) end
    end)
    if not ok then machine:loadSnapshot(before) end
  end)
  if not ok then return false, "SNA: " .. tostring(aerr) end
  return true
end

return M
