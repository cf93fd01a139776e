-- The "Z80 Disassembly" panel of the debugger workspace: the instructions from the processor's PC, as many as
-- fit, the first one tinted; redecoded for every drawn frame while shown. No editing, and gutter clicks toggle
-- breakpoints only while the machine is stopped in the debugger.
local Layer = require("brx.view.layer")

local Z80Dis = Layer:derive("kvo.layers.panels.debugger.z80dis")
local I = Z80Dis.instances

Z80Dis.titleName = "Z80 Disassembly"
Z80Dis.minw, Z80Dis.minh = 290, 420
Z80Dis._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

function I:collectionInit()
  local DisList = require("kvo.view.device.cpu.z80.disassembler")
  local m = self.controller and self.controller.machine
  self.description = { n = 10, machine = m, address = { block = "cpu", address = 0 } }
  self.list = DisList.new { left = 5, top = 5, bottom = 5, right = 8, data = self.description, highlightPC = true,
    hasScroll = false, autoLines = true, bytes = true, breakpointsLive = false, noEdit = true, color1 = "#0000",
    color2 = "#0000", hasBackground = false, textSize = 16 }
  self:add(self.list)
end

function I:update(dt)
  local c = self.controller
  if c and c.machine then
    local d = self.description
    d.machine, d.address.address = c.machine, tonumber(c:cpu().ipc)
    self.list:follow(d)
  end
  return Layer.instances.update(self, dt)
end

return Z80Dis
