-- Seeds of the MSX state file target: an HX-10's state with its ASCII 16 cartridge after a few frames, plain
-- (mode byte 0) and for the target to compress (mode byte 1), without the picture. Writes into arg[1].
package.path = arg[0]:gsub("seeds/[^/]*$", "?.lua") .. ";" .. package.path
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
package.loaded.fuzz = fuzz
local lson = require("lumo.data.lson")
local m, image = require("msxrig").rig()
m:insertCart(image, 1)
m:runFrames(3)
local st = fuzz.savedState(m)
local text = lson.encode(st)
fuzz.writeSeeds(assert(arg[1], "usage: msxstate.lua FOLDER"), { plain = "\0" .. text, zlib = "\1" .. text })
fuzzClose()
