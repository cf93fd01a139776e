-- Compiles script modules to bytecode object files in one process (the build's step for every embedded module):
--   luajit tools/bytecode.lua LIST
-- LIST has one module a line: ROOT<TAB>REL<TAB>MODULE<TAB>OUTPUT. Each is what `luajit -b -g -n MODULE REL OUTPUT`
-- run in ROOT writes (chunk name "@REL"). One process for the whole list instead of two (a folder maker and luajit)
-- per module: on a loaded machine the starts of those thousand processes took minutes of each build.
local bcsave = require("jit.bcsave")

local list = assert(arg[1], "usage: luajit tools/bytecode.lua LIST")

local function readAll(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local failed = false
for line in assert(io.lines(list)) do
  if line ~= "" then
    local root, rel, module, output = line:match("^([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)$")
    assert(root, "malformed line in " .. list .. ": " .. line)
    local source = readAll(root .. "/" .. rel)
    local chunk, err
    if source then
      chunk, err = loadstring(source:gsub("^#[^\n]*", ""), "@" .. rel)  -- a first line "#..." skipped as loadfile does
    else
      err = "cannot open " .. root .. "/" .. rel
    end
    if not chunk then
      io.stderr:write(err, "\n")
      failed = true
    else
      bcsave.start("-g", "-n", module, chunk, output)
    end
  end
end
if failed then os.exit(1) end
