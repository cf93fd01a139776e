-- Seeds of the ZX-Uno state target: each model's state after a few frames, without the picture, plain (mode byte
-- 0 or 2) and for the target to compress (1 or 3); a v4.2 state without the DMA fields (an older file). Writes into
-- arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local lson = require("lumo.data.lson")
local rigs = require("zxunorig")
local out = assert(arg[1], "usage: zxuno_state.lua FOLDER")
local files = {}
if rigs.available then
  for i = 0, 1 do
    local st = fuzz.savedState(rigs.machine(i))
    local text = lson.encode(st)
    files[rigs.MODELS[i] .. "-plain"] = string.char(2 * i) .. text
    files[rigs.MODELS[i] .. "-zlib"] = string.char(2 * i + 1) .. text
    if i == 1 then
      for k in pairs(st.snap.zxuno) do if k:match("^dma") then st.snap.zxuno[k] = nil end end
      files["zxuno42-nodma"] = "\3" .. lson.encode(st)
    end
  end
end
fuzz.writeSeeds(out, files)
fuzzClose()
