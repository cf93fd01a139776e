-- A small test harness for script tests, run by tests/lua/run.lua.
--
--   local t = require("testing")
--   t.case("adds", function() t.eq(1 + 1, 2) end)
--   t.case("needs firmware", function() if not found then t.skip("no firmware at ...") end ... end)
--   t.cleanup(function() t.removeTree(dir) end)       -- after every case, not counted as one
--
-- A case skips only for material the repository does not provide (../shared, a display, a sound card) and says
-- why; a module or resource the build always makes, or a tool tools/setup.sh installs, fails when it is missing.
-- The closing line counts the three outcomes: "N passed, N failed, N skipped".
local testing = { cases = {}, cleanups = {} }

local SKIP = {}

function testing.case(name, fn)
  testing.cases[#testing.cases + 1] = { name = name, fn = fn, file = testing.currentFile }
end

-- Work done after every case has run, whatever their outcome (removing a file's temporary folder): not a case,
-- so it is not counted; a clean-up that fails is reported and fails the run.
function testing.cleanup(fn)
  testing.cleanups[#testing.cleanups + 1] = { fn = fn, file = testing.currentFile }
end

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

local function deepEq(a, b)
  if a == b then return true end
  if type(a) ~= "table" or type(b) ~= "table" then return false end
  for k, v in pairs(a) do
    if not deepEq(v, b[k]) then return false end
  end
  for k in pairs(b) do
    if a[k] == nil then return false end
  end
  return true
end

function testing.eq(actual, expected, msg)
  if not deepEq(actual, expected) then
    error(string.format("%sexpected %s, got %s", msg and (msg .. ": ") or "", show(expected), show(actual)), 2)
  end
end

function testing.ok(v, msg)
  if not v then error(msg or "expected a true value", 2) end
  return v
end

-- Calls fn, which must raise an error whose message contains `text` (plain text, not a pattern).
function testing.raises(fn, text)
  local ok, err = pcall(fn)
  if ok then error("expected an error" .. (text and (" containing " .. show(text)) or ""), 2) end
  if text and not tostring(err):find(text, 1, true) then
    error(string.format("expected an error containing %s, got %s", show(text), show(tostring(err))), 2)
  end
  return err
end

function testing.skip(msg) error(setmetatable({ msg = msg }, SKIP), 0) end

-- Third-party test material: the folder the build names (KVO_SHARED_DIR), else ../shared beside the checkout.
local root = arg and arg[0] and arg[0]:match("^(.*)/tests/lua/") or "."
testing.root = root
testing.shared = os.getenv("KVO_SHARED_DIR") or (root .. "/../shared")

-- The bytes of a file under testdata/media, or a skip naming the missing file.
function testing.media(rel)
  local f = io.open(testing.shared .. "/testdata/media/" .. rel, "rb")
  if not f then testing.skip("no test media: testdata/media/" .. rel) end
  local s = f:read("*a")
  f:close()
  return s
end

-- The output of a shell command (its errors dropped).
function testing.sh(cmd)
  local p = io.popen(cmd .. " 2>/dev/null")
  local out = p:read("*a")
  p:close()
  return out
end

-- Runs a program with its arguments (a list: argv[0] is found on the PATH), without a shell: (its output and
-- error output together, true when it exited 0). For tools a test runs hundreds of times: a shell between the
-- test and each run costs a process start of its own.
local spawn
function testing.exec(argv)
  local ffi = require("ffi")
  if not spawn then
    for _, d in ipairs({
      "int pipe2(int fd[2], int flags);",
      "int posix_spawnp(int *pid, const char *file, const void *actions, const void *attr, char *const argv[], char *const envp[]);",
      "int posix_spawn_file_actions_init(void *actions);",
      "int posix_spawn_file_actions_adddup2(void *actions, int fd, int newfd);",
      "int posix_spawn_file_actions_destroy(void *actions);",
      "int waitpid(int pid, int *status, int options);",
      "long read(int fd, void *buf, size_t n);",
      "int close(int fd);",
      "extern char **environ;",
    }) do pcall(ffi.cdef, d) end
    spawn = true
  end
  local C = ffi.C
  local args = ffi.new("char *[?]", #argv + 1)
  local keep = {}
  for i, a in ipairs(argv) do
    keep[i] = ffi.new("char[?]", #a + 1, a)
    args[i - 1] = keep[i]
  end
  local fds = ffi.new("int[2]")
  assert(C.pipe2(fds, 0x80000) == 0, "pipe2 failed") -- O_CLOEXEC: the child keeps only its dup2 copies
  local actions = ffi.new("uint64_t[32]") -- posix_spawn_file_actions_t (80 bytes on glibc), with room to spare
  C.posix_spawn_file_actions_init(actions)
  C.posix_spawn_file_actions_adddup2(actions, fds[1], 1)
  C.posix_spawn_file_actions_adddup2(actions, fds[1], 2)
  local pid = ffi.new("int[1]")
  local r = C.posix_spawnp(pid, args[0], actions, nil, args, C.environ)
  C.posix_spawn_file_actions_destroy(actions)
  C.close(fds[1])
  if r ~= 0 then
    C.close(fds[0])
    return argv[1] .. ": cannot be started (error " .. r .. ")", false
  end
  local out, buf = {}, ffi.new("char[65536]")
  while true do
    local n = tonumber(C.read(fds[0], buf, 65536))
    if n > 0 then
      out[#out + 1] = ffi.string(buf, n)
    elseif n == 0 or ffi.errno() ~= 4 then -- (EINTR: read again)
      break
    end
  end
  C.close(fds[0])
  local status = ffi.new("int[1]")
  while C.waitpid(pid[0], status, 0) < 0 do
    if ffi.errno() ~= 4 then error("waitpid failed for " .. argv[1]) end
  end
  return table.concat(out), status[0] == 0
end

-- The contents of a file, or nil when it cannot be read.
function testing.readFile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

-- A new empty folder, and its removal.
function testing.tmpdir()
  local d = os.tmpname()
  os.remove(d)
  assert(os.execute("mkdir -p '" .. d .. "'") == 0, "cannot make " .. d)
  return d
end

function testing.removeTree(d) os.execute("rm -rf '" .. d .. "'") end

-- A named pipe made at `path`, with a deadline: from `seconds` (60) on a process opens it for reading and writing
-- again and again, which ends any opening that waits on it, so that code that waits fails its checks instead of
-- hanging the run.
-- The process is stopped once the cases are done.
function testing.fifo(path, seconds)
  assert(os.execute("mkfifo '" .. path .. "'") == 0, "cannot make the named pipe " .. path)
  local p = io.popen(("sh -c 'sleep %d; while [ -p \"$0\" ]; do exec 3<>\"$0\"; exec 3<&-; sleep 0.2; done' '%s'" ..
    " </dev/null >/dev/null 2>&1 & echo $!")
    :format(seconds or 60, path))
  local pid = tonumber(p:read("*l"))
  p:close()
  testing.cleanup(function()
    if pid then os.execute("kill " .. pid .. " 2>/dev/null") end
  end)
  return path
end

-- A character device node at `path` that is a copy of /dev/null (mknod, which needs the right to make device
-- nodes), or nil when it cannot be made.
function testing.nullDevice(path)
  if os.execute("mknod '" .. path .. "' c 1 3 2>/dev/null") ~= 0 then return nil end
  return path
end

-- Views without a display: the shared fonts and interface atlas of brx.view are GL objects, so headless tests
-- stand in for them (text runs only need the metrics until they are laid out; the atlas an empty region table).
function testing.stubViews()
  local View = require("brx.view")
  local font = { k = 1 / 64, baseline = 50, advance = 64 }
  View.atlas = View.atlas or { cache = {} }
  View.proportionalFont = View.proportionalFont or font
  View.fixedFont = View.fixedFont or font
  View.iconFont = View.iconFont or font
  return View
end

-- Like stubViews, with the program's own proportional and fixed fonts over a glyph atlas stand-in (regions
-- without a texture), so that views lay text out without GL. Returns brx.view.
function testing.textViews()
  local View = require("brx.view")
  if not View.fixedFont or not View.fixedFont.char then
    local Font = require("brx.render.font")
    local resources = require("brx.resources")
    local atlas = { add = function(_, _, image) return { u0 = 0, v0 = 0, u1 = image.w / 1024, v1 = image.h / 1024 } end }
    View.proportionalFont = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlas)
    View.fixedFont = Font.new(resources.dataNamed("FixedFont"), nil, nil, atlas)
  end
  return testing.stubViews()
end

-- Runs the cases, or with `shard` ({index, count}) every count-th of them from the index-th on (a long file's
-- cases spread over several test processes: `kvolua run.lua --shard I/N FILE...`).
function testing.run(shard)
  local passed, failed, skipped = 0, 0, 0
  local cases = testing.cases
  if shard then
    cases = {}
    for i, c in ipairs(testing.cases) do
      if (i - 1) % shard[2] == shard[1] - 1 then cases[#cases + 1] = c end
    end
    -- (a shard without cases would pass having checked nothing: a file split into more shards than it has cases)
    if #cases == 0 then error(string.format("shard %d of %d has none of the %d cases", shard[1], shard[2], #testing.cases), 0) end
  end
  for _, c in ipairs(cases) do
    local ok, err = xpcall(c.fn, function(e)
      if getmetatable(e) == SKIP then return e end
      return debug.traceback(tostring(e), 2)
    end)
    if ok then
      passed = passed + 1
    elseif getmetatable(err) == SKIP then
      skipped = skipped + 1
      io.write(string.format("SKIP %s: %s\n", c.name, err.msg))
    else
      failed = failed + 1
      io.write(string.format("FAIL %s (%s)\n%s\n", c.name, c.file or "?", err))
    end
  end
  local cleanFailed = false
  for _, c in ipairs(testing.cleanups) do
    local ok, err = xpcall(c.fn, function(e) return debug.traceback(tostring(e), 2) end)
    if not ok then
      cleanFailed = true
      io.write(string.format("CLEAN-UP FAILED (%s)\n%s\n", c.file or "?", err))
    end
  end
  io.write(string.format("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
  return failed == 0 and not cleanFailed
end

return testing
