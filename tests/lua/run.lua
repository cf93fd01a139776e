-- Runs script test files inside the program's runtime:  kvolua tests/lua/run.lua FILE...
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local testing = require("testing")
-- Every run has a HOME of its own: what the code keeps in the settings folder (the media the user chose, ...)
-- never reaches the user's own folder nor another run's. A test may still set HOME itself.
local ffi = require("ffi")
pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
local home = testing.tmpdir()
ffi.C.setenv("HOME", home, 1)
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
local passed = testing.run()
testing.removeTree(home)
if not passed then error("some tests failed", 0) end
