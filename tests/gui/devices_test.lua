-- The devices panel as a user sees it, over the Spectrum 48K and 128K (their built-in ROMs) with the null audio
-- back end and the open dialog answered by the script: Alt+3 opens the panel (reference picture) with the
-- built-in ROM chosen; a "Custom..." ROM assembled here (it paints the border red and halts) runs after a hard
-- reset and the row reads "Custom..."; the built-in entry brings the start-up screen back. On the 128K each slot
-- follows its own ROM and a file larger than any ROM is refused with the machine untouched. Then the catalogue:
-- the Spectrum's add-ons are not built yet (both buttons off); a fake catalogue offers only its device whose class
-- is at hand; a failing class check shows its text in the selector; adding powers a running machine off and on,
-- removing keeps a stopped one stopped; the tiles' highlights follow the pointer and the selection. A ROM loaded from
-- a file says what it did; on the Pentagon without its firmware the file is refused with the reason.
local gui = require("guitest")
local check = gui.check

local home = gui.home("devices")
noShader = false

local m, m128 = require("spectrumtest").machines(home, "48k", "128k")
if not m then return end
local pentagon = require("kvo.classes").get("machine", "kvo.machine.zxspectrum.pentagon").new {
  path = home .. "/pentagon.lson" }
local Emulation = require("kvo.controller.emulation")
local EmulationView = require("kvo.view.emulation")
local Device = require("kvo.device")
local DevicesPanel = require("kvo.layers.panels.devices")
local Selector = require("kvo.sheets.selector")

-- The ROM that paints the border red: 16384 bytes, assembled with pasmo.
local asm, rom = home .. "/border.asm", home .. "/border.rom"
local f = assert(io.open(asm, "w"))
f:write("  org 0\n  di\n  ld a,2\n  out (254),a\nhalt_here:\n  jr halt_here\n  ds 16384-$\n")
f:close()
local ok = os.execute(string.format("pasmo --bin '%s' '%s'", asm, rom))
check(ok == 0 or ok == true, "pasmo assembled the ROM")
local big = home .. "/big.rom"
f = assert(io.open(big, "wb"))
f:write(string.rep("\0", 2 * 1048576))
f:close()

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

-- The open dialog answers with the next queued path (or cancels when none).
local function answerDialogs(w)
  w.answers = {}
  function w:openPanel(groups, callback, cancel)
    self.lastGroups = groups
    local p = table.remove(self.answers, 1)
    if p then callback(p) elseif cancel then cancel() end
  end
end
answerDialogs(win)

local function shot(img, name)
  img = img or gui.presentSettled(win, "the " .. name .. " picture")
  gui.save(img, gui.out .. "/devices_" .. name .. ".png")
  return img
end

local function at(v, x, y) return gui.at(win, v, x, y) end

-- The border colour left of the paper, as the picture in the panel shows it.
local function border(img, view)
  local mx, my, aw, ah = view:pictureRect()
  local S = EmulationView.SCREEN
  local r, g, b = gui.pixel(img, at(view, mx + aw * (S.x + S.w * 0.04), my + ah * 0.5))
  return r, g, b
end

local function white(r, g, b) return math.min(r, g, b) > 90 and math.max(r, g, b) - math.min(r, g, b) < 30 end
local function red(r, g, b) return r > 60 and r > 1.6 * g and r > 1.6 * b end

local function comboText(combo) return combo.selected and combo.selected.name end

gui.steps(function()
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  xdo("key --window WIN alt+3")
  gui.frameWait("the devices panel", function() return ctl.panel ~= nil end)
  local panel = ctl.panel
  check(panel == ctl.devicesPanel and panel._class == DevicesPanel, "the devices panel is shown")
  local view = ctl.monitor.view
  gui.frameWait("the picture in the panel", function() return view.parent == panel end)
  gui.frameWait("one ROM row on the 48K", function() return #panel.sroms == 1 end)
  local row = panel.sroms[1]
  check(comboText(row.combo) == "ZX Spectrum 16/48k ROM", "the built-in ROM chosen: %s", tostring(comboText(row.combo)))
  check(row.roms[#row.roms].name == "Custom..." and row.roms[#row.roms].data == nil, "Custom... last")
  -- the DivMMC can be added
  check(panel.addButton.enabled, "Add enabled")
  ctl:stop()
  gui.frames(3)
  local img = shot(nil, "panel")
  local r, g, b = border(img, view)
  check(white(r, g, b), "a white border: %d %d %d", r, g, b)
  gui.matches(img, "devices_panel", { tolerance = 8, maxDiff = 3000 })

  -- "Custom...": the file's ROM runs after a hard reset and the row says so.
  local builtin = m:romSha(1)
  win.answers = { rom }
  row.combo:choose(row.roms[#row.roms], #row.roms)
  check(win.lastGroups[1].name == "ROM" and win.lastGroups[1][1] == "bin" and win.lastGroups[1][2] == "rom",
    "the ROM filter")
  check(m:romSha(1) ~= builtin and comboText(row.combo) == "Custom...", "the custom ROM is in")
  local f0 = tonumber(m:frame())
  ctl:start()
  gui.frameWait("the custom ROM running", function() return tonumber(m:frame()) >= f0 + 10 end)
  ctl:stop()
  gui.frames(3)
  r, g, b = border(shot(nil, "custom"), view)
  check(red(r, g, b), "the custom ROM's red border: %d %d %d", r, g, b)
  -- the dialog cancelled: the row goes back to what is in the slot
  win.answers = {}
  row.combo:choose(row.roms[#row.roms], #row.roms)
  check(comboText(row.combo) == "Custom..." and m:romSha(1) ~= builtin, "a cancelled dialog changes nothing")
  -- the built-in entry again: the start-up screen is back
  row.combo:choose(row.roms[1], 1)
  check(m:romSha(1) == builtin and comboText(row.combo) == "ZX Spectrum 16/48k ROM", "the built-in ROM back")
  ctl:start()
  gui.frameWait("the start-up screen again", function() return tonumber(m:frame()) > 200 end)
  local f1 = tonumber(m:frame())
  gui.frameWait("the built-in ROM's start-up", function() return tonumber(m:frame()) >= f1 + 75 end)
  ctl:stop()
  gui.frames(3)
  r, g, b = border(shot(nil, "builtin"), view)
  check(white(r, g, b), "the white border again: %d %d %d", r, g, b)

  -- The catalogue, over fake devices: one class at hand, one not, one whose check fails.
  local Fake = Device:derive("test.devices.fake")
  Fake.instances.name = "Fake Interface"
  local Refused = Device:derive("test.devices.refused")
  Refused.instances.name = "Refused"
  local REFUSAL = "Firmware for device Refused not available. Fill \"Refused Interface ROM\" (8192 bytes) in the "
    .. "Firmware Vault"
  function Refused:check() return false, REFUSAL end
  package.loaded["test.devices.fake"], package.loaded["test.devices.refused"] = Fake, Refused
  -- (the program registers the classes of its own catalogues at start-up; these test classes are entered here, the
  -- absent ones are not)
  local classes = require("kvo.classes")
  classes.register("device", "test.devices.fake")
  classes.register("device", "test.devices.refused")
  local tree = { { name = "Misc", image = "kvo_devices_categories_mouse", childs = {
    { name = "Fake Interface", class = "test.devices.fake" },
    { name = "Refused", class = "test.devices.refused" },
    { name = "Not built", class = "test.devices.absent" } } },
    { name = "Empty", image = "kvo_logo", childs = { { name = "Absent", class = "test.devices.absent2" } } } }
  m.devicesAvailable = function() return tree end
  ctl.devicesPanel = nil
  ctl:transition(nil)
  gui.frameWait("the panel closed", function() return ctl.panel == nil end)
  ctl:devices()
  panel = ctl.panel
  gui.frameWait("the new panel", function() return view.parent == panel end)
  check(panel.addButton.enabled and panel.removeButton.enabled, "buttons on with a catalogue")
  local cat = panel.catalogue
  check(#cat == 1 and #cat[1].childs == 2 and cat[1].childs[1].name == "Fake Interface", "only the classes at hand")

  -- "Remove Device" without a selection does nothing.
  panel:removeSelected()
  check(#(m.devices or {}) == 0, "nothing removed")

  -- The selector: the failing check's text shown, the good device created.
  local powerOffs, starts = 0, 0
  local powerOff, start = ctl.powerOff, ctl.start
  function ctl:powerOff(...) powerOffs = powerOffs + 1 return powerOff(self, ...) end
  function ctl:start(...) starts = starts + 1 return start(self, ...) end
  ctl:start()
  starts = 0
  gui.frameWait("running", function() return ctl:running() end)
  panel.addButton:click()
  local sheet = panel.selectorSheet
  gui.frameWait("the selector shown", function() return sheet.open and not sheet.sliding end)
  check(sheet.parent == panel, "the selector in the panel")
  sheet:onSelection(cat[1])
  sheet:goNext()
  gui.frameWait("the devices page", function() return not sheet.animating end)
  sheet:onSelection(cat[1].childs[2])
  check(sheet.errorM.visible and sheet.errorM.text == REFUSAL and not sheet.next.enabled,
    "the check's text shown, no Create")
  -- a long refusal stays inside the sheet, above its buttons (it ran out of the dialog over the list)
  gui.frames(3)
  local e = sheet.errorM
  gui.save(gui.present(win), gui.out .. "/devices_refusal.png")
  check(e.x >= 0 and e.y >= 0 and e.x + e.w <= sheet.w and e.y + e.h <= sheet.h - Selector.BUTTONS
    and e.x >= sheet.l1.list.w, "the refusal at %d,%d %dx%d inside the %dx%d sheet, clear of the list and buttons",
    e.x, e.y, e.w, e.h, sheet.w, sheet.h)
  sheet:onSelection(cat[1].childs[1])
  check(sheet.next.enabled and not sheet.errorM.visible, "Create offered")
  sheet:goNext()
  check(#m.devices == 1 and m.devices[1]._class == Fake and m.devices[1].controller == ctl, "the device attached")
  check(powerOffs == 1 and starts == 1 and ctl:power(), "powered off and on around the change")
  check(#panel.grid.views == 1, "one tile")
  gui.frameWait("the selector gone", function() return not sheet.visible end)
  gui.frames(3)

  -- Tiles: hover and selection highlights.
  local tile = panel.grid.views[1]
  local tx, ty = at(tile, tile.w / 2, tile.h / 2)
  xdo(string.format("mousemove --window WIN %d %d", tx, ty))
  gui.frameWait("the hover highlight", function() return tile.background.visible end)
  gui.frames(3)
  local hr, hg, hb = gui.pixel(shot(nil, "hover"), at(tile, 4, tile.h - 4))
  check(not tile.selected and hr > 15, "hovered, not selected: a light veil %d %d %d", hr, hg, hb)
  xdo(string.format("mousemove --window WIN %d %d", at(panel.box, panel.box.w - 20, 20)))
  gui.frameWait("the hover gone", function() return not tile.background.visible end)
  xdo(string.format("mousemove --window WIN %d %d click 1", tx, ty))
  gui.frameWait("the selection", function() return tile.selected end)
  gui.frames(3)
  img = shot(nil, "tile")
  local sr, sg, sb = gui.pixel(img, at(tile, 4, 4))
  check(sb > 200 and sg > 100 and sr < 60, "the selection's blue: %d %d %d", sr, sg, sb)

  -- Removing while stopped keeps the machine stopped.
  ctl:powerOff()
  powerOffs, starts = 0, 0
  panel.removeButton:click()
  check(#m.devices == 0 and #panel.grid.views == 0 and panel.grid.selected == nil, "removed")
  check(starts == 0 and not ctl:power(), "still off")
  ctl.powerOff, ctl.start = nil, nil

  -- The 128K: each slot follows its own ROM; an oversized file changes nothing.
  local w2 = Emulation.window(m128, nil, {}, 800)
  local c2 = w2.controller
  answerDialogs(w2)
  c2.close = function(self)
    self:stop()
    self.audio:stop()
    self.window:hide()
  end
  gui.frames(3)
  c2:devices()
  local p2 = c2.devicesPanel
  gui.frameWait("two ROM rows", function() return #p2.sroms == 2 end)
  local labels = {}
  for _, v in ipairs(p2.optionsStack.views) do
    for _, x in ipairs(v.views or {}) do
      if x.text then labels[#labels + 1] = x.text end
    end
  end
  check(labels[1] == "ROM 0:" and labels[2] == "ROM 1:", "the slot labels: %s", table.concat(labels, ","))
  local before = m128:romsha1()
  w2.answers = { rom }
  p2.sroms[2].combo:choose({ name = "Custom..." }, 2)
  check(comboText(p2.sroms[1].combo) ~= "Custom..." and comboText(p2.sroms[2].combo) == "Custom...",
    "only ROM 1 is custom")
  check(m128:romSha(1) == before:sub(1, 40) and m128:romSha(2) ~= before:sub(41), "slot 2 written")
  check(c2.msg and c2.msg.text == "ROM 1 loaded: border.rom"
    and c2.msg.subtext == "16384 bytes; the machine was reset.", "the load said: %s / %s",
    tostring(c2.msg and c2.msg.text), tostring(c2.msg and c2.msg.subtext))
  local now = m128:romsha1()
  c2.msg = nil
  w2.answers = { big }
  p2.sroms[1].combo:choose({ name = "Custom..." }, 2)
  check(m128:romsha1() == now, "the oversized file changed nothing")
  check(c2.msg and c2.msg.text == "Error loading ROM." and c2.msg.subtext:find("too large"), "refused: %s",
    tostring(c2.msg and c2.msg.subtext))
  check(comboText(p2.sroms[1].combo) ~= "Custom...", "ROM 0 still the built-in one")
  w2.answers = { home .. "/missing.rom" }
  p2.sroms[1].combo:choose({ name = "Custom..." }, 2)
  check(m128:romsha1() == now and c2.msg.text == "Error loading ROM.", "an unreadable file changed nothing")
  w2:close()

  -- The Pentagon: "Custom..." for ROM-0 says what it did; without the machine's own firmware (none ships with the
  -- program) the machine cannot run whatever its slots hold, and the file is refused, saying so and what to import.
  -- The answer reaches the window over the lasting "Firmware not available" (its box on the screen in the
  -- message's own colour), which comes back once the answer has gone.
  local w3 = Emulation.window(pentagon, nil, {}, 800)
  local c3 = w3.controller
  answerDialogs(w3)
  c3.close = c2.close
  gui.frameWait("the Pentagon's window", function() return c3.firmwareState ~= nil end)
  c3:devices()
  local p3 = c3.devicesPanel
  gui.frameWait("three ROM rows", function() return #p3.sroms == 3 end)
  local pbefore = pentagon:romsha1()
  local row0 = p3.sroms[1]
  local missing = pentagon:romAvailable() ~= "ok"
  local lasting = c3.msg
  if missing then
    check(lasting and lasting.fixed and lasting.text == "Firmware not available", "the lasting firmware message: %s",
      tostring(lasting and lasting.text))
  end
  w3.answers = { rom }
  -- (the messages' clock steps at most 50 ms a frame: a slow frame on a loaded host would end the answer unseen)
  c3.tickMessage = function(self, dt) return Emulation.instances.tickMessage(self, math.min(dt, 0.05)) end
  row0.combo:choose(row0.roms[#row0.roms], #row0.roms)
  local answer = c3.msg
  check(answer ~= nil and answer ~= lasting, "the Pentagon's Custom... said nothing")
  local box = c3.messageBox
  check(box.visible and box.message == answer, "the answer is not in the window's message box")
  -- (in place once it has slid in: the box's ground there is the answer's grey, not the firmware message's red)
  gui.frameWait("the answer slid in", function() return c3.msg == answer and answer.t >= 0.6 end)
  local img = gui.present(w3)
  gui.save(img, gui.out .. "/devices_pentagon_custom.png")
  local r, g, b = gui.pixel(img, gui.at(w3, box, 6, 6))
  check(math.abs(r - 0x44) <= 12 and math.abs(g - 0x44) <= 12 and math.abs(b - 0x44) <= 12,
    "the answer's box on the screen: %d,%d,%d at its corner", r, g, b)
  c3.tickMessage = nil
  if pentagon:romAvailable() == "ok" then
    check(c3.msg.text == "ROM-0 loaded: border.rom" and pentagon:romSha(1) ~= pbefore:sub(1, 40),
      "ROM-0 loaded: %s", tostring(c3.msg.text))
  else
    check(c3.msg.text == "ROM-0 not loaded: the machine has no firmware" and pentagon:romsha1() == pbefore
      and c3.msg.subtext:find("Firmware Vault", 1, true), "refused with the reason: %s / %s", tostring(c3.msg.text),
      tostring(c3.msg.subtext))
    gui.frameWait("the lasting firmware message back", function()
      return c3.msg == lasting and box.message == lasting
    end)
  end
  w3:close()
  gui.finish()
end)
