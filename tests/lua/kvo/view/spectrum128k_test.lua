-- The 128K machine-state view: the 48K view's lines, then the paging state of port 0x7FFD, by value.
local t = require("testing")
t.stubViews()
local Color = require("lumo.color")
local StateView128 = require("kvo.view.machine.zxspectrum.spectrum128k")

t.case("128K state view: RAM page, ROM, screen and the paging lock", function()
  local palette = {}
  for i = 0, 15 do palette[i] = 0 end
  local h = { t = 7, line = 250, ear = 0, mic = 0, level = 0, portFe = 0, palette = palette, memory7f = 0 }
  local v = StateView128.new { machine = { handle = h }, w = 300, h = 140 }
  local head = "T-state: 7 line: 2\nEar: 0 Mic: 0 Ear-In: 0\nBorder: 0\n"
  local cases = {
    { 0x00, "Ram: 0 Rom: 0 Screen: 5\nPagging: Enabled\n" },
    { 0x07, "Ram: 7 Rom: 0 Screen: 5\nPagging: Enabled\n" },
    { 0x10, "Ram: 0 Rom: 1 Screen: 5\nPagging: Enabled\n" },
    { 0x0B, "Ram: 3 Rom: 0 Screen: 7\nPagging: Enabled\n" },
    { 0x35, "Ram: 5 Rom: 1 Screen: 5\nPagging: Disabled\n" },
    { 0xFF, "Ram: 7 Rom: 1 Screen: 7\nPagging: Disabled\n" },
  }
  local function rgb(c) return { math.floor(c.r * 255 + 0.5), math.floor(c.g * 255 + 0.5), math.floor(c.b * 255 + 0.5) } end
  for _, c in ipairs(cases) do
    h.memory7f = c[1]
    v:updateMachine()
    t.eq(v.label.text, head .. c[2], string.format("0x%02X", c[1]))
    local runs = {}
    for _, r in ipairs(v.label.run.textc) do runs[r[1]] = r[2] end
    local lock = runs["Disabled\n"] or runs["Enabled\n"]
    t.eq(rgb(lock), rgb(runs["Disabled\n"] and Color.lightCoral() or Color.paleGreen()))
  end
  -- the classes of the 128K line name this view
  require("zxspectrum")
  local cls = require("kvo.machine.zxspectrum.spectrum128k")
  t.eq(cls.instances._debugView, "kvo.view.machine.zxspectrum.spectrum128k")
end)
