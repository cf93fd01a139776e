-- The controller of one emulation window: it owns the machine, the audio device and the native emulation
-- controller, builds the window's layers (monitor, messages, frames-per-second box and the slots the chrome,
-- menu, panels, terminal and ZIP picker plug into), turns commands, keys and dropped files into machine
-- operations, keeps the machine file saved and does the debugger's stepping and breakpoint bookkeeping.
--
--   local Emulation = require("kvo.controller.emulation")
--   local win = Emulation.window(machine, callback)        -- a brx.window titled "KVO Emu Window"
--   win.controller:message { text = "Tape Inserted.", icon = "cassette" }
--
-- Everything here runs on the application thread. Every change to a running machine goes through withLock
-- (kvo.controller.lock); no sound voice is started and no file dialog shown while the lock is held. Single
-- steps take no lock: the machine stands in debug and no other thread runs it.
--
-- Panels, the chrome, the main menu, the debugger and the terminal come from their own modules when the program
-- has them (kvo.classes.found); a command whose module is missing does nothing.
local ffi = require("ffi")
local bit = require("bit")
local class = require("lumo.class")
local File = require("lumo.io.file")
local Color = require("lumo.color")
local classes = require("kvo.classes")
local lockModule = require("kvo.controller.lock")
require("kvo.interfaces.controller.emulation")
require("kvo.interfaces.audio.mixer")
require("brx.interfaces.audio")
local C = ffi.C

local withLock = lockModule.withLock
local band, bor, bnot = bit.band, bit.bor, bit.bnot
local format, type, pairs, ipairs, tostring, tonumber = string.format, type, pairs, ipairs, tostring, tonumber
local floor, max, min = math.floor, math.max, math.min

local Emulation = class.new("kvo.controller.emulation")
local I = Emulation.instances

Emulation.TITLE = "KVO Emu Window"
Emulation.AUDIO_RATE = 48000
-- The low-pass cut-off the window starts with: 22000 Hz as a fraction of 44100 Hz.
Emulation.LOW_PASS = 0.4988662131519274
Emulation.SAVE_PERIOD = 30
Emulation.LCD_MODES = { "copyright", "machine", "emulation", "date", "off" }

-- Clocks, replaceable by tests: seconds of the loop (messages, LCD animations) and the wall-clock date.
Emulation.time = function() return require("brx.timer").time() end
Emulation.date = function() return os.date("*t") end

local STATUS = { running = 1, powered = 2, warp = 4, debug = 8, paused = 16 }

-- Key bindings: with Alt by key name, and without Alt by HID usage.
Emulation.ALT_KEYS = {
  O = "open…", Z = "zip", X = "show fps", F = "fullscreen", J = "toggle joystick emulation",
  ["1"] = "video", ["2"] = "audio", ["3"] = "devices", T = "hard reset", E = "warp",
  M = "toggle mouse capture", R = "reset", Return = "power", C = "terminal", D = "debug",
}
Emulation.USAGE_KEYS = { [68] = "toggle joystick emulation" }  -- F11

local CALLS = { [0xCD] = true, [0xC4] = true, [0xCC] = true, [0xD4] = true, [0xDC] = true, [0xE4] = true,
  [0xEC] = true, [0xF4] = true, [0xFC] = true }
local RSTS = { [0xC7] = true, [0xCF] = true, [0xD7] = true, [0xDF] = true, [0xE7] = true, [0xEF] = true,
  [0xF7] = true, [0xFF] = true }

-- Pure helpers (class functions) -----------------------------------------------------------------------------

-- The smallest emulation window.
Emulation.MIN_W, Emulation.MIN_H = 640, 480

-- A w x h window made to fit an area of aw x ah (the screen's work area; nil or 0: none known), down to the
-- smallest window: a 4:3 window (`aspect`) keeps its shape, a stored one gives up what it must on each side.
local function fitArea(w, h, aw, ah, aspect)
  aw, ah = tonumber(aw), tonumber(ah)
  if not (aw and ah and aw > 0 and ah > 0) or (w <= aw and h <= ah) then return w, h end
  if aspect then
    local k = min(aw / w, ah / h)
    w, h = floor(w * k + 1e-6), floor(h * k + 1e-6)
  else
    w, h = min(w, aw), min(h, ah)
  end
  return max(w, Emulation.MIN_W), max(h, Emulation.MIN_H)
end

-- Window size and position: a numeric width clamped to 700 .. desktop width with a 4:3 height; else a stored
-- geometry {w, h, x, y}; else the desktop height - 200 (at least 700) with a 4:3 width. A size larger than the
-- work area aw x ah is made smaller to fit it (not below 640 x 480). x, y nil: random.
function Emulation.windowSize(width, dw, dh, stored, aw, ah)
  width = tonumber(width)
  if width then
    local w = max(700, min(width, dw))
    return fitArea(w, w * 3 / 4, aw, ah, true)
  end
  if type(stored) == "table" and tonumber(stored.w) and tonumber(stored.h) then
    local w, h = fitArea(tonumber(stored.w), tonumber(stored.h), aw, ah, false)
    return w, h, tonumber(stored.x), tonumber(stored.y)
  end
  local h = max(dh - 200, 700)
  return fitArea(h * 4 / 3, h, aw, ah, true)
end

-- A restored window position (the outer top-left corner) moved into the work area ax, ay, aw x ah so that the
-- w x h window, and above all its title bar, is on screen: a window larger than the area goes to its top-left.
function Emulation.placeInside(x, y, w, h, ax, ay, aw, ah)
  local function clamp(v, lo, size, span)
    if size >= span then return lo end
    return max(lo, min(v, lo + span - size))
  end
  return clamp(x, ax, w, aw), clamp(y, ay, h, ah)
end

-- The low-pass biquad for a cut-off of cf x 44100 Hz at the mixer rate `frec`: a0, a1, a2, b1, b2. The
-- normalised frequency is kept below the Nyquist limit, so no cut-off makes the filter unstable.
function Emulation.biquad(cf, frec)
  local s = cf * 44100 / frec
  if s > 0.4999 then s = 0.4999 end
  if s < 1e-6 then s = 1e-6 end
  local K = math.tan(math.pi * s)
  local Q = 0.707
  local norm = 1 / (1 + K / Q + K * K)
  local a0 = K * K * norm
  return a0, 2 * a0, a0, 2 * (K * K - 1) * norm, (1 - K / Q + K * K) * norm
end

-- The step-over target of the opcode at pc: the next instruction after a CALL or an RST, else nil.
function Emulation.stepOverTarget(opcode, pc)
  if CALLS[opcode] then return (pc + 3) % 65536 end
  if RSTS[opcode] then return (pc + 1) % 65536 end
  return nil
end

-- The frames-per-second box's text.
function Emulation.fpsText(fps, emufps, framesSec, cpufreq)
  local ratio = emufps / (framesSec ~= 0 and framesSec or 50)
  local freq = cpufreq
  if ratio > 1.5 then freq = freq * ratio end
  return format("Video FPS: %d\nEmu FPS: %d - %.02fx\nFreq: %.02f MHZ", fps, emufps, ratio, freq)
end

-- Construction and window ---------------------------------------------------------------------------------------

-- A controller object (the window calls its init).
function Emulation.make(fields)
  local self = Emulation.create()
  for k, v in pairs(fields or {}) do self[k] = v end
  self.jobs = {}
  self.cmdActions, self.keyCommands, self.usageCommands = {}, {}, {}
  self.breakpointsT, self.breakpointsI, self.breakpointsInT, self.breakpointsOneShoot = {}, 0, 0, {}
  self.debuggerWindows = {}
  self.volume = 0.8
  self.lowPass = Emulation.LOW_PASS
  self.transitionDuration, self.openDuration = 0.5, 0.25
  self.mouseDelay, self.mouseTime, self.mouseTrigger, self.mx, self.my = 2, 0, 0, 0, 0
  self.developerMode, self.lcdMode, self.lcdModeT0 = false, 0, 0
  self.counter = 0
  self.mediaButtons = {}
  self.fpsVisible = false
  return self
end

-- The options file of a standalone window, read through the settings loader: a missing file gives an empty
-- table; a damaged one is kept as "options.lson.bad" first, so rewriting the file loses nothing. Without a
-- settings folder (no HOME, or one that cannot be made) the window runs on the defaults (`settingsError` says
-- why; the window says it once, as it starts).
function I:loadOptions()
  self.options = {}
  if not self.optionsPath then
    local ok, f, err = pcall(require("kvo.settings").folder)
    self.optionsPath = ok and f and f.options or nil
    if not self.optionsPath and not self.settingsError then
      self.settingsError = tostring(ok and err or f)
      print("Settings cannot be saved: " .. self.settingsError)
    end
  end
  if not self.optionsPath then return self.options end
  self.options = require("kvo.settings").read(self.optionsPath) or {}
  return self.options
end

-- Writes the options file atomically. True, or nil and the reason.
function I:saveOptions()
  if not self.optionsPath then return nil, "no settings folder" end
  return require("kvo.settings").write(self.optionsPath, self.options or {})
end

-- The window of a machine (or of the maker function of one).
function Emulation.window(machine, callback, mainController, width)
  local Window = require("brx.window")
  local ctl = Emulation.make { machine = machine, callback = callback, mainController = mainController }
  local stored
  if not mainController then stored = ctl:loadOptions().boot end
  local dw, dh = Window.desktopSize()
  -- (the size made to fit the work area with the window manager's frame around it)
  local cw, ch = Window.placingArea()
  local w, h, x, y = Emulation.windowSize(width, dw, dh, stored, cw, ch)
  if x and y then
    local ax, ay, aw, ah = Window.workArea()
    local l, r, t, b = Window.frameExtents()
    if aw > 0 and ah > 0 then x, y = Emulation.placeInside(x, y, w + l + r, h + t + b, ax, ay, aw, ah) end
    return Window.new(ctl, Emulation.TITLE, w, h, x, y)
  end
  return Window.new(ctl, Emulation.TITLE, w, h, "random")
end

local panelOf  -- the side panels, made on first use (below)

local function optional(name)
  if classes.found(name) then return require(name) end
  return nil
end

-- The modules the window's layers and panels are made of (makeLayers, init), with what they load themselves.
Emulation.LAYER_MODULES = { "brx.view.background", "kvo.layers.emulation.monitor", "kvo.view.emulation.message",
  "brx.view.label", "brx.view.layer.stack", "kvo.layers.emulation.chrome", "kvo.layers.dterminal",
  "kvo.layers.panels.video", "kvo.layers.panels.audio", "kvo.layers.panels.debugger2", "brx.view.menu",
  "brx.view.button.imageColor" }

local function setIcons(win)
  local Image = require("brx.render.image")
  local a, b, c = Image.named("kvo_image_logox32"), Image.named("kvo_image_logox48"), Image.named("kvo_image_logox128")
  if a and b and c and win.setIcon then win:setIcon(a, b, c) end
end

-- In a standalone boot (-b), what needs neither GL nor the window's size, done while the window is being made
-- (the first window waits for the GL driver meanwhile): the commands, the machine, its native controller, the
-- machine loaded and its fast boot run, so that the first frame shows the booted machine without waiting for it.
-- (A machine opened from the library does all of it in init, its load after its panels: its media go into them.)
function I:prepare(win)
  if not self:standaloneBoot() then return end
  self:prepareMachine(win)
  -- (then the modules of the window's layers and panels, which init would load with the window waiting)
  for _, name in ipairs(Emulation.LAYER_MODULES) do optional(name) end
end

function I:prepareMachine(win)
  self.window = win
  self.prepared = true
  -- 2. Commands, keys, the machine and its jobs.
  self:initCommands()
  if type(self.machine) == "function" then self.machine = self.machine() end
  local m = self.machine
  m.controller = self
  self:addJob(function() self:periodicSave() end, Emulation.SAVE_PERIOD)
  m:initJobs()
  -- 3. Debugger bookkeeping; volume.
  self.volume = 0.8
  m.dirty = true
  -- 4. Audio device and native controller.
  local Audio = require("brx.audio")
  self.audio = Audio.new(Emulation.AUDIO_RATE)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, self.audio.handle)
  if handle == nil then error("Error creating the emulation controller", 0) end
  self.handle = handle
  handle.audioFrec = m.audioFrec
  -- 5. The stored running and powered bits.
  handle.status = band(tonumber(m.status) or 0, STATUS.running + STATUS.powered)
  local trace = require("brx.timer").trace
  trace("machine's controller made")
  if self:standaloneBoot() then self:loadAndBoot() end
end

-- A standalone boot's window (-b): a boot callback and no library. Only there is the machine loaded before the
-- window's panels are made; a machine of the library loads after them, so that the media its file names go into
-- them (each panel shows them as if the user had inserted them).
function I:standaloneBoot() return self.callback ~= nil and not self.mainController end

-- The machine loaded, its firmware checked and the standalone callback (the fast boot) run.
function I:loadAndBoot()
  self.machine:load()
  self.loaded = true
  self.firmwareState = self:checkFirmware()
  if self.callback and self.firmwareState ~= "error" then
    self.callback(self)
    require("brx.timer").trace("fast boot done")
  end
end

function I:init(win)
  if not self.prepared then self:prepareMachine(win) end
  local m = self.machine
  -- 1. Fonts, toolbar atlas, drops, minimum size, icons.
  if rawget(_G, "initFonts") then initFonts() end
  if rawget(_G, "initAtlas") then initAtlas() end
  win:registerDropFiles()
  win:pushDropTarget(self)
  win:setMinSize(Emulation.MIN_W, Emulation.MIN_H)
  self.developerMode = false
  setIcons(win)
  local trace = require("brx.timer").trace
  trace("fonts, icon atlas and icons made")
  -- 6. Layers.
  self:makeLayers(win)
  trace("layers made")
  if m:showCpuFreq() and self.chrome and self.chrome.showFrequency then self.chrome:showFrequency(m:cpufreq()) end
  m:configurePanels()
  -- 7. The monitor shows the machine's chain.
  self.monitor.view:setChain(m.chain)
  -- 8. Machine, settings, filter, panels (a machine loaded before the layers shows its volume on the chrome now).
  if not self.loaded then m:load() elseif self.chrome and self.chrome.setVolume then self.chrome:setVolume(self.volume) end
  self:loadMisc(m.misc or {})
  -- The stored picture settings go straight onto the monitor; the video panel is made a second after the start
  -- and drawn once, unseen, so that Alt+1 shows it at once (it loads the same settings when it is made). While a
  -- task of the loop is busy (a copy) that waits, a second at a time: it would share the task's frames.
  local Video = optional("kvo.layers.panels.video")
  if Video then
    if Video.apply then Video.apply(self.monitor.view, m.video) end
    local job
    job = self:addJob(function()
      if require("lumo.loop").othersBusy() then return end
      self:removeJob(job)
      local video = self:panelNamed("video")
      if video and video.warm then video:warm(self.background, self.monitor) end
    end, 1)
  end
  self:setLowPassFilter(Emulation.LOW_PASS)
  local ap = panelOf(self, "audioPanel", "kvo.layers.panels.audio")
  if ap then
    if ap.setMixer then ap:setMixer(m.audioMixer) end
    if ap.load then ap:load(m.audio) end
  end
  self:makeDebugger2()
  trace("machine loaded, panels set")
  -- 9. Firmware (its ROMs are in place before a fast boot runs), the standalone callback, the start.
  if self.firmwareState == nil then
    self.firmwareState = self:checkFirmware()
    if self.callback and self.firmwareState ~= "error" then self.callback(self) end
  end
  if m.mode == "boot" then self:start(self.noreset) end
  if m.autoWarp then self:toggleWarp() end
  -- Without a settings folder the window says so once, as soon as no fixed message (a firmware warning) is up.
  if self.settingsError then
    local function say()
      return self:message { text = "Settings cannot be saved", subtext = self.settingsError, icon = "alert-circle",
        backgroundColor = "#c730", w = 460, closeTime = 10, duration = 11 }
    end
    if not say() then
      local job
      job = self:addJob(function() if say() then self:removeJob(job) end end, 0.5)
    end
  end
  self.counter = 0
  -- A console without a cartridge shows black: the window says how to insert one, while the slot stays empty.
  self:cartridgeHint()
  self:addJob(function() self:cartridgeHint() end, 0.5)
  -- 10. The ZIP button (shown while a last ZIP file is known).
  self:addMediaButton({ icon = "folder-zip", tooltip = "Zip explorer" }, "zip", function() self:reopenZip() end)
  -- The monitor takes the keyboard now that the machine's key handlers are configured.
  self.monitor.view:focus()
end

function I:makeLayers(win)
  local Background = require("brx.view.background")
  local Monitor = require("kvo.layers.emulation.monitor")
  local MessageBox = require("kvo.view.emulation.message")
  local Label = require("brx.view.label")
  -- The window holds a horizontal layer stack: the background layer, and the main menu slid in beside it.
  local stack = require("brx.view.layer.stack").new { direction = "left", duration = self.openDuration or 0.25 }
  self.layerStack = stack
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#023", color2 = "#034" }
  self.background = bg
  self.monitor = Monitor.new { left = 0, top = 0, right = 0, bottom = 0, machine = self.machine, controller = self }
  bg:add(self.monitor)
  bg.groundBy = self.monitor.view -- (the ground of the picture's first frames, see kvo.view.emulation)
  local chrome = optional("kvo.layers.emulation.chrome")
  if chrome then
    -- hidden until the pointer moves (mouseTime 0: the chrome is not showing)
    self.chrome = chrome.new { left = 0, top = -40, right = 0, h = 40, controller = self, visible = false }
    bg:add(self.chrome)
  end
  self.messageBox = MessageBox.new { right = 10, top = 45, w = 300, h = 80, visible = false, controller = self }
  if self.msg then self.messageBox:setMessage(self.msg) end  -- (one the machine's load gave before the layers)
  bg:add(self.messageBox)
  -- the frames-per-second box: light text on a dark translucent backing, readable over any picture
  self.fpsBacking = Background.new { left = 4, top = 44, w = 214, h = 66, color1 = "#b000", color2 = "#b000",
    visible = false }
  self.fpsBox = Label.new { left = 8, top = 6, w = 204, size = 14, textColor = "#eee", font = require("brx.view").fixedFont,
    visible = false, text = "" }
  self.fpsBacking:add(self.fpsBox)
  bg:add(self.fpsBacking)
  -- the drop-down terminal: an empty layer until it is first shown (its views and shell are made then)
  local terminal = optional("kvo.layers.dterminal")
  if terminal then
    self.terminal = terminal.new { controller = self, visible = false }
    bg:add(self.terminal)
  end
  stack:add(bg)
  win:add(stack)
  self.monitor.view:focus()
end

-- Lifecycle -----------------------------------------------------------------------------------------------------

function I:show(win)
  self.audio:play()
  self.machine.dirty = true
  if self:power() then self:start() end
  self:showAllWindows()
end

-- Writes the machine file (nothing for a standalone machine); a failure is shown as a message, once while the
-- same failure repeats (a read-only machine file refuses every periodic save).
function I:saveMachine()
  local ok, err = self.machine:save()
  if ok == nil and err and err ~= self.saveError then self:message { text = "Error saving the machine", subtext = err,
    icon = "alert-circle", color = "#a00" } end
  self.saveError = ok == nil and err or nil
  return ok
end

-- The write every SAVE_PERIOD seconds, left out while the machine stands in the debugger: its state is taken at
-- an instruction boundary, and taking it would finish the instruction a T-state step stopped in, moving the
-- stopped machine on by itself. (It is written when the window closes, or at the next period once it runs.)
function I:periodicSave()
  if self:debug() then return false end
  return self:saveMachine()
end

function I:close()
  if self:running() then self:stop() end
  self:saveMachine()
  self.audio:stop()
  self:closeAllWindows()
  local win = self.window
  if not self.mainController then
    local w, h, x, y = win:getPosition()
    local s = win:scale()
    self:loadOptions()
    self.options.boot = { w = w / s, h = h / s, x = x, y = y }
    self:saveOptions()
  end
  if self.captureMouse then self:capture(false) end
  win:hide()
  -- A standalone window is the program's only window: closing it ends the program, so its natives go now.
  if not self.mainController then
    self:release()
  elseif win:gone() then
    self:forsake()
  end
end

-- A library window whose X window was destroyed from outside (closed while it was opening, say) can never be
-- shown again: its natives and its debugger windows go, it leaves the frame loop, and the library forgets it, taking
-- the machine afresh from the file `close` has just written. (The machine's frame chain is left to the machine,
-- which the library keeps when its file does not load.)
function I:forsake()
  local win = self.window
  -- (the debugger windows, hidden by `close`, leave the frame loop with it)
  for w in pairs(self.debuggerWindows or {}) do
    local bw = w.window
    if type(bw) == "table" and bw.handle ~= nil and bw.release then bw:release() end
  end
  win:setKeyboardHook(nil, nil, nil)
  self:release(true)
  win:release()
  local mc = self.mainController
  if mc and mc.windowGone then mc:windowGone(self.machine) end
end

-- The program ends without the window being closed: the machine and its sound stop, the natives go.
function I:quit()
  if self.handle == nil then return end
  self:powerOff()
  if self.audio then self.audio:stop() end
  self:release()
end

-- Releases the native controller, the audio device and, unless `keepChain`, the machine's frame chain (the window
-- is not shown again afterwards).
function I:release(keepChain)
  local h = self.handle
  if h == nil then return end
  self.handle = nil
  C.kvoEmulationControllerPowerOff(h)
  C.kvoEmulationControllerFree(h)
  if self.audio and self.audio.handle ~= nil then
    C.brxAudioDeviceFree(self.audio.handle)
    self.audio.handle = nil
  end
  local chain = not keepChain and self.machine and self.machine.chain
  if chain and chain.free then chain:free() end
  local m = self.machine
  if type(m) == "table" and m.releaseMedia then m:releaseMedia() end
end

-- Run control ---------------------------------------------------------------------------------------------------

function I:status()
  if self.handle == nil then return 0 end
  return tonumber(C.kvoEmulationControllerStatus(self.handle))
end
function I:running() return band(self:status(), STATUS.running) ~= 0 end
function I:power() return band(self:status(), STATUS.powered) ~= 0 end
function I:warping() return band(self:status(), STATUS.warp) ~= 0 end
function I:paused() return band(self:status(), STATUS.paused) ~= 0 end
function I:lock() C.kvoEmulationControllerLock(self.handle) end
function I:unlock() C.kvoEmulationControllerUnlock(self.handle) end

local function firmwareError(state) return state == "error" or state == false end

function I:start(noreset)
  local m = self.machine
  if firmwareError(m:romAvailable()) then return false end
  if not noreset and not self:power() then
    m:reset(true)
    m.chain:clear()
  end
  if not self:paused() then C.kvoEmulationControllerStart(self.handle) end
  return true
end

function I:stop() C.kvoEmulationControllerStop(self.handle) end
function I:toggleWarp() C.kvoEmulationControllerWarp(self.handle) end
function I:warpOff() C.kvoEmulationControllerWarpOff(self.handle) end
function I:togglePause() C.kvoEmulationControllerTogglePause(self.handle) end
function I:powerOff() C.kvoEmulationControllerPowerOff(self.handle) end

-- Jobs ------------------------------------------------------------------------------------------------------------

function I:addJob(f, p)
  self.jobs[#self.jobs + 1] = { f = f, t = p, p = p }
  return #self.jobs
end

function I:removeJob(i)
  if self.jobs[i] then self.jobs[i] = false end
end

-- Per frame -------------------------------------------------------------------------------------------------------

function I:update(dt, fps)
  dt = dt or 0
  self:tickMessage(require("kvo.view.emulation.message").frameStep(dt))
  if self.zipButton then self.zipButton.visible = self.lastZip ~= nil end
  if self.fpsVisible and self.monitor then
    local text = Emulation.fpsText(fps or 0, self.monitor.emufps or 0, self.machine:framesSec(), self.machine:cpufreq())
    if text ~= self.fpsBox.text then self.fpsBox:setText(text) end
  end
  local d = self.handle ~= nil and self:debug() or false
  if d ~= self.dstate then
    self.dstate = d
    self:checkBreak()
  end
  for _, j in ipairs(self.jobs) do
    if j then
      j.t = j.t - dt
      if j.t < 0 then
        j.t = j.p
        j.f()
      end
    end
  end
  if self.overChrome or self.commandLocked then return true end
  self.counter = self.counter + 1
  if self.counter == 100 then
    self.counter = 0
    local h = self.handle
    if h ~= nil then h.ta, h.tM, h.tm, h.ti = 0, 0, 1000, 1 end
  end
  local terminalShown = self.terminal and self.terminal.visible
  -- (the idle seconds count once the bar is out: on a busy host a frame can take longer than they last, and the bar
  -- would go in the frame that brought it, never drawn)
  local sliding = self.monitor and self.monitor:animating(self, "menu")
  if not self.barPin and not self.overChrome and self.mouseTime > 0 and not terminalShown and not sliding then
    self.mouseTime = self.mouseTime - dt
    if self.mouseTime <= 0 then
      self.mouseTime = 0
      self:animateOut()
    end
  end
  return true
end

-- Chrome and panels -------------------------------------------------------------------------------------------

-- The chrome slides in and out over openDuration (the monitor's animation "menu"): the bar's top between 0 and
-- -40 and the background's two colours between "#023", "#034" and black. A slide started while the other is under
-- way takes over from where the bar is: the one under way is dropped unfinished (its end would put the bar at its
-- own end first, and a slide out's end hides the bar that the pointer has just brought back).
local BAR_IN = { "#023", "#034" }

local function slideChrome(self, show)
  local c, bg, mon = self.chrome, self.background, self.monitor
  mon:removeAnimation(self, "menu")
  local Color = require("lumo.color")
  local color = require("brx.view.colors")
  local c1, c2 = bg:getColors()
  local from = { color(c1), color(c2) }
  local to = show and { color(BAR_IN[1]), color(BAR_IN[2]) } or { Color.new(0, 0, 0, 1), Color.new(0, 0, 0, 1) }
  local top0, top1 = c and (c.top or 0) or 0, show and 0 or -40
  if c and show then c.visible = true end
  if c and c.animateIn and show then c:animateIn(self.openDuration) end
  if c and c.animateOut and not show then c:animateOut(self.openDuration) end
  local d, t = self.openDuration or 0.25, 0
  local function set(k)
    bg:setColors(from[1]:interpolate(to[1], k), from[2]:interpolate(to[2], k))
    if c then
      c.top = top0 + (top1 - top0) * k
      c:invalidateAll()
    end
  end
  mon:addAnimation(self, "menu", {
    animate = function(_, dt)
      t = min(d, t + dt)
      set(d > 0 and t / d or 1)
      return t < d
    end,
    completed = function()
      set(1)
      if c and not show then c.visible = false end
    end,
  })
end

function I:animateIn() slideChrome(self, true) end
function I:animateOut() slideChrome(self, false) end

-- The main menu slides in at the window's left, pushing the rest aside, which then fits the room beside it (the
-- bar, the picture and an open panel laid out in it: nothing past the window's right edge, nothing over the menu);
-- hideMenu slides it back at the window's width and then calls the callback.
-- The main menu, made when it is first shown (nil without its module).
function I:mainMenu()
  if not self.menu then
    local cls = optional("kvo.layers.emulation.menu")
    if not cls then return nil end
    self.menu = cls.new { left = 0, top = 0, bottom = 0, w = 300, controller = self }
    if self.menu.setDeveloperMode then self.menu:setDeveloperMode(self.developerMode) end
  end
  return self.menu
end

function I:showMenu()
  local menu, stack = self:mainMenu(), self.layerStack
  if not menu or self.menuOpen or not stack or stack:busy() then return end
  self.menuOpen = true
  menu.visible = true
  stack:stack(menu, function()
    local beside = stack.views[2]
    if self.menuOpen and beside and stack.views[1] == menu then
      beside.right = 0
      stack:invalidateAll()
    end
  end)
  if menu.opened then menu:opened() end
end

function I:hideMenu(callback)
  local menu, stack = self.menu, self.layerStack
  if not menu or not self.menuOpen or not stack then
    if callback then callback() end
    return
  end
  self.menuOpen = false
  if menu.closed then menu:closed() end
  local function done()
    if callback then callback() end
  end
  if not stack:unstack(done) then
    -- a slide in progress: it stops and the menu goes at once
    stack:removeAnimation(stack, "stack")
    stack.moving = false
    stack:remove(menu)
    for _, v in ipairs(stack.views) do v.left, v.right = 0, 0 end
    stack:invalidateAll()
    done()
  end
end

function I:onMainMenu()
  if self.menuOpen then self:hideMenu() else self:showMenu() end
end

-- Shows `panel` beside the monitor (nil, or the panel already shown, closes it), fading the old one out and
-- the new one in over transitionDuration while the picture moves into the new panel's placeholder.
function I:transition(panel, after, callback)
  if self.monitor then self.monitor.view:focus() end
  self:hideMenu()
  if panel == self.panel then panel = nil end
  local old = self.panel
  if not old and not panel then
    if callback then callback() end
    return
  end
  self.panel = panel
  self.barPin = panel ~= nil
  -- a pinned bar is shown
  if panel and self.chrome and not self.chrome.visible then self:animateIn() end
  local bg = self.background
  if panel then
    panel.color.a = 0
    panel.controller = panel.controller or self
    if panel.parent == bg then
      -- still there: its closing had not ended
    elseif old then
      if after then bg:insertAfter(old, panel) else bg:insertBefore(old, panel) end
    else
      bg:insertBefore(self.monitor, panel)
    end
  end
  for _, p in ipairs({ old or false, panel or false }) do
    if p and p.beginTransition then p:beginTransition() end
  end
  local d = self.transitionDuration
  local t = 0
  bg:addAnimation(self, "panel", {
    animate = function(_, dt)
      t = min(d, t + dt)
      local k = t / d
      if panel then panel.color.a = k end
      if old then old.color.a = 1 - k end
      self.monitor.view.backalpha = panel and 1 - k or k
      return t < d
    end,
    completed = function()
      -- (a panel shown again before its closing ended stays)
      if old and old ~= panel and old ~= self.panel then bg:remove(old) end
      for _, p in ipairs({ old or false, panel or false }) do
        if p and p.endTransition then p:endTransition() end
      end
      if callback then callback() end
    end,
  })
  self.monitor:animate(panel and panel.placeHolder, d)
end

function panelOf(self, field, module, options)
  if not self[field] then
    local cls = optional(module)
    if not cls then return nil end
    local o = { top = 0, left = 0, right = 0, bottom = 0, controller = self, view = self.monitor.view }
    for k, v in pairs(options or {}) do o[k] = v end
    self[field] = cls.new(o)
    if field == "videoPanel" and self[field].load then self[field]:load(self.machine.video) end
  end
  return self[field]
end

-- The side panels, each made on first use: operation -> field, module, options.
local PANELS = {
  video = { "videoPanel", "kvo.layers.panels.video" },
  audioP = { "audioPanel", "kvo.layers.panels.audio" },
  devices = { "devicesPanel", "kvo.layers.panels.devices" },
  debugger = { "debuggerPanel", "kvo.layers.panels.debugger", { top = 0 } },
}
for name, def in pairs(PANELS) do
  I[name] = function(self)
    local p = panelOf(self, def[1], def[2], def[3])
    if p then self:transition(p, false) end
  end
end

-- The side panel of an operation of PANELS (made on first use; nil when its module is missing).
function I:panelNamed(name)
  local def = PANELS[name]
  return def and panelOf(self, def[1], def[2], def[3]) or nil
end

-- The debugger workspace, built once in init (nil without its module). The machine's saved layout is loaded at
-- its first layout pass, when its tree has a size: the workspace's layout is wrapped once for that.
function I:makeDebugger2()
  local cls = optional("kvo.layers.panels.debugger2")
  if not cls or self.debugger2 then return self.debugger2 end
  local ws = cls.new { controller = self }
  self.debugger2 = ws
  function ws.layout(view, w, h)
    view.layout = nil
    view:layout(w, h)
    view:load(self.machine.debuggerSnap)
    self.debugger2Loaded = true
    view:layout(w, h)
  end
  return ws
end

-- Slides the workspace in over the window's layers (from the right); closeDebugger slides it out to the right.
function I:openDebugger()
  local ws, stack = self.debugger2, self.layerStack
  if not ws or not stack or ws.parent == stack or stack:busy() then return false end
  self:hideMenu()
  ws.visible = true
  return stack:push(ws, "right")
end

function I:closeDebugger()
  local ws, stack = self.debugger2, self.layerStack
  if not ws or not stack or ws.parent ~= stack or stack:busy() then return false end
  if stack.views[#stack.views] ~= ws then return false end
  self:focus()
  return stack:pop("right")
end

-- The debugger panel and every monitor window redraw at their next update although the machine time did not
-- change (after an edit that changes the picture, such as a CPC pen colour).
function I:forceDebugUpdate()
  if self.debuggerPanel then self.debuggerPanel.forceUpdate = true end
  for w in pairs(self.debuggerWindows or {}) do
    local l = type(w) == "table" and w.monitor
    if type(l) == "table" and l.forceUpdate then l:forceUpdate() end
  end
end

function I:focus()
  if self.monitor then self.monitor.view:focus() end
end

-- On-screen messages --------------------------------------------------------------------------------------------

local userText = require("kvo.errors").text

-- Shows a message unless a fixed one is shown; true when shown. An error's text is shown in the user's terms. A
-- message that answers what the user has just done (`answer`) shows over a fixed one, which comes back once it
-- has gone.
function I:message(o)
  o = o or {}
  local shown = self.msg
  if shown and shown.fixed and not o.answer then return false end
  -- (the fixed message under this one: the one shown, or the one under the answer shown)
  local under = shown and (shown.fixed and shown or shown.under) or nil
  local m = {
    text = userText(o.text or ""), subtext = o.subtext and userText(o.subtext) or nil,
    icon = o.icon or self.lastIcon or "information", color = o.color or "#fff",
    backgroundColor = o.backgroundColor or "#7444", w = o.w or 300,
    closeTime = o.closeTime or 5, duration = o.duration or 5, fixed = o.fixed and true or false, t = 0,
    under = not o.fixed and under or nil,
  }
  self.lastIcon = m.icon
  self.msg = m
  if self.messageBox then self.messageBox:setMessage(m) end
  return true
end

function I:closeMessage()
  self.msg = nil
  if self.messageBox then self.messageBox:setMessage(nil) end
end

-- Where the message box is at its time t (kvo.view.emulation.message `placeAt`).
function Emulation.messagePlace(m) return require("kvo.view.emulation.message").placeAt(m) end

-- The narrowest place for the picture a message keeps to.
Emulation.MESSAGE_MIN_W = 300

-- Where the message box goes, in the background's space: x, y, w, h of the open panel's place for the picture
-- (the panel's controls lie around it: a message, above all a lasting one, covers none of them), or nil for its
-- place under the chrome at the window's right.

function I:messageArea()
  local p, bg = self.panel, self.background
  local ph = p and p.placeHolder
  if not (ph and bg and ph.w > 0 and ph.h > 0) then return nil end
  local x, y = ph:screenCoords(0, 0)
  local bx, by = bg:screenCoords(0, 0)
  return x - bx, y - by, ph.w, ph.h
end

-- Whether a pop-up shown in the window (kvo.view.popup) meets the rectangle x, y, w, h of the background's space.
local function meetsPopup(self, x, y, w, h)
  local bg, win = self.background, self.window
  local bx, by = bg:screenCoords(0, 0)
  for p in pairs(require("kvo.view.popup").shown) do
    if p.visible and p:getWindow() == win then
      local x0, y0 = p:screenCoords(0, 0)
      local x1, y1 = p:screenCoords(p.w, p.h)
      x0, y0, x1, y1 = x0 - bx, y0 - by, x1 - bx, y1 - by
      if x < x1 and x0 < x + w and y < y1 and y0 < y + h then return true end
    end
  end
  return false
end

-- The message's time, and the box's place. A pop-up lies over whatever the window shows under it, the box
-- included: while one is shown where the box stands (the drive pop-up of a small window reaches up to the box
-- under the bar) the box is hidden and the message's time stands still; it comes back when the pop-up has gone.
function I:tickMessage(dt)
  local m = self.msg
  if not m then return end
  local box = self.messageBox
  if not (box and box.covered) then m.t = m.t + dt end
  if m.t >= m.duration then
    self:closeMessage()
    -- (the fixed message an answer showed over slides in again)
    local under = m.under
    if under then
      under.t = 0
      self.msg = under
      if self.messageBox then self.messageBox:setMessage(under) end
    end
    return
  end
  if not box then return end
  local right, alpha = Emulation.messagePlace(m)
  local x, y, w = self:messageArea()
  -- (the box's right edge from the window's at its resting place)
  local rest = 10
  -- (a place for the picture too narrow for a legible message, as a panel's beside the main menu of a small window
  -- leaves, gives the message the background's width)
  if x and w < Emulation.MESSAGE_MIN_W then x, w = 0, self.background.w end
  if x then
    -- (never higher than under the bar: a panel whose place for the picture reaches the window's top)
    box:setArea(max(y + 10, 45), w - 20)
    right = right + self.background.w - (x + w)
    rest = rest + self.background.w - (x + w)
  else
    box:setArea(nil, nil)
  end
  box:place(right, alpha)
  box:setCovered(meetsPopup(self, self.background.w - rest - box.w, box.top or 45, box.w, box.h))
end

function I:fps()
  if self.fpsVisible then self:fpsOut() else self:fpsIn() end
end

function I:fpsIn()
  self.fpsVisible = true
  self.fpsBox.visible = true
  if self.fpsBacking then self.fpsBacking.visible = true end
  self.fpsBox:invalidateAll()
end

function I:fpsOut()
  self.fpsVisible = false
  self.fpsBox.visible = false
  if self.fpsBacking then self.fpsBacking.visible = false end
  self.fpsBox:invalidateAll()
end

-- Media -----------------------------------------------------------------------------------------------------------

local function isZip(path) return tostring(path):lower():sub(-4) == ".zip" end

-- The machine's media extensions as dialog groups, after "All supported files", and the plain list of them (the
-- ZIP picker's filter of members). ZIP archives (whose media the picker opens) are among the dialog's supported
-- files and have a group of their own.
function I:mediaGroups()
  local list = self.machine:mediaExtensions() or {}
  local all, groups = { name = "All supported files" }, {}
  for _, g in ipairs(list) do
    if type(g) == "string" then
      all[#all + 1] = g
    elseif type(g) == "table" then
      local group = { name = g.name }
      for _, e in ipairs(g.ext or g) do
        all[#all + 1] = e
        group[#group + 1] = e
      end
      groups[#groups + 1] = group
    end
  end
  local first = { name = all.name, unpack(all) }
  first[#first + 1] = "zip"
  groups[#groups + 1] = { name = "ZIP archives", "zip" }
  table.insert(groups, 1, first)
  return groups, all
end

function I:openMedia()
  local groups = self:mediaGroups()
  self.window:openPanel(groups, function(path) self:openFile(path) end)
end

-- The name a message shows for a media path: its last ZIP member, or the file's name.
local function shownName(path)
  local last = tostring(path)
  local a, b = last:find("@:zip:@", 1, true)
  while a do
    last = last:sub(b + 1)
    a, b = last:find("@:zip:@", 1, true)
  end
  return last:match("([^/]*)$")
end

-- Hands a medium (a file, or a member "archive@:zip:@member") to the machine's loadMedia. A medium the machine
-- refuses without showing why (an extension it does not take), or whose loading fails, gets a message saying
-- so. True when the machine took it.
function I:loadMedium(path, options)
  local before = self.msg
  local ok, res, why = pcall(self.machine.loadMedia, self.machine, path, options)
  if ok and res then return true end
  if self.msg ~= before and self.msg then return false end  -- the machine said why
  local name = shownName(path)
  local subtext
  if not ok then
    subtext = format("%s: %s", name, tostring(res))
  elseif type(why) == "string" and why ~= "" then
    subtext = format("%s: %s", name, why)
  else
    local ext = name:match("%.([^.]+)$")
    subtext = ext and format("%s: this machine does not open .%s files", name, ext:lower())
      or format("%s: this machine cannot tell the medium without an extension", name)
  end
  self:message { text = "Cannot open the file.", subtext = subtext, icon = "alert-circle", color = "#a00" }
  return false
end

-- A file chosen in the Open dialog or dropped on the window: a ZIP opens the picker of its members (and becomes
-- the last ZIP), anything else goes to loadMedium.
function I:openFile(path)
  if isZip(path) then
    self.lastZip = path
    local _, all = self:mediaGroups()
    return self:zipSelect(path, all)
  end
  return self:loadMedium(path)
end

function I:loadFailed(why)
  self:message { text = "Error loading.", subtext = why, icon = "alert-circle", color = "#a00" }
end

-- A ZIP opens the picker (and becomes the last ZIP); any other path is read and returned (nil after "Error
-- loading." when it cannot be read).
function I:load(path, ext, options)
  if isZip(path) then
    self.lastZip = path
    local _, all = self:mediaGroups()
    self:zipSelect(path, ext or all, options)
    return nil
  end
  local d, err = require("kvo.startup").load(path)
  if not d then self:loadFailed(err) end
  return d, err
end

function I:dropFiles(list)
  local path = list and list[1]
  if not path then return end
  return self:openFile(path)
end

-- The ZIP picker on `file`, offering the members with the extensions of `filter`; the chosen member goes to the
-- machine's loadMedia (or options.callback).
-- The ZIP picker, made on first use over the window's background layer (nil without its module).
function I:zipPickerView()
  if not self.zipPicker and self.background then
    local cls = optional("kvo.sheets.zipselect")
    if not cls then return nil end
    self.zipPicker = cls.new { controller = self }
    self.background:add(self.zipPicker)
  end
  return self.zipPicker
end

function I:zipSelect(file, filter, options)
  local picker = self:zipPickerView()
  if not picker then return false end
  self.lastZip = file
  -- (a ZIP chosen for one drive keeps it: opened again, its member goes back into that drive)
  self.lastZipUnit = Emulation.zipUnit(type(options) == "table" and options.unit or nil)
  -- the picker hands the chosen member to the machine's loadMedia (path, options), read-only
  picker:openZip(file, filter, options or {})
  return true
end

-- The last ZIP opened again (the ZIP button, Alt+Z): every kind of medium the machine takes, a disk member going
-- into the drive the ZIP was chosen for.
function I:reopenZip()
  if not self.lastZip then return false end
  return self:zipSelect(self.lastZip, select(2, self:mediaGroups()), { unit = self.lastZipUnit })
end

-- A drive number as settings and options may carry it (a whole number 0-3), else nil.
function Emulation.zipUnit(u)
  if type(u) == "number" and u >= 0 and u <= 3 and u % 1 == 0 then return u end
  return nil
end

function I:addMediaButton(button, key, action)
  if action then self.cmdActions[key] = action end
  if self.chrome and self.chrome.addMediaButton then button = self.chrome:addMediaButton(button, key) or button end
  self.mediaButtons[key] = button
  if key == "zip" then self.zipButton = button end
  return button
end

-- Takes a media button and its action away: only the button registered under `key` now (a device never takes
-- another's button).
function I:removeMediaButton(button, key)
  if self.mediaButtons[key] ~= button then return end
  self.mediaButtons[key] = nil
  self.cmdActions[key] = nil
  if key == "zip" then self.zipButton = nil end
  if self.chrome and self.chrome.removeMediaButton then self.chrome:removeMediaButton(button, key) end
end

-- Devices -----------------------------------------------------------------------------------------------------------

local function changeDevices(self, f, removing)
  local powered = self:power()
  if powered then self:powerOff() end
  f()
  if powered then self:start() end
  self:setLowPassFilter(self.lowPass)
  if removing then self:checkBreakpoints() end
end

function I:addDevice(d) changeDevices(self, function() self.machine:addDevice(d) end) end
function I:removeDevice(d) changeDevices(self, function() self.machine:removeDevice(d) end, true) end

-- State files -----------------------------------------------------------------------------------------------------

local function stateGroups(self, saving)
  local m = self.machine
  local d = (saving and m:snapDecodersSave() or m:snapDecoders()) or {}
  local g = { name = d.name or "States" }
  for _, e in ipairs(d.ext or {}) do g[#g + 1] = e end
  return { g }
end

function I:loadStateFile(path)
  local ok, title, text = self.machine:loadState(path)
  if not ok then
    self:message { text = title or "Error loading state", subtext = text, icon = "alert-circle", color = "#a00" }
  end
  return ok
end

function I:loadState()
  self:hideMenu()
  self.window:openPanel(stateGroups(self), function(path) self:loadStateFile(path) end)
end

local STATE_EXT = ".kvostate"

-- The snapshot is taken under the lock, which is released before the dialog opens: the machine (and the audio
-- thread) run on while the user picks the file.
function I:saveState()
  self:hideMenu()
  local m = self.machine
  local ok, st = pcall(m.state, m)
  if not ok then
    self:message { text = "Error saving state", subtext = tostring(st), icon = "alert-circle", color = "#a00" }
    return
  end
  self.window:savePanel(stateGroups(self, true), function(path)
    -- (the dialog gives the name as typed: the state file always carries its extension, or Load State's
    -- list would not show it)
    if tostring(path):lower():sub(-#STATE_EXT) ~= STATE_EXT then path = path .. STATE_EXT end
    local good, title, text = require("kvo.machine").writeState(path, st)
    if not good then self:message { text = title, subtext = text, icon = "alert-circle", color = "#a00" } end
  end)
end

-- Settings ----------------------------------------------------------------------------------------------------------

function I:saveVideo()
  if self.videoPanel and self.videoPanel.save then return self.videoPanel:save() end
  return self.machine.video
end

function I:saveAudio()
  if self.audioPanel and self.audioPanel.save then return self.audioPanel:save() end
  return self.machine.audio
end

function I:saveMisc()
  return { devmode = self.developerMode, zipfile = self.lastZip, zipunit = self.lastZipUnit, lcdmode = self.lcdMode }
end

-- The workspace's layout; the machine's stored one while the workspace has not loaded it (never shown).
function I:saveDebugger()
  if self.debugger2 and self.debugger2Loaded and self.debugger2.save then return self.debugger2:save() end
  return self.machine.debuggerSnap
end

function I:loadMisc(s)
  s = type(s) == "table" and s or {}
  self.developerMode = s.devmode and true or false
  if self.machine.mode == "boot" then self.developerMode = true end
  if self.menu and self.menu.setDeveloperMode then self.menu:setDeveloperMode(self.developerMode) end
  local mode = tonumber(s.lcdmode) or 0
  self.lcdMode = (mode >= 0 and mode < #Emulation.LCD_MODES and mode % 1 == 0) and mode or 0
  self.lastZip = type(s.zipfile) == "string" and s.zipfile or nil
  self.lastZipUnit = self.lastZip and Emulation.zipUnit(s.zipunit) or nil
end

local function mixer(self)
  local m = self.machine
  if m.handle == nil then return nil end
  local mx = m:kvoMachine().mixer
  if mx == nil then return nil end
  return mx
end

function I:setVolume(v)
  v = tonumber(v) or 0
  self.volume = v
  local mx = mixer(self)
  if mx then
    withLock(self, function()
      mx.gainL, mx.gainR = v, v
    end)
  end
  if self.audioPanel and self.audioPanel.setVolume then self.audioPanel:setVolume(v) end
  if self.chrome and self.chrome.setVolume then self.chrome:setVolume(v) end
end

function I:setLowPassFilter(cf)
  self.lowPass = cf
  local mx = mixer(self)
  if not mx then return end
  local a0, a1, a2, b1, b2 = Emulation.biquad(cf, self.machine.audioFrec or tonumber(mx.frec))
  withLock(self, function()
    mx.a0, mx.a1, mx.a2, mx.b1, mx.b2 = a0, a1, a2, b1, b2
  end)
end

function I:setAudioMixer(list)
  if self.audioPanel and self.audioPanel.setMixer then self.audioPanel:setMixer(list) end
end

-- Files under the settings folder's "data/": a plain file name only.
local function dataPath(name)
  name = tostring(name)
  if name == "" or name:find("/", 1, true) or name == "." or name == ".." then return nil end
  local ok, f = pcall(require("kvo.settings").folder)
  if not ok or not f then return nil end
  return f.data .. name
end

function I:saveData(name, data)
  local p = dataPath(name)
  if not p then return nil, "Bad data file name" end
  local n, _, msg = File.save(p, data)
  if not n then return nil, msg end
  return true
end

function I:loadData(name)
  local p = dataPath(name)
  if not p then return nil end
  return File.load(p)
end

-- Debugging -------------------------------------------------------------------------------------------------------

local function stoppedInDebug(self)
  local s = self:status()
  return band(s, STATUS.powered) ~= 0 and band(s, STATUS.debug) ~= 0
end

-- A stop between two frames can fall inside an instruction, its opcode fetched and PC past it: the machine is
-- stepped to the end of that instruction, so that PC, the listing's highlighted row and the next step agree.
-- (A machine whose processor is not a Z80 record with micro-operations is left as it is.)
local function finishInstruction(self)
  local m = self.machine
  local ok, z = pcall(I.cpu, self)
  if not (ok and z ~= nil and m.handle ~= nil) then return end
  local k = m:kvoMachine()
  for _ = 1, 100000 do
    if z.T == 0 and z.uops[0] == nil then break end
    k.step(k)
  end
end

function I:debug(state)
  if state == nil then return band(self:status(), STATUS.debug) ~= 0 end
  if not self:power() then return false end
  if state then
    withLock(self, function()
      C.kvoEmulationControllerSetStatus(self.handle, STATUS.debug)
      finishInstruction(self)
    end)
  else
    local was = self:debug()
    withLock(self, function() C.kvoEmulationControllerClearStatus(self.handle, STATUS.debug) end)
    self.dstate = nil
    if was then self:start(true) end
  end
  return true
end

function I:debugEnabled() return self.machine:debugEnabled() and self.developerMode == true end

local function km(self) return self.machine:kvoMachine() end

function I:cpu()
  local m = self.machine
  if m.getCpu then
    local c = m:getCpu()
    if c ~= nil then return c end
  end
  return m.handle.z80
end

function I:step()
  if not stoppedInDebug(self) then return false end
  local k = km(self)
  k.step(k)
  k.stepI(k)
  return true
end

function I:stepT()
  if not stoppedInDebug(self) then return false end
  local k = km(self)
  k.step(k)
  return true
end

function I:stepO()
  if not stoppedInDebug(self) then return false end
  local pc = tonumber(self:cpu().ipc)
  local op = self.machine:getBlock("cpu").get(self.machine, pc)
  local target = Emulation.stepOverTarget(op, pc)
  if target then
    self:addBreakpointOneShoot { block = "cpu", address = target }
    self:debug(false)
  else
    self:step()
  end
  return true
end

-- Steps until the machine's video line counter changes (bounded by one frame's worth of steps).
function I:stepMonitorLine()
  if not stoppedInDebug(self) then return false end
  local k, h = km(self), self.machine.handle
  local line = h.dline
  for _ = 1, 200000 do
    k.step(k)
    if h.dline ~= line then break end
  end
  return true
end

function I:stepMonitorLine8()
  if not stoppedInDebug(self) then return false end
  for _ = 1, 8 do self:stepMonitorLine() end
  return true
end

function I:stepMonitorFrame()
  if not stoppedInDebug(self) then return false end
  withLock(self, function()
    C.kvoEmulationControllerClearStatus(self.handle, STATUS.debug)
    local k = km(self)
    k.frame(k)
    C.kvoEmulationControllerSetStatus(self.handle, STATUS.debug)
  end)
  return true
end

function I:updateTempBuffer()
  C.kvoEmulationControllerActualFrame(self.handle)
  self.machine.chain:updateWorkTexture()
  if self.monitor then self.monitor:invalidate() end
end

-- Breakpoints -----------------------------------------------------------------------------------------------------

local function refreshBreakpoints(self)
  local w = self.breakpointsWin
  if w and w.updateData then w:updateData() end
end

local function block(self, name)
  local b = self.machine:getBlock(name)
  if not b then error(format('Unknown memory block "%s"', tostring(name)), 0) end
  return b
end

function I:breakpoints() return self.breakpointsT end

function I:addBreakpoint(a)
  local b = block(self, a.block)
  local address = tonumber(a.address) % b.size
  self.breakpointsT[#self.breakpointsT + 1] = { block = a.block, address = address }
  b.setD(self.machine, address, 1)
  refreshBreakpoints(self)
  return true
end

function I:removeBreakpoint(k)
  local e = self.breakpointsT[k]
  if not e then return false end
  table.remove(self.breakpointsT, k)
  local b = self.machine:getBlock(e.block)
  if b then b.setD(self.machine, e.address, 0) end
  refreshBreakpoints(self)
  return true
end

function I:removeAllBreakpoints()
  for _ = 1, #self.breakpointsT do self:removeBreakpoint(1) end
end

function I:toggleBreakpoint(blockName, address)
  if blockName ~= "cpu" then return false end
  local b = block(self, blockName)
  address = band(tonumber(address), b.size - 1)
  if band(b.getD(self.machine, address), 1) == 0 then return self:addBreakpoint { block = blockName, address = address } end
  for i = #self.breakpointsT, 1, -1 do
    local e = self.breakpointsT[i]
    if e.block == blockName and e.address == address then self:removeBreakpoint(i) end
  end
  return true
end

-- Keeps the breakpoints whose debug byte still has bit 0 (a device or a reset may have cleared it).
function I:checkBreakpoints()
  local keep = {}
  for _, e in ipairs(self.breakpointsT) do
    local b = self.machine:getBlock(e.block)
    if b and band(b.getD(self.machine, e.address), 1) ~= 0 then keep[#keep + 1] = e end
  end
  self.breakpointsT = keep
  refreshBreakpoints(self)
end

-- The address is taken within the 64 KB the processor sees, whatever the caller typed.
function I:addBreakpointOneShoot(a)
  if a.block ~= "cpu" then error("One shoot breakpoint only supported in cpu context", 0) end
  local b = block(self, "cpu")
  local address = band(tonumber(a.address), 0xFFFF)
  b.setD(self.machine, address, bor(b.getD(self.machine, address), 2))
  self.breakpointsOneShoot[address] = true
end

function I:clearBreakpointsOneShoot()
  local ok, b = pcall(self.machine.getBlock, self.machine, "cpu")
  for address in pairs(self.breakpointsOneShoot) do
    if ok and b then b.setD(self.machine, address, band(b.getD(self.machine, address), bnot(2))) end
  end
  self.breakpointsOneShoot = {}
end

function I:checkBreak()
  if self.machine.handle == nil then return end
  local pc = band(tonumber(self:cpu().ipc), 0xFFFF)
  if not self.breakpointsOneShoot[pc] then return end
  local b = block(self, "cpu")
  b.setD(self.machine, pc, band(b.getD(self.machine, pc), bnot(2)))
  self.breakpointsOneShoot[pc] = nil
end

-- Debugger windows ------------------------------------------------------------------------------------------------

function I:attachWindow(w) self.debuggerWindows[w] = true end
function I:dettachWindow(w) self.debuggerWindows[w] = nil end

function I:closeAllWindows()
  for w in pairs(self.debuggerWindows) do
    if w.hide then w:hide(true) end
  end
end

function I:showAllWindows()
  for w in pairs(self.debuggerWindows) do
    if w.show then w:show() end
  end
end

local function debuggerWindow(self, field, module, ...)
  if self[field] then
    if self[field].show then self[field]:show() end
    return self[field]
  end
  local cls = optional(module)
  if not cls then return nil end
  local w = cls.new(self, ...)
  self[field] = w
  self:attachWindow(w)
  return w
end

-- The CPU window, made once.
function I:z80Window()
  if self.z80Win then
    self.z80Win:show()
    return self.z80Win
  end
  local cls = optional("kvo.window.device.cpu.z80")
  if not cls then return nil end
  local w = cls.window(self)
  self.z80Win = w
  self:attachWindow(w)
  return w
end

-- A disassembly window of 1024 instructions at the address record (or address text); a closed one is reused.
function I:disassembleWindow(address)
  local cls = optional("kvo.window.device.cpu.z80.dis")
  if not cls then return nil end
  if type(address) ~= "table" then address = require("kvo.command.util.address").new(tostring(address or "cpu:0")) end
  if not address then return nil end
  local w = cls.window { machine = self.machine, address = address, n = 1024, cmdM = self:shell() }
  self:attachWindow(w)
  return w
end

-- The window's command shell (cmdM), made with the drop-down terminal on first need; nil without that module.
function I:shell()
  local t = self.terminal
  if not self.cmdM and t and t.build then t:build() end
  return self.cmdM
end

-- The "Debugger terminal" window: opened the first time, afterwards the same window shown (and attached) again.
function I:terminalWindow()
  local w = self.terminalWin
  if w then
    self:attachWindow(w)
    w:show()
    return w
  end
  local cls = optional("kvo.window.terminal")
  if not cls then return nil end
  w = cls.window(self)
  self.terminalWin = w
  self:attachWindow(w)
  return w
end

function I:breakpointWindow() return debuggerWindow(self, "breakpointsWin", "kvo.window.breakpoints") end

-- A memory window of 1024 bytes at the address record (a closed one is reused).
function I:memWindow(address)
  local cls = optional("kvo.window.mem")
  if not cls then return nil end
  local w = cls.window(self.machine, address, 1024)
  self:attachWindow(w)
  return w
end

function I:debugMonitor(views)
  local cls = optional("kvo.window.debugMonitor")
  if not cls then return nil end
  local w = cls.new(self, views)
  self:attachWindow(w)
  return w
end

function I:mainWindow()
  local mc = self.mainController
  if mc and mc.window and mc.window.show then mc.window:show() end
end

-- Keys and commands -----------------------------------------------------------------------------------------------

function I:addCmdAction(key, name, f)
  self.keyCommands[key] = name
  self.cmdActions[name] = f
end

function I:cmdAction(name)
  local f = self.cmdActions[name]
  if f then
    f()
    return true
  end
  return false
end

function I:commandLock(on) self.commandLocked = on and true or false end

-- A plain key press: a key bound by its usage runs its command and is consumed.
function I:keyDown(e)
  local name = self.usageCommands[tonumber(e.keycode)]
  if name and not self.commandLocked then
    self:cmdAction(name)
    return true
  end
  return false
end

-- A key press with Alt: the bound command runs; the key is always consumed. While commands are locked only
-- "terminal" runs, and only with the terminal shown (Alt+C cycles and hides the terminal being typed in).
function I:keyCommand(e)
  local name = self.keyCommands[e.keyName]
  local t = self.terminal
  if name and (not self.commandLocked or (name == "terminal" and t and t.visible)) then self:cmdAction(name) end
  return true
end

local function chromeButton(self, name)
  local c = self.chrome
  local b = c and c[name]
  if b and b.click then
    b:click()
    return true
  end
  return false
end

function I:hardReset()
  self:message { text = "Machine Hard Reset", icon = "restart", color = "#fb0" }
  withLock(self, function() self.machine:reset(true) end)
end

function I:initCommands()
  local m = function() return self.machine end
  local actions = {
    ["power"] = function()
      if chromeButton(self, "power") then return end
      if self:power() then self:powerOff() else self:start() end
    end,
    ["reset"] = function()
      if chromeButton(self, "reset") then return end
      self:message { text = "Machine Reset", icon = "restart" }
      withLock(self, function() m():reset(false) end)
    end,
    ["warp"] = function()
      if chromeButton(self, "warp") then return end
      self:toggleWarp()
    end,
    ["debug"] = function()
      if self:debugEnabled() then self:debugger() end
    end,
    ["video"] = function() self:video() end,
    ["audio"] = function() self:audioP() end,
    ["devices"] = function() self:devices() end,
    ["fullscreen"] = function() self.window:fullscreen() end,
    ["step"] = function() self:step() end,
    ["step over"] = function() self:stepO() end,
    ["step t-state"] = function() self:stepT() end,
    ["nmi"] = function() m():nmi() end,
    ["hard reset"] = function() self:hardReset() end,
    ["step 1 raster line"] = function() self:stepMonitorLine() end,
    ["step 8 raster lines"] = function() self:stepMonitorLine8() end,
    ["step raster frame"] = function() self:stepMonitorFrame() end,
    ["run / stop"] = function() self:debug(not self:debug()) end,
    ["about kestova"] = function()
      local mc = self.mainController or rawget(_G, "_mainController")
      if mc and mc.about then
        mc:about()
      else
        local about = optional("kvo.window.about")
        if about then about.show() end
      end
    end,
    ["show fps"] = function() self:fps() end,
    ["toggle mouse capture"] = function() self:capture(not self.captureMouse) end,
    ["open…"] = function() self:openMedia() end,
    ["zip"] = function() self:reopenZip() end,
    ["terminal"] = function()
      local t = self.terminal
      if t and self:debugEnabled() and t.toggleState then t:toggleState() end
    end,
    ["toggle joystick emulation"] = function() m():toggleJoyEmu() end,
  }
  for name, f in pairs(actions) do self.cmdActions[name] = f end
  for key, name in pairs(Emulation.ALT_KEYS) do self.keyCommands[key] = name end
  for usage, name in pairs(Emulation.USAGE_KEYS) do self.usageCommands[usage] = name end
end

-- Pointer ---------------------------------------------------------------------------------------------------------

function I:mouseMove(b, x, y, sx, sy, clicks, dx, dy)
  local ddx, ddy = x - self.mx, y - self.my
  local d = ddx * ddx + ddy * ddy
  local terminalShown = self.terminal and self.terminal.visible
  if d > 100 then
    self.mx, self.my = x, y
    if not self.captureMouse and self.mouseTime <= 0 and not terminalShown then
      self:animateIn()
      self.mouseTime = self.mouseDelay
      return false
    end
  end
  -- (a long step counts as motion too: on a busy host the moves between two frames come as one)
  if self.mouseTime > 0 and d > 20 then self.mouseTime = self.mouseDelay end
  if self.captureMouse then
    self.machine:mouseMove(dx, dy, x, y)
    return true
  end
  return false
end

for _, name in ipairs({ "mouseDown", "mouseUp", "mouseWheel" }) do
  I[name] = function(self, ...)
    if self.captureMouse then
      self.machine[name](self.machine, ...)
      return true
    end
    return false
  end
end

function I:capture(on)
  local m = self.machine
  if not m:hasMouse() then
    self:message { text = "No mouse device attached", icon = "cancel", color = "#a00" }
    return false
  end
  local win = self.window
  if on then
    self.captureMouse = true
    win:capture(self.background, true)
    win:cursor("none")
    local key = jit.os == "OSX" and "CMD" or "ALT"
    self:message { text = "Mouse captured (Press " .. key .. "+M to release)", icon = "mouse", color = "#0a0" }
  else
    self.captureMouse = false
    win:releaseCapture()
    win:cursor("arrow")
    self:message { text = "Mouse released", icon = "mouse", color = "#a00" }
  end
  return true
end

-- Game controllers ------------------------------------------------------------------------------------------------

function I:gamepad(action, value, device) return self.machine:gamepad(action, value, device) end

function I:gameDeviceAttach(slot)
  self:message { text = "Game controller connected", icon = "controller-classic", color = "#0a0" }
end

function I:gameDeviceDettach(slot)
  self:message { text = "Game controller disconnected", icon = "controller-classic", color = "#a00" }
end

-- Firmware ------------------------------------------------------------------------------------------------------

-- Asks the machine for its firmware: "error" powers it off under a fixed message naming the firmware vault's
-- entries to fill, and the machine starts as soon as the vault has them; "warning" shows the machine's texts;
-- otherwise the ROMs are loaded. Returns the state.
function I:checkFirmware()
  local m = self.machine
  local state, title, text = m:romAvailable()
  local Vault = require("kvo.romvault")
  local vault = rawget(_G, "ROMVAULT")
  if firmwareError(state) then
    if not (self.msg and self.msg.fixed) then
      local names = m.missingFirmware and m:missingFirmware() or {}
      self:message { text = "Firmware not available", subtext = Vault.missingText(names),
        icon = "memory", backgroundColor = "#b800", fixed = true, closeTime = math.huge, duration = math.huge,
        w = 460 }
    end
    self:powerOff()
    if vault and vault.watch then
      vault:watch(self, function()
        if self.machine == m and not firmwareError(m:romAvailable()) then
          vault:watch(self, nil)
          -- (the vault changes in another window's handler, an event's, where no render context is current: a
          -- machine whose start makes textures, the CPC's, would abort there; it starts at this window's next
          -- update)
          local job
          job = self:addJob(function()
            self:removeJob(job)
            if self.machine == m and self:checkFirmware() ~= "error" then self:start() end
          end, -1)
        end
      end)
    end
    return "error"
  elseif state == "warning" then
    self:message { text = title, subtext = text, backgroundColor = "#bc60", closeTime = 5, duration = 6, fixed = true }
    m:loadRoms()
  else
    self:closeMessage()
    m:loadRoms()
  end
  return state
end

-- The hint of a console whose empty cartridge slot leaves the picture black: shown when no other message is up and
-- the slot is empty, taken away once a cartridge is in.
Emulation.CARTRIDGE_HINT = { text = "No cartridge inserted",
  subtext = "Insert one with the Cartridge button at the top right of the window, or Alt+O", icon = "mini-sd",
  backgroundColor = "#bc60", w = 460, closeTime = math.huge, duration = math.huge }

function I:cartridgeHint()
  local m = self.machine
  local missing = m ~= nil and m.cartridgeMissing ~= nil and m:cartridgeMissing()
  local msg = self.msg
  if missing and not msg then
    self:message(Emulation.CARTRIDGE_HINT)
    self.msg.hint = "cartridge"
  elseif not missing and msg and msg.hint == "cartridge" then
    self:closeMessage()
  end
end

-- Front-panel LCD -------------------------------------------------------------------------------------------------

function I:toggleLcdMode()
  self.lcdMode = (self.lcdMode + 1) % #Emulation.LCD_MODES
  self.lcdModeT0 = Emulation.time()
end

local function grey(v) return Color.new(v, v, v, 1) end

function I:lcd(t1, t2)
  local mode = Emulation.LCD_MODES[self.lcdMode + 1]
  if mode == "copyright" then
    local t0 = Emulation.time() / 2
    local name = " KESTOVA"
    t1:printc(grey(0.6), "  ")
    for i = 1, #name do
      local hue = ((i - 1) / #name + t0 % 1) % 1
      t1:printc(Color.fromHSV(hue, 0.95, 0.6), name:sub(i, i))
    end
    t2:printc(grey(((math.sin(2 * t0) + 1) / 2) * 0.6 + 0.15), " CLICK HERE TO CHANGE MODE")
  elseif mode == "machine" then
    self.machine:lcd(t1, t2)
  elseif mode == "emulation" then
    local emufps = self.monitor and self.monitor.emufps or 0
    local fs = self.machine:framesSec()
    t1:printc(grey(0.7), "Video FPS: "):printc("#090", "%d", rawget(_G, "fps") or 0)
    t2:printc(grey(0.7), "Emu FPS: "):printc("#900", "%d", emufps):printc(grey(0.7), " - ")
      :printc("#08a", "%.02fx\n", emufps / (fs ~= 0 and fs or 50))
  elseif mode == "date" then
    local d = Emulation.date()
    t1:printc("#28c", "          %02d%s%02d", d.hour, d.sec % 2 == 0 and ":" or " ", d.min)
    t2:printc("#24a", "        %02d/%02d/%04d", d.day, d.month, d.year)
  elseif mode == "off" then
    local e = Emulation.time() - self.lcdModeT0
    if e < 3 then
      local k = 1 - e / 3
      t1:printc(Color.new(k, 0, 0, 1), "         LCD OFF")
      t2:printc(grey(0.5 * k), "=========================")
    end
  end
end

return Emulation
