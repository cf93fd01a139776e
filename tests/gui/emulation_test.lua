-- The emulation window through the real frame loop, over the test machine (the native 48K on the shared 48K
-- ROM) with the null audio back end: a standalone start after its fast boot (no second reset, developer mode),
-- the plain picture against kvoheadless's frame of the same start-up screen, pillar- and letter-boxing, keys
-- typed with xdotool reaching the emulated keyboard (also while this thread is busy), Alt commands consumed
-- before the views, and a machine file saved while running that starts again without a reset.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local check = gui.check

if not tm:romAvailable() then return gui.skip("no firmware " .. tm.ROM) end

local home = gui.home("emu")
noShader = true

local Emulation = require("kvo.controller.emulation")
local EmulationView = require("kvo.view.emulation")
local Machine = require("kvo.machine")

-- Counts a machine's resets: returns a function giving the count.
local function countResets(machine)
  local n, reset = 0, machine.reset
  function machine:reset(hard)
    n = n + 1
    return reset(self, hard)
  end
  return function() return n end
end

-- The standalone start, as the boot branch makes it: mode "boot" and the fast-boot callback.
local m = tm.new { mode = "boot" }
local resets = countResets(m)
local win = Emulation.window(m, function(ctl)
  ctl.noreset = true
  m:bootFast()
end, nil, 800)
local ctl = gui.stepInUpdate(win.controller)

-- The headless harness's frame of the same start-up screen.
local function headlessFrame()
  local png = gui.out .. "/emulation_headless.png"
  os.execute("mkdir -p '" .. gui.out .. "'")
  local ok = os.execute(string.format("./kvoheadless --machine spectrum48kpal --frames 300 --png '%s' >/dev/null", png))
  check(ok == 0 or ok == true, "kvoheadless failed")
  local pw, ph = ffi.new("u32[1]"), ffi.new("u32[1]")
  local px = C.kvoTestReadPNG(png, pw, ph)
  check(px ~= nil, "cannot read %s", png)
  return { w = pw[0], h = ph[0], data = px }
end

-- Where source pixel (sx, sy) of a w x h frame lands on the window, the view filling it.
local function onScreen(view, fw, fh, sx, sy, scale)
  local x, y, aw, ah = view:pictureRect()
  local c = view.coords
  local u, v = (sx + 0.5) / fw, (sy + 0.5) / fh
  return math.floor((x + (u - c[1]) / (c[2] - c[1]) * aw) * scale),
    math.floor((y + (v - c[3]) / (c[4] - c[3]) * ah) * scale)
end

local function dark(r, g, b) return r + g + b < 150 end

-- P typed on a 48K at its K cursor through X: PRINT on the edit line. The machine is stopped while the key is
-- down and runs six frames with it held and six after (running on its own, it took a key that a slow host's
-- xdotool held past the ROM's repeat delay again and again, and the edit line wrapped).
local function typePrint(c, machine, keyboard, xdo, what)
  c:stop()
  xdo("keydown --window WIN p")
  gui.frameWait("P on the matrix of " .. what, function() return keyboard[5] % 2 == 0 end)
  machine:runFrames(6)
  xdo("keyup --window WIN p")
  gui.frameWait("P off the matrix of " .. what, function() return keyboard[5] % 2 == 1 end)
  machine:runFrames(6)
  local line = tm.screenText(machine)[24]
  check(line:find("^PRINT L ") ~= nil, "PRINT typed on %s: %q", what, line)
  c:start()
end

gui.steps(function()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 260 end)
  check(resets() == 1, "one reset (the fast boot's), got %d", resets())
  check(ctl.developerMode == true, "developer mode in a standalone machine")
  check(tm.screenText(m)[24]:find("1982 Sinclair Research Ltd", 1, true), "start-up screen")
  check(win.titleText == "KVO Emu Window", "title %s", win.titleText)
  check(win.w == 800 and win.h == 600, "800 x 600, got %g x %g", win.w, win.h)

  -- The picture against the harness's frame: every probe on the copyright line agrees (dark ink or light paper).
  local ref = headlessFrame()
  local view, s = ctl.monitor.view, win:scale()
  local img = gui.present(win)
  gui.save(img, gui.out .. "/emulation_48k.png")
  local probes, inked = 0, 0
  for sx = 40, ref.w - 40, 5 do
    for sy = 40, ref.h - 40, 3 do
      local i = (sy * ref.w + sx) * 4
      local want = dark(ref.data[i], ref.data[i + 1], ref.data[i + 2])
      local x, y = onScreen(view, ref.w, ref.h, sx, sy, s)
      local r, g, b = gui.pixel(img, x, y)
      check(dark(r, g, b) == want, "source (%d, %d) at (%d, %d): %d %d %d, the harness %s", sx, sy, x, y, r, g, b,
        want and "dark" or "light")
      probes = probes + 1
      if want then inked = inked + 1 end
    end
  end
  check(inked > 10 and inked < probes - 10, "the probes cross ink and paper (%d of %d inked)", inked, probes)
  C.kvoTestFreeImage(ref.data)

  -- Wide: pillar-boxed; tall: letter-boxed (the background shows beside / above the picture).
  for _, c in ipairs({ { 900, 400, "wide" }, { 640, 700, "tall" } }) do
    win:setSize(c[1], c[2])
    gui.frameWait("the resize", function() return win.w == c[1] and win.h == c[2] end)
    gui.frames(2)
    local shot = gui.present(win)
    gui.save(shot, gui.out .. "/emulation_" .. c[3] .. ".png")
    local x, y, aw, ah = view:pictureRect()
    if c[3] == "wide" then
      check(math.abs(ah - c[2]) < 1 and math.abs(aw - c[2] * 4 / 3) < 1 and x > 0, "pillar-boxed: %g %g %g", x, aw, ah)
    else
      check(math.abs(aw - c[1]) < 1 and math.abs(ah - c[1] * 3 / 4) < 1 and y > 0, "letter-boxed: %g %g %g", y, aw, ah)
    end
    local bx, by = math.floor(x / 2 * s), math.floor(y / 2 * s)
    if c[3] == "wide" then by = math.floor(c[2] / 2 * s) else bx = math.floor(c[1] / 2 * s) end
    local r, g, b = gui.pixel(shot, bx, by)
    check(r < 40 and b > g and b > 30, "background beside the picture at (%d, %d): %d %d %d", bx, by, r, g, b)
    local r2, g2, b2 = gui.pixel(shot, math.floor((x + aw / 2) * s), math.floor((y + 4) * s))
    check(r2 > 150 and g2 > 150 and b2 > 150, "the white border inside the picture: %d %d %d", r2, g2, b2)
  end

  -- Keys typed into the focused view reach the emulated keyboard: "p" in keyword mode prints PRINT.
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  check(win.focusView == view, "the monitor has the focus")
  gui.frames(2)
  -- (the releases as the view hears them: a held key's repeats, which a busy host delivers late, come before)
  local released = {}
  view.keyUp = function(_, e) released[e.keyName] = true end
  typePrint(ctl, m, m.handle.keyboard, xdo, "the 48K")
  -- ... also while this thread is busy: the main thread writes the rows through the hook
  local rows = {}
  for r = 0, 7 do rows[r] = m.handle.keyboard[r] end
  xdo("keydown --window WIN o")
  local changed = false
  local t0 = C.brxTimerGetTime()
  while C.brxTimerGetTime() - t0 < 2 and not changed do
    for r = 0, 7 do
      if m.handle.keyboard[r] ~= rows[r] then changed = true end
    end
  end
  check(changed, "a key pressed while the application thread was busy reached the matrix")
  xdo("keyup --window WIN o")
  gui.frameWait("O's release at the view", function() return released.O end)
  view.keyUp = nil

  -- Alt commands are taken before the views; Alt+Q is consumed and reaches none; a plain key goes on.
  local seen = {}
  view.keyDown = function(_, e)
    if not tostring(e.keyName):find("Alt", 1, true) then seen[#seen + 1] = e.keyName end  -- Alt alone is a plain key
  end
  xdo("key --window WIN alt+q")
  gui.frames(5)
  xdo("key --window WIN alt+Return")
  gui.frameWait("power off by Alt+Return", function() return not ctl:power() end)
  xdo("key --window WIN alt+Return")
  gui.frameWait("power on by Alt+Return", function() return ctl:power() end)
  xdo("key --window WIN b")
  gui.frameWait("a plain key at the view", function() return #seen > 0 end)
  check(#seen == 1 and seen[1] == "B", "only the plain key reached the view: %s", table.concat(seen, ","))
  local picture = gui.present(win)
  gui.save(picture, gui.out .. "/emulation_powered.png")

  -- Alt+X: the frames-per-second box, with the emulated rate of a running 48K after a second or two.
  xdo("key --window WIN alt+x")
  gui.frameWait("the fps box", function()
    local n = tonumber((ctl.fpsBox.text or ""):match("Emu FPS: (%d+)"))
    return ctl.fpsVisible and n and n >= 40 and n <= 60
  end)
  check(ctl.fpsBox.text:find("^Video FPS: %d+\nEmu FPS: %d+ %- %d%.%d%dx\nFreq: %d+%.%d%d MHZ$"), "fps text %q",
    ctl.fpsBox.text)
  gui.save(gui.present(win), gui.out .. "/emulation_fps.png")
  xdo("key --window WIN alt+x")
  gui.frameWait("the fps box hidden", function() return not ctl.fpsBox.visible end)

  -- The window is drawn only when it has something new: while the machine runs, after the chain has finished a
  -- new frame; paused, not at all, until a message slides in (drawn every turn while it moves, not once it
  -- stands).
  local draws = 0
  local draw = win.draw
  function win:draw(...)
    draws = draws + 1
    return draw(self, ...)
  end
  local function count(turns)
    gui.frames(1)
    draws = 0
    local f0 = tonumber(ctl.handle.frame)
    gui.frames(turns)
    return draws, tonumber(ctl.handle.frame) - f0
  end
  -- (the loop uncapped: it turns far more often than the machine finishes frames; the power button's message
  -- gone)
  ctl:closeMessage()
  local cap = __frameCap
  __frameCap = nil
  local d, f = count(120)
  __frameCap = cap
  check(d <= f + 2, "picture alone: %d draws in 120 turns for %d new frames", d, f)
  ctl:togglePause()
  gui.frames(3)
  d = count(30)
  check(d <= 1, "paused: %d draws in 30 turns", d)
  ctl:message { text = "Drawn while it moves" }
  draws = 0
  local turns = 0
  gui.frameWait("the message in place", function()
    if ctl.msg.t >= 0.5 then return true end
    turns = turns + 1
    return false
  end)
  check(draws >= 1 and draws >= turns - 1, "a message sliding in: %d draws in %d turns", draws, turns)
  gui.frames(2)
  d = count(30)
  check(d <= 1, "a message standing: %d draws in 30 turns", d)
  ctl:closeMessage()
  gui.frameWait("the message gone", function() return not ctl.messageBox.visible end)
  ctl:togglePause()
  gui.frameWait("running again", function() return ctl:running() end)
  win.draw = nil

  -- A side panel: the picture moves into its placeholder over the transition and back when it closes; a press
  -- on the picture closes it.
  local View = require("brx.view")
  local Layer = require("brx.view.layer")
  local panel = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  panel.placeHolder = View.new { left = 270, top = 5, right = 5, bottom = 5 }
  panel:add(panel.placeHolder)
  local hooks = {}
  function panel:beginTransition() hooks[#hooks + 1] = "begin" end
  function panel:endTransition() hooks[#hooks + 1] = "end" end
  local done = false
  ctl:transition(panel, false, function() done = true end)
  check(ctl.panel == panel and ctl.barPin, "the panel shown, the bar pinned")
  gui.frameWait("the transition", function() return done end)
  check(view.parent == panel and panel.monitorView == view, "the picture in the panel's placeholder")
  check(view.left == 270 and view.right == 5, "laid out as the placeholder: %s %s", tostring(view.left),
    tostring(view.right))
  check(hooks[1] == "begin" and hooks[2] == "end", "transition hooks: %s", table.concat(hooks, ","))
  check(view.backalpha == 0, "the background faded: %g", view.backalpha)
  gui.frames(2)
  gui.save(gui.present(win), gui.out .. "/emulation_panel.png")
  local vx, vy = view:screenCoords(view.w / 2, view.h / 2)
  xdo(string.format("mousemove --window WIN %d %d click 1", vx * s, vy * s))
  gui.frameWait("the panel closed", function() return ctl.panel == nil end)
  gui.frameWait("the picture back in place", function() return view.left == 0 and view.right == 0 end)
  check(view.parent == ctl.monitor and win.focusView == view and ctl.barPin == false, "back at full size, focused")
  check(view.backalpha == 1, "the background back: %g", view.backalpha)

  -- A machine file saved while running restores its running and powered bits and starts without a reset.
  -- (the family's 48K class: its snapshot carries the picture's beam position with the CPU)
  require("kvo.architectures")
  local Spectrum48 = assert(require("kvo.classes").get("machine", "kvo.machine.zxspectrum.spectrum48k"))
  local path = home .. "/running.lson"
  local m2 = Spectrum48.new { path = path }
  local w2 = Emulation.window(m2, nil, {}, 700)
  local c2 = w2.controller
  gui.frames(2)
  check(not c2:power(), "a new machine starts off")
  c2:start()
  gui.frameWait("the second machine running", function() return tonumber(m2:frame()) > 100 end)
  -- keys typed into this window reach the family class's matrix
  w2:title("spectrum 48k")
  gui.frames(3)
  local xdo2 = gui.xdotool("spectrum 48k")
  xdo2("windowfocus --sync WIN")
  local zx = m2:zx()
  local v2, released2 = c2.monitor.view, {}
  v2.keyUp = function(_, e) released2[e.keyName] = true end
  typePrint(c2, m2, zx.keyboard, xdo2, "the 48K class")
  gui.frameWait("P's release at the view", function() return released2.P end)
  v2.keyUp = nil
  local savedScreen = tm.screenText(m2)
  check(m2:save() == true, "saved")
  c2.close = function(self)
    self:stop()
    self.audio:stop()
    self.window:hide()
    self:release()
  end
  w2:close()
  local m3 = assert(Machine.load(path))
  check(m3.status == 3, "saved status %s", tostring(m3.status))
  local r3 = countResets(m3)
  local w3 = Emulation.window(m3, nil, {}, 700)
  local c3 = w3.controller
  local f3 = tonumber(m3:frame())
  gui.frameWait("the restored machine running", function() return tonumber(m3:frame()) > f3 + 20 end)
  check(c3:running() and c3:power(), "running and powered")
  check(r3() == 0, "no reset, got %d", r3())
  -- (what was typed, up to the cursor: the cursor's flash goes on in the frames run after the save)
  local function typed(line) return line:match("^(.*PRINT)") end
  check(typed(tm.screenText(m3)[24]) == typed(savedScreen[24]), "the restored screen: %s (saved: %s)",
    tm.screenText(m3)[24], savedScreen[24])
  c3.close = c2.close
  w3:close()

  -- Closing the standalone window stores its geometry and writes no machine file.
  w2, w3 = nil, nil
  win:close()
  gui.awaitEnd()
end)
