-- The ZX-Uno v4.1 with the test firmware (tests/native/machines/programs/zxunoboot.asm and a flash whose first
-- 16 KB are the shared 48K ROM) in the emulation window, null audio: after the boot the window's picture matches
-- the harness's frame of the same boot at probes over the screen; the "sd" action opens the SD panel (reference
-- pictures of both boards), a card slides in and out and mounts as "sd"; after toggleFreq the fps box shows 7 MHz.
local gui = require("guitest")
local ffi = require("ffi")
local bit = require("bit")
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local home = gui.home("zxuno")
-- (the program's start-up globals: the bar's fonts are those the window draws with)
require("kvo.startup").globals()
noShader = false

local shared = os.getenv("KVO_SHARED_DIR") or (here .. "/../../shared")
local romPath = shared .. "/firmware/spectrum/48.rom"
local f = io.open(romPath, "rb")
if not f then
  gui.skip("no " .. romPath .. " (third-party firmware not present)")
  return
end
local rom = f:read("*a")
f:close()

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end
local function readFile(path)
  local h = assert(io.open(path, "rb"))
  local s = h:read("*a")
  h:close()
  return s
end

sh(string.format("pasmo --bin '%s/native/machines/programs/zxunoboot.asm' '%s/boot.bin' >/dev/null 2>&1", here, home))
local bootBytes = readFile(home .. "/boot.bin")
local Data = require("lumo.data")
local boot = Data.new(8192)
ffi.fill(boot.bytes, 8192, 0)
ffi.copy(boot.bytes, bootBytes, #bootBytes)
local flash = Data.new(4194304)
ffi.fill(flash.bytes, 4194304, 0xFF)
ffi.copy(flash.bytes, rom, 16384)
local fh = assert(io.open(home .. "/flash.bin", "wb"))
fh:write(rom)
fh:close()

require("kvo.architectures")
local Zxuno = require("kvo.machine.zxspectrum.zxuno")
Zxuno.firmware = function() return boot, flash end
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")
local Panel = require("kvo.layers.panels.device.zxspectrum.zxuno.zxuno")

local card = home .. "/card.img"
sh(string.format("/usr/sbin/mkfs.fat -F 16 -C -n KVOUNO '%s' 16384 >/dev/null", card))

local m = Zxuno.new { path = home .. "/zxuno.lson" }
local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

-- The harness's frame of the same boot (kvoheadless --machine zxuno --rom BOOT --flash FLASH --png).
local function harnessFrame(frames)
  local out = home .. "/harness.png"
  sh(string.format("./kvoheadless --machine zxuno --rom '%s/boot.bin' --flash '%s/flash.bin' --frames %d --png '%s' >/dev/null",
    home, home, frames, out))
  local pw, ph = ffi.new("u32[1]"), ffi.new("u32[1]")
  local p = ffi.C.kvoTestReadPNG(out, pw, ph)
  check(p ~= nil, "the harness picture")
  return p, pw[0], ph[0]
end

gui.steps(function()
  check(m:romAvailable() == "ok", "the test firmware")
  ctl:start()
  gui.frameWait("the boot", function() return tonumber(m:frame()) > 200 end)
  ctl:stop()
  local h = m.handle
  check(h.masterconf == 0, "out of boot mode")
  -- The picture: the machine's own frame buffer against the harness's at probes (the copyright line and border).
  local hp, hw, hh = harnessFrame(200)
  check(hw == 728 and hh == 288, "harness frame size %dx%d", hw, hh)
  local ch = m.chain.handle
  local buf = ch.chain[(ch.iw + 3) % 4].buf
  local same, probes = 0, 0
  for y = 10, 280, 9 do
    for x = 20, 700, 17 do
      probes = probes + 1
      local a = buf[y * 728 + x]
      local i = (y * 728 + x) * 4
      local b = hp[i] + hp[i + 1] * 256 + hp[i + 2] * 65536
      if bit.band(a, 0xFFFFFF) == b then same = same + 1 end
    end
  end
  ffi.C.kvoTestFreeImage(hp)
  check(same >= probes * 0.95, "the window's machine picture matches the harness at %d of %d probes", same, probes)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/zxuno_boot.png")

  -- The SD panel from the "sd" action; a card in and out.
  ctl:start()
  check(ctl.cmdActions.sd and m.panel and m.panel._class == Panel, "the sd button and panel")
  ctl.cmdActions.sd()
  gui.frameWait("the panel", function() return ctl.panel == m.panel end)
  gui.frames(40)
  ctl:stop()
  gui.frames(4)
  gui.matches(gui.present(win), "zxuno_panel", { tolerance = 10, maxDiff = 6000 })
  ctl:start()
  local panel = m.panel
  check(panel:insertCard(card, 0), "the card inserted")
  check(m.io.drives.sd ~= nil and m.handle.cards[0] ~= nil, "mounted as sd, in the slot")
  gui.frameWait("the card in its socket", function() return panel.card.visible and panel.card.right == 350 end)
  check(panel:ejectCard(0), "ejected")
  gui.frameWait("the card out", function()
    return not panel.card.visible and m.handle.cards[0] == nil and m.io.drives.sd == nil
  end)

  -- 7 MHz in the fps box.
  m:toggleFreq()
  ctl:fpsIn()
  gui.frameWait("7 MHz in the fps box", function() return tostring(ctl.fpsBox.text):find("Freq: 7.00 MHZ", 1, true) end)
  check(m:cpufreq() == 7, "7 MHz")
  -- the bar's speed on one line inside its box, at every speed (it wrapped "MHZ" below the bar over the picture)
  local f = ctl.chrome.cpuFreq
  for _ = 1, 4 do
    m:toggleFreq()
    f:setFrequency(m:cpufreq())
    ctl.chrome.visible = true
    gui.frameWait("the speed drawn", function() return f.run ~= nil end)
    check(f.run.h <= f.run.advancey * 1.5 and f.run.mw <= f.w, "%s MHz: %d by %d in a %d wide box", f.text,
      f.run.mw, f.run.h, f.w)
  end
  ctl:transition(nil)
  gui.frames(30)
  gui.finish()
end)
