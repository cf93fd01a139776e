// The file explorer's copy task and the floppy panels' save round, on the application thread's script runtime
// (no display: the views are built without GL, the event loop is stepped as the frame loop would step it).
//
//   bench_explorer
//
// Copy: a 64 MB host file into a 128 MB FAT32 card image through the explorer's task, the loop stepped like
// frames: MB/s, the longest step (the gap between two frames) and the mean step (the frame's application-thread
// time, the task's 5 ms slice included). Targets: >= 10 MB/s, no gap over 50 ms.
// Save: an 80-track double-sided TRD and EDSK with every track changed: the time the image's bytes take to be
// made (what runs under the controller's lock) and the whole save of that round. Target: < 2 ms under the lock.
#include <cstdio>

#include "script_bench.h"

static const char *kCopy = R"LUA(
local View = require("brx.view")
local font = { k = 1 / 64, baseline = 50, advance = 64 }
View.atlas = View.atlas or { cache = {} }
View.proportionalFont, View.fixedFont, View.iconFont = font, font, font
local ffi = require("ffi")
local IO = require("kvo.io")
local Loop = require("lumo.loop")
local Layer = require("brx.view.layer")
local Explorer = require("kvo.view.popup.explorer")
local Drive = require("kvo.fs.drive")
local Mbr = require("kvo.fs.mbr")
local Fat32 = require("kvo.fs.fat32")
local C = ffi.C
ffi.cdef("double brxTimerGetTime(void);")

local dir = os.tmpname()
os.remove(dir)
os.execute("mkdir -p '" .. dir .. "'")
local src = dir .. "/big.bin"
local f = assert(io.open(src, "wb"))
local block = string.rep("0123456789abcdef", 65536)
for _ = 1, 64 do f:write(block) end
f:close()
local MB = 1048576
local card = dir .. "/card.img"
local d = assert(Drive.createNew(card, 512 + 128 * MB))
assert(Mbr.format(d, { { size = 128 * MB / 512, type = 0x0C } }))
assert(Fat32.format(d, 512, 128 * MB, "BENCH"))
d:close()

return function()
  local io_ = IO.new()
  assert(io_:mount(card, "sd"))
  io_:remove("sd@/big.bin")
  local layer = Layer.new { w = 1000, h = 800 }
  local ex = Explorer.new { io = io_ }
  layer:add(ex)
  ex.loop = Loop.new(function() end)
  ex:setDrive(io_.drives.sd)
  local t0 = C.brxTimerGetTime()
  ex:copyFiles({ "sys@" .. src })
  local steps, longest, last = 0, 0, C.brxTimerGetTime()
  while ex.task do
    ex.loop:step()
    local now = C.brxTimerGetTime()
    longest = math.max(longest, now - last)
    last = now
    steps = steps + 1
  end
  local total = C.brxTimerGetTime() - t0
  print(string.format("explorer copy: 64 MB in %.2f s = %.1f MB/s; %d steps, mean %.2f ms, longest %.2f ms",
    total, 64 / total, steps, total / steps * 1000, longest * 1000))
  io_:umount("sd")
  return 64 / total
end
)LUA";

static const char *kSave = R"LUA(
local View = require("brx.view")
local ffi = require("ffi")
local C = ffi.C
ffi.cdef("double brxTimerGetTime(void);")
local Data = require("lumo.data")
local Dsk = require("kvo.devices.storage.disk.decoder.dsk")
local Trd = require("kvo.devices.storage.disk.decoder.trd")
-- Time spent inside the controller's lock during a save round: the lock module's entry, wrapped before the
-- save job takes it.
local lockModule = require("kvo.controller.lock")
local plainWithLock, lockedTime = lockModule.withLock, 0
lockModule.withLock = function(ctl, f, ...)
  local t0 = C.brxTimerGetTime()
  local r = { plainWithLock(ctl, f, ...) }
  lockedTime = lockedTime + (C.brxTimerGetTime() - t0)
  return unpack(r, 1, table.maxn(r))
end
local saveJob = require("kvo.devices.storage.disk.saveJob")
lockModule.withLock = plainWithLock

local dir = os.tmpname()
os.remove(dir)
os.execute("mkdir -p '" .. dir .. "'")
local spec = { xdpb = { 3, 129, 80, 9, 2, 1, 4, 4, 42, 82 } }
for t = 0, 79 do spec[t] = { { s = 1, e = 9 }, { s = 1, e = 9 } } end
local edsk = Dsk.createNew(dir .. "/big.dsk", 82, 2, spec)
local trdPath = dir .. "/big.trd"
local raw = Data.new(80 * 2 * 16 * 256)
ffi.fill(raw.bytes, raw.sz, 0)
raw.bytes[8 * 256 + 0xE3] = 0x16   -- TR-DOS: 80 tracks, double-sided
raw.bytes[8 * 256 + 0xE7] = 0x10
local fh = assert(io.open(trdPath, "wb"))
fh:write(tostring(raw))
fh:close()
local trd = Trd.new(raw, trdPath)

local function dirtyAll(disk)
  local h = disk.handle
  for t = 0, h.tracks - 1 do h.index[t].dirty = 1 end
  h.dirty = 1
  h.wp = 0
end

return function()
  for _, c in ipairs({ { "TRD", trd }, { "EDSK", edsk } }) do
    local disk = c[2]
    dirtyAll(disk)
    lockedTime = 0
    local t0 = C.brxTimerGetTime()
    local ok, err = saveJob.saveDrive(nil, { control = 0 }, disk)
    local whole = C.brxTimerGetTime() - t0
    local locked = lockedTime
    local bytes = io.open(disk.path, "rb"):read("*a")
    print(string.format("disk save %-4s: %d bytes, %.3f ms under the lock, %.3f ms for the round (%s)", c[1],
      bytes and #bytes or 0, locked * 1000, whole * 1000, ok and "written" or tostring(err)))
  end
  return 0
end
)LUA";

int main() {
    if (scriptBenchBest(kCopy, 1, nullptr) < 0) return 1;
    if (scriptBenchBest(kSave, 3, nullptr) < 0) return 1;
    std::printf("(targets: copy >= 10 MB/s with no step over 50 ms; under the lock < 2 ms)\n");
    return 0;
}
