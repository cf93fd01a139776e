-- The Spectrum add-on classes on a real 48K: the Kempston mouse as the machine's mouse device, on its ports, its
-- host pointer rules, its saved state, its removal, and the devices menus naming the built classes.
local t = require("testing")
local ffi = require("ffi")
local zxt = require("zxspectrum")
local classes = require("kvo.classes")

local MOUSE = "kvo.machine.zxspectrum.devices.input.kempstonMouse"

local function port(m, p)
  local z = m.handle.z80
  return z["in"](z, p)
end

local function withMouse()
  classes.register("device", MOUSE)
  local m = zxt.new("spectrum48k")
  local cls = assert(classes.get("device", MOUSE))
  local d = cls.new()
  assert(cls:check(m))
  m:addDevice(d)
  return m, d
end

t.case("Kempston mouse: the machine's pointer reaches its ports", function()
  local m, d = withMouse()
  t.eq(m.mouseDevice, d)
  t.eq(m:hasMouse(), true)
  t.eq(port(m, 0xFADF), 0x0F)
  -- Half the host motion; Y upwards; bytes wrap.
  m:mouseMove(10, 4)
  t.eq(port(m, 0xFBDF), 5)
  t.eq(port(m, 0xFFDF), 254)
  m:mouseMove(-13, -3)
  t.eq(port(m, 0xFBDF), 255)
  t.eq(port(m, 0xFFDF), 255)
  -- Buttons (1 left = bit 1, 2 right = bit 0, others middle = bit 2), active low.
  local cases = { { 1, 0x0D }, { 2, 0x0E }, { 3, 0x0B }, { 5, 0x0B } }
  for _, c in ipairs(cases) do
    m:mouseDown(c[1])
    t.eq(port(m, 0xFADF), c[2], "button " .. c[1])
    m:mouseUp(c[1])
    t.eq(port(m, 0xFADF), 0x0F)
  end
  -- The wheel: steps clamped to 2, the nibble wraps.
  m:mouseWheel(3)
  t.eq(port(m, 0xFADF), 0x2F)
  m:mouseWheel(-2)
  m:mouseWheel(-1)
  t.eq(port(m, 0xFADF), 0xFF)
  -- A reset puts the mouse at rest.
  m:reset(true)
  t.eq(port(m, 0xFADF), 0x0F)
  t.eq(port(m, 0xFBDF), 0)
end)

t.case("Kempston mouse: state saved with a running machine, checked, and removal", function()
  local m, d = withMouse()
  m:mouseMove(20, -20)
  m:mouseDown(1)
  local rec = d:save(true)
  t.eq(rec.snapshot.mouseX, 10)
  t.eq(rec.snapshot.mouseY, 10)
  t.eq(rec.snapshot.mouseB, 0x0D)
  t.eq(d:save(false).snapshot, nil)
  local cls = classes.get("device", MOUSE)
  local d2 = cls.new({ snapshot = rec.snapshot })
  local m2 = zxt.new("spectrum48k")
  m2:addDevice(d2)
  t.eq(port(m2, 0xFBDF), 10)
  t.eq(port(m2, 0xFADF), 0x0D)
  -- Out-of-range fields are refused before any is written.
  local ok = pcall(d2.loadSnapshot, d2, { mouseX = 1, mouseY = 2, mouseB = 256 })
  t.eq(ok, false)
  t.eq(port(m2, 0xFBDF), 10)
  -- A second mouse is refused; removal gives the ports back to the machine.
  local ok2, msg = cls:check(m2)
  t.eq(ok2, false)
  t.eq(msg, "Device Kempston Mouse already connected")
  m2:removeDevice(d2)
  t.eq(m2.mouseDevice, nil)
  t.eq(m2.handle.devices[4] == nil, true)
  t.eq(port(m2, 0xFBDF) == 10 and port(m2, 0xFADF) == 0x0D, false)
end)

t.case("Spectrum devices menus: every built add-on class resolves", function()
  local built = { [MOUSE] = true }
  for _, suffix in ipairs({ "spectrum48k", "spectrum128k", "plus2a" }) do
    local m = zxt.new(suffix)
    local found = 0
    local function walk(tree)
      for _, e in ipairs(tree or {}) do
        if e.class and built[e.class] then
          classes.register("device", e.class)
          local cls, err = classes.get("device", e.class)
          t.eq(err, nil, e.class)
          t.eq(cls.instances.name, e.name)
          found = found + 1
        end
        walk(e.childs)
      end
    end
    walk(m:devicesAvailable())
    t.eq(found, 1, suffix)
  end
end)
