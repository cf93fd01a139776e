-- The debugger monitors' arithmetic without a display: the CRTC view's base and CRTC addresses, its 4:3
-- letterbox with doubled rows, the masking of the custom values, the 4:3 fit of every monitor, and the monitor
-- layer's building of its views from a list (stand-in view classes). Pictures: tests/gui/monitor_test.lua.
local t = require("testing")
t.textViews()
local Crtc = require("kvo.view.debugMonitor.amstradcpc.crtc")
local DebugMonitor = require("kvo.view.debugMonitor")

local function near(a, b, msg) t.ok(math.abs(a - b) < 1e-9, string.format("%s: %.12g, expected %.12g", msg, a, b)) end

t.case("base address from R12/R13 and the CRTC address the custom layout starts at", function()
  for _, c in ipairs({
    { 0x30, 0x00, 0xC000, 0x3000 },
    { 0x10, 0x00, 0x4000, 0x1000 },
    { 0x30, 0x28, 0xC050, 0x3028 },
    { 0x33, 0xFF, 0xC7FE, 0x33FF },   -- every address bit R12/R13 carry
    { 0x0C, 0x00, 0x0000, 0x0000 },   -- bits 2-3 of R12 are not address bits
  }) do
    local ba = Crtc.baseAddress(c[1], c[2])
    t.eq(ba, c[3], string.format("base address of R12=%02x R13=%02x", c[1], c[2]))
    t.eq(Crtc.crtcAddress(ba), c[4], string.format("CRTC address of %04x", ba))
  end
end)

t.case("letterbox: bars above and below a wide picture, left and right of a tall one", function()
  local u0, u1, v0, v1 = Crtc.texCoords(640, 100)       -- 640 x 200 after doubling: wider than 4:3
  t.eq(u0, 0); t.eq(u1, 1)
  near(v0, -0.7, "v0"); near(v1, 1.7, "v1")
  u0, u1, v0, v1 = Crtc.texCoords(320, 200)             -- 320 x 400: taller than 4:3
  t.eq(v0, 0); t.eq(v1, 1)
  near(u0, -1 / 3, "u0"); near(u1, 4 / 3, "u1")
  u0, u1, v0, v1 = Crtc.texCoords(640, 240)             -- exactly 4:3: no bars
  near(u0, 0, "u0"); near(u1, 1, "u1"); t.eq(v0, 0); t.eq(v1, 1)
end)

t.case("custom values keep their box's width and ask for a refresh", function()
  local view = { rdata = { w = 40, h = 25, l = 7, ba = 0xC000 }, forceUpdate = false }
  for _, f in ipairs(Crtc.FIELDS) do
    local validate = Crtc.validator(view, f[2], f[4])
    t.eq(validate(nil), view.rdata[f[2]], f[1] .. " reads back")
    view.forceUpdate = false
    t.eq(validate(nil, 0x12345), 0x12345, f[1] .. " returns the value given")
    t.eq(view.rdata[f[2]], bit.band(0x12345, f[4]), f[1] .. " masked")
    t.ok(view.forceUpdate, f[1] .. " forces a refresh")
  end
  t.eq(view.rdata.l, 5, "Char Height keeps three bits")
end)

t.case("4:3 fit inside wide and tall views", function()
  local aw, ah, mx, my = DebugMonitor.fit(800, 300, 4 / 3)
  t.eq(aw, 400); t.eq(ah, 300); t.eq(mx, 200); t.eq(my, 0)
  aw, ah, mx, my = DebugMonitor.fit(400, 600, 4 / 3)
  t.eq(aw, 400); t.eq(ah, 300); t.eq(mx, 0); t.eq(my, 150)
end)

t.case("the monitor layer builds its views from the list and enables options only for a view with a sheet", function()
  local View = require("brx.view")
  local Stub = View:derive("test.monitor.stub")
  local WithSheet = Stub:derive("test.monitor.sheet")
  function WithSheet.instances:init(o)
    Stub.instances.init(self, o)
    self.sheet = View.new { visible = false }
    return self
  end
  package.loaded["test.monitor.stub"], package.loaded["test.monitor.sheet"] = Stub, WithSheet
  t.cleanup(function() package.loaded["test.monitor.stub"], package.loaded["test.monitor.sheet"] = nil, nil end)
  local chain = {}
  local machine = { chain = chain }
  local list = {
    { name = "A", class = "test.monitor.stub" },
    { name = "B", class = "test.monitor.sheet", mode = "attr" },
    { name = "C", class = "test.monitor.stub", options = { bottom = 3, mode = "x" } },
  }
  local Layer = require("kvo.layers.emulation.debugMonitor")
  local l = Layer.new { w = 800, h = 600, machine = machine, controller = "ctl", dviews = list, default = 2 }
  local v = l.dviewsv
  t.eq(#v, 3)
  t.ok(v[2].visible and not v[1].visible and not v[3].visible, "view 2 shown first")
  t.eq(l.actual, v[2])
  t.ok(l.options.enabled, "options enabled for a view with a sheet")
  t.eq(v[2].mode, "attr", "an entry's own fields are options")
  t.eq(v[1].bottom, 40, "room for the embedded selector")
  t.eq(v[3].bottom, 3, "the entry's values win")
  t.eq(v[3].mode, "x")
  t.ok(v[1].machine == machine and v[1].controller == "ctl" and v[1].chain == chain, "machine, controller, chain")
  t.eq(list[1].options.bottom, 40, "the entry keeps the filled-in options")
  l:select(1)
  t.ok(v[1].visible and not v[2].visible, "selection shows one view")
  t.ok(not l.options.enabled, "options disabled for a view without a sheet")
  local l2 = Layer.new { w = 800, h = 600, machine = machine, dviews = { { name = "A", class = "test.monitor.stub" } },
    embeddedSelector = false }
  t.eq(l2.dviewsv[1].bottom, 0, "no room without the embedded selector")
  t.eq(l2.stack.parent, nil, "the owner places the stack")
end)

t.case("the Monitor panel makes the view its monitorView names, saves the name and a load replaces the view", function()
  local Panel = require("kvo.layers.panels.debugger.monitor")
  local ctl = { machine = { chain = {} } }
  local p = Panel.new { controller = ctl, monitorView = "previous" }
  t.eq(p.monitor._className, "kvo.view.debugMonitor.previous")
  t.eq(p.monitor.chain, ctl.machine.chain)
  t.eq(p:save().monitorView, "previous")
  local old = p.monitor
  p:load { monitorView = "last" }
  t.eq(p.monitor._className, "kvo.view.debugMonitor.last")
  local n = 0
  for _, v in ipairs(p.views) do if v == p.monitor or v == old then n = n + 1 end end
  t.eq(n, 1, "the old view replaced")
  p:load { monitorView = "anything" }
  t.eq(p.monitor._className, "kvo.view.debugMonitor", "anything else is the Raster view")
  p:load {}
  t.eq(p.monitor._className, "kvo.view.debugMonitor", "a table without a name changes nothing")
  t.eq(Panel.titleName, "Monitor")
end)

t.run()
