-- The "CPU: Z80" window: run and step buttons, HEX/DEC, the register fields of the machine's Z80 (editable at
-- any time), the stack from SP, the interrupt state and the flags, a short disassembly from PC, and buttons that
-- open the memory window at HL and the disassembly window at PC. The controller makes it once (z80Window).
--
--   local w = require("kvo.window.device.cpu.z80").window(controller)
--
-- The register fields write the register file of a running machine without the controller lock (see
-- kvo.view.register).
local class = require("lumo.class")
local bit = require("bit")

local format, band = string.format, bit.band

local Z80Window = class.new("kvo.window.device.cpu.z80")
local I = Z80Window.instances

Z80Window.TITLE = "CPU: Z80"
Z80Window.W, Z80Window.H = 605, 550
Z80Window.calls = 0   -- update calls of all such windows

-- The register columns, group by group: field names of the register file.
Z80Window.LAYOUT = {
  { { "a", "b", "d", "h" }, { "f", "c", "e", "l" }, { "af", "bc", "de", "hl" } },
  { { "ap", "bp", "dp", "hp" }, { "fp", "cp", "ep", "lp" }, { "afp", "bcp", "dep", "hlp" } },
  { { "ixl", "iyl" }, { "ixh", "iyh" }, { "ix", "iy" } },
  { { "i" }, { "r" }, { "sp", "pc" } },
}

local WIDE = { af = true, bc = true, de = true, hl = true, afp = true, bcp = true, dep = true, hlp = true, ix = true,
  iy = true, sp = true, pc = true }

-- The register's width and its name as shown ("A", "A'", "AF'", "IXL").
function Z80Window.width(field) return WIDE[field] and 16 or 8 end
function Z80Window.label(field)
  local n = field
  if #n >= 2 and n:sub(-1) == "p" and n ~= "sp" and n ~= "ap" or n == "ap" then n = n:sub(1, -2) .. "'" end
  return n:upper()
end

-- The stack text's words: eleven words from sp upwards, each read low byte first through getter g (its `get`
-- and `mask`), the address advancing one per byte. Returns {address, word} pairs.
function Z80Window.stack(machine, g, sp)
  local out, a = {}, sp
  for i = 1, 11 do
    local lo = (g.get(machine, a))
    local hiA = band(a + 1, g.mask)
    local hi = (g.get(machine, hiA))
    out[i] = { a, lo + 256 * hi }
    a = band(hiA + 1, g.mask)
  end
  return out
end

-- The flag letters of F, bits 7 to 0, each with whether it is set.
Z80Window.FLAGS = { "S ", "Z ", "5 ", "H ", "3 ", "P/V ", "N ", "C" }
function Z80Window.flags(f)
  local out = {}
  for i = 1, 8 do out[i] = { Z80Window.FLAGS[i], band(f, 2 ^ (8 - i)) ~= 0 } end
  return out
end

function Z80Window.window(controller)
  local Window = require("brx.window")
  local self = Z80Window.create()
  self.controller = controller
  Window.new(self, Z80Window.TITLE, Z80Window.W, Z80Window.H, "random")
  return self
end

local function imageButton(name, w, h)
  local Button = require("brx.view.button")
  local Image = require("brx.render.image")
  return Button.new { w = 30, h = 30, title = "", image = Image.named("kvo_image_debugger_" .. name), imageW = w,
    imageH = h, imageType = "center", normalColor = "#666", overColor = "#999", textColor = "#ccc" }
end

function I:init(win)
  self.window = win
  win:setMinSize(Z80Window.W, Z80Window.H)
  win:setMaxSize(Z80Window.W, Z80Window.H)
  local th = require("kvo.theme")
  local View = require("brx.view")
  local Layer = require("brx.view.layer")
  local Background = require("brx.view.background")
  local Segmented = require("brx.view.segmented")
  local Label = require("brx.view.label")
  local ImageView = require("brx.view.image")
  local Register = require("kvo.view.register")
  local DisList = require("kvo.view.device.cpu.z80.disassembler")
  local Address = require("kvo.command.util.address")
  local ctl, me = self.controller, self
  self.mode, self.allChange, self.time, self.debugState = "hex", true, nil, nil
  self.cpu = ctl:cpu()
  self.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#272727", color2 = "#4c4c4c" }
  self.bar = th.appBar("auxiliar", { backgroundColor = "#111" })
  self.modeSelector = Segmented.new { h = 30, size = 14, data = { { name = "HEX", w = 30, size = 14, selected = true },
    { name = "DEC", w = 30, size = 14 } } }
  function self.modeSelector:onSelect(i) me:setMode(i == 1 and "hex" or "dec") end
  self.stop, self.play = imageButton("stop", 18, 17), imageButton("play", 14, 13)
  self.stepI, self.stepO, self.stepT = imageButton("stepI", 10, 13), imageButton("stepO", 18, 13),
    imageButton("stepT", 16, 13)
  function self.stop.click() ctl:debug(true) end
  function self.play.click() ctl:debug(false) end
  function self.stepI.click() ctl:step() end
  function self.stepO.click() ctl:stepO() end
  function self.stepT.click() ctl:stepT() end
  self.mem = th.button("normal", { title = "MEM", w = 50, size = 14 })
  self.dis = th.button("purple", { title = "DIS", w = 50, size = 14 })
  self.reset = th.button("cancel", { title = "RESET", w = 70, size = 14 })
  function self.mem.click() ctl:memWindow(Address.new(format("cpu:&%x", me.cpu.r.hl))) end
  function self.dis.click() ctl:disassembleWindow(Address.new(format("cpu:&%x", me.cpu.r.pc))) end
  function self.reset.click() ctl.machine:reset(false) end
  self.bar:addLeft(self.modeSelector, self.stop, self.play, self.stepI, self.stepO, self.stepT, self.mem, self.dis,
    self.reset)
  self.bar.leftStack:changePadding(0, 4, 0, 0)
  -- (the bar changes only when hovered, pressed or tinted: drawn from a picture of it meanwhile)
  self.bar.cached = true
  -- registers
  self.regs = Background.new { left = 5, top = 45, w = 270, h = 500, color1 = "#3000", color2 = "#4000" }
  self.regs:add(Label.new { left = 0, right = 0, top = 0, h = 38, size = 28, align = "center", textColor = "#ccc",
    autoHeight = false, text = "Regs" })
  self.fields = {}
  local cols, y0 = { 2, 80, 160 }, 40
  local y = y0
  for _, group in ipairs(Z80Window.LAYOUT) do
    local rows = 0
    for c, fields in ipairs(group) do
      for k, f in ipairs(fields) do
        local wide = Z80Window.width(f) == 16
        local r = Register.new { struct = self.cpu.r, field = f, type = wide and 16 or 8, mask = wide and 65535 or 255,
          mode = self.mode, prompt = format("%3s", Z80Window.label(f)), left = cols[c], top = y + (k - 1) * 24,
          w = wide and 100 or 80, h = 24, size = 16, controller = ctl }
        local onEnter = r.onTextEnter
        function r:onTextEnter(text)
          onEnter(self, text)
          me.allChange = true
          me:updateValues()
        end
        self.fields[#self.fields + 1] = r
        rows = math.max(rows, k)
      end
    end
    y = y + rows * 24 + 20
  end
  -- (the fields' prompts and backgrounds come from one picture, their values drawn over it as one text mesh)
  self.regs:add(Register.backdrop(self.fields), Register.values(self.fields))
  for _, r in ipairs(self.fields) do self.regs:add(r) end
  self.intLabel = Label.new { left = 5, top = 450, size = 16, font = View.fixedFont, text = "" }
  self.flagLabel = Label.new { left = 5, top = 470, size = 16, font = View.fixedFont, text = "" }
  self.regs:add(self.intLabel, self.flagLabel)
  -- stack, picture, disassembly
  self.stackBox = Background.new { left = 280, top = 45, w = 140, h = 225, color1 = "#3000", color2 = "#4000" }
  self.stackBox:add(Label.new { left = 0, right = 0, top = 0, h = 30, size = 22, align = "center",
    textColor = "#ccc", autoHeight = false, text = "Stack" })
  self.stackLabel = Label.new { left = 0, right = 0, top = 32, size = 16, align = "center", font = View.fixedFont,
    text = "" }
  self.stackBox:add(self.stackLabel)
  self.picture = ImageView.new { left = 425, top = 45, w = 170, h = 225, image = "kvo_images_devices_cpu_ziloginside" }
  -- the chip's marking: the machine's own clock (the ZX-Uno's changes while it runs)
  self.marking = Label.new { left = 425, top = 231, w = 170, h = 16, size = 11, align = "center",
    autoHeight = false, font = View.fixedFont, textColor = "#777", text = "" }
  self.disBox = Background.new { left = 280, top = 275, w = 320, h = 270, color1 = "#3000", color2 = "#4000" }
  self.disBox:add(Label.new { left = 0, right = 0, top = 0, h = 30, size = 22, align = "center", textColor = "#ccc",
    autoHeight = false, text = "Disassembly" })
  self.description = { n = 10, machine = ctl.machine, address = { block = "cpu", address = 0 } }
  self.list = DisList.new { left = 5, right = 5, top = 32, bottom = 5, data = self.description, autoLines = true,
    bytes = true, breakpointsLive = false, noEdit = true, highlightPC = true, hasScroll = false,
    color1 = "#3000", color2 = "#3000", textSize = 16 }
  self.disBox:add(self.list)
  self.background:add(self.bar, self.regs, self.stackBox, self.picture, self.marking, self.disBox)
  win:add(self.background)
  self:updateValues()
end

function I:setMode(mode)
  self.mode = mode
  for _, f in ipairs(self.fields) do f.mode = mode end
  self.allChange = true
  Z80Window.calls = -1   -- the next call acts
end

-- The chip's marking for a clock in MHz: "8-BIT 3.5 MHz", "8-BIT 4 MHz", "8-BIT 3.58 MHz"; "8-BIT" for a machine
-- that does not tell its clock.
function Z80Window.marking(mhz)
  mhz = tonumber(mhz) or 0
  if not (mhz > 0) then return "8-BIT" end
  local n = format("%.2f", mhz):gsub("0+$", ""):gsub("%.$", "")
  return format("8-BIT %s MHz", n)
end

function I:updateValues()
  local ctl = self.controller
  local m = ctl.machine
  local mark = Z80Window.marking(m:cpufreq())
  if self.marking.text ~= mark then self.marking:setText(mark) end
  self.time = tonumber(m.handle.machine.time)
  local cpu = self.cpu.r
  require("kvo.view.register").refresh(self.fields, cpu, self.allChange)
  local hex = self.mode == "hex"
  -- the labels are written again only when what they show changed
  if self.stackMachine ~= m then self.stackMachine, self.stackGetter = m, m:getGetterMemory("cpu") end
  local stack = Z80Window.stack(m, self.stackGetter, cpu.sp)
  local shown = self.stackShown
  local same = shown and shown.hex == hex
  for i = 1, #stack do
    if not same then break end
    same = shown[i][1] == stack[i][1] and shown[i][2] == stack[i][2]
  end
  if not same then
    stack.hex = hex
    self.stackShown = stack
    local s = self.stackLabel
    s:clear()
    for _, e in ipairs(stack) do
      s:printc("paleGreen", hex and "#%04x" or "%5d", e[1]):printc("#ccc", ": "):printc("cadetBlue",
        hex and "#%04x\n" or "%5d\n", e[2])
    end
  end
  local enabled = band(cpu.iff, 1) ~= 0
  local iMode = tonumber(cpu.iMode)
  if enabled ~= self.intShown or iMode ~= self.iModeShown then
    self.intShown, self.iModeShown = enabled, iMode
    local il = self.intLabel
    il:clear()
    il:printc("#ccc", "Int: ")
    if enabled then il:printc("paleGreen", "Enabled ") else il:printc("lightCoral", "Disabled") end
    il:printc("#ccc", "  iMode:"):printc("paleGreen", "%d", iMode)
  end
  if cpu.f ~= self.flagsShown then
    self.flagsShown = cpu.f
    self.flagWrites = (self.flagWrites or 0) + 1
    local fl = self.flagLabel
    fl:clear()
    fl:printc("#ccc", "Flags: ")
    for _, e in ipairs(Z80Window.flags(cpu.f)) do fl:printc(e[2] and "gold" or "steelBlue", "%s", e[1]) end
  end
  self.description.address = { block = "cpu", address = tonumber(self.cpu.ipc) }
  -- The window keeps its size and every view its place: the labels lay out their new text themselves before the
  -- next frame, and the listing lays out its rows in place when they changed (not at all when they did not).
  self.list:updateData(self.description)
  self.window:invalidate()
end

function I:update()
  Z80Window.calls = Z80Window.calls + 1
  if Z80Window.calls % 6 ~= 0 then return false end
  local ctl = self.controller
  local stopped = ctl:debug()
  if stopped ~= self.debugState then
    self.debugState = stopped
    self.stop.imageColor = require("brx.view.colors")(stopped and "lightCoral" or "white")
    self.play.imageColor = require("brx.view.colors")(stopped and "white" or "paleGreen")
    for _, b in ipairs({ self.stepI, self.stepO, self.stepT }) do b:setEnabled(stopped) end
    self.window:invalidate()
  end
  if self.allChange or tonumber(ctl.machine.handle.machine.time) ~= self.time then
    self:updateValues()
    self.allChange = false
  end
  return true
end

require("kvo.window.debugger").into(I)

return Z80Window
