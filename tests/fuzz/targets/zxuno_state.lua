-- State files applied to a running ZX-Uno (zxunorig.lua: v4.1 or v4.2 with the test firmware). The first byte:
-- bit 1 picks the model; bit 0 set, the rest is compressed with zlib as the program writes it, else it is taken as
-- it stands (plain LSON, or damaged zlib). A refused file leaves the machine as it was: its RAM, the processor and
-- every field of the machine's record (the board's registers, AY chips, palettes, the beam, the cycle count), and
-- its whole state as a state file would hold it.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Data = require("lumo.data")
local rigs = require("zxunorig")
local z80 = require("kvo.devices.cpu.z80")

local function fingerprint(m)
  local h = m.handle
  return { record = Data.sha1str(ffi.string(h, ffi.sizeof(h[0]))), cpu = z80.saveSnapshot(h.z80),
    ram = Data.sha1str(ffi.string(h.ram[0], m:ramBytes())) }
end

-- Each machine's whole state (fuzz.fullState) while no input has been taken since: a refused one must leave it.
local saved = {}

function fuzzRun(s)
  if #s < 1 then return end
  local m = rigs.machine(math.floor(s:byte(1) / 2) % 2)
  if not m then return end
  local body = s:sub(2)
  if s:byte(1) % 2 == 1 and #body > 0 then body = tostring(Data.new(body):z()) end
  local path = fuzz.tempFile(body, "zxuno.kvostate")
  local whole = saved[m] or fuzz.fullState(m)
  local before = fuzz.uncounted(fingerprint, m)
  local ok = m:loadState(path)
  if ok then
    saved[m] = nil
  else
    fuzz.check(fuzz.same(fuzz.uncounted(fingerprint, m), before), "a refused state file changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused state file")
    saved[m] = whole
  end
end
