local t = require("testing")
local ffi = require("ffi")
pcall(ffi.cdef, "int getpid(void);")

-- The script runner run again on a small test file: its output and exit status.
local function runner(args, cases)
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local file = dir .. "/cases_test.lua"
  local f = assert(io.open(file, "w"))
  f:write('local t = require("testing")\n')
  for i = 1, cases do f:write(('t.case("case %d", function() io.write("ran %d\\n") end)\n'):format(i, i)) end
  f:close()
  local exe = t.sh("readlink /proc/" .. ffi.C.getpid() .. "/exe"):gsub("\n$", "")
  local p = io.popen(("'%s' '%s/tests/lua/run.lua' %s '%s' 2>&1; echo \"status $?\""):format(exe, t.root, args, file))
  local out = p:read("*a")
  p:close()
  return out, tonumber(out:match("status (%d+)\n$"))
end

t.case("shards: each case runs in exactly one of them; a shard without cases and a bad shard are refused", function()
  local seen = {}
  for i = 1, 3 do
    local out, status = runner("--shard " .. i .. "/3", 5)
    t.eq(status, 0, out)
    for n in out:gmatch("ran (%d+)\n") do seen[#seen + 1] = tonumber(n) end
  end
  table.sort(seen)
  t.eq(seen, { 1, 2, 3, 4, 5 })
  local out, status = runner("--shard 3/3", 2)
  t.ok(status ~= 0 and out:find("shard 3 of 3 has none of the 2 cases", 1, true), out)
  for _, bad in ipairs({ "0/2", "4/3", "x" }) do
    out, status = runner("--shard " .. bad, 2)
    t.ok(status == 2 and out:find("--shard wants I/N", 1, true), bad .. ": " .. out)
  end
end)
