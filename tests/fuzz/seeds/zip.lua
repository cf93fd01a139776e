-- Seeds of the ZIP target: archives the program's writer makes (stored and deflated members, a folder, a ZIP
-- inside) and two from the zip tool, one with the 64-bit end records. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: zip.lua FOLDER")
local ZipWriter = require("lumo.io.zipwriter")
local Data = require("lumo.data")
local inner = out .. "/inner.zip"
local w = assert(ZipWriter.new(inner))
assert(w:compress("a.txt", Data.new(string.rep("inner ", 50))))
assert(w:close())
local f = assert(io.open(inner, "rb"))
local innerBytes = f:read("*a")
f:close()
w = assert(ZipWriter.new(out .. "/outer.zip"))
assert(w:compress("dir/readme.txt", Data.new(string.rep("Kestova ", 100))))
assert(w:compress("games/inner.zip", Data.new(innerBytes)))
assert(w:close())
os.execute(string.format("cd '%s' && printf 'stored' > s.bin && zip -q -0 tool.zip s.bin && zip -q -0 -fz zip64.zip s.bin" ..
  " && rm -f s.bin", out))
