-- Test firmware for the ZX-Uno classes: the boot ROM of tests/native/machines/programs/zxunoboot.asm (assembled
-- with pasmo) and a factory flash image whose first 16 KB are the shared 48K ROM; installed in place of the
-- built-in images (which this build does not carry). Skips when pasmo or the ROM is missing.
--
--   local zt = require("zxunotest")
--   zt.install()                 -- Zxuno.firmware answers the test images (restored by t.cleanup)
--   local rig = zt.rig("zxuno")  -- the machine in a rig (real controller, null audio)
local t = require("testing")
local Data = require("lumo.data")
local zxt = require("zxspectrum")
local Zxuno = require("kvo.machine.zxspectrum.zxuno")

local M = {}

local cache
function M.firmware()
  if cache then return cache.boot, cache.flash end
  local rom = t.readFile(t.shared .. "/firmware/spectrum/48.rom")
  if not rom or #rom ~= 16384 then t.skip("no 48K ROM under the shared firmware folder") end
  if not io.open("/usr/bin/pasmo", "rb") then error("pasmo is not installed (tools/setup.sh installs it)", 0) end
  local dir = t.tmpdir()
  local src = t.root .. "/tests/native/machines/programs/zxunoboot.asm"
  local out = dir .. "/boot.bin"
  t.sh(string.format("pasmo --bin '%s' '%s'", src, out))
  local boot = t.readFile(out)
  t.removeTree(dir)
  if not boot or #boot == 0 or #boot > 8192 then error("the test boot ROM did not assemble", 0) end
  local b = Data.new(8192)
  require("ffi").fill(b.bytes, 8192, 0)
  require("ffi").copy(b.bytes, boot, #boot)
  local flash = Data.new(4194304)
  require("ffi").fill(flash.bytes, 4194304, 0xFF)
  require("ffi").copy(flash.bytes, rom, 16384)
  cache = { boot = b, flash = flash }
  return b, flash
end

function M.install()
  local before = Zxuno.firmware
  local boot, flash = M.firmware()
  Zxuno.firmware = function() return boot, flash end
  t.cleanup(function() Zxuno.firmware = before end)
end

function M.rig(suffix, options)
  M.install()
  local rig = zxt.rig(suffix or "zxuno", options)
  t.cleanup(function() rig:close() end)
  return rig, rig.machine
end

return M
