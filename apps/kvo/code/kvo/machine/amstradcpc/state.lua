-- The CPC machine state kept in state files: the processor, the monitor and the gate array, the PPI, the PSG,
-- the CRTC with its pipelines, the tape lines, the RAM pages (each 16 KB, zlib), and by model the RAM
-- configuration (`pal`), the floppy controller's timing registers and the Plus ASIC (`asic`: registers,
-- sprites with their row as an offset into the sprite RAM, DMA channels, colour RAM, sprite RAM zlib-compressed).
--
--   local s = state.save(machine)              -- under the lock, at an instruction boundary
--   local ready = state.check(machine, s)      -- raises with the reason; nothing written
--   state.apply(machine, s, ready)             -- under the lock
--
-- Every index and offset the native core takes from the record is checked against its table here, and every
-- blob against its size, before anything is written.
local ffi = require("ffi")
local Data = require("lumo.data")
local snapshot = require("kvo.devices.snapshot")
local z80 = require("kvo.devices.cpu.z80")
local Ay = require("kvo.devices.audio.ay891x")
local Machine = require("kvo.machine")
local lumo = require("lumo")
local bit = require("bit")
require("kvo.interfaces.devices.storage.disk.upd765")
local C = ffi.C

local format, type, ipairs, pairs, tostring, tonumber = string.format, type, ipairs, pairs, tostring, tonumber
local whole = snapshot.whole

local M = {}

local PAGE = 16384
local SPRITE_RAM = 4096
local U8, U16, U32 = 0xFF, 0xFFFF, 0xFFFFFFFF

-- Fields of the record: {key, min, max}, or with real = true any number in min..max.
M.FIELDS = {
  { "dline", 0, 400 }, { "dhs", 0, U32 }, { "dlhs", 0, U32 }, { "dllhs", 0, 1 },
  { "dclock", -64, 640, real = true }, { "dpll", -64, 64, real = true },
  { "epsilon", -65536, 65536, real = true }, { "beta", -65536, 65536, real = true },
  { "hsyncDelay", 0, U32 }, { "ma", 0, U32 }, { "byteL", 0, U8 }, { "border", 0, 0xFFFFFF }, { "pCol", 0, 0xFFFFFF },
  { "ppiA", 0, U8 }, { "ppiB", 0, U8 }, { "ppiC", 0, U8 }, { "aySelect", 0, U8 }, { "ayMode", 0, 3 },
  { "ppiControl", 0, U8 }, { "keyboardLine", 0, 15 }, { "penS", 0, 31 }, { "gateArray", 0, U8 }, { "vsync", 0, U8 },
  { "gaIntLine", 0, U8 }, { "gaIntDelay", 0, U8 }, { "gaInterrupt", 0, 1 }, { "romSelect", 0, U8 },
  { "videoMode", 0, 3 }, { "crtcS", 0, 31 }, { "controlLines", 0, U32 }, { "level", 0, 1 }, { "elevel", 0, 1 },
  { "mic", 0, 1 }, { "tapeT", 0, U32 }, { "tapeRunUp", 0, 1000000 }, { "tapeRunAcc", 0, U32 },
}
-- Arrays of the record: {key, count, min, max}, saved 1-based.
M.ARRAYS = {
  { "palette", 16, 0, 0xFFFFFF }, { "pInd", 2, -1, 15 }, { "deL", 16, 0, U8 }, { "raL", 16, 0, U8 },
  { "hsL", 16, 0, U8 }, { "maL", 16, 0, U16 },
}
M.CRTC = {
  { "ma", 0, U16 }, { "ra", 0, U8 }, { "output", 0, U32 }, { "vcc", 0, 0x7F }, { "vlc", 0, 0x1F }, { "hcc", 0, U8 },
  { "vsl", 0, U8 }, { "ctrl", 0, U32 }, { "hsc", 0, U8 }, { "lc", 0, 0x1F }, { "mc", 0, U16 }, { "c4", 0, U8 },
  { "c0", 0, U8 }, { "c12", 0, U8 }, { "c13", 0, U8 }, { "c2", 0, U8 }, { "c9", 0, U8 },
}
-- (the largest values Specify gives, in controller steps)
M.UPD765 = { { "hut", 0, 240000 }, { "srt", 0, 8000 }, { "hlt", 0, 128000 } }
-- The drives as the disk system left them: the motor (the controller's `control` bit 0, which the machine's
-- motor port sets) and the cylinder each drive's head is on (`trackI`, drives 0-3; `lastPCN`, the last cylinder
-- reported). A restored controller is idle; the disks are the ones the drives hold now.
M.UPD765_MOTOR = { "motor", 0, 1 }
M.UPD765_TRACK = { "lastPCN", 0, U8 }
M.UPD765_TRACKS = { "trackI", 4, 0, U8 }
M.UPD765_BUSY = { "busy", 0, 3 }

M.ASIC = {
  { "asicCtrl", 0, U32 }, { "asicLockState", 0, 4 }, { "asicLockI", 0, 13 }, { "asicRMR2", 0, U8 },
  { "asicPRI", 0, U8 }, { "asicIVR", 0, U8 }, { "asicStatus", 0, U8 }, { "asicInt", 0, U8 },
  { "asicSpritesTest", 0, U16 }, { "asicSpritem", 0, 256 }, { "asicSpriteM", 0, 15 }, { "asicX", -32768, 32767 },
  { "asicByteI", 0, 3 }, { "asicDmaI", 0, 3 }, { "asicBusInt", 0, U8 },
}
M.ASIC_ARRAYS = {
  { "asicSpritePal", 16, 0, U32 }, { "asicColorRam", 64, 0, U8 }, { "asicIntLatch", 2, 0, U8 },
  { "asicByteL0", 4, 0, U8 }, { "asicByteL1", 4, 0, U8 }, { "asicByteL2", 4, 0, U8 },
}
M.ASIC_CRTC = { { "asicSplit", 0, U8 }, { "asicSoft", 0, U8 }, { "asicSplitAddr", 0, U16 }, { "asicAddrL", 0, 31 },
  { "asicLatch", 0, U8 } }
-- A sprite's row pointer is kept as an offset into the sprite RAM; a row is 16 bytes.
M.SPRITE = { { "x", -32768, 32767 }, { "y", -32768, 32767 }, { "mx", 0, 3 }, { "my", 0, 3 }, { "yy", -128, 127 },
  { "line", 0, SPRITE_RAM - 16 } }
M.DMA = { { "pc", 0, U16 }, { "loop", 0, U16 }, { "looppc", 0, U16 }, { "delay", 0, U16 }, { "dcount", 0, U16 },
  { "pss", 0, U8 }, { "op", 0, 0x10000 } }

local function isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end
local function z(p, n) return (assert(Data.new(ffi.string(p, n)):z())) end
local function u64text(v) return (tostring(v):gsub("ULL$", "")) end

local function saveFields(rec, list, into)
  for _, f in ipairs(list) do into[f[1]] = tonumber(rec[f[1]]) end
  return into
end
local function saveArrays(rec, list, into)
  for _, a in ipairs(list) do
    local t, p = {}, rec[a[1]]
    for i = 1, a[2] do t[i] = tonumber(p[i - 1]) end
    into[a[1]] = t
  end
  return into
end

-- Field checks with this module's messages ("<what>: bad <key> (<value>)").
local function checkFields(s, list, what, required)
  for _, f in ipairs(list) do
    local v = s[f[1]]
    local ok
    if v == nil then
      ok = not required
    elseif f.real then
      ok = type(v) == "number" and v == v and v >= f[2] and v <= f[3]
    else
      ok = whole(v, f[2], f[3])
    end
    if not ok then error(format("%s: bad %s (%s)", what, f[1], tostring(v)), 0) end
  end
end
local function checkArrays(s, list, what)
  for _, a in ipairs(list) do
    local t = s[a[1]]
    if t ~= nil then
      if type(t) ~= "table" then error(format("%s: bad %s", what, a[1]), 0) end
      for i = 1, a[2] do
        if not whole(t[i], a[3], a[4]) then error(format("%s: bad %s[%d] (%s)", what, a[1], i, tostring(t[i])), 0) end
      end
    end
  end
end
local function applyFields(rec, list, s)
  for _, f in ipairs(list) do
    if s[f[1]] ~= nil then rec[f[1]] = s[f[1]] end
  end
end
local function applyArrays(rec, list, s)
  for _, a in ipairs(list) do
    local t = s[a[1]]
    if t then
      local p = rec[a[1]]
      for i = 1, a[2] do p[i - 1] = t[i] end
    end
  end
end

local function hasPal(machine) return machine._ramPages == 8 end

-- Saving ------------------------------------------------------------------------------------------------------------

local function saveAsic(h)
  local a = saveFields(h, M.ASIC, {})
  a.asicColorI = tonumber(h.asicColorI)
  saveArrays(h, M.ASIC_ARRAYS, a)
  saveFields(h.crtc, M.ASIC_CRTC, a)
  a.asicSpriteRam = z(h.asicSpriteRam, SPRITE_RAM)
  local base = ffi.cast("uintptr_t", h.asicSpriteRam)
  a.asicSprites = {}
  for n = 0, 15 do
    local sp = h.asicSprites[n]
    local off = sp.line == nil and 0 or tonumber(ffi.cast("uintptr_t", sp.line) - base)
    if off < 0 or off > SPRITE_RAM - 16 then off = 0 end
    a.asicSprites[n + 1] = { x = sp.x, y = sp.y, mx = sp.mx, my = sp.my, yy = sp.yy, line = off }
  end
  a.asicDma = {}
  for c = 0, 2 do a.asicDma[c + 1] = saveFields(h.asicDma[c], M.DMA, {}) end
  return a
end

-- The machine's part of a saved state (the caller holds the lock, the core at an instruction boundary).
function M.save(machine, s)
  local h = machine.handle
  s.cpu = z80.saveSnapshot(h.z80)
  saveFields(h, M.FIELDS, s)
  saveArrays(h, M.ARRAYS, s)
  s.tapeDelay = u64text(h.tapeDelay)
  s.ay = Ay.new():saveSnapshot(h.ay)
  s.crtc = saveFields(h.crtc, M.CRTC, {})
  s.crtc.regs = {}
  for i = 0, 31 do s.crtc.regs[i + 1] = h.crtc.regs[i] end
  s.ram = {}
  for p = 0, machine._ramPages - 1 do s.ram[p] = z(h.ram[p], PAGE) end
  if hasPal(machine) then s.pal = h.pal end
  if machine._fdc then
    local u = h.upd765
    s.upd765 = saveFields(u, M.UPD765, {})
    s.upd765.motor = bit.band(u.control, 1)
    saveFields(u, { M.UPD765_TRACK }, s.upd765)
    saveArrays(u, { M.UPD765_TRACKS }, s.upd765)
    -- (a command under way: the drive it uses, so that the restored controller can end it)
    if bit.band(u.status, 0x10) ~= 0 then s.upd765.busy = bit.band(u.buffer[0], 3) end
  end
  if machine._asic then s.asic = saveAsic(h) end
  return s
end

-- Checking ----------------------------------------------------------------------------------------------------------

-- Inflates a blob of exactly `size` bytes; `message` on a blob that does not inflate.
local function blob(v, size, what, message)
  if not isData(v) then error(format("%s: not a data block", what), 0) end
  local raw = v:uz(size)
  if not raw then error(message or format("%s does not inflate", what), 0) end
  if raw.sz ~= size then error(format("%s holds %d bytes, not %d", what, raw.sz, size), 0) end
  return raw
end

local function checkAsic(a)
  if type(a) ~= "table" then error("asic: not a table", 0) end
  checkFields(a, M.ASIC, "asic")
  local ci = a.asicColorI
  if ci ~= nil and not (whole(ci, 0, 31) or ci == 0xFF) then error(format("asic: bad asicColorI (%s)", tostring(ci)), 0) end
  checkArrays(a, M.ASIC_ARRAYS, "asic")
  checkFields(a, M.ASIC_CRTC, "asic")
  local ready = {}
  if a.asicSpriteRam ~= nil then ready.spriteRam = blob(a.asicSpriteRam, SPRITE_RAM, "asic sprite RAM") end
  if a.asicSprites ~= nil then
    if type(a.asicSprites) ~= "table" then error("asic: bad asicSprites", 0) end
    for n = 1, 16 do
      local sp = a.asicSprites[n]
      if type(sp) ~= "table" then error(format("asic: bad sprite %d", n), 0) end
      checkFields(sp, M.SPRITE, format("asic sprite %d", n), true)
    end
  end
  if a.asicDma ~= nil then
    if type(a.asicDma) ~= "table" then error("asic: bad asicDma", 0) end
    for c = 1, 3 do
      local d = a.asicDma[c]
      if type(d) ~= "table" then error(format("asic: bad DMA channel %d", c), 0) end
      checkFields(d, M.DMA, format("asic DMA channel %d", c), true)
    end
  end
  return ready
end

-- Checks the machine's part of a state whole; raises with the reason. Returns what `apply` needs (the RAM
-- pages inflated).
function M.check(machine, s)
  if type(s.cpu) ~= "table" then error("the state holds no processor", 0) end
  z80.checkSnapshot(s.cpu)
  checkFields(s, M.FIELDS, "cpc")
  checkArrays(s, M.ARRAYS, "cpc")
  local ready = {}
  if s.tapeDelay ~= nil then
    local ok, v = pcall(Machine.parseTime, s.tapeDelay)
    if not ok then error("cpc: bad tapeDelay", 0) end
    ready.tapeDelay = v
  end
  if s.ay ~= nil then
    local ok, err = pcall(Ay.new().checkSnapshot, Ay.new(), s.ay)
    if not ok then error(tostring(err), 0) end
  end
  if s.crtc ~= nil then
    if type(s.crtc) ~= "table" then error("crtc: not a table", 0) end
    checkFields(s.crtc, M.CRTC, "crtc")
    if s.crtc.regs ~= nil then checkArrays(s.crtc, { { "regs", 32, 0, U8 } }, "crtc") end
  end
  if type(s.ram) ~= "table" then error("Error loading ram", 0) end
  for k in pairs(s.ram) do
    if not whole(k, 0, machine._ramPages - 1) then error(format("bad ram page index %s", tostring(k)), 0) end
  end
  ready.ram = {}
  for p = 0, machine._ramPages - 1 do
    -- (a 6128-family state taken before the upper pages were saved holds pages 0-3 only)
    local v = s.ram[p]
    if v == nil and p < 4 then error(format("ram page %d is missing", p), 0) end
    if v ~= nil then ready.ram[p] = blob(v, PAGE, format("ram page %d", p), "Error loading ram") end
  end
  if s.pal ~= nil and not whole(s.pal, 0, U8) then error(format("cpc: bad pal (%s)", tostring(s.pal)), 0) end
  if s.upd765 ~= nil then
    if type(s.upd765) ~= "table" then error("upd765: not a table", 0) end
    checkFields(s.upd765, M.UPD765, "upd765")
    checkFields(s.upd765, { M.UPD765_MOTOR, M.UPD765_TRACK, M.UPD765_BUSY }, "upd765")
    checkArrays(s.upd765, { M.UPD765_TRACKS }, "upd765")
  end
  if s.asic ~= nil and machine._asic then ready.asic = checkAsic(s.asic) end
  -- the picture goes on from the saved pointer to the frame end: the rest of the frame must fit behind it
  if machine.chain and s.chain ~= nil and type(s.chain) == "table" and type(s.chain.ptr) == "number" then
    local h = machine.handle
    local dline, dclock = s.dline or tonumber(h.dline), s.dclock or tonumber(h.dclock)
    local w = machine.chain.w
    local room = 0
    if dline >= 22 and dline < 310 then room = 2 * math.max(0, math.ceil(488 - math.max(dclock, 72))) end
    local first = math.max(dline + 1, 22)
    if first < 310 then room = room + (310 - first) * w end
    if s.chain.ptr + room > w * machine.chain.h then
      error(format("bad chain ptr %d (the frame from line %d needs %d more pixels)", s.chain.ptr, dline, room), 0)
    end
  end
  return ready
end

-- Applying ----------------------------------------------------------------------------------------------------------

local function applyAsic(h, a, ready)
  applyFields(h, M.ASIC, a)
  if a.asicColorI ~= nil then h.asicColorI = a.asicColorI end
  applyArrays(h, M.ASIC_ARRAYS, a)
  applyFields(h.crtc, M.ASIC_CRTC, a)
  if ready.spriteRam then ffi.copy(h.asicSpriteRam, ready.spriteRam.bytes, SPRITE_RAM) end
  if a.asicSprites then
    for n = 0, 15 do
      local sp, t = h.asicSprites[n], a.asicSprites[n + 1]
      sp.x, sp.y, sp.mx, sp.my, sp.yy = t.x, t.y, t.mx, t.my, t.yy
      sp.line = h.asicSpriteRam + t.line
    end
  end
  if a.asicDma then
    for c = 0, 2 do applyFields(h.asicDma[c], M.DMA, a.asicDma[c + 1]) end
  end
end

-- The floppy controller of a checked state: its timing, the motor as the machine's port left it (a state of a
-- disk operation runs on with the disks turning: with the motor stopped the drives were not ready, and the disk
-- system, which keeps the motor on for a while after each access, said the disc was missing), and the heads on
-- the cylinders the controller counts: each disk in a drive moves its head there. (A state from before the motor
-- and the heads were kept leaves them as they are.)
local function applyDrives(u, s)
  applyFields(u, M.UPD765, s)
  if s.motor ~= nil then C.kvoUpd765Motor(u, s.motor) end
  if s.lastPCN ~= nil then u.lastPCN = s.lastPCN end
  if s.trackI then
    applyArrays(u, { M.UPD765_TRACKS }, s)
    for unit = 0, 1 do
      local d = u.disk[unit]
      if d ~= nil and d.tracks > 0 then
        local track = math.min(s.trackI[unit + 1], d.tracks - 1)
        d.t = track
        d.actual = d.index + track
      end
    end
  end
  -- A command the state caught under way ends at once with an abnormal termination (ST0 IC 01, ST1 overrun), its
  -- results waiting to be read: the disk system, finding an error, tries the command again.
  if s.busy ~= nil then
    local b = u.buffer
    b[0], b[1], b[2] = bit.bor(0x40, s.busy), 0x10, 0
    for i = 3, 6 do b[i] = 0 end
    u.st0, u.st1, u.st2 = b[0], b[1], b[2]
    u.i, u.c = 0, 7
    u.readstate, u.writestate, u.stepstate = 1, 0, 0
    u.status = 0xD0
  end
end

-- Writes a checked state (the caller holds the lock).
function M.apply(machine, s, ready)
  local h = machine.handle
  z80.loadSnapshot(h.z80, s.cpu)
  applyFields(h, M.FIELDS, s)
  applyArrays(h, M.ARRAYS, s)
  if ready.tapeDelay then h.tapeDelay = ready.tapeDelay end
  if s.ay then Ay.new():loadSnapshot(h.ay, s.ay) end
  if not (s.ay and s.ay.rndg) then h.ay.rndg = 1 end
  if s.crtc then
    applyFields(h.crtc, M.CRTC, s.crtc)
    if s.crtc.regs then
      for i = 0, 31 do h.crtc.regs[i] = s.crtc.regs[i + 1] end
    end
  end
  for p, d in pairs(ready.ram) do ffi.copy(h.ram[p], d.bytes, PAGE) end
  if hasPal(machine) then h.pal = s.pal or 0 end
  if machine._fdc and s.upd765 then applyDrives(h.upd765, s.upd765) end
  if ready.asic then applyAsic(h, s.asic, ready.asic) end
  -- (the whole paging chain: the add-on boards page over the core)
  h.machine.mapper(h.machine)
end

return M
