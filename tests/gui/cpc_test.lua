-- The CPC models in their emulation windows: the 6128's tape and disk media buttons open the tape deck (the
-- 464's case at its positions) and its own disk panel, and put a disk in drive A; the 6128 Plus's cartridge button
-- opens the cartridge port and its disk button its own disk panel; a GX-4000 with a test cartridge made by pasmo
-- (border and paper colours) shows those colours, its cartridge menu offers only the game and eject tiles; a click
-- on a colour of the palette pop-up calls back with that colour. The 464 deck's chassis and the two disk panels
-- against reference pictures.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end
if not require("kvo.machine.amstradcpc.cpc464plus").hasSystem("uk") then
  return gui.skip("no Plus system cartridge in this build (see ../shared/firmware/cpc-plus)")
end
if os.execute("command -v pasmo >/dev/null 2>&1") ~= 0 then
  gui.skip("pasmo is not installed (tools/setup.sh installs it)")
  return
end

local home = gui.home("cpc")
noShader = false

require("kvo.architectures")
local classes = require("kvo.classes")
local function machine(suffix)
  local cls = assert(classes.get("machine", "kvo.machine.amstradcpc." .. suffix))
  return cls.new { path = home .. "/" .. suffix .. ".lson" }
end
local m6128 = machine("cpc6128")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")
local Palette = require("kvo.view.popup.cpcPalette")

-- The test cartridge: a border of bright red (hardware 0x4C) around paper of bright green (0x52).
local function testCart()
  local src = home .. "/cart.asm"
  local f = assert(io.open(src, "w"))
  f:write([[
        org 0
        di
        ld bc, 0x7F10
        out (c), c
        ld a, 0x4C
        out (c), a
        ld bc, 0x7F00
        out (c), c
        ld a, 0x52
        out (c), a
loop:   jr loop
]])
  f:close()
  assert(os.execute(string.format("cd '%s' && pasmo cart.asm cart.bin >/dev/null 2>&1", home)) == 0, "pasmo failed")
  local bin = assert(io.open(home .. "/cart.bin", "rb")):read("*a")
  local function le32(n) return string.char(n % 256, math.floor(n / 256) % 256, math.floor(n / 65536) % 256, 0) end
  local chunk = "cb00" .. le32(#bin) .. bin
  local out = assert(io.open(home .. "/colours.cpr", "wb"))
  out:write("RIFF" .. le32(4 + #chunk) .. "AMS!" .. chunk)
  out:close()
  return home .. "/colours.cpr"
end

local function at(win, v, x, y)
  local sx, sy = v:screenCoords(x, y)
  local s = win:scale()
  return math.floor(sx * s), math.floor(sy * s)
end

local function open(m)
  local win = Emulation.window(m, nil, {}, 900)
  gui.answerPanels(win)
  return win, gui.stepInUpdate(win.controller)
end

-- The bottom strip of a screenshot from the top of a view down.
local function stripFrom(win, img, view)
  local top = math.max(0, select(2, at(win, view, 0, 0)))
  local strip = { w = img.w, h = img.h - top }
  strip.data = ffi.new("u8[?]", strip.w * strip.h * 4)
  ffi.copy(strip.data, img.data + top * img.w * 4, strip.w * strip.h * 4)
  return strip
end

-- (the frame loop runs once a window is open; every window is made before it)
local win, ctl = open(m6128)
local plus, gx = machine("cpc6128plus"), machine("gx4000")
local pwin, pctl = open(plus)
local gwin, gctl = open(gx)
local p464 = machine("cpc464plus")
local p4win, p4ctl = open(p464)

gui.steps(function()
  -- The 6128: tape deck and disk drive buttons.
  ctl:start()
  gui.frameWait("running", function() return tonumber(m6128:frame()) > 20 end)
  check(ctl.mediaButtons.tape and ctl.mediaButtons.disk, "tape and disk media buttons")
  ctl:cmdAction("tape")
  local deck = m6128.tapePanel
  gui.frameWait("the tape deck", function() return ctl.monitor.view.parent == deck end)
  check(deck._className == "kvo.layers.panels.device.taperecorder.cpc464", "the 464's deck: %s", deck._className)
  check(deck.chasis.w == 1758 and deck.chasis.h == 528, "the chassis size")
  local rights = {}
  for i, k in ipairs({ "recButton", "playButton", "rewButton", "fwdButton", "stopButton", "pauseButton" }) do
    rights[i] = deck[k].right .. "x" .. deck[k].w
  end
  check(table.concat(rights, " ") == "371x51 316x51 261x51 206x51 151x51 96x51", "the keys: %s", table.concat(rights, " "))
  ctl:stop()
  gui.frames(4)
  gui.matches(stripFrom(win, gui.present(win), deck.chasis), "cpc_tape464", { tolerance = 8, maxDiff = 800 })
  -- the disk button: the file dialog's disk files, the chosen disk in drive A
  local zip = os.getenv("KVO_SHARED_DIR") .. "/testdata/media/cpc-disk/caprice32-test1.zip"
  local d = require("kvo.io").load(zip .. "@:zip:@disk/hello.dsk")
  if d then
    local f = assert(io.open(home .. "/hello.dsk", "wb"))
    f:write(tostring(d))
    f:close()
    -- (the two-drive panel where this build has it, else the file dialog for drive A)
    win.answers = { home .. "/hello.dsk" }
    ctl:cmdAction("disk")
    local panel = m6128.diskPanel
    if panel then
      gui.frameWait("the disk panel", function() return ctl.monitor.view.parent == panel end)
      check(panel._className == "kvo.layers.panels.device.cpc6128" and panel.chasis.w == 1394 and panel.chasis.h == 148
        and panel.chasisB.w == 292, "the 6128's own disk panel: %s", panel._className)
      gui.frames(4)
      local img = gui.present(win)
      gui.save(img, gui.out .. "/cpc_disk6128.png")
      -- the whole case in the 900-point window (its "CPC 6128" at the left end), the picture above drive B
      local x0, cy = at(win, panel.chasis, 0, 0)
      local x1 = at(win, panel.chasis, panel.chasis.w, 0)
      local by = select(2, at(win, panel.chasisB, 0, 0))
      local pic = panel.monitorView
      local py = select(2, at(win, pic, 0, pic.h))
      check(x0 >= 0 and x1 <= img.w and py <= by + 1 and by < cy,
        "the case from %d to %d in the %d-pixel window, the picture down to %d, drive B from %d", x0, x1, img.w, py, by)
      gui.matches(stripFrom(win, img, panel.chasisB), "cpc_disk6128", { tolerance = 8, maxDiff = 800 })
      m6128:insertDisk(home .. "/hello.dsk", 0, false)   -- (as the panel's drive A does, without its sound)
    else
      check(table.concat(win.lastGroups[1], ",") == "hfe,dsk,trd,zip", "disk filters %s", table.concat(win.lastGroups[1], ","))
    end
    check(m6128.disks[0] and m6128.disks[0].path == home .. "/hello.dsk", "the disk in drive A")
  end

  -- The 6128 Plus: the cartridge port; the menu's system tiles.
  pctl:start()
  gui.frameWait("the Plus running", function() return tonumber(plus:frame()) > 20 end)
  check(pctl.mediaButtons.cart and pctl.mediaButtons.tape and pctl.mediaButtons.disk, "cart, tape and disk buttons")
  pctl:cmdAction("cart")
  local port = plus.cartPanel
  gui.frameWait("the cartridge port", function() return pctl.monitor.view.parent == port end)
  check(port.chasis.w == 917.8 and port.chasis.h == 156 and port.rom1.w == 230.1, "the port's sizes")
  check(#port.menu.tiles == 5, "five tiles on the Plus")
  check(port.cart[1].visible and port.cart[1].label.text == "System UK", "the English system in the slot")
  -- its tape deck: the generic one (the 6128 Plus has no deck of its own)
  pctl:cmdAction("tape")
  gui.frameWait("the Plus tape deck", function()
    return plus.tapePanel ~= nil and pctl.monitor.view.parent == plus.tapePanel
  end)
  check(plus.tapePanel._className == "kvo.layers.panels.device.taperecorder", "the Plus deck: %s",
    plus.tapePanel._className)
  gui.frames(30)
  gui.save(gui.present(pwin), gui.out .. "/cpc_tape_plus.png")
  -- its disk panel: the Plus case with drive A, the external drive B
  pctl:cmdAction("disk")
  local dpanel = plus.diskPanel
  gui.frameWait("the Plus disk panel", function() return pctl.monitor.view.parent == dpanel end)
  check(dpanel._className == "kvo.layers.panels.device.disk.cpc6128plus" and dpanel.chasis.w == 850
    and dpanel.chasis.h == 150, "the 6128 Plus's own disk panel: %s", dpanel._className)
  gui.frames(4)
  gui.matches(stripFrom(pwin, gui.present(pwin), dpanel.chasisB), "cpc_disk6128plus", { tolerance = 8, maxDiff = 800 })
  pctl:stop()

  -- The 464 Plus: its own tape deck.
  p4ctl:start()
  gui.frameWait("the 464 Plus running", function() return tonumber(p464:frame()) > 20 end)
  p4ctl:cmdAction("tape")
  gui.frameWait("the 464 Plus deck", function()
    return p464.tapePanel ~= nil and p4ctl.monitor.view.parent == p464.tapePanel
  end)
  local pdeck = p464.tapePanel
  check(pdeck._className == "kvo.layers.panels.device.taperecorder.cpc464plus", "the 464 Plus deck: %s", pdeck._className)
  check(pdeck.chasis.w == 1281 and pdeck.chasis.h == 964, "the 464 Plus deck's chassis %sx%s", pdeck.chasis.w,
    pdeck.chasis.h)
  gui.frames(30)
  gui.save(gui.present(p4win), gui.out .. "/cpc_tape_464plus.png")
  p4ctl:stop()

  -- The GX-4000 with the test cartridge: its colours, and the menu with the game and eject tiles only.
  check(gctl.mediaButtons.cart and not gctl.mediaButtons.tape, "only the cartridge button")
  check(gx:loadMedia(testCart()) == true, "the test cartridge")
  gctl:start()
  gui.frameWait("the GX-4000 running", function() return tonumber(gx:frame()) > 30 end)
  gctl:stop()
  gui.frames(4)
  -- (the machine's last finished frame: green paper inside a red border)
  local ch = gx.chain.handle
  local frame = ch.chain[(ch.iw + 3) % 4].buf
  local green, red = 0, 0
  for i = 0, ch.w * ch.h - 1, 7 do
    local p = frame[i]
    local r, g = p % 256, math.floor(p / 256) % 256
    if g > 200 and r < 50 then green = green + 1 elseif r > 200 and g < 50 then red = red + 1 end
  end
  check(green > 1000 and red > 1000, "green paper and red border: %d green and %d red probes", green, red)
  gctl:cmdAction("cart")
  local gport = gx.cartPanel
  gui.frameWait("the GX-4000 port", function() return gctl.monitor.view.parent == gport end)
  local names = {}
  for i, tile in ipairs(gport.menu.tiles) do names[i] = tile.entry[1] end
  check(table.concat(names, ",") == "Game,Eject", "the GX-4000 tiles: %s", table.concat(names, ","))
  check(gport.menu.h == 200, "the GX-4000 menu's height")

  -- The palette pop-up: a click on the fifth colour (hardware 0x58) calls back with it.
  local chosen
  local pal = Palette.new { right = 10, top = 60, callback = function(c) chosen = c end }
  gctl.monitor:add(pal)
  pal:open()
  gui.frames(30)
  -- (three windows share the title: the button's own click, as the pointer's press calls it)
  local b = pal.buttons[5]
  check(b.w == 30 and b.h == 30 and #pal.buttons == 27, "27 buttons of 30 x 30")
  b:click(1)
  gui.frameWait("the colour chosen", function() return chosen ~= nil end)
  check(chosen == Palette.colour(0x58), "the colour %08x", chosen)
  gui.frameWait("the pop-up closed", function() return not pal.visible end)
  gui.finish()
end)
