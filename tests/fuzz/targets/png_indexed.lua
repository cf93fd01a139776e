-- The assembler templates' reader of indexed PNG pictures (loadImage in palette mode): header, chunks, inflating,
-- row filters and packed indexes. A picture it reads must have w * h indexes.
local fuzz = require("fuzz")
local Data = require("lumo.data")
local image = require("kvo.assembler.image")

function fuzzRun(s)
  if #s == 0 then return end
  local w, h, px = image.indexedPNG(Data.new(s))
  if w then fuzz.check(px.sz == w * h, "indexes for every pixel") end
end
