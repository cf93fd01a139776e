-- The fast boot beside the plain one, for the machine families' boot tests.
--
--   local warps = require("boottest").beside(fastRig, plainRig)
--   -- fast booted through bootFast (its boot-warp frames counted), plain reset and run frame by frame as long
local M = {}

-- Boots fast.machine through its fast boot and plain.machine from a reset through the frame loop for the same
-- number of frames; returns how many frames the fast boot ran through its boot warp.
function M.beside(fast, plain)
  local warps = 0
  local bootWarp = fast.machine.bootWarp
  fast.machine.bootWarp = function(self, km) warps = warps + 1; return bootWarp(self, km) end
  fast.machine:bootFast()
  plain.machine:reset(true)
  plain.machine:runFrames(plain.machine.delay)
  return warps
end

return M
