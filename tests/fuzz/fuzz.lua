-- Helpers shared by the script fuzz targets.
local M = {}

-- The source tree (this file is its tests/fuzz/fuzz.lua).
M.SOURCE = debug.getinfo(1, "S").source:match("^@(.*)/tests/fuzz/fuzz%.lua$") or "."

-- Functions run before the state is closed (fuzzClose, called by the entry at exit), last added first.
local closers = {}
function M.atClose(f) closers[#closers + 1] = f end
function fuzzClose()
  for i = #closers, 1, -1 do closers[i]() end
  closers = {}
end

-- Seed generators (tests/fuzz/seeds/NAME.lua, run by the script runner with the output folder as arg[1]) load
-- this module with `dofile`; it puts tests/fuzz and tests/lua on the module path.
package.path = M.SOURCE .. "/tests/fuzz/?.lua;" .. M.SOURCE .. "/tests/lua/?.lua;" .. package.path
fuzzNative = fuzzNative or { fail = error, coverage = function() end }

-- Calls f(...) with the line hook off (the target's own bookkeeping: its coverage tells the fuzzer nothing and
-- would cost most of a run); returns f's results, raises its error after turning the hook on again.
function M.uncounted(f, ...)
  fuzzNative.coverage(false)
  local res = { pcall(f, ...) }
  fuzzNative.coverage(true)
  if not res[1] then error(res[2], 0) end
  return unpack(res, 2, table.maxn(res))
end

-- Writes the seeds {file name = bytes} into the folder `out`.
function M.writeSeeds(out, files)
  for name, bytes in pairs(files) do
    local f = assert(io.open(out .. "/" .. name, "wb"))
    f:write(bytes)
    f:close()
  end
end

-- A new disk image of the decoder class `cls` as the program makes one (createNew): `tracks` tracks of `sides`
-- sides, the first `formatted` formatted with sectors first..last (and the XDPB `xdpb`, for HFE), then a sector
-- written and the image saved.
function M.newDisk(cls, path, tracks, sides, formatted, first, last, xdpb)
  local spec = { xdpb = xdpb }
  for tr = 0, formatted - 1 do
    spec[tr] = {}
    for side = 1, sides do spec[tr][side] = { s = first, e = last } end
  end
  local img = cls.createNew(path, tracks, sides, spec)
  img:writeSector(0, 0, first, string.rep("kestova ", 64))
  img:save()
end

-- A broken property: ends the run as a finding.
function M.check(ok, msg)
  if not ok then fuzzNative.fail(msg) end
end

-- Structural equality of two values; tables are compared key by key (shared and cyclic tables once per pair),
-- byte blocks by their bytes.
function M.same(a, b, seen)
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then return a == b or (a ~= a and b ~= b) end
  if type(a) ~= "table" then return a == b end
  local ma, mb = getmetatable(a), getmetatable(b)
  if ma ~= mb then return false end
  if ma ~= nil then return tostring(a) == tostring(b) end
  seen = seen or {}
  if seen[a] == b then return true end
  seen[a] = b
  for k, v in pairs(a) do
    if not M.same(v, rawget(b, k), seen) then return false end
  end
  for k in pairs(b) do
    if rawget(a, k) == nil then return false end
  end
  return true
end

-- The first place where two values differ ("" when they are the same), for messages: a key path such as
-- ".snap.ram[2]".
function M.differs(a, b, path, seen)
  path = path or ""
  if type(a) ~= "table" or type(b) ~= "table" or getmetatable(a) ~= nil or getmetatable(b) ~= nil then
    return M.same(a, b) and "" or (path == "" and "(the value)" or path)
  end
  seen = seen or {}
  if seen[a] == b then return "" end
  seen[a] = b
  local keys = {}
  for k in pairs(a) do keys[#keys + 1] = k end
  for k in pairs(b) do if rawget(a, k) == nil then keys[#keys + 1] = k end end
  for _, k in ipairs(keys) do
    local d = M.differs(rawget(a, k), rawget(b, k), path .. "[" .. tostring(k) .. "]", seen)
    if d ~= "" then return d end
  end
  return ""
end

-- The whole machine as its state file holds it (kvo.machine's `state`: the snapshot, the picture and the
-- media), taken with the line hook off. A refused state must leave it the same.
function M.fullState(m) return M.uncounted(m.state, m) end

-- Checks that a refused input left the machine's whole state as `before` (fullState), naming the first field
-- that changed.
function M.checkUnchanged(m, before, what)
  local after = M.fullState(m)
  local d = M.uncounted(M.differs, before, after)
  M.check(d == "", string.format("%s changed the machine's state at %s", what or "a refused input", d))
end

-- A temporary file of this process holding `s`, made `size` bytes long (sparse) when that is more; its path.
-- Temporary files live in memory when the system has a tmpfs at /dev/shm (a tape's save syncs its file, which on
-- a disk waits for the disk on every run); TMPDIR names another folder.
local ffi = require("ffi")
pcall(ffi.cdef, "int getpid(void);")
pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
local pid = tostring(ffi.C.getpid())
local function writable(dir)
  local probe = string.format("%s/kvofuzz-%s-probe", dir, pid)
  local f = io.open(probe, "wb")
  if not f then return false end
  f:close()
  os.remove(probe)
  return true
end
local tmpdir = os.getenv("TMPDIR") or (writable("/dev/shm") and "/dev/shm") or "/tmp"
local temps = {}
function M.tempFile(s, name, size)
  local path = string.format("%s/kvofuzz-%s-%s", tmpdir, pid, name)
  if not temps[path] then
    temps[path] = true
    M.atClose(function() os.remove(path) end)
  end
  local f = assert(io.open(path, "wb"))
  f:write(s)
  if size and size > #s then
    f:seek("set", size - 1)
    f:write("\0")
  end
  f:close()
  return path
end

-- Walks a volume from "/" (folders at most `depth` deep), reading every file; returns the number of entries.
function M.walk(volume, depth)
  local Path = require("lumo.path")
  local seen = 0
  local function walk(path, d)
    local e = volume:exist(Path.new(path))
    if not e then return end
    seen = seen + 1
    if e.file then
      local f = e.file:open("r")
      if f then f:readAll() end
    elseif e.dir and d < depth then
      for _, item in ipairs(e.dir:list()) do
        if item.name ~= "." and item.name ~= ".." then walk(path:gsub("/$", "") .. "/" .. item.name, d + 1) end
      end
    end
  end
  walk("/", 0)
  return seen
end

-- The test machine class (tests/lua/testmachine.lua: the native 48K Spectrum under kvo.machine, registered as
-- "testmachine") and a rig for it: a fresh machine over the plain frame chain, a real emulation controller and a
-- null audio device, and a stub script controller. The ROM is loaded when the shared firmware has it.
function M.testMachine() return require("testmachine") end

-- The state a machine saves, as the table its state file holds, without the picture (large, and the state file
-- target's concern).
function M.savedState(m)
  local Data = require("lumo.data")
  local path = M.tempFile("", "saved.state")
  assert(m:saveState(path))
  local f = assert(io.open(path, "rb"))
  local st = require("lumo.data.lson").decode(tostring(Data.new(f:read("*a")):uz()))
  f:close()
  if st.snap then st.snap.chain = nil end
  return st
end

-- `devices`: device objects added before the machine loads (optional).
function M.rig(devices)
  local tm = M.testMachine()
  local Chain = require("kvo.machine.chain")
  require("kvo.interfaces.controller.emulation")
  require("brx.interfaces.audio")
  local C = ffi.C
  Chain.use(require("kvo.machine.chain.native"))
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local m = tm.new({})
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  m.controller = tm.controller(handle)
  for _, d in ipairs(devices or {}) do m:addDevice(d) end
  m:load()
  m:reset(true)
  -- (the closer holds the machine: a target that keeps no reference to it must not let the collector free the
  -- machine before the controller that points to it)
  M.atClose(function()
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
    m.controller = nil
  end)
  return m, tm
end


-- Adds the Spectrum add-ons that keep a part of the machine's state (a Multiface 128 over a synthetic 8 KB
-- firmware in a vault of its own, and the Kempston mouse) to a rig's machine; the vault is the program's while
-- the target runs. Returns the two devices.
function M.withAddons(m)
  local Data = require("lumo.data")
  local classes = require("kvo.classes")
  require("kvo.architectures")   -- (the device classes registered as at the program's start-up)
  local fw = Data.new(8192)
  ffi.fill(fw.bytes, 8192, 0)
  fw.bytes[0x66], fw.bytes[0x67] = 0xED, 0x45  -- RETN
  local dir = M.tempFile("", "vault.dir")
  os.remove(dir)
  os.execute("mkdir -p '" .. dir .. "'")
  local v = require("kvo.romvault").new({ { category = "fuzz", name = "multiface 128", file = "mf128.rom",
    size = 8192, sha1 = fw:sha1str(), required = false } }, dir)
  v:set(fw)
  rawset(_G, "ROMVAULT", v)
  local added = {}
  for i, name in ipairs({ "kvo.machine.zxspectrum.devices.misc.multiface128",
    "kvo.machine.zxspectrum.devices.input.kempstonMouse" }) do
    added[i] = classes.get("device", name).new()
    m:addDevice(added[i])
  end
  M.atClose(function() os.execute("rm -rf '" .. dir .. "'") end)
  return added[1], added[2]
end

-- A path into nested ZIP archives: the input is the outer archive (written to a temporary file); the path names,
-- level by level, the first member whose name ends in ".zip" (or else the first member), up to ten levels.
function M.nestedZipPath(s)
  local Zip = require("lumo.io.zip")
  local path = M.tempFile(s, "outer.zip")
  local text, d = path, require("lumo.data").new(#s > 0 and s or "\0")
  for _ = 1, 10 do
    local z = Zip.new(d)
    if not z then break end
    local list, pick = z:dir(), nil
    for _, m in ipairs(list) do
      if m.filename:lower():match("%.zip$") then
        pick = m
        break
      end
    end
    pick = pick or list[1]
    if not pick then break end
    text = text .. "@:zip:@" .. pick.filename
    d = pick:extract()
    z:close()
    if not d then break end
  end
  return text
end

-- Sets the entry of a tape reader target: the decoder of `ext` over the bytes (a deck built and freed). With
-- `format` (the module under tape.formats whose writer the decoder's save uses), what the reader accepts is
-- saved by the decoder and read again, and must give the same pulses (checked for images of up to 16,384 runs;
-- CSW only at 44,100 samples a second).
-- CSW is written at 44,100 samples a second: an image of another rate is resampled when saved (by design), so
-- only images of that rate must come back pulse for pulse.
local function keepsPulses(ext, s)
  if ext ~= "csw" then return true end
  local major = s:byte(24)
  local rate = major == 2 and (s:byte(26) or 0) + 256 * (s:byte(27) or 0) + 65536 * (s:byte(28) or 0)
    + 16777216 * (s:byte(29) or 0) or (s:byte(26) or 0) + 256 * (s:byte(27) or 0)
  return rate == 44100
end

-- The signal a deck hears from a plan, level by level: a function giving (level, length) and nil at the end. The
-- pulses are those F.pulses lists (each step from level 0, stopping at a 48K stop or a finish); neighbours of one
-- level are one longer level (a pulse of no length between them, which CSW can hold, is written back as that one
-- level). Read straight from the runs, so that no table is made per pulse.
local function signal(F, plan)
  local steps, si = plan.steps, 0
  local buf, list, ri, rn = nil, nil, 0, 0
  local level, c, d, ended = 0, 0, 0, false
  local threshold, marker = F.STOP48K, F.MARKER
  local function pulse()
    while c == 0 do
      if ended then return nil end
      local rc, rd
      if buf ~= nil and ri < rn then
        rc, rd, ri = buf[2 * ri], buf[2 * ri + 1], ri + 1
      elseif list and ri < #list then
        ri = ri + 1
        rc, rd = list[ri][1], list[ri][2]
      else
        si = si + 1
        local step = steps[si]
        buf, list, ri, level = nil, nil, 0, 0
        local kind = step and step.kind
        if kind == "block" then
          buf, rn = step.buf, step.n
        elseif kind == "pause" then
          list = { { 1, step.time } }
          if step.polarity ~= 0 then table.insert(list, 1, { 1, 0 }) end
        elseif kind == "stop" then
          list = step.polarity ~= 0 and { { 1, 0 }, { 1, 2000 }, { 1, step.marker } } or { { 1, step.marker } }
        else
          ended = true
        end
      end
      if rc then
        if rd == 0 then
          level = (level + rc) % 2
        elseif rd >= marker then
          if rd >= threshold then ended = true end
        else
          c, d = rc, rd
        end
      end
    end
    c = c - 1
    level = 1 - level
    return 1 - level, d
  end
  local pl, plen = pulse()
  return function()
    if pl == nil then return nil end
    while true do
      local l, len = pulse()
      if l ~= pl then
        local a, b = pl, plen
        pl, plen = l, len
        return a, b
      end
      plen = plen + len
    end
  end
end

-- Whether two plans play the same signal.
local function samePulses(F, a, b)
  local na, nb = signal(F, a), signal(F, b)
  while true do
    local la, da = na()
    local lb, db = nb()
    if la ~= lb or da ~= db then return false end
    if la == nil then return true end
  end
end

function M.tape(ext, format)
  local cls = require("kvo.devices.storage.tape.decoders." .. ext)
  local F = require("kvo.devices.storage.tape.format")
  -- Lower limits than the program's: under the coverage hook every run costs a few microseconds and every block
  -- visited tens, so an image just within the program's limits (16 Mi runs from a block of 46 bytes; 65,536
  -- blocks, 262,144 visits of a loop's blocks or 65,536 queued returns of a call block calling itself, each from a
  -- file of a few dozen bytes) would outlast the run time limit; within the earlier 2^19 runs a 64 KB data block
  -- took 1.6-3.2 s and those loops 0.5-1.6 s, and an image of 64,000 runs saved and read back 1.4 s, past the
  -- limit on a host at load 60. The refusal at a limit is the same code with a smaller number.
  F.MAX_RUNS = 2 ^ 16
  F.MAX_BLOCKS = 2 ^ 13
  local Tzx = require("kvo.devices.storage.tape.formats.tzx")
  Tzx.MAX_VISITS, Tzx.MAX_QUEUE = 4 * F.MAX_BLOCKS, 2 ^ 13
  local fmt = format and require("kvo.devices.storage.tape.formats." .. format)
  function fuzzRun(s)
    if not fmt then
      cls.new(s, "fuzz." .. ext):size()
      return
    end
    local path = M.tempFile(s, "tape." .. ext)
    local tape = cls.new(s, path)
    -- The decoder above has read the same bytes: this second reading gives the plan only (no coverage counted).
    local plan = M.uncounted(fmt.parse, s, {})
    if plan.runs > 16384 or not keepsPulses(ext, s) then return end
    local ok, err = tape:save()
    M.check(ok, "a tape that was read cannot be saved: " .. tostring(err))
    local f = assert(io.open(path, "rb"))
    local again = fmt.parse(f:read("*a"), {})
    f:close()
    -- The pulse lists and their comparison are the harness's own work (the deck plays runs): no coverage there.
    M.check(M.uncounted(samePulses, F, plan, again), ext .. ": the saved image plays other pulses")
  end
end

-- Sets the entry of a disk image target: the decoder over the bytes, then every track's sector list, and every
-- sector read back on the first two and the last track (each sector read scans its track from the start, which
-- under the coverage hook costs seconds on a full disk and would drown the run in timeouts); then the bytes a
-- save would write, made from the cells with every track marked changed (not written anywhere).
function M.disk(name)
  local cls = require("kvo.devices.storage.disk.decoder." .. name)
  function fuzzRun(s)
    local img = cls.new(s, "fuzz." .. name)
    for tr = 0, img.ntracks - 1 do
      local full = tr < 2 or tr == img.ntracks - 1
      for side = 0, img.nsides - 1 do
        for _, sec in ipairs(img:readTrack(tr, side)) do
          if full then img:readSector(tr, side, sec.R) end
        end
      end
      img.handle.index[tr].dirty = 1
    end
    img:freezeCells()
    img:imageBytes()
    img:thawCells()
  end
end

return M
