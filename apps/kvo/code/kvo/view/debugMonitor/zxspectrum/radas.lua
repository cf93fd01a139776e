-- The ZX-Uno's radastan picture (128 x 96, 16 colours) from one of four places in the Spectrum screen banks:
-- the view's `mode` "radastan00" and "radastan01" are the lower and upper 8 KB of RAM bank 5, "radastan10" and
-- "radastan11" those of RAM bank 7 (the machine's `updateRadas`).
local DebugMonitor = require("kvo.view.debugMonitor")

local Radas = DebugMonitor:derive("kvo.view.debugMonitor.amstrad.radas")

function Radas.instances:makeProgram()
  return DebugMonitor.Program.new("kvo_shader_debug_frame", { sam = 0 }, { size = { 256, 96 } })
end

function Radas.instances:init(options)
  options = options or {}
  DebugMonitor.instances.init(self, options)
  self.mode = self.mode or "radastan00"
  return self
end

function Radas.instances:updateView()
  if not self.texture then self.texture = DebugMonitor.newTexture(128, 96) end
  local m = self.machine
  if not m or not m.updateRadas then return end
  m:updateRadas(self.texture, self.mode)
  self.mesh.textures = { self.texture }
end

return Radas
