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

t.case("exec runs a program without a shell: its output and error output, whether it exited 0", function()
  for _, c in ipairs({
    { { "sh", "-c", "echo out; echo err >&2" }, "out\nerr\n", true },
    { { "sh", "-c", "exit 3" }, "", false },
    { { "printf", "%s|", "two words", "'quoted'", "$HOME" }, "two words|'quoted'|$HOME|", true },
    { { "head", "-c", "200000", "/dev/zero" }, ("\0"):rep(200000), true },
  }) do
    local out, ok = t.exec(c[1])
    t.eq({ out, ok }, { c[2], c[3] }, table.concat(c[1], " "))
  end
  local out, ok = t.exec({ "no such program" })
  t.eq(ok, false)
  t.ok(out:find("no such program: cannot be started", 1, true), out)
end)
