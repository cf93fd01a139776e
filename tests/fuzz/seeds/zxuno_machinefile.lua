-- Seeds of the ZX-Uno machine file target: each model saved after a few frames (a flash difference, one card
-- slot), one naming two card slots and a v4.2 flash difference saved by a v4.1. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local lson = require("lumo.data.lson")
local rigs = require("zxunorig")
local out = assert(arg[1], "usage: zxuno_machinefile.lua FOLDER")
if rigs.available then
  local saved = {}
  for i = 0, 1 do
    local m = rigs.machine(i)
    m.handle.flash.mem[0x10000] = 0x5A
    saved[i] = m:saveMachine()
    fuzz.writeSeeds(out, { [rigs.MODELS[i] .. ".kvo"] = lson.encode(saved[i]) })
  end
  local two = saved[0]
  two.cards = { [0] = { path = "/nonexistent/a.img" }, [1] = { path = "/nonexistent/b.img" } }
  fuzz.writeSeeds(out, { ["cards.kvo"] = lson.encode(two) })
  two.cards, two.flash = nil, saved[1].flash
  fuzz.writeSeeds(out, { ["flash42on41.kvo"] = lson.encode(two) })
end
fuzzClose()
