-- Seeds of the LSON target: texts with every kind of value, references, blobs and comments. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
fuzz.writeSeeds(assert(arg[1], "usage: lson.lua FOLDER"), {
  ["1.lson"] = "{ a : 1, b = 'two', c : { 1, 2, 3 }, [4] : true, ['x y'] : false }",
  ["2.lson"] = "{ name : \"K\\u00e9stova\\n\", list : { 1.5, -2e10, 1e999, -1e999, 0x1F }, nested : { deeper : { } } }",
  ["3.lson"] = "{ base : { v : 7 }, copy : self.base, inner : { up : self.base.v } }",
  ["4.lson"] = "{ blob : <S2VzdG92YQ==>, empty : <>, -- a comment\n last : nil }",
  ["5.lson"] = "{ 'quoted key' : 'v', \"other\" = \"w\", 10, 20, 30, }",
  -- at the target's limits: 200 values, tables 12 deep, a string of 600 bytes (quotes included)
  ["6.lson"] = "{" .. ("1,"):rep(199) .. "k: 2}",
  ["7.lson"] = ("{a:"):rep(11) .. "{}" .. ("}"):rep(11),
  ["8.lson"] = "{s: '" .. ("x"):rep(598) .. "', <" .. ("QUJD"):rep(150) .. ">}",
})
