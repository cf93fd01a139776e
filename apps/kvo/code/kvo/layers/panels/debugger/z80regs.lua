-- The "Z80 Registers" panel of the debugger workspace: HEX/DEC, the register fields of the machine's Z80 in the
-- CPU window's columns, and a label with the interrupt state, the interrupt mode and the flags.
local Layer = require("brx.view.layer")
local Register = require("kvo.view.register")
local bit = require("bit")

local format, band = string.format, bit.band

local Z80Regs = Layer:derive("kvo.layers.panels.debugger.z80regs")
local I = Z80Regs.instances

Z80Regs.titleName = "Z80 Registers"
Z80Regs.defw, Z80Regs.defh, Z80Regs.minw, Z80Regs.minh, Z80Regs.maxw, Z80Regs.maxh = 280, 422, 220, 400, 320, 500
Z80Regs.resizable = false
Z80Regs._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

function I:collectionInit()
  local Segmented = require("brx.view.segmented")
  local Label = require("brx.view.label")
  local View = require("brx.view")
  local Z80Window = require("kvo.window.device.cpu.z80")
  local me, ctl = self, self.controller
  self.mode, self.allChange = "hex", true
  -- (drawn from a picture while its choice and the pointer over it stay)
  self.selector = Segmented.new { left = 5, top = 10, h = 28, size = 14, normalColor = "#888", selectedColor = "crimson",
    overColor = "#aaa", cached = true, data = { { name = "HEX", w = 24, size = 14, selected = true }, { name = "DEC", w = 24, size = 14 } } }
  function self.selector:onSelect(i)
    me.mode = i == 1 and "hex" or "dec"
    for _, f in pairs(me.fields) do f.mode = me.mode end
    me.allChange = true
  end
  self:add(self.selector)
  self.fields = {}
  local cpu = ctl:cpu()
  local cols, y = { 5, 85, 160 }, 40
  local labelY = y
  local order = {}
  for gi, group in ipairs(Z80Window.LAYOUT) do
    local rows = 0
    for c, names in ipairs(group) do
      for k, f in ipairs(names) do
        local wide = Z80Window.width(f) == 16
        local r = Register.new { struct = cpu.r, field = f, type = wide and 16 or 8, mask = wide and 65535 or 255,
          prompt = format(wide and "%4s" or "%3s", Z80Window.label(f)), left = cols[c], top = y + (k - 1) * 20,
          w = wide and 95 or 75, h = 20, size = 16, changedColor = "crimson", unchangedColor = "#aaa",
          controller = ctl }
        self.fields[f] = r
        order[#order + 1] = r
        rows = math.max(rows, k)
      end
    end
    y = y + rows * 20 + 20
    if gi == #Z80Window.LAYOUT then labelY = y + 20 end
  end
  -- (the fields' prompts and backgrounds come from one picture, their values drawn over it as one text mesh)
  self.order = order
  self:add(Register.backdrop(order), Register.values(order))
  for _, r in ipairs(order) do self:add(r) end
  self.label = Label.new { left = 5, top = labelY, w = 300, h = 30, size = 16, font = View.fixedFont, text = "" }
  self:add(self.label)
end

-- Every frame: the fields, and the label when the interrupt state, mode or flags changed.
function I:update(dt)
  local cpu = self.controller:cpu().r
  Register.refresh(self.order, cpu, self.allChange)
  self.allChange = false
  local iff, mode, flags = band(cpu.iff, 1), cpu.iMode, cpu.f
  if iff ~= self.shownIff or mode ~= self.shownMode or flags ~= self.shownFlags then
    self.shownIff, self.shownMode, self.shownFlags = iff, mode, flags
    self:writeLabel(cpu)
  end
  return Layer.instances.update(self, dt)
end

function I:writeLabel(cpu)
  local l = self.label
  l:clear()
  l:printc("#ccc", "INT: ")
  if band(cpu.iff, 1) ~= 0 then l:printc("crimson", "ON  ") else l:printc("#aaa", "OFF ") end
  l:printc("#ccc", "IMODE: "):printc("crimson", "%d\n", cpu.iMode)
  l:printc("#ccc", "FLAGS: ")
  for _, e in ipairs(require("kvo.window.device.cpu.z80").flags(cpu.f)) do
    l:printc(e[2] and "crimson" or "#aaa", "%s", e[1] == "C" and "C " or e[1])
  end
end

return Z80Regs
