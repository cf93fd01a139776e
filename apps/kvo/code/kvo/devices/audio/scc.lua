-- Snapshot of a Konami SCC record: the wave memory (both forms, zlib-compressed) and the channel state.
local ffi = require("ffi")
local class = require("lumo.class")
local lumo = require("lumo")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.audio.scc")

local Scc = class.new("kvo.devices.audio.scc")
local I = Scc.instances

local MEM_BYTES, MEMB_BYTES = 128 * 8, 128

local function data() return require("lumo.data") end

function I:saveSnapshot(scc)
  local Data = data()
  local s = {
    mem = Data.new(ffi.cast("u8*", scc.mem), MEM_BYTES):z(),
    memb = Data.new(ffi.cast("u8*", scc.memb), MEMB_BYTES):z(),
    f = {}, c = {}, p = {}, v = {},
    ctrl = tonumber(scc.ctrl),
  }
  for k = 0, 4 do
    s.f[k], s.c[k], s.p[k], s.v[k] = scc.f[k], scc.c[k], scc.p[k], scc.v[k]
  end
  return s
end

local function check(t, name, max)
  if type(t) ~= "table" then error("scc snapshot: no " .. name, 0) end
  for k = 0, 4 do
    local v = t[k]
    if not snapshot.whole(v, 0, max) then error("scc snapshot: bad " .. name, 0) end
  end
end

-- The blob `v` inflated, when it is a byte block that inflates to exactly n bytes (never more is inflated).
local function inflated(v, n)
  if type(v) ~= "table" or lumo.type(v) ~= "lumo.data" then return nil end
  local d = v:uz(n)
  return d and d.sz == n and d or nil
end

-- Decompresses and checks everything before it writes anything: a bad table changes nothing.
function I:loadSnapshot(scc, s)
  if type(s) ~= "table" or s.mem == nil or s.memb == nil then error("scc snapshot: no wave memory", 0) end
  local mem, memb = inflated(s.mem, MEM_BYTES), inflated(s.memb, MEMB_BYTES)
  if not mem or not memb then error("scc snapshot: damaged wave memory", 0) end
  -- The two forms agree (the chip's step sums the bytes): each double is its signed byte / 2048.
  local md, mb = ffi.cast("const double*", mem.bytes), ffi.cast("const int8_t*", memb.bytes)
  for i = 0, 127 do
    if md[i] ~= mb[i] / 2048 then error("scc snapshot: the wave memory's two forms differ", 0) end
  end
  check(s.f, "f", 0xFFF)
  check(s.c, "c", 0xFFFF)
  check(s.p, "p", 31)
  check(s.v, "v", 15)
  if not snapshot.whole(s.ctrl, 0, 0x1F) then error("scc snapshot: bad ctrl", 0) end
  ffi.copy(scc.mem, mem.bytes, MEM_BYTES)
  ffi.copy(scc.memb, memb.bytes, MEMB_BYTES)
  for k = 0, 4 do
    scc.f[k], scc.c[k], scc.p[k], scc.v[k] = s.f[k], s.c[k], s.p[k], s.v[k]
  end
  scc.ctrl = s.ctrl
end

return Scc
