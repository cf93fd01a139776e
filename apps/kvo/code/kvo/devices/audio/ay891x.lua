-- Snapshot of an AY-3-8910/8912 record embedded in a machine: registers, counters, periods, levels and the
-- envelope and noise state. The port callbacks and the output slots belong to the owner and are not part of it.
local ffi = require("ffi")
local class = require("lumo.class")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.audio.ay891x")

local Ay = class.new("kvo.device.audio.ay891x")
local I = Ay.instances

-- Each field with its range: counters stay below their periods (the envelope counter may pass its period by
-- one tick while a restart is pending), the envelope level indexes the 16-step volume table by its top 4 bits.
local FIELDS = {
  { "aC", 0, 0xFFF }, { "bC", 0, 0xFFF }, { "cC", 0, 0xFFF }, { "nC", 0, 0x1F }, { "eC", 0, 0x10000 },
  { "eH", 0, 1 }, { "eRs", 0, 1 }, { "aF", 0, 0xFFF }, { "bF", 0, 0xFFF }, { "cF", 0, 0xFFF }, { "nF", 0, 0x1F },
  { "eF", 0, 0xFFFF }, { "eI", -1, 1 }, { "aL", 0, 1 }, { "bL", 0, 1 }, { "cL", 0, 1 }, { "nL", 0, 1 },
  { "eL", 0, 31 }, { "noiseP", 0, 1 }, { "rndg", 0, 0x1FFFF },
}

-- The bits each register keeps (writes are masked the same way).
local REG_MASK = { [0] = 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF }

function I:saveSnapshot(ay)
  local s = { r = {} }
  for i = 0, 15 do s.r[i] = ay.r[i] end
  for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(ay[f[1]]) end
  return s
end

-- Raises when the table is not a good snapshot.
function I:checkSnapshot(s)
  if type(s) ~= "table" or type(s.r) ~= "table" then error("ay891x snapshot: no register table", 0) end
  for i = 0, 15 do
    local v = s.r[i]
    if v ~= nil and not snapshot.whole(v, 0, REG_MASK[i]) then error("ay891x snapshot: bad register " .. i, 0) end
  end
  snapshot.check(s, FIELDS, "ay891x")
end

-- Checks everything before it writes anything: a bad table changes nothing.
function I:loadSnapshot(ay, s)
  self:checkSnapshot(s)
  for i = 0, 15 do
    if s.r[i] then ay.r[i] = s.r[i] end
  end
  for _, f in ipairs(FIELDS) do
    local k = f[1]
    if s[k] then ay[k] = s[k] end
  end
end

return Ay
