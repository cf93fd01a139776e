-- The tape deck panel: the machine's cassette recorder on screen. It puts tape images into the machine's native
-- deck (`tape` and `tapeT` of the machine's structure), offers the six deck keys with their sounds, shows the
-- cassette with turning reels, the tape and block names and a counter, and opens the block list (jump, remove,
-- insert, eject, write protection, a new blank tape). Family decks derive it and replace only createViews.
--
-- The deck's own views (chassis, cassette, door, counter, keys) sit in `box`, drawn scaled down when the window is
-- too small for the chassis (too short, or narrower than it); the picture keeps its own scale, beside a deck drawn as a tall unit or above a deck
-- drawn as the machine's whole case (which then takes at most half the window's height).
--
-- Every change of the native deck happens under the controller's lock; sounds start and stop after it is free.
--
--   local panel = TapeRecorder.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
--   panel:loadTape("/games/jet.tzx", true)
local ffi = require("ffi")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local ImageColor = require("brx.view.button.imageColor")
local Sample = require("brx.audio.sample")
local IO = require("kvo.io")
local withLock = require("kvo.controller.lock").withLock
local TapeView = require("kvo.view.media.tape")
local CornerBox = require("kvo.view.cornerBox")

local format, floor, tostring, type = string.format, math.floor, tostring, type

local Deck = Layer:derive("kvo.layers.panels.device.taperecorder")
local I = Deck.instances

Deck.NO_PULSE = 0xFFFFFFFF
Deck.COUNTER_UNIT = 7000000   -- tape T-states per counter unit
Deck.KEYS = { play = 77, rew = 75, fwd = 78 }   -- key codes: End, Page Up, Page Down
Deck.REC_KEY = "End"                             -- with the command modifier
Deck.SOUNDS = { "button", "release", "playing", "rew", "eject" }

local function optional(name)
  local ok, m = pcall(require, name)
  return ok and m or nil
end

-- The file name of a path (its last "@:zip:@" member), without folders; and its lower-case extension.
function Deck.fileName(path)
  local last = IO.lastMember(path)
  local name = last:match("([^/\\]*)$") or last
  local ext = name:match("%.([%w]+)$")
  return name, ext and ext:lower(), last ~= tostring(path)
end

-- The name a tape is shown by: its file's name without folders and extension.
function Deck.tapeName(path)
  local name = Deck.fileName(path)
  return (name:gsub("%.[%w]+$", ""))
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  local ctl = self.controller
  self.machine = self.machine or (type(ctl) == "table" and ctl.machine) or nil
  local src = self.machine and self.machine.tapeDecoders and self.machine:tapeDecoders() or {}
  local ext = {}
  for i, e in ipairs(src.ext or {}) do ext[i] = e end
  ext[#ext + 1] = "zip"
  self.decoders = { name = src.name or "Tape files", ext = ext, decoders = src.decoders or {} }
  self.writeprotection = true
  self.playing, self.running, self.rew = false, false, false
  self.resetCounter = 0
  self.counterValue = 0
  self.remState, self.remCounter = self:rem(), 0
  self:createViews()
  self:createMenu()   -- (after the deck's own views: its pop-ups are drawn over them)
  self:bindKeys()
  if type(ctl) == "table" and ctl.addJob then
    self.job = ctl:addJob(function() self:frame() end, 0)
  end
end

-- Views -----------------------------------------------------------------------------------------------------------

-- The symbol on each key (a glyph of the icon font), by the key's handler; false for keys whose pictures carry
-- their own. `color` and `rec` (the record key's) colour it, `size` is its height as a fraction of the key's width,
-- `y` and `pushY` the height fractions of the key's face centre, up and latched (kvo_devices_taperecorder_key).
Deck.KEY_SYMBOLS = { recKey = "record", playKey = "play", rewKey = "rewind", fwdKey = "fast-forward",
  stopKey = "eject", pauseKey = "pause" }
Deck.SYMBOL = { color = "#d8d8d8", rec = "#f4f4f4", size = 0.5, y = 0.44, pushY = 0.515 }

-- A deck key: the key picture, the pushed picture while latched, and the key's symbol.
function I:keyButton(o, handler, tint, hover)
  local panel = self
  local cls = self._class
  local symbols, sym = cls.KEY_SYMBOLS, cls.SYMBOL
  local w = o.w or 61
  local b = ImageColor.new { right = o.right, bottom = o.bottom, w = w, h = o.h or 67,
    image = o.image or "kvo_devices_taperecorder_key", push = o.push or "kvo_devices_taperecorder_keyon",
    normalColor = tint or "#262626", overColor = hover or "#464646",
    icon = symbols and symbols[handler] or nil, iconSize = w * sym.size, iconY = sym.y, iconPushY = sym.pushY,
    iconColor = handler == "recKey" and sym.rec or sym.color }
  b.click = function() panel[handler](panel, true) end
  self.box:add(b)
  return b
end

-- The picture's place and the deck's box for a chassis of w x h placed 10 points in from the bottom right, its top
-- `top` points transparent; `side`: the deck stands beside the picture, else the picture sits above it.
function I:createBox(w, h, top, side, image)
  self.boxShape = { w = w + 20, h = h + 20, shown = h - (top or 0) + 20, side = side }
  self.placeHolder = View.new { left = 10, right = 10, top = 10, bottom = 10 }
  self:add(self.placeHolder)
  local box = CornerBox.new { w = w + 20, h = h + 20 }
  self.box = box
  self:add(box)
  self.chasis = require("brx.view.image").new { right = 10, bottom = 10, w = w, h = h, image = image }
  box:add(self.chasis)
end

-- The box's scale in a window of w x h, and the picture's place beside or above it.
function I:layout(w, h)
  local b = self.boxShape
  if b and self.visible then
    -- (never wider than the window: a case as wide as the machine's stood past the window's left edge)
    local s = math.min(1, (b.side and h or h * 0.5) / b.shown, w / b.w)
    self.boxScale, self.box.scale = s, s
    local right, bottom = 10, 10
    if b.side then right = b.w * s else bottom = b.shown * s end
    for _, v in ipairs { self.placeHolder, self.monitorView } do
      if v.parent == self then v.right, v.bottom = right, bottom end
    end
  end
  Layer.instances.layout(self, w, h)
end

-- Makes the cassette, the door, the counter and the keys (family decks replace this); the block list comes after.
function I:createViews()
  self:createBox(435, 768, 0, true, "kvo_devices_taperecorder_chasis")
  self:createTapeView { right = 63, bottom = 192, w = 345, h = 218 }
  self.door = require("brx.view.image").new { right = 52, bottom = 175, w = 366, h = 255,
    image = "kvo_devices_taperecorder_door" }
  self.box:add(self.door)
  local Counter = optional("kvo.view.counter")
  if Counter then
    self.counter = Counter.new { right = 355, bottom = 436, w = 35, h = 18, value = 0 }
    self.box:add(self.counter)
    self.counterButton = ImageColor.new { right = 340, bottom = 435, w = 12, h = 18,
      image = "kvo_devices_taperecorder_counteroff", over = "kvo_devices_taperecorder_counteron" }
    local panel = self
    self.counterButton.click = function() panel:counterKey() end
    self.box:add(self.counterButton)
  end
  self.recButton = self:keyButton({ right = 341, bottom = 20 }, "recKey", "#900", "#b00")
  self.playButton = self:keyButton({ right = 286, bottom = 20 }, "playKey")
  self.rewButton = self:keyButton({ right = 231, bottom = 20 }, "rewKey")
  self.fwdButton = self:keyButton({ right = 176, bottom = 20 }, "fwdKey")
  self.stopButton = self:keyButton({ right = 121, bottom = 20 }, "stopKey")
  self.pauseButton = self:keyButton({ right = 66, bottom = 20 }, "pauseKey")
end

-- The cassette view (hidden until a tape is in), turned on the controller's background layer.
function I:createTapeView(o)
  o.visible = false
  o.host = type(self.controller) == "table" and self.controller.background or nil
  self.tapeView = TapeView.new(o)
  self.box:add(self.tapeView)
end

-- The block-list pop-up, hidden off-screen.
function I:createMenu()
  self.menu = require("kvo.layers.panels.device.taperecorder.menu").new { right = -1000, bottom = 10, w = 750,
    h = 500, visible = false, panel = self, controller = self }
  self:add(self.menu)
end

-- Sounds ----------------------------------------------------------------------------------------------------------

function I:audio() return type(self.controller) == "table" and self.controller.audio or nil end

function I:sample(name)
  return Sample.named("kvo_audio_devices_taperecorder_" .. name, "float", 44100, true)
end

function I:sound(name)
  local a = self:audio()
  if a and a.playSample then return a:playSample(self:sample(name), "stereo", "normal") end
end

function I:loop(name)
  local a = self:audio()
  if a and a.playSample then return a:playSample(self:sample(name), "stereo", "loop", 3) end
end

function I:stopLoop(field)
  local v = self[field]
  self[field] = nil
  local a = self:audio()
  if v and a and a.stopVoice then a:stopVoice(v) end
end

function I:message(text, o)
  local ctl = self.controller
  if type(ctl) ~= "table" or not ctl.message then return end
  local m = { text = text }
  for k, v in pairs(o or {}) do m[k] = v end
  ctl:message(m)
end

function I:error(text)
  self:message(text, { icon = "alert-circle", color = "#c00", w = 550 })
end

-- Keys ------------------------------------------------------------------------------------------------------------

-- The deck keys on controller ctl, for the deck that deck () returns (a machine's deck made at its first use).
function Deck.bindKeys(ctl, deck)
  if type(ctl) ~= "table" or not ctl.cmdActions then return end
  local function key(handler)
    return function()
      local panel = deck()
      if panel then panel[handler](panel, true) end
    end
  end
  local actions = { play = "playKey", rew = "rewKey", fwd = "fwdKey" }
  for name, code in pairs(Deck.KEYS) do
    if ctl.usageCommands then ctl.usageCommands[code] = name end
    ctl.cmdActions[name] = key(actions[name])
  end
  if ctl.addCmdAction then ctl:addCmdAction(Deck.REC_KEY, "rec", key("recKey")) end
end

function I:bindKeys() Deck.bindKeys(self.controller, function() return self end) end

local function latch(self, button, on)
  if button then
    button.state = on or nil
    button.pushed = on
    button:invalidate()
  end
end

-- Rec or Play taken: the key's sound, the key latched, the deck running and, for the user's key, its message. True.
local function engage(self, button, msg, text, style)
  self:sound("button")
  latch(self, button, true)
  self.playing = true
  if msg then self:message(text, style) end
  return true
end

-- Rec or Play not taken: the release sound, and a running deck stops. False.
local function refuse(self, msg)
  local latched = self.playing
  self:sound("release")
  if latched then self:stop(msg) end
  return false
end

function I:recKey(msg)
  local tape = self.tape
  if tape and not self.writeprotection and not self.playing then
    local ok, err = withLock(self.controller, tape.rec, tape)
    if ok then return engage(self, self.recButton, msg, "Tape recording...", { icon = "record", color = "#800" }) end
    if err then self:error(err) end
  end
  if tape and self.writeprotection and not self.playing and msg then
    self:message("Tape write protected.", { icon = "cancel", color = "#c00" })
  end
  return refuse(self, msg)
end

function I:playKey(msg)
  local tape = self.tape
  if tape and not self.playing and withLock(self.controller, tape.play, tape) then
    return engage(self, self.playButton, msg, "Tape playing...", { icon = "cassette", color = "#cb0" })
  end
  return refuse(self, msg)
end

-- The end of a wind: the loop stopped, the key up, the cassette refreshed.
local function wound(self, button, msg)
  self:stopLoop("rewvoice")
  self.rew = false
  if button then latch(self, button, false) end
  self:computeSize()
  self:sound("release")
  if msg and self.tape then
    self:message("Block: " .. tostring(self.tape:blockName() or ""), { icon = "cassette", w = 550, color = "#cb0" })
  end
end

local function wind(self, method, speed, button, msg)
  local tape = self.tape
  local moved = tape and withLock(self.controller, tape[method], tape)
  if moved and not self.playing then
    self:sound("button")
    latch(self, button, true)
    self.rew = true
    if not self.rewvoice then self.rewvoice = self:loop("rew") end
    self.tapeView:animate(speed, 0.75, function() wound(self, button, msg) end)
    return true
  end
  self:sound("release")
  if self.playing then self:stop() end
  return false
end

function I:fwdKey(msg) return wind(self, "fwd", -720, self.fwdButton, msg) end
function I:rewKey(msg) return wind(self, "rew", 720, self.rewButton, msg) end

function I:stopKey()
  if self.playing then
    self:sound("release")
    self:stop()
  else
    self:insertTape()
  end
end

function I:pauseKey()
  if self.menu and self.menu.open then
    self.menu.right = 10
    self.menu:open()
  end
end

-- The counter shows 0 from here.
function I:counterKey() self.resetCounter = self:rawCounter() end

-- Deck operations -------------------------------------------------------------------------------------------------

local function native(self) return self.machine and self.machine.handle end

-- The deck's reading in counter units, before the offset.
function I:rawCounter()
  local tape, h = self.tape, native(self)
  if not tape then return 0 end
  local t = h and tonumber(h.tapeT) or 0
  if t == Deck.NO_PULSE then t = 0 end
  local comp = tonumber(tape.handle.compensation) or 1
  if comp == 0 then comp = 1 end
  return math.max(0, tape:pos() - t / comp) / Deck.COUNTER_UNIT
end

-- The counter's reading (0 without a tape).
function I:counterReading()
  if not self.tape then return self.counterValue or 0 end
  return self:rawCounter() - self.resetCounter
end

-- Stops the deck; "Tape Stopped." when msg. A recording that could not be saved shows why (the old file stays).
function I:stop(msg)
  local tape, h = self.tape, native(self)
  local ok, err = true, nil
  withLock(self.controller, function()
    if tape then ok, err = tape:stop() end
    if h then h.tapeT = 0 end
  end)
  self.playing = false
  self.resumeWarp = nil
  latch(self, self.playButton, false)
  latch(self, self.recButton, false)
  if self.menu and self.menu.setTape then self.menu:setTape(self.tape) end
  if msg then self:message("Tape Stopped.", { icon = "cassette", w = 300, color = "#cb0" }) end
  if not ok and err then self:error(err) end
end

function I:play() return self:playKey(false) end

-- Reads a tape image (a file or a "@:zip:@" member) and inserts it write-protected. True; or false and the
-- reason, with nothing changed.
function I:loadTape(path, msg)
  if path == nil then return false end
  local name, ext, member = Deck.fileName(path)
  local mod = ext and self.decoders.decoders[ext]
  if not mod then return false, format("Not a tape file: %s", name) end
  local d, err = IO.load(path)
  if not d then return false, err or format("Cannot read %s", name) end
  local m = self.machine or {}
  local ok, tape = pcall(function()
    return require(mod).new(d, tostring(path), m.tapeNoise, m.tapeCompensation)
  end)
  if not ok then return false, tostring(tape) end
  if not tape then return false, format("Not a tape file: %s", name) end
  if member then tape.noWrite = "the tape is a member of a ZIP archive" end
  self.writeprotection = true
  self:insertTapeDirect(tape)
  if msg then self:message("Tape Inserted.", { icon = "cassette", color = "#cb0" }) end
  return true
end

-- Puts a tape object in the deck (the old one stopped first).
function I:insertTapeDirect(tape)
  if self.playing then self:stop() end
  local old = self.tape
  if old and old ~= tape and old.releaseFile then old:releaseFile() end
  local h = native(self)
  tape.name = tape.path and Deck.tapeName(tape.path) or tape.name or ""
  withLock(self.controller, function()
    if h then
      h.tape = tape.handle
      h.tapeT = 0
    end
    self.tape = tape
  end)
  local v = self.tapeView
  v.visible = true
  v:setImage(tape.image)
  v:setTapeName(tape.name)
  v:setBlockName("")
  self:computeSize()
  if self.menu and self.menu.setTape then self.menu:setTape(tape) end
end

-- Ejects, then asks for a tape file.
function I:insertTape()
  self:eject()
  local ctl = self.controller
  local win = type(ctl) == "table" and ctl.window
  if not (win and win.openPanel) then return end
  local g = { name = self.decoders.name }
  for _, e in ipairs(self.decoders.ext) do g[#g + 1] = e end
  win:openPanel({ g }, function(path)
    if ctl.machine and ctl.machine.loadMedia then ctl.machine:loadMedia(path, { quiet = true })
    else self:loadTape(path, false) end
  end)
end

-- Takes the tape out: the machine no longer reaches its deck; the counter keeps its reading for the next tape.
function I:eject()
  self.resetCounter = 1000 - self:counterReading() % 1000
  local h = native(self)
  local old = self.tape
  withLock(self.controller, function()
    if h then
      h.tape = nil
      h.tapeT = 0
    end
    self.tape = nil
  end)
  if old and old.releaseFile then old:releaseFile() end
  self.playing, self.running, self.resumeWarp = false, false, nil
  latch(self, self.playButton, false)
  latch(self, self.recButton, false)
  self.tapeView.visible = false
  self.tapeView:animate(0)
  if self.menu and self.menu.setTape then self.menu:setTape(nil) end
  self:stopLoop("playingVoice")
  self:sound("eject")
end

function I:doEject()
  if self.playing then
    self:sound("release")
    self:stop()
  end
  self:eject()
end

-- Winds to entry n of the block list.
function I:go(n)
  local tape = self.tape
  if not tape then return false end
  if self.playing then self:stop() end
  local b = tape.handle.block
  local from = b ~= nil and b.group or 0
  local ok = withLock(self.controller, tape.go, tape, n)
  if not ok then return false end
  if not self.rewvoice then self.rewvoice = self:loop("rew") end
  self.rew = true
  self.tapeView:animate(n > from and 720 or -720, 1.25, function()
    self:stopLoop("rewvoice")
    self.rew = false
    self:computeSize()
    self:sound("release")
  end)
  return true
end

function I:computeSize()
  local tape = self.tape
  if tape and self.tapeView then self.tapeView:setPosLength(tape:pos(), tape:size()) end
end

function I:writeProtect(w)
  self.writeprotection = w and true or false
  if self.menu and self.menu.setProtection then self.menu:setProtection(self.writeprotection) end
end

-- The motor: true when it runs (machines with a motor control replace this).
function I:rem() return true end

-- Per-frame work ----------------------------------------------------------------------------------------------------

function I:frame()
  local tape = self.tape
  local ctl = self.controller
  self.counterValue = self:counterReading()
  if self.counter and tape then self.counter:setValue(self.counterValue) end
  local motor = self:rem()
  if tape and not self.rew then
    local v = self.tapeView
    if self.playing then
      if not tape:isPlaying() then
        if ctl.warpOff then ctl:warpOff() end
        self:sound("release")
        v:animate(0)
        self:stopLoop("playingVoice")
        self.running = false
        self:stop()
      elseif not self.running and motor then
        self.running = true
        self.playingVoice = self.playingVoice or self:loop("playing")
        v:animate(-120)
        if self.resumeWarp then
          self.resumeWarp = nil
          if ctl.warping and not ctl:warping() and ctl.toggleWarp then ctl:toggleWarp() end
        end
      elseif self.running and not motor then
        self.running = false
        v:animate(0)
        self.resumeWarp = ctl.warping and ctl:warping() or false
        self:stopLoop("playingVoice")
        if ctl.warpOff then ctl:warpOff() end
      end
      self:computeSize()
    else
      if self.running then v:animate(0) end
      self.running = false
      self:stopLoop("playingVoice")
    end
    if tape ~= self.lastTape then
      self.lastTape = tape
      v:setTapeName(tape.name)
      self.lastBlock = nil
    end
    local bn = tape:blockName()
    if bn ~= self.lastBlock then
      self.lastBlock = bn
      v:setBlockName(bn or "")
    end
  else
    self:stopLoop("playingVoice")
  end
  if motor ~= self.remState then
    self.remState = motor
    self.remCounter = 0
  end
end

return Deck
