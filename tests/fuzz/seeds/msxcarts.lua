-- Seeds of the MSX cartridge entry target: the entries an HX-10 saves for the rig's ASCII 16, Konami SCC (with its
-- SCC), Konami and ASCII 8 images, and those of the boards the rig has no image of (Game Master 2 and ASCII 8
-- SRAM with RAM and control values, Cross Blaim's bank number). Writes into arg[1].
package.path = arg[0]:gsub("seeds/[^/]*$", "?.lua") .. ";" .. package.path
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
package.loaded.fuzz = fuzz
local lson = require("lumo.data.lson")
local carts = require("kvo.machine.msx.cartridges")
local Data = require("lumo.data")
local m, image, images = require("msxrig").rig()
local seeds = {}
for t, path in pairs(images) do
  m:insertCart(path, 1)
  m:setM(0x6000, 3)
  seeds[t] = lson.encode(m:saveCarts())
end
local bytes = Data.new(io.open(image, "rb"):read("*a"))
for _, t in ipairs({ "gamemaster2", "ascii8sram2", "crossblaim" }) do
  local rec = carts.build(t, bytes)
  seeds[t] = lson.encode(carts.saveEntry(rec, { path = image, type = t }))
end
fuzz.writeSeeds(assert(arg[1], "usage: msxcarts.lua FOLDER"), seeds)
fuzzClose()
