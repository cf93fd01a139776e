-- A save killed part way (kill -9 while it writes) leaves its hidden temporary file ".NAME.<16 hex digits>" beside
-- the file it was saving. The next start removes the program's own stale temporary files beside the files it
-- keeps (the settings folder and its folders, the folders of the library's machine files) and nothing else: not a
-- save another running program is still writing, not a file of another name.
local t = require("testing")
local File = require("lumo.io.file")
local settings = require("kvo.settings")
local startup = require("kvo.startup")
local program = require("mediafixtures").program

-- A program saving `path` through the atomic writer: it writes the temporary file, says "writing" and stays in
-- the middle of the save until the file `go` exists (two minutes at most).
local SAVER = [[
local ffi = require("ffi")
require("lumo.interfaces.file")
local C = ffi.C
local path, go = arg[1], arg[2]
local tmp = ffi.new("char[4200]")
local fd = C.lumoFileTempOpen(path, tmp, 4200)
assert(fd >= 0 and C.lumoFileWrite(fd, "half a machine", 14) == 14)
io.stdout:write("writing\n")
io.stdout:flush()
local deadline = os.time() + 120
while C.lumoFileType(go) < 0 and os.time() < deadline do os.execute("sleep 0.05") end
C.lumoFileTempAbort(fd, tmp)
]]

-- The hidden temporary files of saves of `name` in a folder.
local function temporaries(dir, name)
  local out = {}
  for _, e in ipairs(File.dir(dir) or {}) do
    if e.name:sub(1, #name + 2) == "." .. name .. "." then out[#out + 1] = e.name end
  end
  table.sort(out)
  return out
end

t.case("the next start removes the temporary files of killed saves, and nothing else", function()
  local f = assert(settings.folder())
  local lib = t.tmpdir()
  t.cleanup(function() t.removeTree(lib) end)
  local machineFile = lib .. "/spectrum.kvo"
  assert(File.save(machineFile, "{}"))
  assert(settings.write(f.machines, { machineFile }))
  local script = lib .. "/saver.lua"
  assert(File.save(script, SAVER))
  local exe = program()

  -- three saves of the machine file killed part way, each by kill -9
  for i = 1, 3 do
    local p = io.popen(string.format("'%s' '%s' '%s' '%s/go' & echo $!; wait", exe, script, machineFile, lib))
    local pid = p:read("*l")
    t.eq(p:read("*l"), "writing", "save " .. i)
    os.execute("kill -9 " .. pid)
    p:close()
  end
  local killed = temporaries(lib, "spectrum.kvo")
  t.eq(#killed, 3)
  -- one save still being written by a program that runs on
  local live = io.popen(string.format("'%s' '%s' '%s' '%s/go'", exe, script, lib .. "/live.kvo", lib))
  t.eq(live:read("*l"), "writing")
  local liveTemp = temporaries(lib, "live.kvo")
  t.eq(#liveTemp, 1)
  -- killed saves of the settings, and files of other names
  local kept = { lib .. "/.spectrum.kvo.bak", lib .. "/notes.txt", lib .. "/.spectrum.kvo.0123456789ABCDEF",
    lib .. "/.spectrum.kvo.0123456789abcdef~", f.path .. "options.lson", lib .. "/" .. liveTemp[1] }
  for _, p in ipairs(kept) do
    if not File.exist(p) then assert(File.save(p, "mine")) end
  end
  local stale = { f.path .. ".options.lson.00112233445566ff", f.data .. ".sram.bin.ffeeddccbbaa9988" }
  for _, p in ipairs(stale) do assert(File.save(p, "half")) end
  for _, name in ipairs(killed) do stale[#stale + 1] = lib .. "/" .. name end
  -- the next start comes a while later
  local function quoted(list)
    local q = {}
    for i, p in ipairs(list) do q[i] = "'" .. p .. "'" end
    return table.concat(q, " ")
  end
  os.execute("touch -d '-10 minutes' " .. quoted(stale) .. " " .. quoted(kept))
  local before = {}
  for _, p in ipairs(kept) do before[p] = t.readFile(p) end

  local status
  startup.run({ "-nc", "-h" }, { exit = function(s) status = s end })
  t.eq(status, 0)
  for _, p in ipairs(stale) do t.eq(File.exist(p), false, p) end
  for _, p in ipairs(kept) do t.eq(t.readFile(p), before[p], p) end
  t.eq(t.readFile(machineFile), "{}")

  -- the running save goes on to its end (dropping its temporary file)
  assert(File.save(lib .. "/go", ""))
  live:close()
  t.eq(#temporaries(lib, "live.kvo"), 0)
end)
