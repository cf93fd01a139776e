-- "Last Frame": the machine's newest complete frame, read from its frame buffer chain without taking the frame
-- from the emulation view.
local DebugMonitor = require("kvo.view.debugMonitor")

local Last = DebugMonitor:derive("kvo.view.debugMonitor.last")

function Last.instances:updateView()
  local ch = self.chain
  if not ch then return end
  ch:peek()
  self.mesh.textures = { ch.lf }
end

return Last
