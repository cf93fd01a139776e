-- The DivMMC on the Spectrum 48K (its built-in ROM) in the emulation window, null audio: without firmware the
-- warning says so and the machine boots its own ROM; a stand-in firmware (tests/native/machines/programs/
-- divmmcfw.asm, assembled with pasmo) installed through "Custom Firmware" boots its marker screen after the
-- reset; the "sd" button opens the panel (reference picture); clicks on the switches flip their status bits; a
-- card inserted through a slot (the open dialog) mounts as "sd" and is remembered as chosen on this computer; a
-- card whose sys/esxdos.sys is not the firmware's shows the mismatch warning; a click on the inserted card opens
-- its pop-up with the card's picture.
local gui = require("guitest")
local ffi = require("ffi")
local bit = require("bit")
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
local home = gui.home("divmmc")
noShader = false

local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
local Divmmc = require("kvo.machine.zxspectrum.devices.storage.divmmc")
local Panel = require("kvo.layers.panels.device.divmmc")

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

local fw = home .. "/fw.bin"
sh(string.format("pasmo --bin '%s/native/machines/programs/divmmcfw.asm' '%s' >/dev/null 2>&1", here, fw))
local card = home .. "/card.img"
sh(string.format("/usr/sbin/mkfs.fat -F 16 -C -n KVOSD '%s' 16384 >/dev/null", card))
sh(string.format("printf 'not esxdos' > '%s/esxdos.sys' && MTOOLS_SKIP_CHECK=1 mmd -i '%s' ::/SYS && "
  .. "MTOOLS_SKIP_CHECK=1 mcopy -i '%s' '%s/esxdos.sys' ::/SYS/ESXDOS.SYS", home, card, card, home))

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

local function at(v, x, y) return gui.at(win, v, x, y) end

gui.steps(function()
  ctl:start()
  ctl:addDevice(Divmmc.new { controller = ctl, io = m.io })
  local d = m.divmmc
  check(d and ctl.mediaButtons.sd and ctl.cmdActions.sd, "the DivMMC with its sd button")
  local panel = d.panel
  check(panel and panel._class == Panel, "the panel")
  panel:updateFirmware()
  check(panel.warningText == Panel.NO_FIRMWARE and bit.band(d.handle.status, 0x80) == 0, "no firmware: %s",
    tostring(panel.warningText))
  gui.frameWait("the 48K start-up screen", function() return tonumber(m:frame()) > 150 end)
  check(m.handle.ram[0][0x1800] == 0x38, "the 48K's own ROM booted")

  -- "Custom Firmware": the file's bytes, ROM enabled, a hard reset that boots the firmware.
  win.answers = { fw }
  panel:chooseFirmware({ name = Panel.CUSTOM })
  check(bit.band(d.handle.status, 0x80) ~= 0, "ROM enabled")
  local f0 = tonumber(m:frame())
  gui.frameWait("the firmware's screen", function() return tonumber(m:frame()) > f0 + 10 end)
  check(m.handle.ram[0][0x1800] == 0x5F and m.handle.ram[0][0x1AFF] == 0x5F, "the firmware painted its marker")
  check(panel.warningText == nil, "no warning with firmware and no card")

  -- The sd button opens the panel.
  ctl.cmdActions.sd()
  gui.frameWait("the panel", function() return ctl.panel == panel end)
  gui.frames(40)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  gui.movePointer(win, xdo, at(panel.placeHolder, 5, 5))
  ctl:stop()
  -- (the panel alone: the firmware's "Firmware loaded." message may still show, depending on the frame rate)
  ctl.messageBox.visible = false
  local img = gui.presentSettled(win, "the panel")
  gui.save(img, gui.out .. "/divmmc_panel.png")
  gui.matches(img, "divmmc_panel", { tolerance = 10, maxDiff = 4000 })
  ctl:start()

  -- The switches flip their bits.
  local before = d.handle.status
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.writeSwitch, 20, 17)))
  gui.frameWait("write switch", function() return bit.band(bit.bxor(d.handle.status, before), 0x40) ~= 0 end)
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.romSwitch, 20, 17)))
  gui.frameWait("ROM switch", function() return bit.band(bit.bxor(d.handle.status, before), 0x80) ~= 0 end)

  -- An empty slot clicked: its pop-up offers Insert and New, not Eject or Explore. While it is open the machine
  -- hears no key (the window's keyboard hook is off); Escape closes it and gives the keys back to the picture.
  local pop = panel.cardPopup
  if pop then
    local view = ctl.monitor.view
    view:focus()
    check(win.handle.keyDown ~= nil, "the picture's keyboard hook")
    xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.slots[0], 70, 70)))
    gui.frameWait("the empty slot's pop-up", function() return pop.visible and pop.card == 0 end)
    check(pop.insert.enabled and pop.newSd.enabled, "Insert and New offered")
    check(not pop.eject.enabled and not pop.explore.enabled, "no Eject or Explore without a card")
    check(win.handle.keyDown == nil, "no key reaches the machine while the pop-up is open")
    xdo("key Escape")
    gui.frameWait("the pop-up closed by Escape", function() return not pop.visible end)
    check(win.focusView == view and win.handle.keyDown ~= nil, "the keys back with the picture")
  end

  -- A card through slot 0: mounted as "sd"; its system file is not the firmware's.
  win.answers = { card }
  if panel.cardPopup then
    panel:insertCard(card, 0)
  else
    xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.slots[0], 70, 70)))
  end
  gui.frameWait("the card", function() return d.cards[0] ~= nil end)
  check(m.io.drives.sd ~= nil, "mounted as sd")
  check(require("kvo.chosenMedia").writable(card), "the card is remembered as chosen on this computer")
  check(panel.warningText == "ROM Software Mismatch (Custom Firmware - Unknown)", "mismatch: %s",
    tostring(panel.warningText))
  gui.frameWait("the card picture in its slot", function() return panel.cardViews[0].visible end)
  -- A click on the inserted card (a card up to 2 GiB) opens its pop-up with the card's picture.
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.slots[0], 70, 70)))
  pop = panel.cardPopup
  gui.frameWait("the card pop-up", function() return pop.visible and pop.card == 0 end)
  check(pop.eject.enabled, "Eject offered with the card in")
  check(pop.image.visible and pop.image.image == require("brx.render.image").named("kvo_devices_sd"),
    "the SD card's picture in the pop-up")
  gui.frames(40)
  gui.save(gui.present(win), gui.out .. "/divmmc_card_popup.png")
  pop:close()
  gui.frameWait("the pop-up closed", function() return not pop.visible end)
  -- the explorer on the card's drive
  check(panel:explore(0) and panel.explorer ~= nil, "the explorer opened on sd")
  gui.frames(30)
  gui.finish()
end)
