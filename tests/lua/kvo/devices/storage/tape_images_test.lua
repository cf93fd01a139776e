-- Tape image classes on the native deck: reading, playing, recording into each writer and saving.
local t = require("testing")
local fixtures = require("tapefixtures")
local ffi = require("ffi")
local File = require("lumo.io.file")
local Data = require("lumo.data")
local F = require("kvo.devices.storage.tape.format")
local TZX = require("kvo.devices.storage.tape.formats.tzx")
local PZX = require("kvo.devices.storage.tape.formats.pzx")
local CSW = require("kvo.devices.storage.tape.formats.csw")
require("kvo.interfaces.devices.storage.tape")
local C = ffi.C

local classes = {
  tap = require("kvo.devices.storage.tape.decoders.tap"),
  tzx = require("kvo.devices.storage.tape.decoders.tzx"),
  cdt = require("kvo.devices.storage.tape.decoders.cdt"),
  tsx = require("kvo.devices.storage.tape.decoders.tsx"),
  pzx = require("kvo.devices.storage.tape.decoders.pzx"),
  csw = require("kvo.devices.storage.tape.decoders.csw"),
  cas = require("kvo.devices.storage.tape.decoders.cas"),
}

local function need(rel) return Data.new(t.media(rel)) end
local tmpdir, cleanup = t.tmpdir, t.removeTree
local function readFile(p) return tostring(File.load(p) or "") end

local function open(name, data, path)
  local cls = classes[name:match("%.(%w+)$")]
  return cls.new(data, path or name, false, 1)
end

local function names(tape)
  local out = {}
  for i, e in ipairs(tape.blocks) do out[i] = e.name end
  return out
end

-- Plays the deck from its current entry as a machine would: a list of {level, duration}.
local function play(tape, threshold)
  local h, lvl, out = tape.handle, ffi.new("u8[1]"), {}
  if not tape:play() then return out end
  for _ = 1, 10000000 do
    local w = C.kvoTapeStep(h, lvl, threshold or F.STOP48K)
    if h.status == 0 then break end
    out[#out + 1] = { lvl[0], w + 1 }
  end
  return out
end

t.case("pulse edges of the sample tapes, played on the deck", function()
  local text = tostring(need("spectrum-tape/libspectrum/EXPECTED-edges.txt"))
  local n = fixtures.checkEdges(t, text, function(name)
    return play(open(name, need("spectrum-tape/libspectrum/" .. name)))
  end)
  t.eq(n, 4)
end)

t.case("sample tapes play to the end; bad ones are refused before a deck is filled", function()
  local play_ = { "loop.tzx", "loop2.tzx", "jump.tzx", "empty.csw", "empty-drb.tzx", "loopend.tzx",
    "turbo-zeropilot.tzx", "standard-tap.tap", "pzx-archive-info-tags.pzx", "invalid.tzx" }
  for _, f in ipairs(play_) do
    local tape = open(f, need("spectrum-tape/libspectrum/" .. f))
    play(tape, F.STOP)
    t.eq(tape:blockName(), "End of tape", f)
  end
  for _, f in ipairs({ "invalid-gdb.tzx", "invalid-warajevo-blockoffset.tap" }) do
    local err = t.raises(function() open(f, need("spectrum-tape/libspectrum/" .. f)) end)
    t.ok(tostring(err):match("^%u%u%u: "), f .. ": " .. tostring(err))
  end
  -- Readers that read only with a path, and the first entry current.
  t.eq(#classes.tzx.new(need("spectrum-tape/libspectrum/jump.tzx"), nil).blocks, 0)
  local tape = open("standard-tap.tap", need("spectrum-tape/libspectrum/standard-tap.tap"))
  t.eq(tape:blockName(), 'Program "Test"')
  t.eq(tape.image, "kvo_devices_taperecorder_tapes_tap")
  t.eq(classes.cdt.new(TZX.header(), "x.cdt").image, "kvo_devices_taperecorder_tapes_cdt")
  t.eq(classes.tsx:is(nil, "GAME.TSX"), true)
  t.eq(classes.cas.new(nil, "x.cas"):rec(), false, "no CAS writer: recording is refused")
end)

t.case("a tape file that cannot be read is refused with its path and the reason, in every format", function()
  local images = require("kvo.devices.storage.tape.images")
  local d = tmpdir()
  for ext in pairs(images.classes) do
    local path = d .. "/missing." .. ext
    t.raises(function() images.open(path) end, "cannot read " .. path .. ": No such file or directory")
    -- A folder under a tape's name is not a tape either.
    local dir = d .. "/folder." .. ext
    os.execute("mkdir '" .. dir .. "'")
    t.raises(function() images.open(dir) end, "cannot read " .. dir .. ": ")
  end
  -- A file larger than any tape image is refused before it is read.
  local big = d .. "/big.tap"
  local f = io.open(big, "wb")
  f:seek("set", F.MAX_FILE)
  f:write("\0")
  f:close()
  t.raises(function() images.open(big) end,
    string.format("%s is too large: %d bytes, more than the %d bytes", big, F.MAX_FILE + 1, F.MAX_FILE))
  cleanup(d)
end)

t.case("a level of 2^32 T-states or more plays on the deck and the tape goes on after it", function()
  for _, f in ipairs({ "tzx-drb-pulse-0xffffffff.tzx", "tzx-gdb-pulse-0xffffffff.tzx", "tzx-gdb-pulse-over-2pow32.tzx" }) do
    local tape = open(f, need("spectrum-tape/regressions/" .. f))
    local pulses = play(tape, F.STOP48K)
    t.eq(tape:blockName(), "End of tape", f)
    t.eq(pulses[#pulses][2], 139776, f .. ": the closing pause plays")
    t.ok(tape:size() > 0xFFFFFFFF, f)
  end
end)

t.case("TZX stops: 0x20 of 0 stops every machine, 0x2A only the 48K ones", function()
  local s = TZX.header() .. "\18" .. F.le16(100) .. F.le16(1) .. "\42" .. F.le32(0) .. "\18" .. F.le16(200)
    .. F.le16(1) .. "\32" .. F.le16(0) .. "\18" .. F.le16(300) .. F.le16(1)
  local tape = open("x.tzx", s)
  local function durs(p)
    local out = {}
    for i, x in ipairs(p) do out[i] = x[2] end
    return table.concat(out, ",")
  end
  t.eq(durs(play(tape, F.STOP48K)), "100,2000", "a stop at high polarity first gives one pulse of 2000")
  t.eq(tape:blockName(), "Stop Tape 48k")
  tape = open("x.tzx", s)
  t.eq(durs(play(tape, F.STOP)), "100,2000,200")
  t.eq(tape:blockName(), "Stop Tape")
end)

-- A recording of standard-speed blocks: pilot, syncs, bits, the 945 tail and a pause of one second.
local function recordingOf(blocks)
  local plan = F.plan("test")
  local b = plan:block()
  for _, data in ipairs(blocks) do
    plan:standard(b, data, F.TAIL)
    plan:run(b, 3500000, 1)
  end
  return F.runs(b)
end

local function record(tape, runs)
  local h = tape.handle
  t.eq(tape:rec(), true)
  local rb = h.recBlock
  rb.index, rb.tsize = 0, 0
  for _, r in ipairs(runs) do C.kvoTapeBlockAppend(rb, r[2], r[1]) end
  tape:stop()
end

t.case("TAP: read and saved byte for byte; a recording saved as the same file", function()
  local s = need("spectrum-tape/libspectrum/standard-tap.tap")
  local dir = tmpdir()
  local tape = open("standard-tap.tap", s, dir .. "/copy.tap")
  t.eq(tape:save(), true)
  t.eq(readFile(dir .. "/copy.tap"), tostring(s))
  local rec = classes.tap.createNew(dir .. "/rec.tap")
  t.eq(readFile(dir .. "/rec.tap"), "")
  local bytes = tostring(s)
  record(rec, recordingOf({ bytes:sub(3, 21), bytes:sub(24) }))
  t.eq(readFile(dir .. "/rec.tap"), bytes)
  t.eq(names(rec), { 'Program "Test"', "End of tape" })
  -- A failed save reports, also when it ends a recording, and leaves the file alone.
  rec.path = dir .. "/missing/x.tap"
  local ok, msg = rec:save()
  t.eq(ok, nil)
  t.ok(msg:find("cannot write", 1, true), msg)
  rec:go(#rec.blocks)
  t.eq(rec:rec(), true)
  ok, msg = rec:stop()
  t.eq(ok, nil, "stop reports the failed save")
  t.ok(msg:find("cannot write", 1, true), msg)
  cleanup(dir)
end)

t.case("TZX: a recording becomes standard blocks, a detuned one a turbo block, raw pulses a CSW block", function()
  local s = tostring(need("spectrum-tape/libspectrum/standard-tap.tap"))
  local h, d = s:sub(3, 21), s:sub(24)
  local dir = tmpdir()
  local tape = classes.tzx.createNew(dir .. "/rec.tzx")
  t.eq(readFile(dir .. "/rec.tzx"), TZX.header())
  record(tape, recordingOf({ h, d }))
  local want = TZX.header() .. "\16" .. F.le16(1000) .. F.le16(19) .. h .. "\16" .. F.le16(1000) .. F.le16(#d) .. d
  t.eq(readFile(dir .. "/rec.tzx"), want)
  -- The deck holds what the file reads back as.
  t.eq(names(tape), { 'Program "Test"', "Pause Block", "End of tape" })
  t.eq(names(tape), names(open("rec.tzx", want, dir .. "/rec.tzx")))
  -- Pilot 5% long: a turbo block with the measured timing.
  local runs = recordingOf({ d })
  runs[1] = { runs[1][1], 2276 }
  tape = classes.tzx.createNew(dir .. "/turbo.tzx")
  record(tape, runs)
  local file = readFile(dir .. "/turbo.tzx")
  t.eq(file:byte(11), 0x11)
  t.eq({ file:byte(12) + 256 * file:byte(13), file:byte(22) + 256 * file:byte(23) }, { 2276, 3223 })
  -- Pulses that are no data block.
  tape = classes.tzx.createNew(dir .. "/raw.tzx")
  record(tape, { { 40, 300 }, { 1, 5000 } })
  file = readFile(dir .. "/raw.tzx")
  t.eq(file:byte(11), 0x18)
  t.eq(names(tape), { "CSW Pulses (tzx:0x18)", "Pause Block", "End of tape" })
  local back = F.pulses(TZX.parse(file))
  t.eq(#back, 42, "40 pulses, the long one and the closing pause")
  cleanup(dir)
end)

t.case("PZX and CSW: what we write reads back to the same runs", function()
  local s = tostring(need("spectrum-tape/libspectrum/standard-tap.tap"))
  local runs = recordingOf({ s:sub(3, 21), s:sub(24) })
  local function flat(list)
    local out = {}
    for _, r in ipairs(list) do
      for _ = 1, r[1] do out[#out + 1] = r[2] end
    end
    return out
  end
  local want = flat(runs)
  local dir = tmpdir()

  local tape = classes.pzx.createNew(dir .. "/rec.pzx")
  record(tape, runs)
  local file = readFile(dir .. "/rec.pzx")
  local back = open("rec.pzx", file, dir .. "/rec.pzx")
  t.eq(names(back), { 'Program "Test"', "End of tape" })
  t.eq(names(tape), names(back))
  local got = {}
  for _, p in ipairs(F.pulses(PZX.parse(file))) do got[#got + 1] = p[2] end
  t.eq(#got, #want)
  for i = 1, #want do t.eq(got[i], want[i], "PZX pulse " .. i) end

  tape = classes.csw.createNew(dir .. "/rec.csw")
  record(tape, runs)
  file = readFile(dir .. "/rec.csw")
  t.eq(names(tape), names(open("rec.csw", file, dir .. "/rec.csw")))
  got = {}
  for _, p in ipairs(F.pulses(CSW.parse(file))) do got[#got + 1] = p[2] end
  t.eq(#got, #want)
  for i = 1, #want do
    t.ok(math.abs(got[i] - want[i]) <= 80, string.format("CSW pulse %d: %d for %d", i, got[i], want[i]))
  end
  cleanup(dir)
end)

t.case("PZX keeps its header texts when saved", function()
  local s = need("spectrum-tape/libspectrum/pzx-archive-info-tags.pzx")
  local dir = tmpdir()
  local tape = open("x.pzx", s, dir .. "/x.pzx")
  t.eq(#tape.info, 2)
  t.eq(tape:save(), true)
  t.eq(readFile(dir .. "/x.pzx"), tostring(s))
  cleanup(dir)
end)
