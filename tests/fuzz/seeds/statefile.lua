-- Seeds of the state file target: the test machine's state (with its DivMMC's record and the Multiface 128's and
-- the Kempston mouse's, the Multiface paged in) as the program writes it, after a few frames and without the
-- picture: plain (mode byte 0) and for the target to compress (mode byte 1); one whose picture is a few bytes (the
-- chain's checks); one with the DivMMC paged in. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local lson = require("lumo.data.lson")
local Divmmc = require("kvo.machine.zxspectrum.devices.storage.divmmc")
local mmc = Divmmc.new()
local m = fuzz.rig({ mmc })
local mf = fuzz.withAddons(m)
m:runFrames(3)
mf.handle.control = 3
mf.handle.ram[5] = 0x42
local st = fuzz.savedState(m)
local text = lson.encode(st)
st.snap.chain = { data = "AAAA", ptr = 0 }
local z = mmc.handle.machine.z80
z.outL(z, 0xE3, 0xC5)
local paged = fuzz.savedState(m)
fuzz.writeSeeds(assert(arg[1], "usage: statefile.lua FOLDER"),
  { plain = "\0" .. text, zlib = "\1" .. text, chain = "\1" .. lson.encode(st), divmmc = "\1" .. lson.encode(paged) })
fuzzClose()
