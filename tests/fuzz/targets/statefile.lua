-- State files applied to a running machine (the test machine: a 48K Spectrum under kvo.machine, with a DivMMC, a
-- Multiface 128 and a Kempston mouse attached, whose records a state carries). The first byte picks how the rest
-- is stored: odd, compressed with zlib as the program writes it; even, as it stands (plain LSON, or damaged zlib).
-- A refused file leaves the RAM, the registers, the cycle count, the picture and the add-ons (the DivMMC's paging
-- and RAM, the Multiface's control and RAM, the mouse's bytes) as they were, and the machine's whole state as a
-- state file would hold it.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Data = require("lumo.data")
local Divmmc = require("kvo.machine.zxspectrum.devices.storage.divmmc")

local mmc = Divmmc.new()
local m, tm = fuzz.rig({ mmc })
local mf, mouse = fuzz.withAddons(m)

local function fingerprint()
  local h = mmc.handle
  local ram = {}
  for b = 0, 15 do ram[b + 1] = ffi.string(h.ram[b], 8192) end
  local f, k = mf.handle, mouse.handle
  return { machine = tm.fingerprint(m), control = h.control, mappedBank = h.mappedBank,
    ram = Data.sha1str(table.concat(ram)), mf = { tonumber(f.control), Data.sha1str(ffi.string(f.ram, 8192)) },
    mouse = { k.mouseX, k.mouseY, k.mouseB } }
end

local whole -- the machine's whole state (fuzz.fullState) while no state has been taken since

function fuzzRun(s)
  if #s < 1 then return end
  local body = s:sub(2)
  if s:byte(1) % 2 == 1 and #body > 0 then body = tostring(Data.new(body):z()) end
  local path = fuzz.tempFile(body, "state.kvs")
  whole = whole or fuzz.fullState(m)
  local before = fuzz.uncounted(fingerprint)
  local ok = m:loadState(path)
  if ok then
    whole = nil
  else
    fuzz.check(fuzz.same(fuzz.uncounted(fingerprint), before), "a refused state file changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused state file")
  end
end
