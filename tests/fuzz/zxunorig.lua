-- The ZX-Uno machines of the fuzz targets: each model (v4.1, v4.2) made once with the test firmware
-- (tests/lua/zxunotest.lua: the assembled boot ROM and a flash holding the 48K ROM), in a rig with a real
-- controller and the null audio device, loaded and run a few frames. Without pasmo or the shared 48K ROM the
-- targets say why once and try nothing.
local fuzz = require("fuzz")
local classes = require("kvo.classes")

local M = {}

M.MODELS = { [0] = "zxuno", [1] = "zxuno42" }
for _, n in pairs(M.MODELS) do classes.register("machine", "kvo.machine.zxspectrum." .. n) end

-- (the test helpers find the boot ROM's source below the source tree)
require("testing").root = fuzz.SOURCE
local ok, why = pcall(function() require("zxunotest").install() end)
if not ok then
  why = type(why) == "table" and why.msg or tostring(why)
  io.stderr:write("ZX-Uno fuzz targets skipped: " .. why .. "\n")
end
M.available = ok

-- Card images named by fuzz inputs are opened read-only, so no input writes into a file of the host.
local SD = require("kvo.devices.storage.sdspi")
local open = SD.new
SD.new = function(o)
  if type(o) == "table" then o.ro = true end
  return open(o)
end

local rigs = {}
function M.machine(i)
  if not M.available then return nil end
  if not rigs[i] then
    local rig = require("zxspectrum").rig(M.MODELS[i])
    local m = rig.machine
    m:load()
    m:loadRoms()
    m:reset(true)
    m:runFrames(4)
    fuzz.atClose(function() rig:close() end)
    rigs[i] = m
  end
  return rigs[i]
end

return M
