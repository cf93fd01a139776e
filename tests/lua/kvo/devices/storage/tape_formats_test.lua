-- Tape image readers and writers, below the deck: what each file turns into, what is refused, and the encoders.
local t = require("testing")
local fixtures = require("tapefixtures")
local F = require("kvo.devices.storage.tape.format")
local TZX = require("kvo.devices.storage.tape.formats.tzx")
local TAP = require("kvo.devices.storage.tape.formats.tap")
local PZX = require("kvo.devices.storage.tape.formats.pzx")
local CSW = require("kvo.devices.storage.tape.formats.csw")
local CAS = require("kvo.devices.storage.tape.formats.cas")

local need = t.media

local parsers = { tzx = TZX, cdt = TZX, tsx = TZX, tap = TAP, pzx = PZX, csw = CSW, cas = CAS }
local function parse(name, s) return parsers[name:match("%.(%w+)$")].parse(s) end

-- Compares through a printed form, so a failure shows both sides.
local function show(v)
  if type(v) ~= "table" then return type(v) == "string" and string.format("%q", v) or tostring(v) end
  local out = {}
  for i, x in ipairs(v) do out[i] = show(x) end
  local keys = {}
  for k in pairs(v) do
    if type(k) ~= "number" or k > #v or k < 1 then keys[#keys + 1] = tostring(k) end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do out[#out + 1] = k .. "=" .. show(v[k]) end
  return "{" .. table.concat(out, ", ") .. "}"
end
local function same(a, b, msg) t.eq(show(a), show(b), msg) end

local function names(plan)
  local out = {}
  for _, st in ipairs(plan.steps) do
    if st.name then out[#out + 1] = st.name end
  end
  return out
end

local function durations(plan)
  local out = {}
  for i, p in ipairs(F.pulses(plan)) do out[i] = p[2] end
  return out
end

-- Little builders for hand-made TZX files.
local le16, le24, le32 = F.le16, F.le24, F.le32
local function tzx(...) return TZX.header() .. table.concat({ ... }) end
local function tone(d, n) return "\18" .. le16(d) .. le16(n or 1) end
local function jump(off) return "\35" .. le16(off % 65536) end
local function call(...)
  local offs = { ... }
  local s = "\38" .. le16(#offs)
  for _, o in ipairs(offs) do s = s .. le16(o % 65536) end
  return s
end
local RET = "\39"
local function loop(n) return "\36" .. le16(n) end
local LOOPEND = "\37"

t.case("sample tapes load as their sources expect, or are refused with a message", function()
  local cases = {
    { "empty-drb.tzx", ok = true },
    { "loopend.tzx", ok = true },
    { "turbo-zeropilot.tzx", ok = true, first = { 0, 667 } },
    { "loop.tzx", ok = true },
    { "loop2.tzx", ok = true, entries = 4 },
    { "jump.tzx", ok = true, entries = 3 },
    { "empty.csw", ok = true },
    { "standard-tap.tap", ok = true },
    { "invalid-gdb.tzx", err = "TZX: generalized data block" },
    { "invalid-archiveinfo.tzx", err = "TZX: archive info block" },
    -- a last block that runs past the end of the file is kept as it stands
    { "invalid-hardwareinfo.tzx", ok = true, entries = 2 },
    { "invalid-custominfo.tzx", ok = true, entries = 2 },
    { "invalid.tzx", ok = true, entries = 2 },
    { "invalid-warajevo-blockoffset.tap", err = "TAP: no whole block: a block of length 0" },
  }
  for _, c in ipairs(cases) do
    local s = need("spectrum-tape/libspectrum/" .. c[1])
    local ok, plan = pcall(parse, c[1], s)
    if c.ok then
      t.ok(ok, c[1] .. ": " .. tostring(plan))
      local n = names(plan)
      t.eq(n[#n], "End of tape", c[1])
      if c.entries then t.eq(#n, c.entries, c[1]) end
      if c.first then same(F.pulses(plan)[1], c.first, c[1]) end
    else
      t.eq(ok, false, c[1] .. " must be refused")
      t.ok(tostring(plan):find(c.err, 1, true), c[1] .. ": " .. tostring(plan))
    end
  end
end)

t.case("pulse edges of the sample tapes", function()
  local text = need("spectrum-tape/libspectrum/EXPECTED-edges.txt")
  local n = fixtures.checkEdges(t, text, function(name)
    return F.pulses(parse(name, need("spectrum-tape/libspectrum/" .. name)))
  end, true)
  t.eq(n, 4)
end)

t.case("truncated and damaged images give a format message, never a script fault", function()
  local files = { "spectrum-tape/libspectrum/trailing-pause-block.tzx", "spectrum-tape/libspectrum/no-pilot-gdb.tzx",
    "spectrum-tape/libspectrum/zero-tail.pzx", "spectrum-tape/libspectrum/standard-tap.tap",
    "spectrum-tape/libspectrum/raw-data-block.tzx", "spectrum-tape/libspectrum/empty.csw" }
  math.randomseed(7)
  local tried = 0
  for _, rel in ipairs(files) do
    local s = need(rel)
    local variants = {}
    for n = 0, #s - 1 do variants[#variants + 1] = s:sub(1, n) end
    for _ = 1, 200 do
      local p = math.random(1, #s)
      variants[#variants + 1] = s:sub(1, p - 1) .. string.char(math.random(0, 255)) .. s:sub(p + 1)
    end
    for _, v in ipairs(variants) do
      local ok, err = pcall(parse, rel, v)
      if not ok then
        t.ok(tostring(err):match("^%u%u%u: "), rel .. ": " .. tostring(err))
      end
      tried = tried + 1
    end
  end
  t.ok(tried > 0)
end)

t.case("TZX jumps, loops and calls", function()
  local function played(s) return durations(TZX.parse(s)) end
  local closing = 139776
  same(played(tzx(jump(3), tone(200), jump(3), tone(100), jump(-3), tone(300))), { 100, 200, 300, closing },
    "a negative jump goes backwards")
  -- A loop of 3 repetitions over two blocks gives six playable blocks.
  local plan = TZX.parse(tzx(loop(3), tone(10), tone(20), LOOPEND, tone(30)))
  same(durations(plan), { 10, 20, 10, 20, 10, 20, 30, closing })
  t.eq(#names(plan), 7 + 2)
  same(played(tzx(call(2, 4), jump(5), tone(100), RET, tone(200), RET, tone(300))), { 100, 200, 300, closing },
    "calls return to the block after the call")
  same(played(tzx(LOOPEND, RET, tone(5))), { 5, closing }, "loop end and return with nothing open are skipped")
  local bad = {
    { tzx(tone(1), jump(0)), "repeats the walk forever" },
    { tzx(jump(2), tone(1), jump(-1)), "repeats the walk forever" },
    { tzx(loop(2), jump(0), LOOPEND), "repeats the walk forever" },
    { tzx(call(1), tone(1), jump(-2)), "nest too deep" },
    { tzx(call(0)), "nest too deep" },
    { tzx(jump(-5)), "before the first block" },
  }
  for _, c in ipairs(bad) do t.raises(function() TZX.parse(c[1]) end, c[2]) end
  -- Saving writes back every raw block once, in file order, whatever the walk did.
  local file = tzx(jump(2), tone(7), loop(2), tone(8), LOOPEND)
  local raws = {}
  for _, st in ipairs(TZX.parse(file).steps) do
    for _, r in ipairs(st.raw or {}) do raws[#raws + 1] = r end
  end
  t.eq(TZX.header() .. table.concat(raws), file)
end)

-- The walk of jumps, loops and calls as the TZX rules describe it, written plainly: the tones it plays, or false
-- when it is still walking after `cap` blocks.
local function referenceWalk(blocks, cap, maxQueue)
  maxQueue = maxQueue or TZX.MAX_QUEUE
  local out, i, steps = {}, 1, 0
  local loopStart, loopCount = nil, 0
  local queue = {}
  while i <= #blocks do
    steps = steps + 1
    if steps > cap or #queue > maxQueue then return false end
    local b = blocks[i]
    local nexti = i + 1
    if b.kind == "tone" then
      out[#out + 1] = b.d
    elseif b.kind == "jump" then
      nexti = i + b.off
      if nexti < 1 then return "before the first block" end
    elseif b.kind == "loop" then
      loopStart, loopCount = i + 1, b.n
    elseif b.kind == "loopend" then
      if loopStart then
        loopCount = loopCount - 1
        if loopCount > 0 then nexti = loopStart else loopStart = nil end
      end
    elseif b.kind == "call" and #b.offs > 0 then
      for k = 1, #b.offs do
        if i + b.offs[k] < 1 then return "before the first block" end
      end
      for k = 2, #b.offs do table.insert(queue, i + b.offs[k]) end
      table.insert(queue, i + 1)
      nexti = i + b.offs[1]
    elseif b.kind == "return" and #queue > 0 then
      nexti = table.remove(queue, 1)
    end
    i = nexti
  end
  return out
end

t.case("TZX walks of random jumps, loops, calls and returns play what the plain walk plays", function()
  math.randomseed(1234)
  -- Smaller bounds keep the walks that never end cheap; the walks that end stay well inside them.
  local saved = { TZX.MAX_QUEUE, TZX.MAX_VISITS, F.MAX_BLOCKS }
  TZX.MAX_QUEUE, TZX.MAX_VISITS, F.MAX_BLOCKS = 256, 8192, 4096
  local CAP, compared, refused = 2000, 0, 0
  for _ = 1, 3000 do
    local blocks, raw = {}, {}
    for i = 1, math.random(1, 10) do
      local k = math.random(1, 7)
      local b
      if k <= 2 then b = { kind = "tone", d = 1000 + i }; raw[i] = tone(b.d)
      elseif k == 3 then b = { kind = "jump", off = math.random(-4, 4) }; raw[i] = jump(b.off)
      elseif k == 4 then b = { kind = "loop", n = math.random(0, 3) }; raw[i] = loop(b.n)
      elseif k == 5 then b = { kind = "loopend" }; raw[i] = LOOPEND
      elseif k == 6 then
        b = { kind = "call", offs = {} }
        for j = 1, math.random(0, 4) do b.offs[j] = math.random(-4, 5) end
        raw[i] = call(unpack(b.offs))
      else b = { kind = "return" }; raw[i] = RET end
      blocks[i] = b
    end
    local file = tzx(unpack(raw))
    local want = referenceWalk(blocks, CAP)
    local ok, plan = pcall(TZX.parse, file)
    if type(want) == "table" then
      t.ok(ok, "a walk that ends must play: " .. tostring(plan))
      local got = durations(plan)
      t.eq(table.remove(got), 139776, "the closing pause")
      same(got, want)
      compared = compared + 1
    elseif type(want) == "string" then
      t.eq(ok, false)
      t.ok(tostring(plan):find(want, 1, true), tostring(plan))
    elseif ok then
      -- Still walking after CAP blocks: a long but finite walk must agree as far as the plain one went.
      local got = durations(plan)
      t.eq(table.remove(got), 139776, "the closing pause")
      same(got, referenceWalk(blocks, math.huge, math.huge))
    else
      t.ok(tostring(plan):match("^TZX: "), tostring(plan))
      refused = refused + 1
    end
  end
  TZX.MAX_QUEUE, TZX.MAX_VISITS, F.MAX_BLOCKS = saved[1], saved[2], saved[3]
  t.ok(compared > 1000 and refused > 10, compared .. " compared, " .. refused .. " refused")
end)

-- Hand-made images that showed reader faults (see the README beside them): what each plays, or its refusal.
t.case("regression images play as the tape rules say, or are refused", function()
  local dir = "spectrum-tape/regressions/"
  local LONG = F.LONGEST
  local function total(pulses)
    local sum = 0
    for _, p in ipairs(pulses) do sum = sum + p[2] end
    return sum
  end
  local cases = {
    { "tzx-call-sequence-3-calls.tzx", tones = { 1000, 1001, 1002, 9999, 139776 } },
    { "tzx-call-sequence-10-calls.tzx",
      tones = { 1000, 1001, 1002, 1003, 1000, 1001, 1002, 1003, 1000, 1001, 9999, 139776 } },
    -- A level of exactly 0xFFFFFFFF T plays as two runs of one level; the standard block after it plays.
    { "tzx-drb-pulse-0xffffffff.tzx", first = { LONG, 0xFFFFFFFF - LONG, F.PILOT } },
    { "tzx-gdb-pulse-0xffffffff.tzx", first = { LONG, 0xFFFFFFFF - LONG, F.PILOT } },
    { "tzx-gdb-pulse-over-2pow32.tzx", total = 6553639776 },
    { "tzx-loop-65535x15-tones.tzx", err = "TZX: the image holds more than 65536 blocks" },
  }
  for _, c in ipairs(cases) do
    local ok, plan = pcall(TZX.parse, need(dir .. c[1]))
    if c.err then
      t.eq(ok, false, c[1])
      t.ok(tostring(plan):find(c.err, 1, true), c[1] .. ": " .. tostring(plan))
    else
      t.ok(ok, c[1] .. ": " .. tostring(plan))
      -- Every stop marker stops here: none may come from the data.
      local pulses = F.pulses(plan, F.STOP48K)
      t.eq(pulses[#pulses][2], 139776, c[1] .. ": plays to the closing pause")
      if c.tones then same(durations(plan), c.tones, c[1]) end
      if c.first then
        same({ pulses[1][2], pulses[2][2], pulses[3][2] }, c.first, c[1])
        t.eq(pulses[1][1], pulses[2][1], c[1] .. ": one level")
      end
      if c.total then t.eq(total(pulses), c.total, c[1]) end
    end
  end
end)

t.case("small images that would cost seconds and gigabytes are refused early", function()
  -- 3000 TAP blocks of one byte: each plays for seven seconds of pauses and pilot.
  local tap = string.rep(le16(1) .. "\0", 3000)
  t.raises(function() TAP.parse(tap) end, "TAP: the image plays for more than 4 hours")
  -- A pulse stream that inflates beyond the bound.
  local saved = F.MAX_INFLATE
  F.MAX_INFLATE = 4096
  local Data = require("lumo.data")
  local z = tostring(Data.new(string.rep("\1", 5000)):z())
  local csw2 = CSW.SIGNATURE .. "\26\2\0" .. le32(44100) .. le32(5000) .. "\2\0\0" .. string.rep("\0", 16) .. z
  local ok, err = pcall(CSW.parse, csw2)
  F.MAX_INFLATE = saved
  t.eq(ok, false)
  t.ok(tostring(err):find("CSW: compressed pulse data: zlib: the output exceeds the limit of 4096 bytes", 1, true),
    tostring(err))
  -- A generalized data pilot of 1000 x 65535 repeats of a pulse that keeps its level: one long level, found
  -- without stepping through 65 million symbols.
  local entries = string.rep("\0" .. le16(65535), 1000)
  local body = le16(0) .. le32(1000) .. "\1\1" .. le32(0) .. "\0\0" .. "\1" .. le16(3) .. entries
  local plan = TZX.parse(tzx("\25" .. le32(#body) .. body))
  local pulses = F.pulses(plan)
  same({ #pulses, pulses[1][2] }, { 2, 3 * 65535 * 1000 })
  -- A TZX pulse longer than four hours is refused, not wrapped.
  body = le16(0) .. le32(1000) .. "\1\1" .. le32(0) .. "\0\0" .. "\1" .. le16(65535) .. entries
  t.raises(function() TZX.parse(tzx("\25" .. le32(#body) .. body)) end, "TZX: the image plays for more than 4 hours")
  -- Generalized data blocks are held to the run limit before a pulse is played, by counting the runs their
  -- symbols make: a block needing exactly the limit reads, one run less refuses it. Symbols: flag, pulses.
  local function gdb(pilot, reps, data, stream, bits)
    local function table_(syms, np)
      local out = {}
      for _, sym in ipairs(syms) do
        out[#out + 1] = string.char(sym[1])
        for i = 1, np do out[#out + 1] = le16(sym[i + 1] or 0) end
      end
      return table.concat(out)
    end
    local function width(syms)
      local np = 0
      for _, sym in ipairs(syms) do np = math.max(np, #sym - 1) end
      return np
    end
    local npp, npd = width(pilot), width(data)
    local ps = {}
    for _, r in ipairs(reps) do ps[#ps + 1] = string.char(r[1]) .. le16(r[2]) end
    local b = le16(0) .. le32(#reps) .. string.char(npp, #pilot % 256) .. le32(#stream > 0 and bits or 0)
      .. string.char(npd, #data % 256)
    if #reps > 0 then b = b .. table_(pilot, npp) .. table.concat(ps) end
    if bits > 0 then b = b .. table_(data, npd) .. stream end
    return tzx("\25" .. le32(#b) .. b)
  end
  local saved = F.MAX_RUNS
  for i, img in ipairs({
    gdb({ { 0, 5, 6 }, { 1, 5, 6, 7 } }, { { 0, 3 }, { 1, 2 } }, {}, "", 0),
    gdb({ { 2, 5, 6 }, { 3, 9 }, { 1, 4 } }, { { 0, 4 }, { 1, 5 }, { 2, 3 }, { 0, 2 } }, {}, "", 0),
    gdb({ { 3, 5, 6, 7 } }, { { 0, 6 } }, { { 0, 8, 9 } }, "x", 7),        -- one data symbol, pulses flip
    gdb({}, {}, { { 1, 8 }, { 3, 8, 9 }, { 2, 4 }, { 0, 3, 3, 3 } }, "\27\228\57", 12),
  }) do
    F.MAX_RUNS = saved
    local runs = TZX.parse(img).runs
    F.MAX_RUNS = runs
    local ok, err = pcall(TZX.parse, img)
    F.MAX_RUNS = runs - 1
    local refused, err2 = pcall(TZX.parse, img)
    F.MAX_RUNS = saved
    t.ok(ok, "block " .. i .. ": " .. tostring(err))
    t.eq(refused, false, "block " .. i)
    t.ok(tostring(err2):find("TZX: the image needs more than " .. (runs - 1) .. " pulse runs", 1, true), tostring(err2))
  end
  -- Twenty million symbols of one two-pulse symbol in a 46-byte block: refused at once.
  t.raises(function() TZX.parse(gdb({}, {}, { { 0, 821, 820 } }, "x", 20000000)) end,
    "TZX: the image needs more than 16777216 pulse runs")
end)

t.case("TZX block bodies", function()
  -- Generalized data with an alphabet size of 0: 256 symbols of 8 bits each.
  local tbl = {}
  for k = 0, 255 do tbl[#tbl + 1] = "\0" .. le16(100 + k) end
  local body = le16(0) .. le32(0) .. "\0\0" .. le32(2) .. "\1\0" .. table.concat(tbl) .. "\5\255"
  same(durations(TZX.parse(tzx("\25" .. le32(#body) .. body))), { 105, 355, 139776 })
  -- Pulses of one level are merged; a symbol may keep the level.
  body = le16(0) .. le32(0) .. "\0\0" .. le32(3) .. "\2\2" .. "\0" .. le16(10) .. le16(20) .. "\1" .. le16(5)
    .. le16(0) .. "\64"
  same(F.pulses(TZX.parse(tzx("\25" .. le32(#body) .. body))), { { 0, 10 }, { 1, 20 + 5 }, { 0, 10 },
    { 1, 20 }, { 0, 139776 } })
  -- CSW block with a sample rate of 0.
  body = le16(0) .. le24(0) .. "\1" .. le32(1) .. "\10"
  t.raises(function() TZX.parse(tzx("\24" .. le32(#body) .. body)) end, "sample rate is 0")
  -- Turbo block: flip first when the polarity is high, pilot count changes the polarity.
  local plan = TZX.parse(tzx(tone(50, 3), "\17" .. le16(2000) .. le16(600) .. le16(700) .. le16(800) .. le16(1600)
    .. le16(2) .. "\2" .. le16(0) .. le24(1) .. "\128"))
  same(F.pulses(plan), { { 0, 50 }, { 1, 50 }, { 0, 50 }, { 1, 2000 }, { 0, 2000 }, { 1, 600 }, { 0, 700 },
    { 1, 1600 }, { 0, 1600 }, { 1, 800 }, { 0, 800 }, { 1, 139776 } })
  -- KCS: one start bit 0, two stop bits 1, least significant bit first; 0 pulses per bit means 16.
  body = le16(0) .. le16(1000) .. le16(2) .. le16(300) .. le16(150) .. "\32" .. string.char(0x54) .. "\1"
  local runs = F.runs(TZX.parse(tzx("\75" .. le32(#body) .. body)).steps[1])
  same(runs, { { 2, 1000 }, { 2, 300 }, { 16, 150 }, { 2, 300 }, { 2, 300 }, { 2, 300 }, { 2, 300 }, { 2, 300 },
    { 2, 300 }, { 2, 300 }, { 32, 150 } })
  -- Stops.
  same(names(TZX.parse(tzx("\32" .. le16(0), "\42" .. le32(0)))), { "Stop Tape", "Stop Tape 48k", "Pause Block",
    "End of tape" })
end)

t.case("TZX grouping names a header and its data", function()
  local s = need("spectrum-tape/libspectrum/standard-tap.tap")
  local h, d = s:sub(3, 21), s:sub(24)
  local plan = TZX.parse(tzx("\16" .. le16(1000) .. le16(#h) .. h, "\16" .. le16(0) .. le16(#d) .. d))
  local entries = {}
  for _, st in ipairs(plan.steps) do
    if st.name then entries[#entries + 1] = { name = st.name, tzxBlocks = st.raw } end
  end
  TZX.group(entries)
  t.eq(entries[1].name, 'Program "Test"')
  t.eq(#entries[1].tzxBlocks, 2)
  t.eq(entries[2].name, "Pause Block")
end)

t.case("TAP entries and raw blocks", function()
  local s = need("spectrum-tape/libspectrum/standard-tap.tap")
  local plan = TAP.parse(s)
  same(names(plan), { 'Program "Test"', "End of tape" })
  t.eq(table.concat(plan.steps[1].raw), s, "the raw blocks are the file")
  -- Pilot, syncs, the bits of the flag byte 0x00, ..., tail.
  local runs = F.runs(plan.steps[1])
  local i = 1
  while runs[i][2] ~= F.PILOT do i = i + 1 end
  same({ runs[i], runs[i + 1], runs[i + 2], runs[i + 3] }, { { 8063, 2168 }, { 1, 667 }, { 1, 735 }, { 2, 855 } })
  t.eq(TAP.parse("").steps[1].name, "End of tape", "an empty file is an empty tape")
  same(names(TAP.parse(s:sub(1, 30))), { 'Program "Test"', "End of tape" }, "the cut data block is left out")
end)

-- The raw blocks of every entry of a plan, in order: what saving writes after the header.
local function rawOf(plan)
  local out = {}
  for _, st in ipairs(plan.steps) do
    for _, r in ipairs(st.raw or {}) do out[#out + 1] = r end
  end
  return table.concat(out)
end

t.case("TAP and TZX files with a cut or padded end play what they hold", function()
  local function tap(s) return TAP.parse(s) end
  local a, b = TAP.rawBlock("\255\1\2\3"), TAP.rawBlock("\255" .. string.rep("\85", 40))
  local good = tap(a .. b)
  for _, c in ipairs({
    { "zero padding", string.rep("\0", 128) },
    { "a cut block", b:sub(1, 20) },
    { "a cut length", "\7" },
  }) do
    local plan = tap(a .. b .. c[2])
    same(names(plan), names(good), c[1])
    same(durations(plan), durations(good), c[1])
    t.eq(rawOf(plan), a .. b, c[1] .. ": saved as the whole blocks")
    t.eq(plan.leftOut.offset, #a + #b, c[1])
  end
  t.raises(function() TAP.parse(b:sub(1, 20)) end,
    "TAP: no whole block: a block of 41 bytes runs past the end of the file (offset 0)")

  -- A TZX block cut by the end of the file is the last one: the data present plays, its raw bytes are the rest
  -- of the file (saved back as they are), and a block whose own fields are cut plays nothing.
  local head = tzx(tone(300, 3))
  local data = "\255" .. string.rep("\170\15", 20)
  local std = "\16" .. le16(500) .. le16(#data) .. data
  local turbo = "\17" .. le16(2000) .. le16(600) .. le16(700) .. le16(800) .. le16(1600) .. le16(100) .. "\8"
    .. le16(0) .. le24(#data) .. data
  local seq = "\19\4" .. le16(100) .. le16(200) .. le16(300) .. le16(400)
  local kcs = "\75" .. le32(12 + #data) .. le16(0) .. le16(2000) .. le16(50) .. le16(800) .. le16(1600)
    .. "\36\33" .. data
  local function std10(n) return "\16" .. le16(500) .. le16(n) .. data:sub(1, n) end
  for _, c in ipairs({
    { "0x10 data", std:sub(1, 5 + 11), std10(11), "Standard block (tzx:0x10) length:11 bytes" },
    { "0x10 fields", std:sub(1, 3), "" },
    { "0x11 data", turbo:sub(1, 19 + 7), turbo:sub(1, 16) .. le24(7) .. data:sub(1, 7),
      "Turbo block (tzx:0x11) length:7 bytes" },
    { "0x13 pulses", seq:sub(1, 6), "\19\2" .. le16(100) .. le16(200), "Pulse sequence block (tzx:0x13)" },
    { "0x4B data", kcs:sub(1, 17 + 5), "\75" .. le32(12 + 5) .. kcs:sub(6, 17) .. data:sub(1, 5),
      "TSX Block length:5" },
    { "0x4B length", kcs:sub(1, 3), "" },
  }) do
    local file = head .. c[2]
    local plan = TZX.parse(file)
    same(durations(plan), durations(TZX.parse(head .. c[3])), c[1])
    t.eq(rawOf(plan), file:sub(11), c[1] .. ": the raw blocks are the file")
    local n = names(plan)
    if c[4] then t.eq(n[#n - 2], c[4], c[1]) end
    t.eq(n[#n], "End of tape", c[1])
  end
end)

t.case("PZX pulses, data, pauses, stops and texts", function()
  local s = need("spectrum-tape/libspectrum/pzx-archive-info-tags.pzx")
  local plan = PZX.parse(s)
  same(plan.info, { { id = 0x00, key = "Title", text = "Test Game" }, { id = 0x02, key = "Author", text = "Joe Bloggs" } })
  local body = le16(0x8003) .. le16(0x0100) .. le16(0x8001) .. le16(0x8001) .. le16(0x0002) .. le16(0) .. le16(7)
  plan = PZX.parse(PZX.HEADER .. "PULS" .. le32(#body) .. body .. "STOP" .. le32(2) .. le16(1) .. PZX.paus(500, 1))
  same(F.runs(plan.steps[1]), { { 3, 256 }, { 1, 0x10002 }, { 1, 0 }, { 1, 7 } })
  same(names(plan), { "Pulses Block", "Stop Block", "Pause Block", "End of tape" })
  t.eq(plan.steps[2].marker, F.STOP48K)
  -- Writing and reading back the same runs.
  local runs = { { 1, 2168 }, { 40000, 2168 }, { 1, 70000 }, { 2, 0x7FFF }, { 1, 0x8000 }, { 1, 0 }, { 3, 855 } }
  plan = PZX.parse(PZX.HEADER .. PZX.puls(runs) .. PZX.data("\170\255", 12, 1, 855, 1710, 945))
  same(F.runs(plan.steps[1]), { { 1, 2168 }, { 32767, 2168 }, { 7233, 2168 }, { 1, 70000 }, { 2, 0x7FFF },
    { 1, 0x8000 }, { 1, 0 }, { 3, 855 } })
  same(F.runs(plan.steps[2]), { { 1, 0 }, { 2, 1710 }, { 2, 855 }, { 2, 1710 }, { 2, 855 }, { 2, 1710 }, { 2, 855 },
    { 2, 1710 }, { 2, 855 }, { 2, 1710 }, { 2, 1710 }, { 2, 1710 }, { 2, 1710 }, { 1, 945 } })
  t.raises(function() PZX.parse(PZX.HEADER .. "PULS" .. le32(2) .. le16(0x8003)) end, "runs past the block")
  t.raises(function() PZX.parse("PULS" .. le32(0)) end, "not a PZX image")
  -- A tag of control bytes is quoted escaped.
  t.raises(function() PZX.parse(PZX.HEADER .. "\0\n\\Z" .. le32(9)) end, "block \\x00\\x0A\\x5CZ runs past the end")
end)

t.case("CSW reading, and the RLE encoder never writes a pulse of 0 samples", function()
  local function csw1(rate, data) return CSW.SIGNATURE .. "\26\1\1" .. le16(rate) .. "\1\0\0\0\0" .. data end
  -- Version 1 at 44100: each edge falls on its sample position in tape T-states, rounded down (10 samples end
  -- at 793, 20 at 1587, 320 at 25396), so the rounding never adds up along the tape.
  same(F.runs(CSW.parse(csw1(44100, "\10\10\0" .. le32(300))).steps[1]), { { 1, 793 }, { 1, 794 }, { 1, 23809 } })
  -- A level held across a pulse of no length lasts as long as the same level written as one pulse (what the
  -- writer makes of it).
  local function signal(plan)
    local out = {}
    for _, p in ipairs(F.pulses(plan)) do
      local last = out[#out]
      if last and last[1] == p[1] then last[2] = last[2] + p[2] else out[#out + 1] = { p[1], p[2] } end
    end
    return out
  end
  same(signal(CSW.parse(csw1(44100, "\10\0" .. le32(0) .. "\10\7"))), { { 0, 1587 }, { 1, 555 } })
  same(signal(CSW.parse(csw1(44100, "\20\7"))), { { 0, 1587 }, { 1, 555 } })
  t.raises(function() CSW.parse(csw1(0, "\10")) end, "sample rate is 0")
  t.raises(function() CSW.parse(csw1(44100, "\0\1")) end, "runs past the end")
  t.raises(function() CSW.parse(CSW.SIGNATURE .. "\26\2\0") end, "runs past the end")
  same(names(CSW.parse(CSW.empty())), { "CSW v2 data", "End of tape" }, "the empty image reads back")
  -- A pulse shorter than half a sample is dropped and the pulses around it, of one level, are joined.
  local e = F.rle(0.0126)
  local level = e:add(0, 7937, 1)     -- 100 samples, low
  level = e:add(level, 20, 1)         -- 0.25 samples, high: dropped
  level = e:add(level, 7937, 1)       -- 100 samples, low again
  e:add(level, 1e6, 1)                -- 12600 samples, high: escaped
  local rle, pulses, first = e:finish()
  same({ rle, pulses, first }, { "\200\0" .. le32(12600), 2, 0 })
  -- Written and read back: the same runs, within one sample.
  local runs = { { 1, 0 }, { 3, 2168 }, { 2, 855 }, { 1, 30 }, { 2, 1710 } }
  e = F.rle(0.0126)
  e:addRuns(runs)
  rle, pulses, first = e:finish()
  local back = F.runs(CSW.parse(CSW.image(rle, pulses, first)).steps[1])
  -- 27 x 3 samples, 11, 11 + 22 (the 30 T-state pulse between them is dropped), 22; edges at samples 27, 54, 81,
  -- 92, 125 and 147.
  same(back, { { 1, 0 }, { 1, 2142 }, { 2, 2143 }, { 1, 873 }, { 1, 2619 }, { 1, 1746 } })
end)

t.case("CAS blocks", function()
  local plan = CAS.parse(CAS.MARKER .. string.rep("\208", 16) .. CAS.MARKER .. "\1")
  same(names(plan), { "MSX Block", "MSX Block", "End of tape" })
  local runs = F.runs(plan.steps[2])
  local i = 1
  while runs[i][2] ~= 364 do i = i + 1 end
  same({ runs[i], runs[i + 1], runs[i + 2], runs[i + 3], runs[i + 9], runs[i + 10] },
    { { 15872, 364 }, { 2, 729 }, { 4, 364 }, { 2, 729 }, { 2, 729 }, { 8, 364 } })
  t.raises(function() CAS.parse("nothing") end, "not a CAS image")
  t.raises(function() CAS.parse(CAS.MARKER .. CAS.MARKER .. "\1") end, "an empty block")
end)

-- A gzip-compressed sample, unpacked by the gzip tool (nil when it or the file is missing).
local function gunzip(rel)
  local path = t.shared .. "/testdata/media/" .. rel
  local f = io.open(path, "rb")
  if not f then return nil end
  f:close()
  local p = io.popen("gzip -dc '" .. path .. "' 2>/dev/null")
  if not p then return nil end
  local s = p:read("*a")
  p:close()
  return s ~= "" and s or nil
end

t.case("CPC tapes read as TZX", function()
  local files = { "savecdt_empty.cdt", "savecdt_full_default.cdt", "savecdt_headless.cdt", "savecdt_code.cdt.gz",
    "savecdt6128.cdt.gz" }
  for _, f in ipairs(files) do
    local s = f:match("%.gz$") and gunzip("cpc-tape/sjasmplus/" .. f) or need("cpc-tape/sjasmplus/" .. f)
    if not s then t.skip("cannot unpack cpc-tape/sjasmplus/" .. f) end
    local ok, plan = pcall(TZX.parse, s)
    t.ok(ok, f .. ": " .. tostring(plan))
    local n = names(plan)
    t.eq(n[#n], "End of tape", f)
    if f == "savecdt_code.cdt.gz" then
      -- Each 263-byte header block names its file and joins the data block after it.
      local entries = {}
      for _, st in ipairs(plan.steps) do
        if st.name then entries[#entries + 1] = { name = st.name, tzxBlocks = st.raw } end
      end
      TZX.group(entries)
      same({ entries[1].name, entries[4].name, entries[7].name, #entries }, { 'CPC "code1" block 1',
        'CPC "long name 12345" block 1', 'CPC "code5" block 3', 9 })
    end
  end
end)
