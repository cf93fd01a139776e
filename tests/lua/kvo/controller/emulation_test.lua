-- The emulation window's controller without its window: stepping, breakpoints, the low-pass filter, messages,
-- key bindings, the LCD and frames-per-second texts, window sizes, devices, firmware, drops, state files and
-- the audio pacing, over the test machine with a real native controller and the null audio back end.
local t = require("testing")
local ffi = require("ffi")
local tm = require("testmachine")
local Emulation = require("kvo.controller.emulation")
require("kvo.interfaces.audio.mixer")
require("brx.interfaces.audio")
local C = ffi.C

ffi.cdef("int usleep(unsigned int usec);")

-- A controller over a booted test machine; `window` records the dialogs asked for.
local function setup(options)
  local rig, m = tm.booted(options)
  local ctl = Emulation.make { machine = m }
  ctl.handle = rig.handle
  ctl.audio = { play = function() C.brxAudioDevicePlay(rig.audio) end, stop = function() C.brxAudioDeviceStop(rig.audio) end }
  ctl.window = { panels = {} }
  function ctl.window:openPanel(groups, f) self.panels[#self.panels + 1] = { "open", groups, f } end
  function ctl.window:savePanel(groups, f) self.panels[#self.panels + 1] = { "save", groups, f } end
  ctl.messages = {}
  local message = ctl.message
  function ctl:message(o)
    local shown = message(self, o)
    if shown then self.messages[#self.messages + 1] = o.text end
    return shown
  end
  ctl:initCommands()
  m.controller = ctl
  return ctl, m, rig
end

local function status(ctl) return ctl:status() end

t.case("step over: the targets of CALL and RST, and other opcodes step", function()
  local calls = { 0xCD, 0xC4, 0xCC, 0xD4, 0xDC, 0xE4, 0xEC, 0xF4, 0xFC }
  local rsts = { 0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF }
  for _, op in ipairs(calls) do
    t.eq(Emulation.stepOverTarget(op, 0x8000), 0x8003, string.format("%02X", op))
    t.eq(Emulation.stepOverTarget(op, 0xFFFE), 0x0001)
  end
  for _, op in ipairs(rsts) do
    t.eq(Emulation.stepOverTarget(op, 0x8000), 0x8001, string.format("%02X", op))
    t.eq(Emulation.stepOverTarget(op, 0xFFFF), 0x0000)
  end
  for _, op in ipairs({ 0x00, 0xC3, 0xC9, 0xED, 0x76, 0xCB }) do t.eq(Emulation.stepOverTarget(op, 0x8000), nil) end

  local ctl, m, rig = setup()
  t.eq(ctl:stepO(), false, "not stopped in debug")
  -- CALL 0x8000 at 0xFFFE: the one-shot goes to 0x0001 and the machine runs on
  m:setM(0xFFFE, 0xCD)
  m:setM(0xFFFF, 0x00)
  m:jump(0xFFFE)
  m.handle.z80.ipc = 0xFFFE
  rig.handle.status = 2 + 8
  t.eq(ctl:stepO(), true)
  t.eq(ctl.breakpointsOneShoot, { [0x0001] = true })
  t.eq(m:getBlock("cpu").getD(m, 0x0001), 2)
  t.eq(bit.band(status(ctl), 8), 0, "debug stop cleared")
  t.eq(bit.band(status(ctl), 3), 3, "running")
  C.kvoEmulationControllerPowerOff(rig.handle)
  -- a NOP is one instruction step
  m:setM(0x8000, 0x00)
  m:setM(0x8001, 0x00)
  m:jump(0x8000)
  m.handle.z80.ipc = 0x8000
  rig.handle.status = 2 + 8
  local k = m:kvoMachine()
  k.stepI(k)
  local pc = m.handle.z80.ipc
  t.eq(ctl:stepO(), true)
  t.eq(m.handle.z80.ipc, pc + 1)
  t.eq(ctl.breakpointsOneShoot, { [0x0001] = true })
  rig:close()
end)

t.case("breakpoints: add, remove, toggle, check, one-shots and the error texts", function()
  local ctl, m, rig = setup()
  local cpu = m:getBlock("cpu")
  t.eq(ctl:addBreakpoint { block = "cpu", address = 0x1234 }, true)
  t.eq(ctl:addBreakpoint { block = "cpu", address = 0x4000 }, true)
  t.eq(ctl:breakpoints(), { { block = "cpu", address = 0x1234 }, { block = "cpu", address = 0x4000 } })
  t.eq({ cpu.getD(m, 0x1234), cpu.getD(m, 0x4000) }, { 1, 1 })
  t.raises(function() ctl:addBreakpoint { block = "nosuch", address = 1 } end, 'Unknown memory block "nosuch"')
  t.eq(ctl:removeBreakpoint(5), false)
  t.eq(ctl:removeBreakpoint(1), true)
  t.eq(cpu.getD(m, 0x1234), 0)
  t.eq(ctl:breakpoints(), { { block = "cpu", address = 0x4000 } })
  -- toggle: masked to the block, adds when bit 0 is clear, removes the matching entries when set
  ctl:toggleBreakpoint("cpu", 0x11234)
  t.eq(ctl:breakpoints()[2], { block = "cpu", address = 0x1234 })
  ctl:toggleBreakpoint("cpu", 0x4000)
  t.eq(ctl:breakpoints(), { { block = "cpu", address = 0x1234 } })
  t.eq(cpu.getD(m, 0x4000), 0)
  t.eq(ctl:toggleBreakpoint("rom", 5), false)
  -- checkBreakpoints keeps those whose debug byte still has bit 0
  ctl:addBreakpoint { block = "cpu", address = 0x5000 }
  cpu.setD(m, 0x1234, 0)
  ctl:checkBreakpoints()
  t.eq(ctl:breakpoints(), { { block = "cpu", address = 0x5000 } })
  ctl:removeAllBreakpoints()
  t.eq(ctl:breakpoints(), {})
  t.eq(cpu.getD(m, 0x5000), 0)
  -- one-shots: masked to 16 bits, bit 1 beside a breakpoint's bit 0; checkBreak forgets the one at the pc
  ctl:addBreakpoint { block = "cpu", address = 0xFFFF }
  ctl:addBreakpointOneShoot { block = "cpu", address = 0x1FFFF }
  ctl:addBreakpointOneShoot { block = "cpu", address = 0x8000 }
  t.eq(ctl.breakpointsOneShoot, { [0xFFFF] = true, [0x8000] = true })
  t.eq(m.handle.cpuD[0xFFFF], 3)
  t.raises(function() ctl:addBreakpointOneShoot { block = "rom", address = 1 } end,
    "One shoot breakpoint only supported in cpu context")
  m.handle.z80.ipc = 0xFFFF
  ctl:checkBreak()
  t.eq(m.handle.cpuD[0xFFFF], 1)
  t.eq(ctl.breakpointsOneShoot, { [0x8000] = true })
  -- every reset clears the rest
  m:reset(false)
  t.eq(ctl.breakpointsOneShoot, {})
  t.eq(m.handle.cpuD[0x8000], 0)
  rig:close()
end)

t.case("low-pass filter: coefficients, the mixer's -3 dB point and a bounded output at any cut-off", function()
  local refs = {
    { 0.4988662131519274, 109375, { 0.208410059163, 0.416820118327, 0.208410059163, -0.360994403318, 0.194634639972 } },
    { 0.25, 125000, { 0.0545364321084, 0.109072864217, 0.0545364321084, -1.23940320559, 0.457548934025 } },
    { 0.25, 223721, { 0.0195621735713, 0.0391243471426, 0.0195621735713, -1.56716936132, 0.645418055607 } },
  }
  for _, r in ipairs(refs) do
    local got = { Emulation.biquad(r[1], r[2]) }
    for i = 1, 5 do t.ok(math.abs(got[i] - r[3][i]) < 1e-9, string.format("%g at %d: %d", r[1], r[2], i)) end
  end
  -- the amplitude a sine of freq Hz keeps through a mixer at rate frec with the controller's filter
  local function gain(cf, frec, freq, amplitude)
    local mx = ffi.gc(C.kvoMixerNew(69888, 50, frec), C.kvoMixerDelete)
    C.kvoMixerAddChannels(mx, 1)
    mx.inputVol[0], mx.inputPan[0] = 1, 0.5
    mx.gainL, mx.gainR = 1, 1
    mx.a0, mx.a1, mx.a2, mx.b1, mx.b2 = Emulation.biquad(cf, frec)
    C.kvoMixerReset(mx)
    local peak, n = 0, 20000
    for i = 0, n - 1 do
      mx.input[0] = (amplitude or 1) * math.sin(2 * math.pi * freq * i / frec)
      C.kvoMixerStep(mx)
      if i > n / 2 then peak = math.max(peak, math.abs(mx.output[2 * (i % 16384)])) end
      if mx.i >= 32768 then mx.i = 0 end
    end
    local low = 1
    return peak / (amplitude or 1) / low
  end
  for _, frec in ipairs({ 125000, 223721 }) do
    local ref = gain(0.25, frec, 100)
    -- the cut-off is cf x 44100 Hz: find where the gain falls to -3 dB
    local lo, hi = 2000, 40000
    for _ = 1, 20 do
      local mid = (lo + hi) / 2
      if gain(0.25, frec, mid) / ref > 0.70710678 then lo = mid else hi = mid end
    end
    t.ok(math.abs(lo - 11025) < 11025 * 0.02, string.format("-3 dB at %d Hz for a mixer at %d Hz", lo, frec))
  end
  -- 22000 as cf (a cut-off far above Nyquist) stays bounded
  local peak = gain(22000, 223722, 50000, 1)
  t.ok(peak == peak and peak < 4, "bounded: " .. tostring(peak))
end)

t.case("messages: defaults, a fixed message blocks others, timings with a controlled clock", function()
  local ctl = Emulation.make {}
  t.eq(ctl:message { text = "Tape Inserted." }, true)
  local m = ctl.msg
  t.eq({ m.icon, m.color, m.backgroundColor, m.w, m.closeTime, m.duration, m.fixed },
    { "information", "#fff", "#7444", 300, 5, 5, false })
  ctl:message { text = "b", icon = "tape", closeTime = 2, duration = 3 }
  t.eq(ctl.msg.icon, "tape")
  ctl:message { text = "c" }
  t.eq(ctl.msg.icon, "tape", "the icon shown last is kept")
  -- slide in over 0.5 s, rest 10 px from the edge, slide out and fade until the duration
  ctl:message { text = "d", closeTime = 2, duration = 3 }
  local place = Emulation.messagePlace
  t.eq({ place(ctl.msg) }, { -300, 0 })
  ctl:tickMessage(0.25)
  local r, a = place(ctl.msg)
  t.ok(r > -300 and r < 10 and a > 0 and a < 1, "sliding in")
  ctl:tickMessage(0.25)
  t.eq({ place(ctl.msg) }, { 10, 1 })
  ctl:tickMessage(1.4)
  t.eq({ place(ctl.msg) }, { 10, 1 })
  ctl:tickMessage(0.7)
  r, a = place(ctl.msg)
  t.ok(a < 0.5 and a > 0 and r < 10, "sliding out and fading")
  ctl:tickMessage(0.5)
  t.eq(ctl.msg, nil, "hidden at its duration")
  -- a fixed message ignores new ones until it ends or is closed
  ctl:message { text = "fixed", fixed = true, closeTime = 1, duration = 2 }
  t.eq(ctl:message { text = "other" }, false)
  t.eq(ctl.msg.text, "fixed")
  ctl:tickMessage(2)
  t.eq(ctl:message { text = "after" }, true)
  ctl:message { text = "fixed", fixed = true, closeTime = math.huge, duration = math.huge }
  ctl:tickMessage(1e6)
  t.eq(ctl.msg.text, "fixed")
  ctl:closeMessage()
  t.eq(ctl:message { text = "x" }, true)
end)

t.case("messages: a frame after a long stall of the host does not end a message unseen", function()
  local ctl, _, rig = setup()
  ctl:message { text = "Settings cannot be saved", closeTime = 10, duration = 11 }
  local m = ctl.msg
  for _, dt in ipairs { 0.02, 30, 12 } do ctl:update(dt) end
  t.eq({ ctl.msg == m, Emulation.messagePlace(m) }, { true, 10, 1 }, "on screen after three frames")
  local frames = 3
  while ctl.msg == m and frames < 1000 do
    ctl:update(1)
    frames = frames + 1
  end
  t.eq(frames, 45, "gone after its eleven seconds (0.52 s in the first three frames, then a quarter a frame)")
  rig:close()
end)

t.case("keys: Alt commands by name, usage commands, Alt+Q consumed, locked commands", function()
  local ctl, m, rig = setup()
  local toggles = 0
  m.toggleJoyEmu = function() toggles = toggles + 1 end
  -- Alt+Q has no binding: consumed, nothing runs
  t.eq(ctl:keyCommand { keyName = "Q", keycode = 20 }, true)
  -- F11 without Alt, and Alt+J
  t.eq(ctl:keyDown { keyName = "F11", keycode = 68 }, true)
  t.eq(ctl:keyCommand { keyName = "J", keycode = 13 }, true)
  t.eq(toggles, 2)
  t.eq(ctl:keyDown { keyName = "A", keycode = 4 }, false, "other keys go on to the views")
  -- Alt+Return: power on, then off
  t.eq(ctl:power(), false)
  ctl:keyCommand { keyName = "Return", keycode = 40 }
  t.eq(ctl:power(), true)
  ctl:keyCommand { keyName = "Return", keycode = 40 }
  t.eq(ctl:power(), false)
  -- Alt+T: hard reset with its message; Alt+X: the fps box
  ctl.fpsBox = { invalidateAll = function() end }
  ctl:keyCommand { keyName = "T" }
  t.eq(ctl.messages, { "Machine Hard Reset" })
  ctl:keyCommand { keyName = "X" }
  t.eq(ctl.fpsVisible, true)
  -- the whole table
  local want = { O = "open…", Z = "zip", X = "show fps", F = "fullscreen", J = "toggle joystick emulation",
    ["1"] = "video", ["2"] = "audio", ["3"] = "devices", T = "hard reset", E = "warp",
    M = "toggle mouse capture", R = "reset", Return = "power", C = "terminal", D = "debug" }
  t.eq(ctl.keyCommands, want)
  for _, name in pairs(want) do t.ok(ctl.cmdActions[name], name) end
  for _, name in ipairs({ "debug", "step", "step over", "step t-state", "nmi", "step 1 raster line",
    "step 8 raster lines", "step raster frame", "run / stop", "about kestova", "terminal" }) do
    t.ok(ctl.cmdActions[name], name)
  end
  -- commands locked by the terminal: keys still consumed, nothing runs
  ctl:commandLock(true)
  t.eq(ctl:keyDown { keycode = 68 }, false)
  ctl:keyCommand { keyName = "J" }
  t.eq(toggles, 2)
  -- ... except the terminal's own key while it is shown
  local cycles = 0
  ctl.terminal = { visible = true }
  ctl.cmdActions["terminal"] = function() cycles = cycles + 1 end
  ctl:keyCommand { keyName = "C" }
  ctl.terminal.visible = false
  ctl:keyCommand { keyName = "C" }
  t.eq(cycles, 1)
  ctl:commandLock(false)
  -- a key added with its action
  local hits = 0
  ctl:addCmdAction("K", "kick", function() hits = hits + 1 end)
  ctl:keyCommand { keyName = "K" }
  t.eq(hits, 1)
  t.eq(ctl:cmdAction("nosuch"), false)
  rig:close()
end)

-- A front-panel line that records what is printed on it.
local function line()
  local l = { parts = {} }
  function l:printc(c, f, ...)
    self.parts[#self.parts + 1] = select("#", ...) > 0 and string.format(f, ...) or f
    return self
  end
  function l:text() return table.concat(self.parts) end
  return l
end

t.case("LCD: date and off texts with a fixed clock, modes cycle", function()
  local time, date = Emulation.time, Emulation.date
  local now = 100
  Emulation.time = function() return now end
  Emulation.date = function() return { hour = 9, min = 5, sec = 42, day = 3, month = 7, year = 2026 } end
  local ctl = Emulation.make { machine = { lcd = function(_, t1) t1:printc("#fff", "MACHINE") end } }
  local function shown()
    local a, b = line(), line()
    ctl:lcd(a, b)
    return a:text(), b:text()
  end
  ctl.lcdMode = 3
  t.eq({ shown() }, { "          09:05", "        03/07/2026" })
  Emulation.date = function() return { hour = 23, min = 59, sec = 43, day = 31, month = 12, year = 1999 } end
  t.eq({ shown() }, { "          23 59", "        31/12/1999" })
  ctl:toggleLcdMode()
  t.eq(ctl.lcdMode, 4)
  t.eq({ shown() }, { "         LCD OFF", "=========================" })
  now = 102.9
  t.eq({ shown() }, { "         LCD OFF", "=========================" })
  now = 103.1
  t.eq({ shown() }, { "", "" })
  ctl:toggleLcdMode()
  t.eq(ctl.lcdMode, 0)
  local a, b = shown()
  t.eq({ a, b }, { "   KESTOVA", " CLICK HERE TO CHANGE MODE" })
  ctl:toggleLcdMode()
  t.eq((shown()), "MACHINE")
  Emulation.time, Emulation.date = time, date
end)

t.case("fps box text and window sizes", function()
  t.eq(Emulation.fpsText(60, 50, 50, 3.5), "Video FPS: 60\nEmu FPS: 50 - 1.00x\nFreq: 3.50 MHZ")
  t.eq(Emulation.fpsText(30, 74, 50, 3.5), "Video FPS: 30\nEmu FPS: 74 - 1.48x\nFreq: 3.50 MHZ")
  t.eq(Emulation.fpsText(60, 200, 50, 3.5), "Video FPS: 60\nEmu FPS: 200 - 4.00x\nFreq: 14.00 MHZ")
  local cases = {
    { { 1000, 1920, 1080 }, { 1000, 750 } },
    { { 500, 1920, 1080 }, { 700, 525 } },
    { { 3000, 1920, 1080 }, { 1920, 1440 } },
    { { nil, 1920, 1080, { w = 800, h = 500, x = 10, y = 20 } }, { 800, 500, 10, 20 } },
    { { nil, 1920, 1080 }, { 880 * 4 / 3, 880 } },
    { { nil, 1280, 720 }, { 700 * 4 / 3, 700 } },
    { { nil, 1920, 1080, { w = "x" } }, { 880 * 4 / 3, 880 } },
    -- a work area (w, h) the size fits: unchanged; one it does not fit: smaller, 4:3 but a stored size's, and
    -- never below 640 x 480
    { { nil, 1920, 1080, nil, 1920, 1040 }, { 880 * 4 / 3, 880 } },
    { { nil, 800, 600, nil, 800, 600 }, { 800, 600 } },
    { { nil, 800, 600, nil, 800, 570 }, { 760, 570 } },
    { { nil, 1024, 768, nil, 1024, 740 }, { 700 * 4 / 3, 700 } },
    { { nil, 640, 480, nil, 640, 480 }, { 640, 480 } },
    { { nil, 640, 480, nil, 640, 450 }, { 640, 480 } },
    { { 1000, 800, 600, nil, 800, 600 }, { 800, 600 } },
    { { 500, 640, 480, nil, 640, 480 }, { 640, 480 } },
    { { nil, 800, 600, { w = 1200, h = 500, x = 10, y = 20 }, 800, 600 }, { 800, 500, 10, 20 } },
    { { nil, 800, 600, { w = 1200, h = 900 }, 800, 560 }, { 800, 560 } },
    { { nil, 640, 480, { w = 1200, h = 900 }, 600, 400 }, { 640, 480 } },
  }
  for _, c in ipairs(cases) do
    t.eq({ Emulation.windowSize(unpack(c[1], 1, 6)) }, c[2], table.concat({ tostring(c[1][1]), c[1][2], c[1][3],
      tostring(c[1][5]), tostring(c[1][6]) }, " "))
  end
end)

t.case("devices: powered machines restart, a machine off stays off; firmware errors power off", function()
  local ctl, m, rig = setup()
  local Device = require("kvo.device")
  local d = Device.new()
  ctl:addDevice(d)
  t.eq(ctl:power(), false, "off stays off")
  ctl:removeDevice(d)
  t.eq(ctl:power(), false)
  ctl:start()
  ctl:addDevice(d)
  t.eq(ctl:power(), true, "powered restarts")
  t.eq(m.devices[1], d)
  -- firmware "error": the fixed message, powered off, and a later start does nothing
  m.romAvailable = function() return "error" end
  t.eq(ctl:checkFirmware(), "error")
  t.eq(ctl:power(), false)
  t.eq(ctl.msg.text, "Firmware not available")
  t.eq(ctl.msg.subtext, "Import a valid file in the Firmware Vault")
  t.eq(ctl.msg.fixed, true)
  t.eq(ctl:start(), false)
  t.eq(ctl:power(), false)
  -- "warning": the machine's texts, then its ROMs
  ctl:closeMessage()
  local loaded = 0
  m.romAvailable = function() return "warning", "Firmware for X not available", "Booting with C-Bios" end
  m.loadRoms = function() loaded = loaded + 1 end
  t.eq(ctl:checkFirmware(), "warning")
  t.eq({ ctl.msg.text, ctl.msg.subtext, loaded }, { "Firmware for X not available", "Booting with C-Bios", 1 })
  rig:close()
end)

t.case("firmware missing: the message names the vault entries; filling them starts the machine at its update", function()
  local ctl, m, rig = setup()
  local Vault = require("kvo.romvault")
  local dir = t.tmpdir()
  local saved = rawget(_G, "ROMVAULT")
  ROMVAULT = Vault.new({ { category = "Test", name = "kvo_rom_test_a", title = "Test ROM A", file = "a.rom",
    size = 16, required = true }, { category = "Test", name = "kvo_rom_test_b", title = "Test ROM B", file = "b.rom",
    size = 16, required = true } }, dir)
  local ok, err = pcall(function()
    local loaded = 0
    m.romAvailable = function() return ROMVAULT:get("kvo_rom_test_b") and "ok" or "error" end
    m.missingFirmware = function() return { "kvo_rom_test_a", "kvo_rom_test_b" } end
    m.loadRoms = function() loaded = loaded + 1 end
    t.eq(ctl:checkFirmware(), "error")
    t.eq({ ctl.msg.text, ctl.msg.subtext, ctl:power() },
      { "Firmware not available", 'Fill "Test ROM A", "Test ROM B" in the Firmware Vault', false })
    t.eq(ROMVAULT:fill("kvo_rom_test_a", require("lumo.data").new(string.rep("a", 16))), true)
    t.eq({ ctl:power(), loaded }, { false, 0 }, "still missing one")
    t.eq(ROMVAULT:fill("kvo_rom_test_b", require("lumo.data").new(string.rep("b", 16))), true)
    -- (the fill runs in another window's handler: the machine starts in this window's update)
    t.eq({ ctl:power(), loaded }, { false, 0 }, "not in the vault's handler")
    ctl:update(0.02)
    t.eq({ ctl:power(), loaded, ctl.msg }, { true, 1, nil }, "started at the window's next update")
    ctl:update(0.02)
    t.eq(loaded, 1, "once")
  end)
  ROMVAULT = saved
  rig:close()
  t.removeTree(dir)
  if not ok then error(err, 0) end
end)

t.case("media: drops, loads, the open dialog's groups and Error loading.", function()
  local ctl, m, rig = setup()
  local loaded, picked = {}, {}
  m.loadMedia = function(_, p)
    loaded[#loaded + 1] = p
    return true
  end
  m.mediaExtensions = function() return { { name = "Tapes", ext = { "tap", "tzx" } }, { name = "Snaps", ext = { "sna" } } } end
  ctl.zipPicker = { openZip = function(_, file, filter, options) picked[#picked + 1] = { file, filter, options } end }
  ctl:dropFiles({ "/x/game.TZX", "/x/other.tap" })
  t.eq(loaded, { "/x/game.TZX" })
  ctl:dropFiles({ "/x/games.ZIP" })
  t.eq(ctl.lastZip, "/x/games.ZIP")
  t.eq(picked[1][1], "/x/games.ZIP")
  t.eq(picked[1][2], { name = "All supported files", "tap", "tzx", "sna" })
  t.eq(picked[1][3], {})
  -- load: a ZIP goes to the picker with the given extensions, a missing file says so
  t.eq(ctl:load("/y/more.zip", { "tap" }), nil)
  t.eq({ picked[2][1], picked[2][2], ctl.lastZip }, { "/y/more.zip", { "tap" }, "/y/more.zip" })
  t.eq(ctl:load("/nonexistent/file.tap"), nil)
  t.eq(ctl.messages, { "Error loading." })
  local dir = t.tmpdir()
  local f = io.open(dir .. "/a.bin", "wb")
  f:write("abc")
  f:close()
  t.eq(tostring(ctl:load(dir .. "/a.bin")), "abc")
  -- the open dialog: every extension first, then the machine's groups; the choice goes to loadMedia
  ctl:openMedia()
  local p = ctl.window.panels[1]
  t.eq(p[2], { { name = "All supported files", "tap", "tzx", "sna", "zip" }, { name = "Tapes", "tap", "tzx" },
    { name = "Snaps", "sna" }, { name = "ZIP archives", "zip" } })
  p[3]("/z/c.sna")
  t.eq(loaded[2], "/z/c.sna")
  t.removeTree(dir)
  rig:close()
end)

t.case("media refused or failing: the Open dialog's ZIP opens the picker, every refusal says why", function()
  local ctl, m, rig = setup()
  local picked = {}
  m.mediaExtensions = function() return { { name = "Tapes", ext = { "tap" } } } end
  ctl.zipPicker = { openZip = function(_, file, filter) picked[#picked + 1] = { file, filter } end }
  -- a ZIP chosen in the Open dialog opens the picker and becomes the last ZIP (the machine never sees it)
  local asked = {}
  m.loadMedia = function(_, p) asked[#asked + 1] = p end
  ctl:openMedia()
  ctl.window.panels[1][3]("/x/Games.zip")
  t.eq(picked, { { "/x/Games.zip", { name = "All supported files", "tap" } } })
  t.eq(ctl.lastZip, "/x/Games.zip")
  t.eq(asked, {})
  -- what the machine answers -> the message's second line (nil: no message of ours)
  local cases = {
    { "silent refusal", "/x/disk.DSK", function() return false end, "disk.DSK: this machine does not open .dsk files" },
    { "no answer at all", "/x/a.b/README", function() end,
      "README: this machine cannot tell the medium without an extension" },
    { "a reason, not shown", "/x/t.tap", function() return false, "a block of length 0" end,
      "t.tap: a block of length 0" },
    { "an error raised", "/x/t.tap", function() error("bad header", 0) end, "t.tap: bad header" },
    { "a ZIP member", "/x/p.zip@:zip:@in/game.xyz", function() return false end,
      "game.xyz: this machine does not open .xyz files" },
    { "the machine says why itself", "/x/t.tap", function(self)
        self.controller:message { text = "Tape error", icon = "cassette" }
        return false, "Tape error"
      end, nil, "Tape error" },
    { "taken", "/x/t.tap", function() return true end, nil },
  }
  for _, c in ipairs(cases) do
    ctl:closeMessage()
    ctl.messages = {}
    m.loadMedia = c[3]
    local took = ctl:openFile(c[2])
    t.eq(took, c[1] == "taken", c[1])
    if c[4] then
      t.eq({ ctl.msg.text, ctl.msg.subtext, ctl.msg.icon }, { "Cannot open the file.", c[4], "alert-circle" }, c[1])
    else
      t.eq(ctl.messages, c[5] and { c[5] } or {}, c[1])
    end
  end
  -- a drop and the Open dialog take the same path
  ctl:closeMessage()
  m.loadMedia = function() return false end
  ctl:dropFiles({ "/x/disk.dsk" })
  t.eq(ctl.msg and ctl.msg.subtext, "disk.dsk: this machine does not open .dsk files")
  ctl:closeMessage()
  ctl.window.panels[1][3]("/x/disk.trd")
  t.eq(ctl.msg and ctl.msg.subtext, "disk.trd: this machine does not open .trd files")
  rig:close()
end)

t.case("a saved window position is moved into the work area", function()
  -- x, y, w, h, then the area ax, ay, aw, ah -> x, y
  local cases = {
    { { -1, -20, 800, 600, 0, 0, 1280, 720 }, { 0, 0 } },           -- title bar above the screen
    { { 100, 50, 800, 600, 0, 0, 1280, 720 }, { 100, 50 } },        -- inside: kept
    { { 900, 400, 800, 600, 0, 0, 1280, 720 }, { 480, 120 } },      -- past the right and bottom edges
    { { 5000, -5000, 800, 600, 0, 0, 1280, 720 }, { 480, 0 } },
    { { 10, 10, 800, 600, 0, 30, 1280, 690 }, { 10, 30 } },         -- below a top panel
    { { 200, 200, 1400, 800, 0, 0, 1280, 720 }, { 0, 0 } },         -- larger than the area: its top-left
    { { 2000, 100, 800, 600, 1920, 0, 1920, 1080 }, { 2000, 100 } }, -- an area away from the origin
    { { 100, 100, 800, 600, 1920, 0, 1920, 1080 }, { 1920, 100 } },
  }
  for _, c in ipairs(cases) do t.eq({ Emulation.placeInside(unpack(c[1])) }, c[2], table.concat(c[1], " ")) end
end)

t.case("state files: the dialog opens without the lock, the machine runs on, and the state comes back", function()
  local ctl, m, rig = setup()
  local dir = t.tmpdir()
  m:typeCommand("p2+2\\n")
  local before = tm.screenText(m)
  ctl.audio:play()
  ctl:start(true)
  ctl:saveState()
  local p = ctl.window.panels[1]
  t.eq(p[1], "save")
  t.eq(p[2], { { name = "KVO State", "kvostate" } })
  -- the dialog is open: the audio thread goes on running the machine
  local f0 = tonumber(m:frame())
  local f1 = f0
  for _ = 1, 200 do
    C.usleep(5000)
    f1 = tonumber(m:frame())
    if f1 > f0 + 2 then break end
  end
  t.ok(f1 > f0 + 2, string.format("frames advanced while the dialog was open (%d -> %d)", f0, f1))
  C.kvoEmulationControllerPowerOff(rig.handle)
  p[3](dir .. "/s.kvostate")
  m:typeCommand("\\n")
  m:typeCommand("p3+3\\n")
  t.ok(tm.screenText(m)[1] ~= before[1] or tm.screenText(m)[2] ~= before[2], "the screen changed")
  t.eq(ctl:loadStateFile(dir .. "/s.kvostate"), true)
  t.eq(tm.screenText(m), before)
  -- a bad state file: its two lines, and the machine as it was
  local bad = io.open(dir .. "/bad.kvostate", "wb")
  bad:write("{class = 'testmachine', snap = {ram = 'xx'}}")
  bad:close()
  local fp = tm.fingerprint(m)
  t.eq(ctl:loadStateFile(dir .. "/bad.kvostate"), nil)
  t.eq(ctl.msg.text, "Invalid state file")
  t.ok(ctl.msg.subtext, "a second line")
  t.eq(tm.fingerprint(m), fp)
  t.removeTree(dir)
  rig:close()
end)

-- State files of a few kilobytes that unfold into texts no real state holds, opened as Load State opens them:
-- each refused at once, naming the file and the limit it passes, the machine as it was, and the memory the
-- reading takes bounded by the text read (a text of at most 18 MB here). (Unbounded, the first took seconds and a
-- gigabyte; a string of escapes, each a capture of its own until the string's end was reached, hundreds of MB.)
t.case("state file bombs: refused by the decoder's limits with the file's name, nothing changed", function()
  local ctl, m, rig = setup()
  local dir = t.tmpdir()
  local Data = require("lumo.data")
  local function z(text) return tostring(Data.new(text):z()) end
  local head = "{class = 'testmachine', snap = "
  local b = {}
  for i = 1, 300000 do b[i] = "k" .. i .. "=1" end
  local keys = table.concat(b, ",")
  local cases = {
    { "array.kvostate", z(head .. "{" .. ("1,"):rep(8 * 1048576) .. "}}"), "more than 100000 values" },
    { "plain.kvostate", head .. "{" .. ("1,"):rep(1048576) .. "}}", "more than 100000 values" },
    { "keys.kvostate", z(head .. "{" .. keys .. "}}"), "more than 100000 values" },
    { "deep.kvostate", z(head .. ("{"):rep(100000)), "more than 32 levels of nested tables" },
    { "string.kvostate", z(head .. "{ram = '" .. ("A"):rep(17 * 1048576) .. "'}}"),
      "more than 16777216 bytes in one string or blob" },
    { "blob.kvostate", z(head .. "{ram = <" .. ("A"):rep(17 * 1048576) .. ">}}"),
      "more than 16777216 bytes in one string or blob" },
    { "escapes.kvostate", z(head .. "{ram = '" .. ("\\u0041"):rep(3 * 1048576) .. "'}}"),
      "more than 16777216 bytes in one string or blob" },
    { "inflates.kvostate", z(head .. "{}" .. (" "):rep(33 * 1048576) .. "}"),
      "more than 33554432 bytes of text, the most a state file may hold" },
  }
  local fp = tm.fingerprint(m)
  for _, c in ipairs(cases) do
    local path = dir .. "/" .. c[1]
    local f = assert(io.open(path, "wb"))
    f:write(c[2])
    f:close()
    -- (the collector stopped: what the count grows by is all the reading made)
    collectgarbage()
    collectgarbage("stop")
    local before = collectgarbage("count")
    t.eq(ctl:loadStateFile(path), nil, c[1])
    local grown = (collectgarbage("count") - before) / 1024
    collectgarbage("restart")
    t.ok(grown < 64, ("%s: %.0f MB taken"):format(c[1], grown))
    t.eq(ctl.msg.text, "Invalid state file", c[1])
    local sub = tostring(ctl.msg.subtext)
    t.ok(sub:find(path, 1, true) and sub:find(c[3], 1, true) and not sub:find("zlib", 1, true),
      c[1] .. ": " .. sub:sub(1, 200))
    t.eq(tm.fingerprint(m), fp, c[1] .. ": the machine changed")
  end
  t.removeTree(dir)
  rig:close()
end)

t.case("pacing: emulated frames per audio period follow the machine's frame rate and the period length", function()
  local ctl, m, rig = setup()
  -- running and powered, without starting the device: the periods are called here
  rig.handle.status = 3
  local out = ffi.new("float[?]", 480 * 2)
  local f0 = tonumber(m:frame())
  -- 500 periods of 10 ms at 48000 Hz: 5 s of a 50 Hz machine
  for _ = 1, 500 do C.kvoEmulationControllerAudioCallback(out, 480, rig.handle) end
  local frames = tonumber(m:frame()) - f0
  t.ok(math.abs(frames - 250) <= 1, "frames: " .. frames)
  rig:close()
end)
