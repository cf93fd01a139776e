-- Seeds of the Spectrum snapshot target: each class saves its state file (kind byte 3: plain, the target
-- compresses it) and the fixtures' SNA and Z80 files are offered to each class. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: zxsnapshot.lua FOLDER")
local lson = require("lumo.data.lson")
local zxt = require("zxspectrum")
local SUFFIXES = { "spectrum16k", "spectrum48k", "inves", "spectrum128k", "plus2a", "plus3", "pentagon" }
local function put(name, s) fuzz.writeSeeds(out, { [name] = s }) end
for i, suffix in ipairs(SUFFIXES) do
  local rig = zxt.rig(suffix)
  local m = rig.machine
  m:load()
  m:loadRoms()
  m:reset(true)
  m:runFrames(2)
  put(suffix .. ".state", string.char(i - 1, 2) .. lson.encode(fuzz.savedState(m)))
  rig:close()
end
-- The fixtures (gzip unpacked) for the 48K, 128K and +3 classes.
local shared = os.getenv("KVO_SHARED_DIR") or (arg[0]:gsub("tests/fuzz/seeds/[^/]*$", "") .. "../shared")
local list = io.popen("find '" .. shared .. "/testdata/media/spectrum-snapshot' -type f 2>/dev/null")
local n = 0
for path in list:lines() do
  local ext = path:match("%.(%w+)$")
  local cmd = ext == "gz" and "gzip -dc '" .. path .. "'" or "cat '" .. path .. "'"
  ext = ext == "gz" and path:match("%.(%w+)%.gz$") or ext
  local kind = ext == "sna" and 0 or ext == "z80" and 1 or nil
  if kind then
    local h = io.popen(cmd)
    local bytes = h:read("*a")
    h:close()
    n = n + 1
    for _, i in ipairs({ 2, 4, 6 }) do put("fixture" .. n .. "-" .. i, string.char(i - 1, kind) .. bytes) end
  end
end
list:close()
fuzzClose()
