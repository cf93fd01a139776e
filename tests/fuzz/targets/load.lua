-- The start-up's file loader, the global `load`, over ZIP archives inside ZIP archives (fuzz.nestedZipPath: the
-- input is the outer archive): it returns the bytes kvo.io.load reads, or nothing, and never raises.
local fuzz = require("fuzz")
local IO = require("kvo.io")
local startup = require("kvo.startup")

function fuzzRun(s)
  local path = fuzz.nestedZipPath(s)
  local ok, d = pcall(startup.load, path)
  fuzz.check(ok, "load raised: " .. tostring(d))
  local want = IO.load(path)
  fuzz.check((d == nil and want == nil) or (d ~= nil and want ~= nil and tostring(d) == tostring(want)),
    "load returned other bytes than kvo.io.load")
end
