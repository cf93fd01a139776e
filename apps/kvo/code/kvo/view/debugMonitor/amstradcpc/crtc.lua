-- "CRTC Inmediate": CPC video memory as the CRTC lays it out, in mode "crtc" from the CRTC's own registers, in
-- mode "custom" from the values of the options sheet (width in characters, rows, character height, base
-- address). The picture keeps a 4:3 frame in which every pixel row is twice as high as wide; what is left over
-- shows as checkerboard bars.
--
--   local v = Crtc.new { machine = cpc, controller = ctl, left = 0, top = 0, right = 0, bottom = 0 }
--   v.sheet:show()                                   -- the options sheet ("CRTC" / "Custom")
--   Crtc.texCoords(640, 200)                         -- 0, 1, -0.1, 1.1
local bit = require("bit")
local DebugMonitor = require("kvo.view.debugMonitor")

local band, bor, lshift, rshift = bit.band, bit.bor, bit.lshift, bit.rshift

local Crtc = DebugMonitor:derive("kvo.view.debugMonitor.amstrad.crtc")
local I = Crtc.instances

Crtc._defaultOptions = { ww = 0, hh = 0, options = true }

-- The byte address of the screen start that R12 and R13 give (as the sheet shows it).
function Crtc.baseAddress(r12, r13)
  return bor(lshift(r13, 1), lshift(band(r12, 3), 9), lshift(band(r12, 0x30), 10))
end

-- The CRTC address of a byte address of the screen start.
function Crtc.crtcAddress(ba)
  return rshift(band(ba, 2047), 1) + rshift(band(ba, 0xC000), 2)
end

-- Texture coordinates u0, u1, v0, v1 of a ww x hh picture drawn 4:3 with its rows doubled: a picture wider than
-- that gets bars above and below (v beyond 0..1), a taller one bars left and right.
function Crtc.texCoords(ww, hh)
  local ff = ww * 0.75
  if hh * 2 < ff then
    local f = (hh / ww) * 2 * 4 / 3
    local d = (1 / f - 1) / 2
    return 0, 1, -d, 1 + d
  end
  local f = (ww / (hh * 2)) * 0.75
  local d = (1 / f - 1) / 2
  return -d, 1 + d, 0, 1
end

-- The four boxes of the custom values: label, field of `rdata`, top, mask, width, mode.
Crtc.FIELDS = {
  { "Width (r1)", "w", 5, 255, 8, "dec" },
  { "Height (r6)", "h", 29, 255, 8, "dec" },
  { "Char Height (r9)", "l", 53, 7, 8, "dec" },
  { "Base Address", "ba", 77, 65535, 16, "hex" },
}

-- The validation function of a custom value's box: given a value it keeps value AND mask in `rdata`[field] and
-- has the view refresh; given none it answers the kept value.
function Crtc.validator(view, field, mask)
  return function(_, v)
    if v == nil then return view.rdata[field] end
    view.rdata[field] = band(v, mask)
    view.forceUpdate = true
    return v
  end
end

function I:makeProgram() return DebugMonitor.Program.new("kvo_shader_debug_frame", { sam = 0 }) end

function I:init(options)
  options = options or {}
  DebugMonitor.instances.init(self, options)
  self.mode = self.mode or "crtc"
  self.rdata = { w = 0, h = 0, l = 0, ba = 0 }
  self:makeSheet()
  return self
end

function I:makeSheet()
  local th = require("kvo.theme")
  local Sheet = require("brx.view.layer.sheet")
  local Segmented = require("brx.view.segmented")
  local Register = require("kvo.view.register")
  local View = require("brx.view")
  local me = self
  local sheet = Sheet.new { w = 300, h = 200, duration = 0.3 }
  self.sheet = sheet
  local close = th.button("cancel", { title = "close", bottom = 5, right = 5 })
  function close.click() sheet:hide() end
  sheet.closeButton = close
  local seg = Segmented.new { h = 30, top = 5, centerHorizontal = true, font = View.fixedFont, size = 14,
    data = { { name = "CRTC", w = 80, size = 14, selected = true }, { name = "Custom", w = 80, size = 14 } } }
  function seg:onSelect(i) me:setMode(i == 1 and "crtc" or "custom") end
  sheet.modeSelector = seg
  local panel = th.background("lighter", { top = 40, left = 5, right = 5, bottom = 40, visible = false })
  self.registerPanel = panel
  self.boxes = {}
  for _, f in ipairs(Crtc.FIELDS) do
    local r = Register.new { prompt = f[1], top = f[3], left = 5, right = 5, h = 24, mask = f[4], type = f[5],
      mode = f[6], controller = self.controller, validate = Crtc.validator(self, f[2], f[4]) }
    self.boxes[#self.boxes + 1] = r
    panel:add(r)
  end
  sheet:add(close, seg, panel)
end

-- Shows the custom values' panel in mode "custom", filled from the CRTC's registers; hides it in mode "crtc".
function I:setMode(mode)
  self.mode = mode
  if mode == "custom" then
    local R = self.machine.handle.crtc.regs
    local d = self.rdata
    d.w, d.h, d.l, d.ba = R[1], R[6], R[9], Crtc.baseAddress(R[12], R[13])
    self.registerPanel.visible = true
    for _, b in ipairs(self.boxes) do b:updateValue(true) end
  else
    self.registerPanel.visible = false
  end
  self.forceUpdate = true
  if self.sheet then self.sheet:invalidateAll() end
end

function I:updateView()
  if not self.texture then self.texture = DebugMonitor.newTexture(500, 500) end
  local m = self.machine
  if not m or not m.updateCRTCFrame then return end
  local w, h
  if self.mode == "custom" then
    local d = self.rdata
    w, h = m:updateCRTCFrameCustom(self.texture, d.w, d.h, d.l + 1, Crtc.crtcAddress(d.ba))
  else
    w, h = m:updateCRTCFrame(self.texture)
  end
  if not w or not h or w == 0 or h == 0 then return end   -- no picture: keep the last one
  self.ww, self.hh = w, h
  DebugMonitor.quad(self.mesh, Crtc.texCoords(w, h))
  self.mesh.textures = { self.texture }
end

return Crtc
