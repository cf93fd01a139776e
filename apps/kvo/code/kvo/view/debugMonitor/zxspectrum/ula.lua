-- The Spectrum screen rebuilt from memory (256 x 192): the machine's `updateUlaMain` in the view's `mode`
-- ("ula", "attr", "bitmap"; on the 128K models also "ulas", "attrs", "bitmaps" for the screen in RAM bank 7).
local DebugMonitor = require("kvo.view.debugMonitor")

local Ula = DebugMonitor:derive("kvo.view.debugMonitor.amstrad.ulaMain")

function Ula.instances:makeProgram() return DebugMonitor.Program.new("kvo_shader_debug_frame", { sam = 0 }) end

function Ula.instances:init(options)
  options = options or {}
  DebugMonitor.instances.init(self, options)
  self.mode = self.mode or "ula"
  return self
end

function Ula.instances:updateView()
  if not self.texture then self.texture = DebugMonitor.newTexture(256, 192) end
  local m = self.machine
  if not m or not m.updateUlaMain then return end
  m:updateUlaMain(self.texture, self.mode)
  self.mesh.textures = { self.texture }
end

return Ula
