-- Snapshot of the SN76489 field group (kvoPSG) that the Master System, SG-1000 and ColecoVision records carry
-- as their member `psg`. Takes the machine record (or the group itself). The noise shift register is not part
-- of the snapshot: after a restore it keeps its current value.
local ffi = require("ffi")
local class = require("lumo.class")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.audio.sn76489")

local Psg = class.new("kvo.device.audio.psg")
local I = Psg.instances

local group_t, groupPtr_t = ffi.typeof("kvoPSG"), ffi.typeof("kvoPSG*")

-- snapshot key, smallest and largest value, field
local FIELDS = {
  { "tone0", 0, 1024, "psgTone0" }, { "tone1", 0, 1024, "psgTone1" }, { "tone2", 0, 1024, "psgTone2" },
  { "vol0", 0, 15, "psgVol0" }, { "vol1", 0, 15, "psgVol1" }, { "vol2", 0, 15, "psgVol2" },
  { "volN", 0, 15, "psgVolN" }, { "noise", 0, 7, "psgNoise" }, { "latch", 0, 0x70, "psgLatch" },
  { "c0", 0, 0xFFFF, "psgC0" }, { "c1", 0, 0xFFFF, "psgC1" }, { "c2", 0, 0xFFFF, "psgC2" },
  { "c3", 0, 0xFFFF, "psgC3" }, { "level", 0, 15, "psgLevel" },
}

local function group(m)
  if ffi.istype(group_t, m) or ffi.istype(groupPtr_t, m) then return m end
  return m.psg
end

function I:saveSnapshot(machine)
  local p, s = group(machine), {}
  for _, f in ipairs(FIELDS) do s[f[1]] = tonumber(p[f[4]]) end
  return s
end

-- Checks a table without writing anything; raises with the reason.
function I:checkSnapshot(s)
  if type(s) ~= "table" then error("psg snapshot: not a table", 0) end
  snapshot.check(s, FIELDS, "psg")
end

-- Checks everything before it writes anything: a bad table changes nothing.
function I:loadSnapshot(machine, s)
  self:checkSnapshot(s)
  local p = group(machine)
  for _, f in ipairs(FIELDS) do
    local v = s[f[1]]
    if v then p[f[4]] = v end
  end
end

return Psg
