-- State records of the Sega and ColecoVision classes applied with loadSnapshot, as a state file's table would be:
-- the first byte picks the line (Master System + FM with a Sega-mapper cartridge, SG-1000, ColecoVision with a
-- bank-switched cartridge), the rest is the LSON of the record. A record taken is run on for a frame; a record
-- refused leaves the processor, the RAM, the video memory, the counters and the cartridge's banks as they were.
local fuzz = require("fuzz")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local segastate = require("segarig")

local lines = segastate.lines()

function fuzzRun(s)
  if #s < 2 then return end
  local m = lines[s:byte(1) % #lines + 1]
  local ok, t = pcall(lson.decode, s:sub(2))
  if not ok or type(t) ~= "table" then return end
  local before = segastate.fingerprint(m)
  if pcall(m.loadSnapshot, m, t) then
    m:runFrames(1)
  else
    fuzz.check(fuzz.same(segastate.fingerprint(m), before), "a refused record changed the machine")
  end
end
