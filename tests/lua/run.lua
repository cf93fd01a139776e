-- Runs script test files inside the program's runtime:  kvolua tests/lua/run.lua FILE...
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local testing = require("testing")
-- Script tests have no GL context: their machines take the plain frame chain, which the collector frees, so a
-- machine a case leaves behind (a skip, a refused file) is released when the state closes.
require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
local files = { ... }
if #files == 0 then
  io.stderr:write("usage: kvolua run.lua TEST.lua...\n")
  os.exit(2)
end
for _, f in ipairs(files) do
  testing.currentFile = f
  local chunk, err = loadfile(f)
  if not chunk then error(err, 0) end
  chunk()
end
-- An error, not os.exit: the runner then closes the state, so finalisers run and the leak checker stays quiet.
if not testing.run() then error("some tests failed", 0) end
