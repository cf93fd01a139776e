-- The Spectrum add-ons as a user sees them, on the 128K (its built-in ROMs) with the null audio back end: the
-- Multiface 128 (the stand-in firmware of tests/native/machines/programs/mf128.asm in a vault of its own) added
-- through the devices panel (Alt+3); the NMI key (Home) shows the stand-in's marker screen (reference picture) and
-- a second key returns to BASIC. Then the Kempston mouse from the panel, captured with Alt+M: pointer motion moves
-- the cursor cell of a program reading the mouse ports (programs/mousecursor.asm).
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check
local bit = require("bit")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
local home = gui.home("spectrum_addons")
noShader = false

local m = require("spectrumtest").machines(home, "128k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
local Data = require("lumo.data")
local Romvault = require("kvo.romvault")

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

local progs = here .. "/native/machines/programs"
local function assemble(name)
  local out = home .. "/" .. name .. ".bin"
  sh(string.format("pasmo -I '%s' --bin '%s/%s.asm' '%s' >/dev/null 2>&1", progs, progs, name, out))
  local f = assert(io.open(out, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes
end

local fw = Data.new(assemble("mf128"))
check(fw.sz == 8192, "the stand-in firmware assembled")
local cursor = assemble("mousecursor")
sh(string.format("mkdir -p '%s/vault'", home))
local vault = Romvault.new({ { category = "test", name = "multiface 128", file = "mf128.rom", size = 8192,
  sha1 = fw:sha1str(), required = false } }, home .. "/vault")
vault:set(fw)
check(vault:get("multiface 128") ~= nil, "the stand-in in the vault")
ROMVAULT = vault

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

local function shot(name)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/spectrum_addons_" .. name .. ".png")
  return img
end

-- The mean column of the clearly red pixels of a screenshot, and how many there are.
local function redColumn(img)
  local d, sum, n = img.data, 0, 0
  for y = 0, img.h - 1 do
    for x = 0, img.w - 1 do
      local i = (y * img.w + x) * 4
      local r, g, b = d[i], d[i + 1], d[i + 2]
      if r > 100 and r > 2 * g and r > 2 * b then
        sum, n = sum + x, n + 1
      end
    end
  end
  return n > 0 and sum / n or -1, n
end

local function attr(row, col) return m.handle.ram[5][0x1800 + row * 32 + col] end

-- Adds the catalogue's device `name` (under the category `category`) through the devices panel's selector.
local function addThroughPanel(xdo, category, name)
  xdo("key --window WIN alt+3")
  gui.frameWait("the devices panel", function() return ctl.panel ~= nil and ctl.panel == ctl.devicesPanel end)
  local panel = ctl.panel
  gui.frames(3)
  local cat, dev
  for _, c in ipairs(panel.catalogue) do
    if c.name == category then
      cat = c
      for _, d in ipairs(c.childs) do
        if d.name == name then dev = d end
      end
    end
  end
  check(cat and dev, "%s offered under %s", name, category)
  local before = #(m.devices or {})
  panel.addButton:click()
  local sheet = panel.selectorSheet
  gui.frameWait("the selector shown", function() return sheet.open and not sheet.sliding end)
  sheet:onSelection(cat)
  sheet:goNext()
  gui.frameWait("the devices page", function() return not sheet.animating end)
  sheet:onSelection(dev)
  check(sheet.next.enabled and not sheet.errorM.visible, "Create offered for %s (%s)", name,
    tostring(sheet.errorM.visible and sheet.errorM.text))
  sheet:goNext()
  check(#m.devices == before + 1 and m.devices[#m.devices].name == name, "%s attached", name)
  gui.frameWait("the selector gone", function() return not sheet.visible end)
  -- (until the closing's slide has ended the monitor's picture is still on its way back)
  local closed = false
  ctl:transition(nil, false, function() closed = true end)
  gui.frameWait("the panel closed", function() return closed and ctl.panel == nil end)
  gui.frames(2)
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the 128K menu", function() return tonumber(m:frame()) > 150 end)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  addThroughPanel(xdo, "Misc", "Multiface 128")
  gui.frameWait("running again", function() return ctl:running() end)
  local f0 = tonumber(m:frame())
  gui.frameWait("the 128K menu again", function() return tonumber(m:frame()) > f0 + 150 end)
  local menuAttr = attr(0, 0)

  -- Home: the NMI; the stand-in paints its marker attributes and waits for a key.
  xdo("key --window WIN Home")
  gui.frameWait("the marker screen", function() return attr(0, 0) == 0x68 and attr(23, 31) == 0x68 end)
  local d = m.devices[#m.devices]
  check(d:pagedIn() and d.handle.ram[2] == 0xA5, "paged in, the firmware ran")
  gui.frames(10)
  ctl:stop()
  gui.frames(3)
  gui.matches(shot("multiface"), "spectrum_addons_multiface", { tolerance = 10, maxDiff = 3000 })
  ctl:start()
  -- A key: back to the 128K's menu as it was.
  -- (held until the firmware has seen it: a busy host can run the machine's frames after any count of its own)
  xdo("keydown --window WIN space")
  gui.frameWait("the firmware leaving on the key", function() return not d:pagedIn() end)
  xdo("keyup --window WIN space")
  gui.frameWait("back to BASIC", function() return not d:pagedIn() and attr(0, 0) == menuAttr end)
  check(bit.band(d.handle.control, 3) == 0 and m.handle.machine.nmiLine == 0, "released and disarmed")

  -- The Kempston mouse, captured: the program's cursor cell follows the pointer.
  addThroughPanel(xdo, "Mouse", "Kempston Mouse")
  check(m.mouseDevice == m.devices[#m.devices], "the machine's mouse device")
  gui.frameWait("running again", function() return ctl:running() end)
  ctl:stop()
  local z = m.handle.z80
  for i = 1, #cursor do z.setD(z, 0x7FFF + i, cursor:byte(i)) end
  -- A blank screen of white paper: the program only changes attributes, and whatever the screen held before
  -- (ink-filled cells hide a red paper) is not its business.
  local screen = m.handle.ram[5]
  for a = 0, 0x17FF do screen[a] = 0 end
  for a = 0x1800, 0x1AFF do screen[a] = 0x38 end
  m.handle.machine.jump(m.handle.machine, 0x8000)
  ctl:start()
  gui.frameWait("the cursor at the bottom left", function() return attr(23, 0) == 0x10 end)
  gui.frames(5)
  ctl:stop()
  gui.frames(3)
  local x0, n0 = redColumn(shot("mouse_start"))
  check(n0 > 20, "the red cursor cell on screen (%d pixels)", n0)
  ctl:start()
  xdo("key --window WIN alt+m")
  gui.frameWait("captured", function() return ctl.captureMouse end)
  local mouse = m.mouseDevice.handle
  local mx0 = mouse.mouseX
  for _ = 1, 8 do
    xdo("mousemove_relative -- 20 -10")
    gui.frames(2)
  end
  gui.frameWait("the pointer moved", function() return mouse.mouseX ~= mx0 end)
  local col = bit.rshift(mouse.mouseX, 3)
  local row = math.min(23, bit.rshift(255 - mouse.mouseY, 3))
  gui.frameWait("the cursor cell moved", function() return attr(row, col) == 0x10 end)
  check(col > 0, "the cell moved right (%d, %d)", row, col)
  check(attr(23, 0) == 0x38, "the start cell cleared")
  gui.frames(5)
  ctl:stop()
  gui.frames(3)
  -- pixel probe: the red cell on the picture moved right with the pointer
  local x1, n1 = redColumn(shot("mouse"))
  check(n1 > 20 and x1 > x0 + 20, "the red cell moved right on screen: %d -> %d", x0, x1)
  xdo("key --window WIN alt+m")
  gui.finish()
end)
