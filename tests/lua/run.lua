-- Runs script test files inside the program's runtime:  kvolua tests/lua/run.lua [--shard I/N] FILE...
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
local shard
if files[1] == "--shard" then
  local i, n = tostring(files[2]):match("^(%d+)/(%d+)$")
  i, n = tonumber(i), tonumber(n)
  if not i or i < 1 or i > n then
    io.stderr:write("kvolua run.lua: --shard wants I/N with 1 <= I <= N, not " .. tostring(files[2]) .. "\n")
    os.exit(2)
  end
  shard = { i, n }
  table.remove(files, 1)
  table.remove(files, 1)
end
if #files == 0 then
  io.stderr:write("usage: kvolua run.lua [--shard I/N] TEST.lua...\n")
  os.exit(2)
end
for _, f in ipairs(files) do
  testing.currentFile = f
  local chunk, err = loadfile(f)
  if not chunk then error(err, 0) end
  chunk()
end
-- An error, not os.exit: the runner then closes the state, so finalisers run and the leak checker stays quiet.
local passed = testing.run(shard)
-- (the report out before the leak checker's: a case that failed half-way may leave a device behind, and the
-- checker ends the process without flushing the output's buffer)
io.stdout:flush()
testing.removeTree(home)
if not passed then error("some tests failed", 0) end
