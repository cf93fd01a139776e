-- The tape deck panel over the Spectrum 48K (its built-in ROM), null audio, with a recording stand-in for the
-- controller's playSample/stopVoice: the deck keys (mouse handlers, End, Page Up, Page Down, the command End)
-- with their messages, sounds and latches; the counter across an eject; tapes from ZIP members (named by the
-- member, never written); removing entries of a host TZX (written back, a failed write keeps the old file);
-- real tapes refused or listed; new blank tapes; the motor hook; a TAP made by pasmo loaded with LOAD "" through
-- the panel shown from its media button, stopping itself at the end; the +2 and +2A datacorders. Every deck's
-- keys show their symbols.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local zxscreen = require("zxscreen")

local home = gui.home("tape")
noShader = false

local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
local classes = require("kvo.classes")
local Deck = require("kvo.layers.panels.device.taperecorder")
local Item = require("kvo.layers.panels.device.taperecorder.item")
local New = require("kvo.layers.panels.device.taperecorder.new")
local File = require("lumo.io.file")
local shared = os.getenv("KVO_SHARED_DIR") or ""
local realTapes = shared .. "/testdata/media/spectrum-tape/libspectrum"

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

local function readFile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local function listing(dir)
  local p = io.popen("cd '" .. dir .. "' && find . | sort")
  local s = p:read("*a")
  p:close()
  return s
end

-- A TAP whose BASIC loader runs code printing "OK", and a ZIP holding it in a folder.
local dir = home .. "/tapes"
sh("mkdir -p '" .. dir .. "/work'")
do
  local f = assert(io.open(dir .. "/ok.asm", "w"))
  f:write([[
        org 32768
        ld a, 2
        call 5633
        ld de, msg
        ld bc, 2
        call 8252
        ret
msg:    db "OK"
        end 32768
]])
  f:close()
  sh(string.format("cd '%s' && pasmo --tapbas ok.asm ok.tap >/dev/null 2>&1", dir))
  sh(string.format("cd '%s' && python3 -c \"import zipfile; z = zipfile.ZipFile('games.zip', 'w'); "
    .. "z.write('ok.tap', 'folder/Jet %%Set.tap'); z.close()\"", dir))
end
local okTap, zip = dir .. "/ok.tap", dir .. "/games.zip"

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
-- The deck is made at its first use, not with the window (its first frame would wait for it); its keys are bound
-- from the start.
check(m.tapePanel == nil and ctl.cmdActions.play and ctl.cmdActions.rec, "no deck made with the window, its keys bound")
local panel = m:tapeDeck()
check(panel and m.tapePanel == panel and m:tapeDeck() == panel, "the deck made once, at its first use")

-- The recording stand-in: voices started (by sound name) and stopped.
local started, stopped = {}, {}
local names = {}
for _, n in ipairs(Deck.SOUNDS) do names[panel:sample(n)] = n end
ctl.audio.playSample = function(_, sample, stereo, mode, gain)
  local v = { name = names[sample] or "?", mode = mode, gain = gain }
  started[#started + 1] = v
  return v
end
ctl.audio.stopVoice = function(_, v) stopped[#stopped + 1] = v.name end
local messages = {}
local message = ctl.message
ctl.message = function(self, o)
  messages[#messages + 1] = o.text
  return message(self, o)
end
local dialogs = {}
ctl.window.openPanel = function(_, groups, f) dialogs[#dialogs + 1] = { groups = groups, f = f } end
ctl.window.savePanel = function(_, groups, f) dialogs[#dialogs + 1] = { groups = groups, f = f, save = true } end

local function reset()
  for k in pairs(started) do started[k] = nil end
  for k in pairs(stopped) do stopped[k] = nil end
  for k in pairs(messages) do messages[k] = nil end
  for k in pairs(dialogs) do dialogs[k] = nil end
end

-- The 48K screen as text (the ROM's character set; unknown cells "?").
local function screenText(mach)
  local rom = require("brx.resources").dataNamed("kvo_rom_zxspectrum_zxspectrum48k")
  local index = zxscreen.index(ffi.string(rom.bytes + 0x3D00, 96 * 8))
  return table.concat(zxscreen.rows(mach.handle.ram[0], index), "\n")
end

-- Every key of a deck shows its symbol on the screen: pixels around the face's middle that stand out from the
-- key's own colour (taken low on its face, clear of any symbol).
local KEYS = { "recButton", "playButton", "rewButton", "fwdButton", "stopButton", "pauseButton" }
local function symbols(win, img, deck, name)
  for _, k in ipairs(KEYS) do
    local b = deck[k]
    local fr, fg, fb = gui.pixel(img, gui.at(win, b, b.w * 0.12, b.h * 0.75))
    local x0, y0 = gui.at(win, b, b.w * 0.2, b.h * 0.25)
    local x1, y1 = gui.at(win, b, b.w * 0.8, b.h * 0.7)
    local marked = 0
    for y = y0, y1 do
      for x = x0, x1 do
        local r, g, bl = gui.pixel(img, x, y)
        if math.max(math.abs(r - fr), math.abs(g - fg), math.abs(bl - fb)) > 60 then marked = marked + 1 end
      end
    end
    check(marked >= 20, "%s: the %s shows a symbol (%d pixels apart from its colour %d %d %d)", name, k, marked, fr,
      fg, fb)
  end
end

local function group(tape) return tape and tape.handle.block ~= nil and tonumber(tape.handle.block.group) or 0 end

local function latched()
  if panel.recButton.state then return "rec" end
  if panel.playButton.state then return "play" end
  return nil
end

-- Key presses as the user makes them: the keys' click handlers and the bound keyboard keys.
local PRESS = {
  rec = function() panel.recButton:click() end,
  play = function() panel.playButton:click() end,
  fwd = function() panel.fwdButton:click() end,
  rew = function() panel.rewButton:click() end,
  stop = function() panel.stopButton:click() end,
  End = function() ctl:keyDown({ keycode = 77 }) end,
  PageUp = function() ctl:keyDown({ keycode = 75 }) end,
  PageDown = function() ctl:keyDown({ keycode = 78 }) end,
  cmdEnd = function() ctl:keyCommand({ keyName = "End" }) end,
}

gui.steps(function()
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)
  check(ctl.mediaButtons.tape and ctl.cmdActions.tape, "the tape media button")
  check(panel and panel._class == Deck and panel.decoders.ext[#panel.decoders.ext] == "zip", "the deck")

  -- Bad input: no decoder, a cut TAP, tapes their readers refuse: deck, machine and screen unchanged.
  check(m:loadMedia(okTap) == true and messages[#messages] == "Tape Inserted.", "a tape inserted")
  local deck = panel.tape
  local bad = { dir .. "/ok.asm", zip .. "@:zip:@none.tap" }
  local cut = dir .. "/cut.tap"
  local cf = assert(io.open(cut, "wb"))
  cf:write(readFile(okTap):sub(1, 10))
  cf:close()
  bad[#bad + 1] = cut
  local haveReal = File.type(realTapes .. "/standard-tap.tap") == 1
  if haveReal then
    for _, f in ipairs({ "invalid-gdb.tzx", "invalid-archiveinfo.tzx", "invalid-warajevo-blockoffset.tap" }) do
      bad[#bad + 1] = realTapes .. "/" .. f
    end
  else
    print("real tapes absent (" .. realTapes .. "): their cases are left out")
  end
  for _, p in ipairs(bad) do
    reset()
    check(m:loadMedia(p) == false, "refused: %s", p)
    check(panel.tape == deck and m.handle.tape == deck.handle and panel.tapeView.tapeText == "ok",
      "the deck unchanged after %s", p)
    local tapeName = p:lower():match("%.tap$") or p:lower():match("%.tzx$")
    check((messages[1] == "Error loading.") == (tapeName ~= nil) and #started == 0, "message, no sound: %s", p)
  end
  if haveReal then
    for _, c in ipairs({ { "standard-tap.tap", 2 }, { "loopend.tzx", 2 } }) do
      check(panel:loadTape(realTapes .. "/" .. c[1], false), "loaded %s", c[1])
      check(#panel.menu.list.data >= c[2] and panel.menu.list.data[1].name ~= nil, "%s lists its blocks", c[1])
    end
  end

  -- The keys: {keys, messages, started, stopped, latched, deck state}; every case starts from the OK tape
  -- inserted and stopped (`writable`: unprotected; `pre`: before the keys).
  local CASES = {
    { "play twice", { "play", "play" }, { "Tape playing...", "Tape Stopped." }, "button,release", "", nil,
      function(t) return not panel.playing and t.handle.status == 0 end },
    { "record on a protected tape", { "rec" }, { "Tape write protected." }, "release", "", nil,
      function(t) return not panel.playing and t.handle.status == 0 end },
    { "record on a writable tape (command End)", { "cmdEnd" }, { "Tape recording..." }, "button", "", "rec",
      function(t) return panel.playing and t.handle.status == 2 end, writable = true },
    { "forward while play is latched", { "fwd" }, {}, "release", "", nil,
      function(t) return group(t) == 2 and not panel.playing end, pre = function() panel:play() end },
    { "stop with nothing latched", { "stop" }, {}, "eject", "", nil,
      function() return panel.tape == nil and m.handle.tape == nil and #dialogs == 1 end },
    { "play at the end", { "play" }, {}, "release", "", nil,
      function(t) return not panel.playing end,
      pre = function(t) for _ = 1, #t.blocks do t:fwd() end end },
    { "End", { "End" }, { "Tape playing..." }, "button", "", "play",
      function(t) return panel.playing and t.handle.status == 1 end },
    { "Page Down", { "PageDown" }, { "Block: " }, "button,rew,release", "rew", nil,
      function(t) return group(t) == 2 and not panel.rew end },
    { "Page Up", { "PageUp" }, { "Block: " }, "button,rew,release", "rew", nil,
      function(t) return group(t) == 1 and not panel.rew end, pre = function(t) t:fwd() end },
  }
  for _, c in ipairs(CASES) do
    if panel.playing then panel:stop() end
    check(panel:loadTape(okTap, false), "the OK tape")
    if c.writable then panel:writeProtect(false) end
    local tape = panel.tape
    if c.pre then c.pre(tape) end
    reset()
    for _, k in ipairs(c[2]) do PRESS[k]() end
    gui.frameWait("the wind of " .. c[1], function() return not panel.rew end)
    local msgs = {}
    for i, t in ipairs(messages) do msgs[i] = t:match("^Block: ") and "Block: " or t end
    check(table.concat(msgs, "|") == table.concat(c[3], "|"), "%s: messages %s", c[1], table.concat(messages, "|"))
    local s = {}
    for _, v in ipairs(started) do if v.name ~= "playing" then s[#s + 1] = v.name end end
    check(table.concat(s, ",") == c[4], "%s: started %s", c[1], table.concat(s, ","))
    local st = {}
    for _, v in ipairs(stopped) do if v ~= "playing" then st[#st + 1] = v end end
    check(table.concat(st, ",") == c[5], "%s: stopped %s", c[1], table.concat(st, ","))
    check(latched() == c[6], "%s: latched %s", c[1], tostring(latched()))
    check(c[7](tape), "%s: deck state", c[1])
    if panel.playing then panel:stop() end
  end

  -- The counter: eject at 123, another tape reads 123 at its start; the counter key gives 0; tapeT of
  -- 0xFFFFFFFF counts as 0.
  check(panel:loadTape(okTap, false), "tape")
  panel.resetCounter = panel:rawCounter() - 123
  check(math.abs(panel:counterReading() - 123) < 1e-9, "at 123")
  panel:eject()
  check(m.handle.tape == nil and m.handle.tapeT == 0, "eject clears the machine's deck")
  check(panel:loadTape(dir .. "/cut.tap", false) == false, "refused")
  check(panel:loadTape(zip .. "@:zip:@folder/Jet %Set.tap", false), "another tape")
  check(math.abs(panel:counterReading() % 1000 - 123) < 1e-6, "123 at the new tape's start: %g",
    panel:counterReading())
  PRESS.fwd()
  gui.frameWait("the wind", function() return not panel.rew end)
  panel.counterKey(panel)
  check(math.abs(panel:counterReading()) < 1e-9, "the counter key gives 0")
  m.handle.tapeT = 0xFFFFFFFF
  check(panel:rawCounter() == panel.tape:pos() / Deck.COUNTER_UNIT, "no pulse counts as 0")
  m.handle.tapeT = 0

  -- A ZIP member: named by the member, protected; unprotected, a removed block changes the deck only.
  reset()
  check(m:loadMedia(zip .. "@:zip:@folder/Jet %Set.tap") == true, "the member loads")
  local tape = panel.tape
  check(tape.name == "Jet %Set" and panel.tapeView.tapeText == "Jet %Set" and panel.writeprotection,
    "named %s, protected", tape.name)
  gui.frames(2)
  check(panel.tapeView.tapeName.text == nil or panel.tapeView.tapeText == "Jet %Set", "printed as it stands")
  local before, zipBytes = listing(home), readFile(zip)
  local entries = #tape.blocks
  check(not Item.removable(tape.blocks[1], panel.writeprotection), "no remove icon while protected")
  panel.menu.switch:mouseDown()
  check(not panel.writeprotection and Item.removable(tape.blocks[1], false), "unprotected")
  reset()
  local removed, saved = panel.menu:removeEntry(tape.blocks[1])
  check(removed and not saved and #tape.blocks == entries - 1, "removed in memory only")
  check(messages[1] and messages[1]:find("ZIP", 1, true), "the panel says why: %s", tostring(messages[1]))
  check(listing(home) == before and readFile(zip) == zipBytes, "no file written")

  -- A host TZX: each removal written back; the last real entry leaves "End of tape"; a failed write keeps
  -- the old file.
  do
    -- the OK tape's blocks as standard-speed TZX blocks
    local tzx = dir .. "/work/ok.tzx"
    local src, out, i = readFile(okTap), { "ZXTape!\26\1\20" }, 1
    while i + 1 <= #src do
      local n = src:byte(i) + 256 * src:byte(i + 1)
      out[#out + 1] = "\16\232\3" .. src:sub(i, i + 1 + n)
      i = i + 2 + n
    end
    local tf = assert(io.open(tzx, "wb"))
    tf:write(table.concat(out))
    tf:close()
    check(panel:loadTape(tzx, false), "the TZX")
    panel:writeProtect(false)
    tape = panel.tape
    local save = File.save
    File.save = function() return false, -13, "Permission denied" end
    local old = readFile(tzx)
    reset()
    local ok1, saved1 = panel.menu:removeEntry(tape.blocks[1])
    File.save = save
    check(ok1 and not saved1 and readFile(tzx) == old, "a failed write keeps the old file")
    check(messages[1] and messages[1]:find("Permission denied", 1, true), "and says so: %s", tostring(messages[1]))
    while Item.removable(tape.blocks[1], false) do
      local ok2, saved2 = panel.menu:removeEntry(tape.blocks[1])
      check(ok2 and saved2, "removed and written")
    end
    check(#tape.blocks == 1 and tape.blocks[1].name == Item.END, "End of tape is left: %s",
      tostring(tape.blocks[1] and tape.blocks[1].name))
    local again = require("kvo.devices.storage.tape.decoders.tzx").new(readFile(tzx), tzx)
    local names = {}
    for i, e in ipairs(again.blocks) do names[i] = tostring(e.name) end
    check(#again.blocks <= 1, "the file reads back: %s", table.concat(names, "|"))
    local p = io.popen("tzxlist '" .. tzx .. "' 2>&1; echo status=$?")
    local out = p:read("*a")
    p:close()
    check(out:find("status=0", 1, true), "tzxlist reads it: %s", out)
  end

  -- New blank tapes: each offered format, inserted writable.
  local offered = New.offered(panel.decoders.decoders)
  check(#offered == 4, "four formats make new tapes: %d", #offered)
  for _, d in ipairs(offered) do
    local path = dir .. "/work/blank_" .. d.ext
    check(panel.menu.new:create(d, path), "new %s", d.ext)
    check(File.type(path .. "." .. d.ext) == 1 and panel.tape and not panel.writeprotection
      and panel.tape.path == path .. "." .. d.ext, "an empty %s tape, writable", d.ext)
  end
  check(New.pathFor("/a/b.TAP", "tap") == "/a/b.TAP" and New.pathFor("/a/b", "tap") == "/a/b.tap", "paths")

  -- The motor: off stops the loop and leaves warp, on restarts both (on a tape long enough that the warp, however
  -- many frames a busy host takes to see the motor, cannot reach its end).
  local longTap = dir .. "/long.tap"
  local lf = assert(io.open(longTap, "wb"))
  lf:write(readFile(okTap):rep(40))
  lf:close()
  check(panel:loadTape(longTap, false), "the long tape")
  local motor = true
  panel.rem = function() return motor end
  reset()
  panel:play()
  if not ctl:warping() then ctl:toggleWarp() end
  gui.frameWait("the motor running", function() return panel.running end)
  check(panel.playingVoice and started[#started].name == "playing" and started[#started].gain == 3, "motor loop")
  motor = false
  gui.frameWait("the motor stopped", function() return not panel.running end)
  check(not ctl:warping() and panel.playingVoice == nil and stopped[#stopped] == "playing", "loop and warp off")
  motor = true
  gui.frameWait("the motor again", function() return panel.running end)
  gui.frameWait("warp again", function() return ctl:warping() end)
  check(panel.playingVoice ~= nil, "loop again")
  panel.rem = Deck.instances.rem
  ctl:warpOff()
  panel:stop()

  -- The user's view: the tape dropped on the window, the deck shown from its media button, LOAD "" and play.
  panel:eject()
  ctl:dropFiles({ okTap })
  check(panel.tape and panel.tape.name == "ok", "dropped")
  local t0 = os.clock()
  ctl:cmdAction("tape")
  gui.frameWait("the deck shown", function() return ctl.panel == panel and panel.color.a == 1 end)
  print(string.format("media button to the deck shown: %.0f ms of CPU", (os.clock() - t0) * 1000))
  -- (the reels where they start, no message over the deck)
  for _, r in ipairs(panel.tapeView.reels) do r.angle = 0 end
  ctl.messageBox.visible = false
  panel:counterKey()
  gui.frames(3)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/taperecorder_deck.png")
  gui.matches(img, "taperecorder_deck", { tolerance = 8, maxDiff = 3000 })
  symbols(win, img, panel, "the 48K's deck")
  -- (typed with the machine stopped: typeCommand runs the frames itself) j = LOAD, Symbol Shift + P = "
  ctl:stop()
  m:typeCommand('j""\\n')
  ctl:start()
  panel:playKey(true)
  -- (a state saved in the second block at the machine's own speed, where no frame can step over the block; the
  -- rest loads in warp)
  local saved
  local t1 = C.brxTimerGetTime()
  while panel.playing do
    check(C.brxTimerGetTime() - t1 < 90, "time-out while the tape loads")
    if not saved and group(panel.tape) == 2 then
      saved = m:saveMedia()
      ctl:toggleWarp()
    end
    gui.frames(1)
  end
  check(not ctl:warping(), "warp off at the end")
  gui.frames(20)
  img = gui.present(win)
  gui.save(img, gui.out .. "/taperecorder_loaded.png")
  local text = screenText(m)
  check(text:find("OK", 1, true), "the program printed OK:\n%s", text)
  check(saved and saved[1] and saved[1].type == "tape", "a state saved mid-load")
  panel:eject()
  m:loadMediaSnap(saved[1])
  check(panel.tape and panel.tape:saveState().blockIndex == saved[1].blockIndex and panel.playing,
    "the state restores the tape at its place")

  -- Eject while running, then 100 frames.
  panel:eject()
  gui.frames(100)
  ctl:transition(nil)
  gui.frames(20)

  -- The datacorders.
  for _, c in ipairs({ { "plus2", "kvo.machine.zxspectrum.plus2" }, { "plus2a", "kvo.machine.zxspectrum.plus2a" } }) do
    local cls = classes.get("machine", c[2])
    local m2 = cls and cls.new { path = home .. "/" .. c[1] .. ".lson" }
    if not (m2 and m2:romAvailable() == "ok") then
      print("no " .. c[1] .. " firmware: its datacorder is left out")
    else
      local w2 = Emulation.window(m2, nil, {}, 800)
      local c2 = w2.controller
      local p2 = m2:tapeDeck()
      check(p2._class == require("kvo.layers.panels.device.zxspectrum." .. c[1] .. ".datacorder"), "%s deck", c[1])
      check(p2.counter == nil and p2.counterButton == nil, "no counter")
      c2.audio.playSample = ctl.audio.playSample
      c2.audio.stopVoice = ctl.audio.stopVoice
      local message2 = c2.message
      c2.message = function(self, o)
        messages[#messages + 1] = o.text
        return message2(self, o)
      end
      check(p2:loadTape(okTap, true), "a tape in the datacorder")
      c2:cmdAction("tape")
      gui.frameWait("the datacorder shown", function() return c2.panel == p2 and p2.color.a == 1 end)
      reset()
      p2.playButton:click()
      check(p2.playing and p2.playButton.state and messages[1] == "Tape playing...", "%s play", c[1])
      -- (the reels turn with the wall clock while it plays: stopped where they start for the picture)
      p2.tapeView:animate(0)
      for _, r in ipairs(p2.tapeView.reels) do r.angle = 0 end
      c2.messageBox.visible = false
      gui.frames(3)
      local shot = gui.present(w2)
      gui.save(shot, gui.out .. "/taperecorder_" .. c[1] .. ".png")
      gui.matches(shot, "taperecorder_" .. c[1], { tolerance = 8, maxDiff = 3000 })
      symbols(w2, shot, p2, c[1])
      p2.stopButton:click()
      check(not p2.playing, "%s stop", c[1])
      c2.close = function(self)
        self:stop()
        self.audio:stop()
        self.window:hide()
      end
      w2:close()
    end
  end
  -- (the deck's samples live as long as the program; no voice ever played them here)
  for _, n in ipairs(Deck.SOUNDS) do panel:sample(n):free() end
  sh("rm -rf '" .. home .. "'")
  gui.finish()
end)
