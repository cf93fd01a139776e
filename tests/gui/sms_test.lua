-- The Master System as "-b smsntsc" starts it (kvo.startup.boot): a homebrew game dropped on the window runs, its
-- picture the harness's frame of the same game and frame count; a tone cartridge sounds on the null back end; the "cart"
-- media button opens the cartridge panel, whose pictures show the game's name (also for a ZIP member, and a.b for
-- a.b.sms); the pop-up's Insert... by xdotool with the file dialog answered here swaps the game. Then the Master
-- System 2's door open and closed, and an SG-1000 image over 48 KB refused by its panel without a word.
-- The games come from ../shared/testdata/media/sms-cartridge; without them the test is skipped.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local check = gui.check

local home = gui.home("sms")
noShader = false

local shared = os.getenv("KVO_SHARED_DIR") or ""
local games = shared .. "/testdata/media/sms-cartridge"
local game, game2 = games .. "/blockhead.sms", games .. "/KunKun & KokoKun.sms"
local f = io.open(game, "rb")
if not f then
  gui.skip("no homebrew games in " .. games)
  return
end
f:close()

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

-- The harness's frame of the game.
local FRAMES = 240
local ref = gui.out .. "/sms_game_ref.png"
sh(string.format("./kvoheadless --machine kvoSMSNTSC --frames %d --cart '%s' --png '%s' >/dev/null", FRAMES, game, ref))

-- A copy named game.sms, a ZIP holding it, and a.b.sms.
sh(string.format("cp '%s' '%s/game.sms' && cp '%s' '%s/a.b.sms'", game, home, game, home))
sh(string.format("cd '%s' && python3 -c \"import zipfile; z = zipfile.ZipFile('g.zip', 'w'); "
  .. "z.write('game.sms', 'dir/game.sms'); z.close()\"", home))

require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local m, win = require("kvo.startup").boot("smsntsc")
check(m and win, "the machine boots")
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

local function at(v, x, y) return gui.at(win, v, x, y) end

gui.steps(function()
  gui.frameWait("running", function() return ctl:running() and m:frame() > 10 end)

  -- The game dropped on the window, run for the harness's frame count.
  ctl:stop()
  ctl:dropFiles({ game })
  check(m.cart[1] == game and ctl.msg and ctl.msg.text == "Cartridge Inserted.", "the dropped game is in")
  m:runFrames(FRAMES)
  local pw, ph = ffi.new("u32[1]"), ffi.new("u32[1]")
  local r = C.kvoTestReadPNG(ref, pw, ph)
  check(r ~= nil and pw[0] == m.chain.w and ph[0] == m.chain.h, "the harness's frame is %dx%d", pw[0], ph[0])
  local ch = m.chain.handle
  local buf = ffi.cast("u8*", ch.chain[(ch.iw + 3) % 4].buf)   -- the last frame finished
  local differ, lit = 0, 0
  for i = 0, pw[0] * ph[0] * 4 - 1, 4 do
    if buf[i] ~= r[i] or buf[i + 1] ~= r[i + 1] or buf[i + 2] ~= r[i + 2] then differ = differ + 1 end
    if r[i] + r[i + 1] + r[i + 2] > 60 then lit = lit + 1 end
  end
  C.kvoTestFreeImage(r)
  local ours = { w = m.chain.w, h = m.chain.h, data = ffi.new("u8[?]", m.chain.w * m.chain.h * 4) }
  ffi.copy(ours.data, buf, m.chain.w * m.chain.h * 4)
  gui.save(ours, gui.out .. "/sms_game_frame.png")
  check(lit > 1000, "the game draws something (%d lit pixels)", lit)
  check(differ == 0, "%d pixels differ from the harness's frame", differ)
  gui.save(gui.present(win), gui.out .. "/sms_game.png")

  -- Sound: the games are silent for their first minutes; a cartridge of our own plays a tone on channel 0.
  local tone = home .. "/tone.sms"
  local tf = assert(io.open(tone, "wb"))
  tf:write(("\243\014\127\062\142\237\121\062\015\237\121\062\144\237\121\024\254" .. ("\0"):rep(32768)):sub(1, 32768))
  tf:close()
  ctl:dropFiles({ tone })
  ctl:start()
  local peak = 0
  gui.frameWait("sound", function()
    local mx = m.mixer.handle
    peak = math.max(peak, mx.mLevelL, mx.mLevelR)
    return peak > 0.001
  end)

  ctl:dropFiles({ game })
  -- The cartridge button opens the panel.
  check(ctl.mediaButtons.cart, "the cartridge button")
  ctl:cmdAction("cart")
  local panel = m.cartPanel
  gui.frameWait("the cartridge panel", function() return ctl.monitor.view.parent == panel end)
  check(panel.cart[1].visible and panel.cart[1].label.text == "blockhead" and panel.menu.cart.label.text == "blockhead",
    "the name on the cartridges: %s", panel.cart[1].label.text)
  gui.frames(30)
  gui.save(gui.present(win), gui.out .. "/sms_panel.png")

  -- Names: a ZIP member, several dots.
  for _, c in ipairs({ { home .. "/g.zip@:zip:@dir/game.sms", "game" }, { home .. "/a.b.sms", "a.b" },
    { home .. "/game.sms", "game" } }) do
    check(panel:insertCartPath(c[1], true) and panel.cart[1].label.text == c[2], "%s shows %s, not %s", c[1], c[2],
      panel.cart[1].label.text)
  end

  -- Insert... from the pop-up, by the pointer; the dialog's filters.
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.rom1, panel.rom1.w / 2, panel.rom1.h / 2)))
  gui.frameWait("the pop-up", function() return panel.menu:isOpen() end)
  gui.frames(30)
  gui.save(gui.present(win), gui.out .. "/sms_menu.png")
  win.answers = { game2 }
  local ins = panel.menu.insert
  xdo(string.format("mousemove --window WIN %d %d click 1", at(ins, ins.w / 2, ins.h / 2)))
  gui.frameWait("the second game", function() return m.cart[1] == game2 end)
  local g = win.lastGroups[1]
  check(table.concat(g, ",") == "sms,sg,sc,rom,bin,zip", "filters %s", table.concat(g, ","))
  check(panel.cart[1].label.text == "KunKun & KokoKun", "the second game's name")
  gui.frameWait("the pop-up closed", function() return not panel.menu.visible end)
  gui.movePointer(win, xdo, at(panel.placeHolder, 5, 5))
  ctl:stop()
  local img = gui.presentSettled(win, "the console and its cartridge")
  gui.save(img, gui.out .. "/sms_cart.png")
  -- (the console and the cartridge: below the chassis's top, right of the picture, which follows the game)
  local top = select(2, at(panel.chasis, 0, 0))
  local left = at(panel.placeHolder, panel.placeHolder.w, 0)
  local strip = { w = img.w - left, h = img.h - top }
  strip.data = ffi.new("u8[?]", strip.w * strip.h * 4)
  for y = 0, strip.h - 1 do
    ffi.copy(strip.data + y * strip.w * 4, img.data + ((top + y) * img.w + left) * 4, strip.w * 4)
  end
  gui.matches(strip, "sms_cart", { tolerance = 8, maxDiff = 500 })

  -- Ejected: the picture goes, the machine reads no cartridge.
  check(panel:eject() and not panel.cart[1].visible and m.cart[1] == nil and m.handle.cart == nil, "ejected")

  -- The Master System 2's door, on a panel of its own over a machine of that class.
  local messages = {}
  local fake = { message = function(_, o) messages[#messages + 1] = o.text end, window = win }
  fake.machine = require("kvo.machine.sega.sms2ntsc").new { controller = fake }
  local door = require("kvo.layers.panels.device.sms2.cart").new { left = 0, top = 0, right = 0, bottom = 0,
    controller = fake }
  check(door.rom1.normal == "kvo_devices_sms2_door", "the door closed")
  ctl:transition(door, false)
  gui.frameWait("the Master System 2 panel", function() return ctl.monitor.view.parent == door end)
  check(door:insertCartPath(game, true), "inserted")
  check(door.rom1.normal == "kvo_devices_sms2_dooropen" and door.rom1.over == "kvo_devices_sms2_dooropenon", "open")
  gui.frames(30)
  gui.save(gui.present(win), gui.out .. "/sms2_door_open.png")
  check(door:eject() and door.rom1.normal == "kvo_devices_sms2_door", "closed again")
  gui.frames(10)
  gui.save(gui.present(win), gui.out .. "/sms2_door_closed.png")

  -- The SG-1000's panel refuses an image over 48 KB: no message, no new name, no reset.
  local sgFake = { message = function(_, o) messages[#messages + 1] = o.text end, window = win }
  sgFake.machine = require("kvo.machine.sega.sg1000ntsc").new { controller = sgFake }
  local resets = 0
  local reset = sgFake.machine.reset
  function sgFake.machine:reset(...) resets = resets + 1; return reset(self, ...) end
  local sgPanel = require("kvo.layers.panels.device.sg1000.cart").new { left = 0, top = 0, right = 0, bottom = 0,
    controller = sgFake }
  ctl:transition(sgPanel, false)
  gui.frameWait("the SG-1000 panel", function() return ctl.monitor.view.parent == sgPanel end)
  sh(string.format("head -c 49152 /dev/zero > '%s/fit.sg' && head -c 49153 /dev/zero > '%s/big.sg'", home, home))
  check(sgPanel:insertCartPath(home .. "/fit.sg", true) and sgPanel.cart[1].label.text == "fit", "48 KB taken")
  local n, r0 = #messages, resets
  check(not sgPanel:insertCartPath(home .. "/big.sg", true), "49153 bytes refused")
  check(#messages == n and resets == r0 and sgPanel.cart[1].label.text == "fit" and sgFake.machine.cart[1] == home .. "/fit.sg",
    "the slot as it was, no message, no reset")
  gui.frames(30)
  gui.save(gui.present(win), gui.out .. "/sg1000_panel.png")
  -- (the panels' machines have no window to free their frame chains)
  fake.machine.chain:free()
  sgFake.machine.chain:free()
  gui.finish()
end)
