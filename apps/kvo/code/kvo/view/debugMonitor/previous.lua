-- "Raster & Previous": the part of the current frame drawn so far over a grey copy of the last complete frame.
local DebugMonitor = require("kvo.view.debugMonitor")

local Previous = DebugMonitor:derive("kvo.view.debugMonitor.previous")

local program
function Previous.program()
  program = program or DebugMonitor.Program.new("kvo_shader_debug_previous", { sam = 0, previous = 1 })
  return program
end

function Previous.instances:makeProgram() return Previous.program() end

function Previous.instances:updateView()
  local ch = self.chain
  if not ch then return end
  if self.controller and self.controller.updateTempBuffer then self.controller:updateTempBuffer() end
  ch:peek()
  self.mesh.textures = { ch.w0, ch.lf }
end

return Previous
