-- Seeds of the Sega state target: each line's record as its state file holds it (without the picture), with
-- the line's byte in front. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
package.path = arg[0]:gsub("seeds/[^/]*$", "") .. "?.lua;" .. package.path
local lson = require("lumo.data.lson")
local rig = require("segarig")
local out = {}
for i, m in ipairs(rig.lines()) do
  local st = fuzz.savedState(m)
  out[m.command] = string.char(i - 1) .. lson.encode(st.snap)
end
fuzz.writeSeeds(assert(arg[1], "usage: segastate.lua FOLDER"), out)
fuzzClose()
