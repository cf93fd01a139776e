-- States saved during a tape load: written to a state file at any frame of the load and read back into a fresh
-- machine, they end in the very state of the run that was never interrupted (machine, picture and deck), on the
-- Spectrum 48K and 128K, the CPC and the MSX; also while a tape the machine itself recorded (SAVE onto a new
-- tape in the deck) plays back, on the 48K and the CPC 464. A state whose tape part does not fit its tape is
-- refused whole.
local t = require("testing")
local bit = require("bit")
local zxt = require("zxspectrum")
local cpc = require("cpc")
local msx = require("msx")
local Machine = require("kvo.machine")
local lson = require("lumo.data.lson")
local images = require("kvo.devices.storage.tape.images")
local withLock = require("kvo.controller.lock").withLock

-- A TAP of a BASIC program of 8006 bytes (one REM line of 8000 characters) under the header "loadme".
local function basicTap(path)
  local function block(s)
    local x = 0
    for i = 1, #s do x = bit.bxor(x, s:byte(i)) end
    s = s .. string.char(x)
    return string.char(#s % 256, math.floor(#s / 256)) .. s
  end
  local text = {}
  for i = 0, 7999 do text[#text + 1] = string.char(65 + i % 26) end
  local line = "\0\10" .. string.char(8002 % 256, math.floor(8002 / 256)) .. "\234" .. table.concat(text) .. "\13"
  local n = #line
  local header = "\0\0" .. "loadme    " .. string.char(n % 256, math.floor(n / 256), 0, 0x80, n % 256,
    math.floor(n / 256))
  local f = assert(io.open(path, "wb"))
  f:write(block(header) .. block("\255" .. line))
  f:close()
  return path
end

-- A CAS of a BASIC header block and a data block of 4 KB.
local function casTape(path)
  local marker = "\31\166\222\186\204\19\125\116"
  local body = {}
  for i = 0, 4095 do body[#body + 1] = string.char(i * 7 % 256) end
  local f = assert(io.open(path, "wb"))
  f:write(marker .. string.rep("\211", 10) .. "LOADME" .. marker .. table.concat(body))
  f:close()
  return path
end

-- The machine's whole state as the state file holds it, and the deck's counter: long texts (RAM pages, the
-- picture) stand as they are, compared whole.
local function stateOf(m)
  local st = lson.decode(lson.encode(m:state()))
  return { snap = st.snap, media = st.media, pos = m.tape and m.tape:pos() }
end

-- The paths where two states differ (at most 8); data blocks (RAM, video memory) compare by their bytes.
local function differences(a, b, path, out)
  out = out or {}
  path = path or ""
  local function bytes(v) return type(v) == "table" and v.sz and v.bytes and tostring(v) or v end
  a, b = bytes(a), bytes(b)
  if type(a) == "table" and type(b) == "table" then
    local keys = {}
    for k in pairs(a) do keys[k] = true end
    for k in pairs(b) do keys[k] = true end
    for k in pairs(keys) do differences(a[k], b[k], path .. "." .. tostring(k), out) end
  elseif a ~= b and #out < 8 then
    local function show(v) return type(v) == "string" and #v > 40 and ("<" .. #v .. " chars>") or tostring(v) end
    out[#out + 1] = path .. ": " .. show(a) .. " / " .. show(b)
  end
  return out
end

local CDT = "cpc-tape/sjasmplus/savecdt_code.cdt.gz"

-- A new tape of the extension's class, made as the deck's "New" makes it (the empty image written, then read as
-- the machine reads its tapes), in the deck and stopped.
local function newTape(m, path)
  require(images.classes[path:match("%.(%w+)$")]).createNew(path)
  local tape = assert(m:readTape(path))
  m:insertTape(tape)
  return tape
end

-- A deck key as the deck panel takes it: the tape's method under the emulation controller's lock.
local function key(m, method, ...) return withLock(m.controller, m.tape[method], m.tape, ...) end

-- The machine's own SAVE onto a new tape (`save` typed, the deck recording from its prompt on, stopped when the
-- machine is done: an entry `named` among the blocks), then the tape wound back to its first entry and played
-- under `load`: a recorded tape played back.
local function recordAndPlay(m, path, save, named, load)
  newTape(m, path)
  m:typeCommand(save)
  t.eq(key(m, "rec"), true, "recording")
  m:typeCommand("\n")
  m:runFrames(900)
  t.eq(key(m, "stop"), true, "the recording written")
  local names = {}
  for i, e in ipairs(m.tape.blocks) do names[i] = e.name end
  t.ok(table.concat(names, "|"):find(named, 1, true), table.concat(names, "|"))
  t.eq(key(m, "go", 1), true)
  m:typeCommand(load)
  t.eq(key(m, "play"), true, "playing")
end

-- Each case: the test media it needs (`media`), a fresh machine with its firmware (`fresh`: it skips before it
-- makes a rig, whose native controller a skip would leave unfreed), the tape and the load command given to one
-- (`start`), the frames at which states are saved and the frame at which the runs are compared, where the
-- uninterrupted run has `loaded` the program.
local CASES = {
  {
    name = "Spectrum 48K, LOAD \"\" of a TAP",
    fresh = function()
      zxt.needRoms("spectrum48k")
      local rig = zxt.rig("spectrum48k")
      rig.machine:loadRoms()
      return rig
    end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(basicTap(dir .. "/prog.tap")))
      m:typeCommand('j""\\n')
    end,
    saves = { 20, 60, 100, 250, 300, 400 },
    compare = 700,
  },
  {
    name = "Spectrum 128K, LOAD \"\" of a TAP",
    fresh = function()
      zxt.needRoms("spectrum128k")
      local rig = zxt.rig("spectrum128k")
      rig.machine:loadRoms()
      return rig
    end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(basicTap(dir .. "/prog.tap")))
      -- the menu's first entry (Tape Loader) with Enter
      m:typeCommand("\\n")
    end,
    saves = { 20, 100, 250, 350 },
    compare = 600,
  },
  {
    name = "CPC 464, CAT of a CDT",
    media = CDT,
    fresh = function() return cpc.rig("cpc464") end,
    start = function(m, dir)
      local cdt = dir .. "/code.cdt"
      if not io.open(cdt) then
        t.ok(os.execute(("gzip -dc '%s/testdata/media/%s' > '%s'"):format(t.shared, CDT, cdt)) == 0, "gzip")
      end
      m:bootFast()
      assert(m:loadMedia(cdt))
      m:typeCommand("cat\n ")
    end,
    saves = { 10, 80, 150, 220 },
    compare = 400,
  },
  {
    name = "Spectrum 48K, a program SAVEd onto a new TZX and LOADed from it",
    fresh = function()
      zxt.needRoms("spectrum48k")
      local rig = zxt.rig("spectrum48k")
      rig.machine:loadRoms()
      return rig
    end,
    start = function(m, dir)
      m:bootFast()
      m:typeCommand("10ehello\\n") -- 10 REM hello
      recordAndPlay(m, dir .. "/rec.tzx", 's"rec"\\n', 'Program "rec"', 'j""\\n')
    end,
    saves = { 5, 60, 150, 300, 420, 480 },
    compare = 700,
    loaded = function(m) return table.concat(zxt.screenText(m), "\n"):find("0 OK", 1, true) end,
  },
  {
    name = "CPC 464, a program SAVEd onto a new CDT and LOADed from it",
    fresh = function() return cpc.rig("cpc464") end,
    start = function(m, dir)
      m:bootFast()
      m:typeCommand('10 print "recorded"\n')
      recordAndPlay(m, dir .. "/rec.cdt", 'save"rec"\n', 'CPC "REC" block 1', 'load"rec"\n')
      m:typeCommand("\n")
    end,
    saves = { 5, 150, 350, 500, 700 },
    compare = 900,
    loaded = function(m) return table.concat(cpc.screenText(m), "\n"):find("Loading REC block 1\nReady", 1, true) end,
  },
  {
    name = "MSX, a CAS in the deck from the start",
    fresh = function() return msx.rig("hx10") end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(casTape(dir .. "/prog.cas")))
      m:typeCommand('cload\n')
    end,
    saves = { 10, 60, 150, 250 },
    compare = 400,
  },
}

for _, c in ipairs(CASES) do
  t.case("tape load resumed from a state file: " .. c.name, function()
    if c.media then t.media(c.media) end
    local dir = t.tmpdir()
    -- The run that is never interrupted.
    local ref = c.fresh()
    c.start(ref.machine, dir)
    ref.machine:runFrames(c.compare)
    if c.loaded then t.ok(c.loaded(ref.machine), "the program loaded") end
    local want = stateOf(ref.machine)
    ref:close()
    -- The same run, writing a state file at each frame of the table as the window's Save State does.
    local run = c.fresh()
    c.start(run.machine, dir)
    local at = 0
    for i, f in ipairs(c.saves) do
      run.machine:runFrames(f - at)
      at = f
      t.eq(Machine.writeState(dir .. "/s" .. i .. ".kvostate", run.machine:state()), true)
    end
    run.machine:runFrames(c.compare - at)
    t.eq(table.concat(differences(stateOf(run.machine), want), "\n"), "", "saving states changes nothing")
    run:close()
    -- Each state file read into a fresh machine, as the window's Load State does, then run to the same frame.
    for i, f in ipairs(c.saves) do
      local back = c.fresh()
      t.eq(back.machine:loadState(dir .. "/s" .. i .. ".kvostate"), true, "loaded")
      back.machine:runFrames(c.compare - f)
      t.eq(table.concat(differences(stateOf(back.machine), want), "\n"), "", "saved at frame " .. f)
      back:close()
    end
    t.removeTree(dir)
  end)
end

-- A state whose tape part does not fit the tape its file reads as now is refused whole: the machine it is loaded
-- into stays as it was, tape and all.
t.case("a state whose tape part does not fit its tape changes nothing", function()
  local c
  for _, x in ipairs(CASES) do
    if x.name:find("SAVEd onto a new TZX", 1, true) then c = x end
  end
  local dir = t.tmpdir()
  local run = c.fresh()
  c.start(run.machine, dir)
  run.machine:runFrames(150)
  local good = lson.decode(lson.encode(run.machine:state()))
  run:close()
  local function tapeEntry(st)
    for _, e in ipairs(st.media) do
      if e.type == "tape" then return e end
    end
  end
  t.eq(tapeEntry(good).path, dir .. "/rec.tzx")
  local VARIANTS = {
    { "a counter past its block", function(st) tapeEntry(st).counter = 99999999 end, "bad counter" },
    { "a block past the tape", function(st) tapeEntry(st).blockIndex = 5000 end, "bad blockIndex" },
    { "the tape's file made a new empty tape", function()
      require("kvo.devices.storage.tape.decoders.tzx").createNew(dir .. "/rec.tzx")
    end, "bad blockIndex" },
  }
  for i, v in ipairs(VARIANTS) do
    local st = lson.decode(lson.encode(good))
    v[2](st)
    local path = dir .. "/bad" .. i .. ".kvostate"
    t.eq(Machine.writeState(path, st), true)
    local other = c.fresh()
    CASES[1].start(other.machine, dir)
    other.machine:runFrames(40)
    local before = stateOf(other.machine)
    local ok, what, why = other.machine:loadState(path)
    t.eq({ ok, what }, { nil, "Invalid state file" }, v[1])
    t.ok(tostring(why):find("does not hold the saved place", 1, true) and why:find(v[3], 1, true), v[1] .. ": " .. tostring(why))
    t.eq(table.concat(differences(stateOf(other.machine), before), "\n"), "", v[1] .. ": nothing changed")
    other:close()
  end
  t.removeTree(dir)
end)
