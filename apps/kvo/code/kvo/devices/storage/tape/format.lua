-- Pieces shared by the tape image readers and writers.
--
-- A reader parses the whole file into a plan before anything touches a tape deck: a list of steps, each one
-- native block of pulse runs (`block`), a pause (`pause`), a stop marker (`stop`) or the closing "End of tape"
-- (`finish`). Every length and index read from the file is checked against the file first, so a bad file is
-- refused with a message and the deck is left as it was; `feed` then carries a plan out on a deck.
--
-- Runs are {count, duration} in tape T-states (3.5 MHz); a duration of 0 flips the level without taking time,
-- durations from 0xFFFFFF00 up are stop markers. A native block always starts at level 0.
local ffi = require("ffi")
local bit = require("bit")

local band, bor, rshift, lshift = bit.band, bit.bor, bit.rshift, bit.lshift
local byte, char, format, concat = string.byte, string.char, string.format, table.concat
local floor, max = math.floor, math.max

local M = {}

M.SECOND = 3494400                  -- one second of the deck's own pauses
M.MS = 3500                         -- tape T-states per millisecond of a pause field
M.PILOT, M.SYNC1, M.SYNC2 = 2168, 667, 735
M.ZERO, M.ONE, M.TAIL = 855, 1710, 945
M.STOP, M.STOP48K = 0xFFFFFFFF, 0xFFFFFFFE
M.MARKER = 0xFFFFFF00
M.LONGEST = 0xFFFFFEFF              -- longest pulse one run can hold; longer levels take several runs

-- What one image may hold, so that a small crafted file is refused quickly instead of filling the memory. A real
-- cassette plays for at most two hours; these bounds leave room to spare.
M.MAX_TIME = 4 * 3600 * 3500000     -- tape T-states: four hours
M.MAX_BLOCKS = 65536                -- native blocks (one a second of a real tape is already a lot)
M.MAX_RUNS = 16 * 1024 * 1024       -- pulse runs (128 MB of native runs)
M.MAX_FILE = 64 * 1024 * 1024       -- bytes of an image file
M.MAX_INFLATE = 64 * 1024 * 1024    -- bytes a compressed pulse stream may inflate to (a 90-minute recording at
                                    -- 44.1 kHz takes about 15 MB)...
M.INFLATE_RATIO = 64                -- ...and no more than this many times its compressed size, past the first
M.INFLATE_FREE = 16 * 1024 * 1024   -- 16 MB (pulse lengths compress a few times, never a thousand)

-- Bounded reading ------------------------------------------------------------------------------------------------

-- The bytes of a whole file given as a lumo.data or a text (nil stays nil).
function M.bytesOf(data)
  if data == nil then return nil end
  return type(data) == "string" and data or tostring(data)
end

local Reader = {}
Reader.__index = Reader

-- A reader over the bytes of a file (a string); `fmt` names the format in messages. Offsets are 0-based.
function M.reader(s, fmt) return setmetatable({ s = s, n = #s, fmt = fmt }, Reader) end

function Reader:fail(pos, msg, ...)
  error(format("%s: %s (offset %d)", self.fmt, format(msg, ...), pos), 0)
end

-- Bytes read from a file, fit for a message: printable ASCII as it is, everything else (and the backslash) as \xNN.
function M.printable(s)
  return (s:gsub(".", function(c)
    local v = byte(c)
    if v < 32 or v > 126 or v == 92 then return format("\\x%02X", v) end
  end))
end

function Reader:need(pos, len, what)
  if len < 0 or pos < 0 or pos + len > self.n then
    self:fail(pos, "%s runs past the end of the file", what or "the data")
  end
end

function Reader:u8(p, what)
  self:need(p, 1, what)
  return byte(self.s, p + 1)
end

function Reader:u16(p, what)
  self:need(p, 2, what)
  local a, b = byte(self.s, p + 1, p + 2)
  return a + b * 256
end

function Reader:i16(p, what)
  local v = self:u16(p, what)
  return v >= 0x8000 and v - 0x10000 or v
end

function Reader:u24(p, what)
  self:need(p, 3, what)
  local a, b, c = byte(self.s, p + 1, p + 3)
  return a + b * 256 + c * 65536
end

function Reader:u32(p, what)
  self:need(p, 4, what)
  local a, b, c, d = byte(self.s, p + 1, p + 4)
  return a + b * 256 + c * 65536 + d * 16777216
end

function Reader:str(p, len, what)
  self:need(p, len, what)
  return self.s:sub(p + 1, p + len)
end

-- Little-endian encoders for the writers.
function M.le16(v) return char(band(v, 0xFF), band(rshift(v, 8), 0xFF)) end
function M.le24(v) return char(band(v, 0xFF), band(rshift(v, 8), 0xFF), band(rshift(v, 16), 0xFF)) end
function M.le32(v)
  v = v % 4294967296
  return char(v % 256, floor(v / 256) % 256, floor(v / 65536) % 256, floor(v / 16777216) % 256)
end

-- Plans ---------------------------------------------------------------------------------------------------------

local runArray = ffi.typeof("uint32_t[?]")

local Plan = {}
Plan.__index = Plan

-- An empty plan; `rawKey` is the entry field that keeps the format's raw blocks for saving.
function M.plan(fmt, rawKey)
  return setmetatable({ fmt = fmt, rawKey = rawKey, steps = {}, runs = 0, entries = 0, blocks = 0, time = 0 },
    Plan)
end

-- Adds tape time, refusing an image that would play longer than any real tape.
local function addTime(self, t)
  local time = self.time + t
  if time > M.MAX_TIME then
    error(format("%s: the image plays for more than %d hours", self.fmt, M.MAX_TIME / (3600 * 3500000)), 0)
  end
  self.time = time
end

local function addStep(self, step)
  if step.kind ~= "finish" then
    local n = self.blocks + 1
    if n > M.MAX_BLOCKS then error(format("%s: the image holds more than %d blocks", self.fmt, M.MAX_BLOCKS), 0) end
    self.blocks = n
  end
  self.steps[#self.steps + 1] = step
  if step.name then self.entries = self.entries + 1 end
  return step
end

-- A new native block; a `name` starts a new entry with it (`t` and `raw` go to that entry).
function Plan:block(name, t, raw)
  return addStep(self, { kind = "block", name = name, t = t, raw = raw, n = 0, cap = 0, buf = nil })
end

-- A pause of t tape T-states in a block of its own (a flip first when polarity is 1); `name` makes it an entry.
function Plan:pause(time, polarity, name, raw)
  addTime(self, time)
  return addStep(self, { kind = "pause", time = time, polarity = polarity or 0, name = name, raw = raw })
end

function Plan:stop(name, marker, polarity, raw)
  return addStep(self, { kind = "stop", name = name, marker = marker, polarity = polarity or 0, raw = raw })
end

function Plan:finish(raw) return addStep(self, { kind = "finish", name = "End of tape", raw = raw }) end

local function append(self, b, d, c)
  local n = b.n
  if n >= b.cap then
    local cap = max(4, b.cap * 2)
    local buf = runArray(cap * 2)
    if n > 0 then ffi.copy(buf, b.buf, n * 8) end
    b.buf, b.cap = buf, cap
  end
  b.buf[2 * n], b.buf[2 * n + 1] = c, d
  b.n = n + 1
  local runs = self.runs + 1
  self.runs = runs
  if runs > M.MAX_RUNS then
    error(format("%s: the image needs more than %d pulse runs", self.fmt, M.MAX_RUNS), 0)
  end
end

-- Appends c pulses of duration d (nothing when c is 0). A pulse longer than one run can hold is played as
-- several runs of the same level (a zero-length flip between them), so data never becomes a stop marker and
-- never wraps.
function Plan:run(b, d, c)
  c = c or 1
  if d == 0 then c = c % 2 end   -- zero-length pulses: only an odd number of them changes the level
  if c <= 0 then return end
  addTime(self, c * d)
  if d <= M.LONGEST then
    while c > 0xFFFFFFFF do
      append(self, b, d, 0xFFFFFFFE)    -- an even count keeps the level of the runs that follow
      c = c - 0xFFFFFFFE
    end
    append(self, b, d, c)
    return
  end
  for _ = 1, c do
    local left = d
    while left > M.LONGEST do
      append(self, b, M.LONGEST, 1)
      append(self, b, 0, 1)
      left = left - M.LONGEST
    end
    append(self, b, left, 1)
  end
end

-- The runs of a block as a list of {count, duration}.
function M.runs(b)
  local out = {}
  for i = 0, b.n - 1 do out[#out + 1] = { b.buf[2 * i], b.buf[2 * i + 1] } end
  return out
end

-- Sends `data` most significant bit first: a 0 as the pulses of l0, a 1 as those of l1; only `lastBits` of the
-- last byte; then one `tail` pulse unless it is 0. Equal pulses of one bit share a run.
function Plan:bits(b, data, l0, l1, lastBits, tail)
  local nb = #data
  local function sym(l)
    local runs, i = {}, 1
    while i <= #l do
      local j = i
      while j < #l and l[j + 1] == l[i] do j = j + 1 end
      runs[#runs + 1] = { l[i], j - i + 1 }
      i = j + 1
    end
    return runs
  end
  local s0, s1 = sym(l0), sym(l1)
  for i = 1, nb do
    local v = byte(data, i)
    local last = (i == nb) and lastBits or 8
    for k = 7, 8 - last, -1 do
      local s = band(rshift(v, k), 1) == 1 and s1 or s0
      for j = 1, #s do self:run(b, s[j][1], s[j][2]) end
    end
  end
  if tail and tail > 0 then self:run(b, tail, 1) end
end

-- Framed bytes: per byte the lead run, eight bit runs (most significant first when msbFirst), the trail run.
-- lead, trail, r0 and r1 are {duration, count}.
function Plan:framed(b, data, lead, trail, r0, r1, msbFirst)
  for i = 1, #data do
    local v = byte(data, i)
    self:run(b, lead[1], lead[2])
    for k = 0, 7 do
      local sh = msbFirst and 7 - k or k
      local r = band(rshift(v, sh), 1) == 1 and r1 or r0
      self:run(b, r[1], r[2])
    end
    self:run(b, trail[1], trail[2])
  end
end

-- A seed for `noise` from the bytes of s and a number (which pause of the block).
function M.seed(s, n)
  local h = (n or 0) + #s
  for i = 1, #s do h = (h * 31 + byte(s, i)) % 2147483647 end
  return h
end

-- The pulses of a pause of t (default one second) made of random pulses, up to 2240000 and 70000 T-states in
-- turn, each given to add(duration); with `halve` the last stretch is two pulses instead of one. The pulses come
-- from a generator started from t and `seed`: the same file always plays the same pauses, so that a deck put
-- back at a pulse of a saved state (the file read again) plays on as it would have.
function M.noise(t, halve, add, seed)
  t = tonumber(t) or M.SECOND
  local x = ((tonumber(seed) or 0) + t) % 2147483646 + 1
  local function random(n)
    x = x * 48271 % 2147483647
    return floor(x / 2147483647 * n) + 1
  end
  while true do
    local l, l1 = random(2240000), random(70000)
    if l + l1 >= t then break end
    add(l)
    add(l1)
    t = t - l - l1
  end
  if halve and t >= 2 then
    local half = floor(t / 2)
    add(half)
    add(t - half)
  elseif t > 0 then
    add(t)
  end
end

-- A pause made of random pulses in block b, as the deck makes its own (`seed` as for noise).
function Plan:noise(b, t, seed)
  M.noise(t, false, function(d) self:run(b, d, 1) end, seed)
end

-- The standard Spectrum encoding of one block of bytes (flag, data, checksum).
function Plan:standard(b, data, tail)
  local flag = byte(data, 1) or 0
  self:run(b, M.PILOT, flag < 128 and 8063 or 3223)
  self:run(b, M.SYNC1, 1)
  self:run(b, M.SYNC2, 1)
  self:bits(b, data, { M.ZERO, M.ZERO }, { M.ONE, M.ONE }, 8, tail)
end

-- Carrying a plan out ------------------------------------------------------------------------------------------

-- Builds the plan's native blocks and entries on `tape` (a kvo.devices.storage.tape) and makes the first entry
-- current. Entries get the plan step's `t`, raw blocks (under the plan's rawKey) and `data`.
function M.feed(tape, plan)
  require("kvo.interfaces.devices.storage.tape")
  local Tape = require("kvo.devices.storage.tape")
  local C = ffi.C
  local h = tape.handle
  local key = plan.rawKey
  local function entry(step, b)
    local e = { name = step.name, block = b, t = step.t, data = step.data }
    if key then e[key] = step.raw or {} end
    tape.blocks[#tape.blocks + 1] = e
    return e
  end
  for _, step in ipairs(plan.steps) do
    local kind = step.kind
    if kind == "block" then
      local b = C.kvoTapeCreateBlock(max(step.n + 2, 16))
      if b == nil then error(plan.fmt .. ": out of memory", 0) end
      local buf = step.buf
      for i = 0, step.n - 1 do Tape.append(b, buf[2 * i + 1], buf[2 * i]) end
      C.kvoTapeAppendBlock(h, b)
      if step.name then entry(step, b) end
      b.group = #tape.blocks
    elseif kind == "pause" then
      local b = tape:addPause(step.time, step.polarity, false)
      if step.name then
        entry(step, b)
        b.group = #tape.blocks
      end
    elseif kind == "stop" then
      local b = tape:addStop(nil, step.marker, step.polarity)
      if step.name then
        entry(step, b)
        b.group = #tape.blocks
      end
    else -- finish
      local b = C.kvoTapeCreateBlock(0)
      if b == nil then error(plan.fmt .. ": out of memory", 0) end
      C.kvoTapeAppendBlock(h, b)
      entry(step, b)
      b.group = #tape.blocks
    end
  end
  tape:fixGroups()
  if tape.blocks[1] then C.kvoTapeSeekBlock(h, tape.blocks[1].block) end
  return tape
end

-- Builds the plan's blocks and entries on `tape` before the entry at position `pos` (at the end when there is
-- none), for blocks recorded from a machine. A step's `noiseTail` adds a pause of random pulses to its block.
-- Returns the position after the last entry inserted.
function M.insert(tape, plan, pos)
  require("kvo.interfaces.devices.storage.tape")
  local C = ffi.C
  local Tape = require("kvo.devices.storage.tape")
  local h = tape.handle
  local key = plan.rawKey
  for _, step in ipairs(plan.steps) do
    if step.kind ~= "finish" then
      local b = C.kvoTapeCreateBlock(max(step.n and step.n + 2 or 0, 16))
      if b == nil then error(plan.fmt .. ": out of memory", 0) end
      if step.kind == "block" then
        local buf = step.buf
        for i = 0, step.n - 1 do Tape.append(b, buf[2 * i + 1], buf[2 * i]) end
      elseif step.kind == "pause" then
        if step.polarity ~= 0 then Tape.append(b, 0, 1) end
        Tape.addPause(b, step.time)
      else -- stop
        if step.polarity ~= 0 then
          Tape.append(b, 0, 1)
          Tape.append(b, 2000, 1)
        end
        Tape.append(b, step.marker, 1)
      end
      if step.noiseTail and step.noiseTail > 0 then Tape.addPause(b, step.noiseTail) end
      local at = tape.blocks[pos]
      if at and at.block ~= nil then C.kvoTapeInsertBlockBefore(h, b, at.block) else C.kvoTapeAppendBlock(h, b) end
      if step.name then
        local e = { name = step.name, block = b, t = step.t, data = step.data }
        if key then e[key] = step.raw or {} end
        table.insert(tape.blocks, pos, e)
        pos = pos + 1
      end
    end
  end
  tape:fixGroups()
  return pos
end

-- Header names ---------------------------------------------------------------------------------------------------

local function trim(s) return (s:gsub("%z", " "):gsub("^%s+", ""):gsub("%s+$", "")) end

-- The name of a header block (a 19-byte Spectrum header with its flag byte, or a 263-byte CPC header), or nil.
-- With `anyFlag` the Spectrum flag byte is not looked at.
function M.headerName(s, anyFlag)
  if #s == 19 then
    if not anyFlag and byte(s, 1) == 0xFF then return nil end
    local kind, name = byte(s, 2), trim(s:sub(3, 12))
    local function w(o) return byte(s, o + 1) + 256 * byte(s, o + 2) end
    if kind == 0 then
      local line = w(14)
      if line < 32768 then return format('Program "%s" line %d', name, line) end
      return format('Program "%s"', name)
    elseif kind == 1 then return format('Number Array "%s"', name)
    elseif kind == 2 then return format('Char Array "%s"', name)
    elseif kind == 3 then return format('Bytes "%s" %d,%d', name, w(14), w(12))
    end
  elseif #s == 263 and byte(s, 1) == 0x2C then
    return format('CPC "%s" block %d', trim(s:sub(2, 16)), byte(s, 18))
  end
  return nil
end

-- Pulse streams of sampled images -------------------------------------------------------------------------------

-- Decodes RLE pulse data (one byte per pulse in samples, 0 escapes a u32) into runs of `block`; equal neighbours
-- share a run. Returns the number of pulses.
-- Each edge is placed at its sample position converted to tape T-states (pos x 3500000 / rate, rounded down), so
-- the rounding never adds up along the tape, and a pulse lasts as long as the pulses it may be split into (a
-- level held across a pulse of no length is the same length written as one pulse).
function M.decodeRle(plan, b, s, rate, fmt)
  if rate == 0 then error(fmt .. ": the sample rate is 0", 0) end
  local r = M.reader(s, fmt)
  local p, n, pulses = 0, #s, 0
  local lastD, lastC = nil, 0
  local pos, at = 0, 0               -- samples before the next pulse, and the same in T-states
  while p < n do
    local v = byte(s, p + 1)
    p = p + 1
    if v == 0 then
      v = r:u32(p, "a long pulse")
      p = p + 4
    end
    pos = pos + v
    local t = floor(pos * 3500000 / rate)
    local d = t - at
    at = t
    if d > 0xFFFFFEFF then r:fail(p, "a pulse of %d samples is too long", v) end
    if d == lastD then
      lastC = lastC + 1
    else
      if lastD then plan:run(b, lastD, lastC) end
      lastD, lastC = d, 1
    end
    pulses = pulses + 1
  end
  if lastD then plan:run(b, lastD, lastC) end
  return pulses
end

-- Inflates a Z-RLE stream, with a clear message when it is damaged.
function M.inflate(s, fmt)
  if #s == 0 then return "" end
  local Data = require("lumo.data")
  local d, err = Data.new(s):uz(math.min(M.MAX_INFLATE, math.max(M.INFLATE_FREE, #s * M.INFLATE_RATIO)))
  if not d then
    if err == "zlib: the stream holds no bytes" then return "" end
    error(fmt .. ": compressed pulse data: " .. tostring(err), 0)
  end
  return tostring(d)
end

function M.deflate(s, fmt)
  if #s == 0 then return "" end
  local Data = require("lumo.data")
  local d, err = Data.new(s):z()
  if not d then error(fmt .. ": " .. tostring(err), 0) end
  return tostring(d)
end

-- RLE encoder shared by the CSW writer and TZX block 0x18: pulses are given with their levels; pulses that round
-- to no sample are dropped (their neighbours of the same level then join), pulses of one level are added
-- together, so no pulse is ever written as 0 (which the format reserves as the escape of a long pulse).
local Rle = {}
Rle.__index = Rle

function M.rle(samplesPerT)
  return setmetatable({ k = samplesPerT or 0.0126, out = {}, pulses = 0, first = nil, pl = nil, ps = 0 }, Rle)
end

local function roundHalfAway(x) return floor(x + 0.5) end

function Rle:flush()
  local n = self.ps
  if n > 0 then
    local out = self.out
    if n > 255 then out[#out + 1] = "\0" .. M.le32(n) else out[#out + 1] = char(n) end
    self.pulses = self.pulses + 1
    if self.first == nil then self.first = self.pl end
  end
  self.ps = 0
end

-- c pulses of duration d starting at `level`; returns the level after them.
function Rle:add(level, d, c)
  local n = roundHalfAway(d * self.k)
  if n == 0 then return (level + c) % 2 end
  for _ = 1, c do
    if level == self.pl then
      self.ps = self.ps + n
    else
      self:flush()
      self.pl, self.ps = level, n
    end
    level = 1 - level
  end
  return level
end

-- Adds the runs of one native block, which starts at level 0: durations of 0 flip the level, markers are skipped.
function Rle:addRuns(runs)
  local level = 0
  for _, r in ipairs(runs) do
    local c, d = r[1], r[2]
    if d == 0 then
      level = (level + c) % 2
    elseif d < M.MARKER then
      level = self:add(level, d, c)
    end
  end
end

-- The encoded bytes, the number of pulses written and the level of the first one (0 when none).
function Rle:finish()
  self:flush()
  return concat(self.out), self.pulses, self.first or 0
end

-- Pulses of a plan for tests and tools: what a deck would play, as a list of {level, duration}, stopping at a
-- marker at or above `threshold` (default: every marker stops) and at the end.
function M.pulses(plan, threshold)
  threshold = threshold or M.STOP48K
  local out = {}
  local function play(runs)
    local level = 0
    for _, r in ipairs(runs) do
      local c, d = r[1], r[2]
      if d == 0 then
        level = (level + c) % 2
      elseif d >= M.MARKER then
        if d >= threshold then return false end
      else
        for _ = 1, c do
          out[#out + 1] = { level, d }
          level = 1 - level
        end
      end
    end
    return true
  end
  for _, step in ipairs(plan.steps) do
    local runs
    if step.kind == "block" then
      runs = M.runs(step)
    elseif step.kind == "pause" then
      runs = {}
      if step.polarity ~= 0 then runs[1] = { 1, 0 } end
      runs[#runs + 1] = { 1, step.time }
    elseif step.kind == "stop" then
      runs = {}
      if step.polarity ~= 0 then runs = { { 1, 0 }, { 1, 2000 } } end
      runs[#runs + 1] = { 1, step.marker }
    else
      break
    end
    if not play(runs) then break end
  end
  return out
end

return M
