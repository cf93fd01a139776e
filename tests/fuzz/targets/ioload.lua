-- kvo.io.load over ZIP archives inside ZIP archives (fuzz.nestedZipPath: the input is the outer archive).
local fuzz = require("fuzz")
local IO = require("kvo.io")

function fuzzRun(s)
  IO.load(fuzz.nestedZipPath(s))
end
