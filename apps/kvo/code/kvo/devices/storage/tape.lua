-- The tape deck as the panels and the tape image formats see it: one native deck (`handle`), the user-visible
-- block list (`blocks`, entries that each group one or more native blocks) and the deck buttons. The base class
-- of every tape image reader and writer; they override acceptsDataBlocks, addPulseBlock, addDataBlock and save.
--
-- Durations are T-states of a 3.5 MHz clock; the deck counts 3494400 of them as one second of its own pauses.
-- Script code changes the deck only while it holds the emulation controller's lock.
local ffi = require("ffi")
local bit = require("bit")
local File = require("lumo.io.file")
local F = require("kvo.devices.storage.tape.format")
local snapshot = require("kvo.devices.snapshot")
require("kvo.interfaces.devices.storage.tape")
local C = ffi.C

local floor, tonumber, type, tostring = math.floor, tonumber, type, tostring
local band = bit.band

local Tape = require("lumo.class").new("kvo.devices.storage.tape")
local I = Tape.instances

Tape.STOP = 0xFFFFFFFF
Tape.STOP48K = 0xFFFFFFFE
Tape.SECOND = 3494400

function I:init(path, compensation)
  local h = C.kvoTapeCreate()
  if h == nil then error("kvo.devices.storage.tape: cannot create the tape deck", 2) end
  self.handle = ffi.gc(h, C.kvoTapeFree)
  self.handle.compensation = tonumber(compensation) or 1
  self.blocks = {}
  if type(path) == "string" then self.path = path end
  return self
end

local function group(self)
  local b = self.handle.block
  return b ~= nil and b.group or 0
end

function I:play()
  if group(self) < #self.blocks then
    self.handle.status = 1
    return true
  end
  return false
end

function I:rec()
  if group(self) <= #self.blocks then
    -- Recorded onto, the tape holds its file until it leaves the deck (kvo.chosenMedia.hold; `releaseFile`), so
    -- that no other deck writes the file meanwhile from the blocks it read before. A file the user may not write,
    -- or one another machine holds, is never written from this tape (`noWrite` says why): the recording stays in
    -- the deck.
    if self.path and not self.noWrite and not self.fileHold then
      local hold, why = require("kvo.chosenMedia").hold(self.path)
      self.fileHold, self.noWrite = hold, why
    end
    C.kvoTapeBeginRec(self.handle)
    if self.handle.status ~= 2 then return nil, "kvo.devices.storage.tape: out of memory" end
    self.recording = true
    return true
  end
  return false
end

local function seekEntry(self, n)
  C.kvoTapeSeekBlock(self.handle, self.blocks[n].block)
end

-- The deck takes the blocks that `bytes`, the image just written to its file, reads back as; it stays on the entry
-- it was on (counted from the end: the entries after a recording are the ones it was made before). The blocks a
-- recording builds are not those its file reads back as (pauses of their own, the closing pause), and a state
-- keeps the tape's path and the deck's place, not its pulses: so what plays is what a state restores. True, or
-- nil and the message (the deck then keeps its own blocks).
local function takeWritten(self, bytes)
  local h = self.handle
  local ok, fresh = pcall(self._class.new, bytes, self.path, self.noise, tonumber(h.compensation))
  if not ok then return nil, tostring(fresh) end
  local at = group(self) + #fresh.blocks - #self.blocks
  -- The block lists change decks: the old blocks go with `fresh`, which frees them.
  local o = fresh.handle
  h.head, o.head = o.head, h.head
  h.tail, o.tail = o.tail, h.tail
  h.block, o.block = o.block, h.block
  h.c, o.c = o.c, h.c
  h.d, o.d = o.d, h.d
  for k, v in pairs(fresh) do
    if k ~= "handle" then self[k] = v end
  end
  self._header = nil
  if #self.blocks > 0 then seekEntry(self, math.max(1, math.min(#self.blocks, at))) end
  return true
end

-- Returns true, or nil and the message when the recording could not be saved (the old file is then kept).
-- A recording the deck ended by itself (out of memory) is kept too. A recording that was not written leaves the
-- deck holding blocks its file does not hold (`unwritten`).
function I:stop()
  local h = self.handle
  local ok, err = true, nil
  if h.status == 2 or self.recording then
    self.recording = nil
    h.status = 0
    self.written = nil
    local changed = h.recBlock ~= nil
    ok, err = self:computeBlocks(h.block)
    self:fixGroups()
    if ok and self.written then
      ok, err = takeWritten(self, self.written)
      if ok then self.unwritten = nil end
    end
    if changed and not (ok and self.written) then self.unwritten = true end
    self.written = nil
  end
  h.status = 0
  return ok, err
end

-- Gives up the hold on the file that recording took (the tape left its deck).
function I:releaseFile()
  File.release(self.fileHold)
  self.fileHold = nil
end

function I:fwd()
  local g = group(self)
  if g >= 1 and g < #self.blocks then
    seekEntry(self, g + 1)
    return true
  end
  return false
end

function I:rew()
  local g = group(self)
  if g > 1 then
    seekEntry(self, g - 1)
    return true
  end
  local b = self.handle.block
  if g == 1 and b.counter > 0 then
    b.counter = 0
    return true
  end
  return false
end

function I:go(n)
  if type(n) ~= "number" or #self.blocks == 0 then return false end
  n = math.max(1, math.min(#self.blocks, floor(n)))
  seekEntry(self, n)
  return true
end

function I:blockName()
  if self.handle.status == 2 then return "recording" end
  local e = self.blocks[group(self)]
  return e and e.name
end

function I:pos() return tonumber(C.kvoTapePos(self.handle)) end
function I:size() return tonumber(C.kvoTapeSize(self.handle)) end
function I:isPlaying() return self.handle.status ~= 0 end
function I:isRecording() return self.handle.status == 2 end

local function newBlock(n)
  local b = C.kvoTapeCreateBlock(n)
  if b == nil then error("kvo.devices.storage.tape: out of memory", 3) end
  return b
end

-- Appends a run to a native block; running out of memory raises instead of losing the run.
function Tape.append(b, d, c)
  if C.kvoTapeBlockAppend(b, d, c or 1) == 0 then error("kvo.devices.storage.tape: out of memory", 2) end
end
local append = Tape.append

function I:addStop(label, marker, polarity)
  local b = newBlock(10)
  if polarity and polarity ~= 0 then
    append(b, 0, 1)
    append(b, 2000, 1)
  end
  append(b, marker or Tape.STOP, 1)
  C.kvoTapeAppendBlock(self.handle, b)
  if label then self.blocks[#self.blocks + 1] = { t = 0, name = label, block = b } end
  b.group = #self.blocks
  return b
end

-- Appends a pause of t made of random pulses to a native block (see format.noise).
function Tape.addPause(block, t, halve, seed)
  F.noise(t, halve, function(d) append(block, d, 1) end, seed)
end

function I:addPause(t, polarity, grp)
  local b = newBlock(10)
  if polarity and polarity ~= 0 then append(b, 0, 1) end
  if self.noise then
    Tape.addPause(b, t, true, #self.blocks)
  else
    append(b, t, 1)
  end
  C.kvoTapeAppendBlock(self.handle, b)
  if grp then self.blocks[#self.blocks + 1] = { t = 0, name = "Pause Block", block = b } end
  b.group = #self.blocks
  return b
end

function I:addBlock(handle, name, p)
  p = math.max(1, math.min(#self.blocks + 1, p or #self.blocks + 1))
  table.insert(self.blocks, p, { name = name, block = handle })
  self:fixGroups()
end

-- Every native block from an entry's first block up to the next entry's first block carries the entry's
-- 1-based position.
function I:fixGroups()
  local starts = {}
  for i, e in ipairs(self.blocks) do
    if e.block ~= nil then starts[tostring(ffi.cast("uintptr_t", e.block))] = i end
  end
  local g = 0
  local b = self.handle.head
  while b ~= nil do
    g = starts[tostring(ffi.cast("uintptr_t", b))] or g
    b.group = g
    b = b.next
  end
end

function I:remove(entry)
  local idx
  for i, e in ipairs(self.blocks) do
    if e == entry then idx = i end
  end
  if not idx then return false end
  local h = self.handle
  local stop = self.blocks[idx + 1] and self.blocks[idx + 1].block
  local b = entry.block
  while b ~= nil and b ~= stop do
    local n = b.next
    C.kvoTapeRemoveBlock(h, b)  -- moves the deck on when b is its current block
    b = n
  end
  table.remove(self.blocks, idx)
  self:fixGroups()
  return true
end

function Tape.kBetween(v, r, p) return r * (1 - p) <= v and v <= r * (1 + p) end

function I:acceptsDataBlocks() return false end
function I:addPulseBlock(pos) return pos end
function I:addDataBlock(pos) return pos end

function I:computeBlocks(block)
  local rb = self.handle.recBlock
  if rb == nil then return true end
  if self:acceptsDataBlocks() then
    self:extractBlocks(block)
  else
    self:addPulseBlock(block ~= nil and block.group or #self.blocks, rb)
  end
  if self.save then return self:save() end
  return true
end

-- Reads the recording pulse by pulse. A cursor is {run, left}: left pulses remain in run `run`.
local function cursor(rb) return { run = 0, left = rb.index > 0 and rb.pulses[0].count or 0 } end
local function nextPulse(rb, c)
  while c.left == 0 do
    c.run = c.run + 1
    if c.run >= rb.index then return nil end
    c.left = rb.pulses[c.run].count
  end
  c.left = c.left - 1
  return rb.pulses[c.run].duration
end
local function copy(c) return { run = c.run, left = c.left } end
local function past(a, b) return a.run > b.run or (a.run == b.run and a.left <= b.left) end

-- One data block at the cursor: a pilot of at least 256 pulses of 500-4000, two sync pulses, then bits as
-- pairs of pulses. Returns the block table and the cursor after it, or nil and where the attempt stopped.
local function tryData(rb, c0)
  local c = copy(c0)
  local P, n = 0, 0
  while n < 256 do
    local d = nextPulse(rb, c)
    if not d or d < 500 or d > 4000 then return nil, c end
    n = n + 1
    P = P + (d - P) / n
  end
  local sync1
  while true do
    local d = nextPulse(rb, c)
    if not d or d > 4000 then return nil, c end
    if d < P * 2 / 3 then sync1 = d; break end
    n = n + 1
    P = P + (d - P) / n
  end
  local sync2 = nextPulse(rb, c)
  if not sync2 then return nil, c end
  local bytes, byte, bits, l0, n0, l1, n1 = {}, 0, 0, 0, 0, 0, 0
  local tail, pause
  while true do
    local save = copy(c)
    local a = nextPulse(rb, c)
    local b = a and nextPulse(rb, c)
    if not b then c = save; break end
    if a + b > 4 * P then tail, pause = a, b; break end
    local one = a + b > P * 8 / 6
    if one then
      n1 = n1 + 1; l1 = l1 + ((a + b) / 2 - l1) / n1
    else
      n0 = n0 + 1; l0 = l0 + ((a + b) / 2 - l0) / n0
    end
    byte = byte * 2 + (one and 1 or 0)
    bits = bits + 1
    if bits % 8 == 0 then bytes[#bytes + 1] = string.char(byte); byte = 0 end
  end
  if #bytes == 0 then return nil, c end
  if bits % 8 ~= 0 then bytes[#bytes + 1] = string.char(band(byte * 2 ^ (8 - bits % 8), 0xFF)) end
  return { data = table.concat(bytes), pilot = floor(P + 0.5), pilotc = n, sync1 = sync1, sync2 = sync2,
           l0 = floor(l0 + 0.5), l1 = floor(l1 + 0.5), bits = bits, tail = tail, pause = pause }, c
end

function I:extractBlocks(block)
  local rb = self.handle.recBlock
  if rb == nil then return end
  local pos = block ~= nil and block.group or #self.blocks
  local level, pending = 0, {}
  local function flush()
    if #pending == 0 then return end
    pos = self:addPulseBlock(pos, pending, level)
    local count = 0
    for _, p in ipairs(pending) do count = count + p.count end
    level = (level + count) % 2
    pending = {}
  end
  local c = cursor(rb)
  while true do
    local t, stopAt = tryData(rb, c)
    if t then
      flush()
      t.level = level
      pos = self:addDataBlock(pos, t)
      level = (level + t.pilotc) % 2
      c = stopAt
    else
      -- Move pulses into the pending list up to where the attempt stopped (at least one).
      local moved = false
      repeat
        local d = nextPulse(rb, c)
        if not d then flush(); return end
        local last = pending[#pending]
        if last and Tape.kBetween(d, last.duration, 0.02) then
          last.count = last.count + 1
          last.duration = last.duration + (d - last.duration) / last.count
        else
          pending[#pending + 1] = { count = 1, duration = d }
        end
        moved = true
      until moved and past(c, stopAt)
    end
  end
end

-- The name of a header block held in d (a lumo.data or a string), or nil.
function I:extractBlockName(d) return F.headerName(type(d) == "string" and d or tostring(d)) end

-- The bytes of an image made of `head` and every entry's raw blocks (the entry field `key`), in list order.
function I:rawImage(key, head)
  local out = { head }
  for _, e in ipairs(self.blocks) do
    for _, r in ipairs(e[key] or {}) do out[#out + 1] = r end
  end
  return table.concat(out)
end

-- Writes an image to the tape's file (atomically: a failed write keeps the old file). True, or nil and the
-- message naming the format `fmt`. A tape whose file the user did not choose in this run (`noWrite` says why:
-- restored from a saved state, a member of an archive) is never written.
function I:writeImage(fmt, bytes)
  if not self.path then return nil, fmt .. ": the tape has no file" end
  if self.noWrite then return nil, fmt .. ": not written to " .. self.path .. ": " .. self.noWrite end
  -- (a tape without a hold on its file, one the assembler writes, holds it for the write: a file another machine
  -- holds is never written over)
  local hold, code
  if not self.fileHold then
    hold, code = File.hold(self.path)
    if code == File.IN_USE then
      return nil, fmt .. ": not written to " .. self.path .. ": " .. require("kvo.chosenMedia").IN_USE
    end
  end
  local ok, _, msg = File.save(self.path, bytes)
  File.release(hold)
  if not ok then return nil, fmt .. ": cannot write " .. self.path .. ": " .. tostring(msg) end
  self.written = bytes
  return true
end

-- The tape's path and the deck's place. A deck holding a recording its file does not hold (`unwritten`) gives
-- the path alone: a state puts that tape back at its start.
function I:saveState()
  local h = self.handle
  local b = h.block
  if self.unwritten then return { path = self.path, type = "tape" } end
  return { path = self.path, type = "tape", c = h.c, d = h.d, level = h.level, status = h.status,
           blockIndex = tonumber(C.kvoTapeBlockGetIndex(h)),
           counter = b ~= nil and tonumber(b.counter) or 0, blockLevel = b ~= nil and b.level or 0 }
end

-- Each field of a saved position with its range; the counter is checked against the block it names below.
local STATE = {
  { "c", 0, 0xFFFFFFFF }, { "d", 0, 0xFFFFFFFF }, { "level", 0, 1 }, { "status", 0, 2 },
  { "blockIndex", 0, 0xFFFFFFFF }, { "counter", 0, 0xFFFFFFFF }, { "blockLevel", 0, 1 },
}

-- Checks a place saveState gave against this tape: raises with the reason when the tape does not have it.
function I:checkState(st)
  if type(st) ~= "table" then error("tape snapshot: not a table", 0) end
  snapshot.check(st, STATE, "tape")
  local h = self.handle
  local count, b = 0, h.head
  while b ~= nil do
    count = count + 1
    b = b.next
  end
  local index = st.blockIndex or 0
  if index > 0 and index >= count then error("tape snapshot: bad blockIndex (" .. index .. ")", 0) end
  b = h.head
  for _ = 1, index do b = b.next end
  if b ~= nil and (st.counter or 0) > tonumber(b.index) then
    error("tape snapshot: bad counter (" .. st.counter .. ")", 0)
  end
end

-- Puts the deck back where saveState found it. Everything is checked before anything is written: a bad table
-- raises and leaves the deck as it was.
function I:loadState(st)
  self:checkState(st)
  local h = self.handle
  local index = st.blockIndex or 0
  for _, k in ipairs({ "c", "d", "level", "status" }) do
    if st[k] then h[k] = st[k] end
  end
  local sb = C.kvoTapeBlockSeekIndexPos(h, index, st.counter or 0)
  if sb == nil then return end
  if st.blockLevel then sb.level = st.blockLevel end
  -- The run being played still has c pulses to come: the time played in the block stops before them.
  local c = h.c
  if c > 0 and sb.counter > 0 then
    local r = sb.pulses[sb.counter - 1]
    if r.duration == h.d and c <= r.count then sb.tpos = sb.tpos - ffi.cast("uint64_t", c) * r.duration end
  end
end

function Tape:is(d, filename)
  return self.ext ~= nil and type(filename) == "string" and filename:lower():sub(-#self.ext - 1) == "." .. self.ext
end

return Tape
