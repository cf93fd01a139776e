-- The Z80's state as a plain table, for machine snapshots and state files: the register words, the boundary
-- flags and the NMI latch. `T`, `ipc`, the micro-operation position and the callbacks are not part of it:
-- snapshots are taken at an instruction boundary, and a restore leaves them as they are.
local ffi = require("ffi")
require("kvo.interfaces.devices.cpu.z80")

local floor, type, ipairs, error, format = math.floor, type, ipairs, error, string.format

local WORDS = { "bc", "de", "hl", "af", "sp", "ix", "iy", "pc", "ir", "bcp", "dep", "hlp", "afp", "tm", "aux",
                "iffw", "imodew", "mptr" }
local BYTES = { "flags", "lastnmi", "nmi" }

local z80 = {}

function z80.saveSnapshot(cpu)
  local s, r = {}, cpu.r
  for _, k in ipairs(WORDS) do s[k] = r[k] end
  for _, k in ipairs(BYTES) do s[k] = cpu[k] end
  return s
end

local function check(s, k, max)
  local v = s[k]
  if type(v) ~= "number" or v ~= floor(v) or v < 0 or v > max then
    error(format("kvo.devices.cpu.z80: bad snapshot field %s (%s)", k, tostring(v)), 0)
  end
end

-- Whether the processor stands at an instruction boundary (no T-state of an instruction taken, no micro-operation
-- left): where snapshots are taken.
function z80.atBoundary(cpu) return cpu.T == 0 and cpu.uops[0] == nil end

-- Raises when a field of the snapshot is missing or out of range.
function z80.checkSnapshot(s)
  if type(s) ~= "table" then error("kvo.devices.cpu.z80: the snapshot is not a table", 0) end
  for _, k in ipairs(WORDS) do check(s, k, 0xFFFF) end
  for _, k in ipairs(BYTES) do check(s, k, 0xFF) end
end

-- Every field is checked before the first one is written: a bad snapshot changes nothing.
function z80.loadSnapshot(cpu, s)
  z80.checkSnapshot(s)
  local r = cpu.r
  for _, k in ipairs(WORDS) do r[k] = s[k] end
  for _, k in ipairs(BYTES) do cpu[k] = s[k] end
end

return z80
