-- State records of the Sega and ColecoVision classes applied with loadSnapshot, as a state file's table would be:
-- the first byte picks the line (Master System + FM with a Sega-mapper cartridge, SG-1000, ColecoVision with a
-- bank-switched cartridge), the rest is the LSON of the record. A record taken is run on for a frame; a record
-- refused leaves the processor, the RAM, the video memory, the counters and the cartridge's banks as they were,
-- and the machine's whole state as its state file would hold it.
local fuzz = require("fuzz")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local segastate = require("segarig")

local lines = segastate.lines()

-- Each machine's whole state (fuzz.fullState) while no input has been taken since: a refused one must leave it.
local saved = {}


function fuzzRun(s)
  if #s < 2 then return end
  local m = lines[s:byte(1) % #lines + 1]
  local ok, t = pcall(lson.decode, s:sub(2))
  if not ok or type(t) ~= "table" then return end
  local whole = saved[m] or fuzz.fullState(m)
  local before = segastate.fingerprint(m)
  if pcall(m.loadSnapshot, m, t) then
    saved[m] = nil
    m:runFrames(1)
  else
    fuzz.check(fuzz.same(segastate.fingerprint(m), before), "a refused record changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused record")
    saved[m] = whole
  end
end
