-- TZX 1.20 images (also CDT and TSX): parsing into a plan, and the blocks the writer produces.
--
-- The file is a 10-byte header ("ZXTape!", 0x1A, major, minor) and blocks, each an ID byte and a body. The reader
-- first splits the whole file into blocks (every length checked), then walks them, following jumps, loops and
-- calls. The walk is bounded: a repeated walk state (a jump of 0, a jump cycle, a call that never returns) or
-- too many visited blocks refuses the file.
local bit = require("bit")
local F = require("kvo.devices.storage.tape.format")

local band, rshift = bit.band, bit.rshift
local byte, format, concat = string.byte, string.format, table.concat
local floor = math.floor

local M = {}

M.SIGNATURE = "ZXTape!\26"
M.MAX_VISITS = 4 * F.MAX_BLOCKS -- blocks a walk may visit, loops and calls included
M.MAX_QUEUE = 65536         -- pending returns of call sequences

-- Body length of block `id` whose body starts at p.
local fixed = {
  [0x12] = 4, [0x20] = 2, [0x23] = 2, [0x24] = 2, [0x22] = 0, [0x25] = 0, [0x27] = 0,
  [0x2A] = 4, [0x2B] = 5, [0x34] = 8, [0x5A] = 9,
}

local function bodyLength(r, id, p)
  local f = fixed[id]
  if f then return f end
  if id == 0x10 then return 4 + r:u16(p + 2, "block 0x10")
  elseif id == 0x11 then return 18 + r:u24(p + 15, "block 0x11")
  elseif id == 0x13 then return 1 + 2 * r:u8(p, "block 0x13")
  elseif id == 0x14 then return 10 + r:u24(p + 7, "block 0x14")
  elseif id == 0x15 then return 8 + r:u24(p + 5, "block 0x15")
  elseif id == 0x21 or id == 0x30 then return 1 + r:u8(p, format("block 0x%02X", id))
  elseif id == 0x26 then return 2 + 2 * r:u16(p, "block 0x26")
  elseif id == 0x28 or id == 0x32 then return 2 + r:u16(p, format("block 0x%02X", id))
  elseif id == 0x31 then return 2 + r:u8(p + 1, "block 0x31")
  elseif id == 0x33 then return 1 + 3 * r:u8(p, "block 0x33")
  elseif id == 0x35 then return 20 + r:u32(p + 16, "block 0x35")
  elseif id == 0x40 then return 4 + r:u24(p + 1, "block 0x40")
  end
  -- 0x16, 0x17, 0x18, 0x19, 0x4B and every block of a later revision: a u32 body length comes first.
  return 4 + r:u32(p, format("block 0x%02X", id))
end

-- Information blocks whose own counts must agree with their lengths: a count byte at p + 2, then entries of a
-- `head`-byte header whose last byte is the length of the text that follows.
local INFO_LISTS = {
  [0x32] = { head = 2, what = "archive info block: its texts" },
  [0x28] = { head = 3, what = "select block: its entries" },
}

local function checkInfo(r, id, p, len)
  local list = INFO_LISTS[id]
  if not list then return end
  local e, head = p + len, list.head
  local q, n = p + 3, r:u8(p + 2)
  for _ = 1, n do
    if q + head > e then r:fail(p - 1, list.what .. " run past the block") end
    q = q + head + r:u8(q + head - 1)
  end
  if q > e then r:fail(p - 1, list.what .. " run past the block") end
end

-- Splits a file into blocks {id, pos (of the ID byte), len (ID included)}. A block that runs past the end of the
-- file (a cut file) is the last one: the rest of the file is its raw bytes, and it is marked `cut`.
function M.split(s)
  if #s < 10 or s:sub(1, 8) ~= M.SIGNATURE then error("TZX: not a TZX image (no \"ZXTape!\" signature)", 0) end
  local r = F.reader(s, "TZX")
  local blocks, p = {}, 10
  while p < #s do
    local id = byte(s, p + 1)
    local whole, len = pcall(bodyLength, r, id, p + 1)
    if not whole or p + 1 + len > #s then
      blocks[#blocks + 1] = { id = id, pos = p, len = #s - p, cut = true }
      break
    end
    checkInfo(r, id, p + 1, len)
    blocks[#blocks + 1] = { id = id, pos = p, len = len + 1 }
    p = p + 1 + len
  end
  return blocks, r
end

-- Block handlers --------------------------------------------------------------------------------------------------
-- Each gets (plan, r, p = body offset, len = body length, polarity) and returns a block step or nil, the new
-- polarity, a name, and a pause in ms (-1: stop, -2: stop in 48K mode).

local H = {}

local function usedBits(v) return (v == 0 or v > 8) and 8 or v end

H[0x10] = function(plan, r, p, _, pol)
  local pause, n = r:u16(p), r:u16(p + 2)
  local data = r:str(p + 4, n)
  local b = plan:block()
  plan:standard(b, data, F.TAIL)
  return b, pol, format("Standard block (tzx:0x10) length:%d bytes", n), pause
end

H[0x11] = function(plan, r, p, _, pol)
  local pilotL, s1, s2, l0, l1 = r:u16(p), r:u16(p + 2), r:u16(p + 4), r:u16(p + 6), r:u16(p + 8)
  local pilotC, used, pause, n = r:u16(p + 10), r:u8(p + 12), r:u16(p + 13), r:u24(p + 15)
  local data = r:str(p + 18, n)
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  plan:run(b, pilotL, pilotC)
  plan:run(b, s1, 1)
  plan:run(b, s2, 1)
  plan:bits(b, data, { l0, l0 }, { l1, l1 }, usedBits(used))
  return b, (pol + pilotC) % 2, format("Turbo block (tzx:0x11) length:%d bytes", n), pause
end

H[0x12] = function(plan, r, p, _, pol)
  local d, n = r:u16(p), r:u16(p + 2)
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  plan:run(b, d, n)
  return b, (pol + n) % 2, "Pure tone block (tzx:0x12)", 0
end

H[0x13] = function(plan, r, p, _, pol)
  local n = r:u8(p)
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  for i = 0, n - 1 do plan:run(b, r:u16(p + 1 + 2 * i), 1) end
  return b, (pol + n) % 2, "Pulse sequence block (tzx:0x13)", 0
end

H[0x14] = function(plan, r, p, _, pol)
  local l0, l1, used, pause, n = r:u16(p), r:u16(p + 2), r:u8(p + 4), r:u16(p + 5), r:u24(p + 7)
  local data = r:str(p + 10, n)
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  plan:bits(b, data, { l0, l0 }, { l1, l1 }, usedBits(used), pause > 0 and 1000 or 0)
  return b, pol, format("Pure data block (tzx:0x14) length:%d bytes", n), pause
end

-- Direct recording: one sample per bit, most significant first; runs of equal samples become one pulse each.
H[0x15] = function(plan, r, p, _, pol)
  local T, pause, used, n = r:u16(p), r:u16(p + 2), r:u8(p + 4), r:u24(p + 5)
  r:need(p + 8, n, "block 0x15")
  local s, base = r.s, p + 8
  local samples = n > 0 and (n - 1) * 8 + usedBits(used) or 0
  local b = plan:block()
  local cur, len, first, last = nil, 0, nil, nil
  for i = 0, samples - 1 do
    local v = band(rshift(byte(s, base + floor(i / 8) + 1), 7 - i % 8), 1)
    if v == cur then
      len = len + 1
    else
      if cur ~= nil then plan:run(b, T * len, 1) end
      if first == nil then
        first = v
        if v == 1 then plan:run(b, 0, 1) end
      end
      cur, len = v, 1
    end
    last = v
  end
  if cur ~= nil then plan:run(b, T * len, 1) end
  return b, last ~= nil and 1 - last or pol, "Direct Recording (tzx:0x15)", pause
end

H[0x18] = function(plan, r, p, len, pol)
  local pause, rate, comp = r:u16(p + 4), r:u24(p + 6), r:u8(p + 9)
  if len < 14 then r:fail(p - 1, "CSW block: too short") end
  if rate == 0 then r:fail(p - 1, "CSW block: the sample rate is 0") end
  local data = r:str(p + 14, len - 14)
  if comp == 2 then
    data = F.inflate(data, "TZX")
  elseif comp ~= 1 then
    r:fail(p - 1, "CSW block: unknown compression %d", comp)
  end
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  local pulses = F.decodeRle(plan, b, data, rate, "TZX")
  return b, (pol + pulses) % 2, "CSW Pulses (tzx:0x18)", pause
end

-- Generalized data: symbols from tables, a pilot stream of (symbol, repeats) and a packed data stream.
H[0x19] = function(plan, r, p, len, pol)
  local e = p + len
  local pause, totp, npp, asp = r:u16(p + 4), r:u32(p + 6), r:u8(p + 10), r:u8(p + 11)
  local totd, npd, asd = r:u32(p + 12), r:u8(p + 16), r:u8(p + 17)
  if asp == 0 then asp = 256 end
  if asd == 0 then asd = 256 end
  local nb = 0
  while 2 ^ nb < asd do nb = nb + 1 end
  local q = p + 18
  local pilotTable, pilotStream, dataTable, dataStream
  if totp > 0 then
    pilotTable = q
    q = q + asp * (1 + 2 * npp)
    pilotStream = q
    q = q + totp * 3
  end
  if totd > 0 then
    dataTable = q
    q = q + asd * (1 + 2 * npd)
    dataStream = q
    q = q + math.ceil(totd * nb / 8)
  end
  if q > e then r:fail(p - 1, "generalized data block: its tables and streams need %d bytes, the block has %d",
    q - p - 4, len - 4) end

  local b = plan:block()
  local prev = 1 - pol               -- level of the pulse before the block
  local pl, pd, first = nil, 0, true -- pending pulse (merged while the level stays)
  local function emit(level, d)
    if level == pl then
      pd = pd + d
      return
    end
    if pl ~= nil then
      plan:run(b, pd, 1)
    elseif first and level == 1 then
      plan:run(b, 0, 1)
    end
    first = false
    pl, pd = level, d
  end
  -- A symbol: its flag's level rule and its pulses up to the first 0.
  local function symbolOf(tbl, np, k)
    local at = tbl + k * (1 + 2 * np)
    local sym = { flag = band(r:u8(at), 3) }
    for i = 0, np - 1 do
      local d = r:u16(at + 1 + 2 * i)
      if d == 0 then break end
      sym[#sym + 1] = d
    end
    return sym
  end
  local function play(sym)
    local flag, level = sym.flag, nil
    if flag == 0 then level = 1 - prev
    elseif flag == 1 then level = prev
    else level = flag - 2 end
    for i = 1, #sym do
      if i > 1 then level = 1 - level end
      emit(level, sym[i])
      prev = level
    end
  end
  local pilotSyms, dataSyms = {}, {}
  local function pilotEntry(i)
    local k, rep = r:u8(pilotStream + 3 * i), r:u16(pilotStream + 3 * i + 1)
    if k >= asp then r:fail(pilotStream + 3 * i, "generalized data block: pilot symbol %d of %d", k, asp) end
    local sym = pilotSyms[k] or symbolOf(pilotTable, npp, k)
    pilotSyms[k] = sym
    return sym, rep
  end
  local s = r.s
  local function dataSymbol(i)
    local k = 0
    for j = 0, nb - 1 do
      local bitpos = i * nb + j
      local v = byte(s, dataStream + floor(bitpos / 8) + 1)
      k = k * 2 + band(rshift(v, 7 - bitpos % 8), 1)
    end
    if k >= asd then r:fail(dataStream, "generalized data block: data symbol %d of %d", k, asd) end
    local sym = dataSyms[k] or symbolOf(dataTable, npd, k)
    dataSyms[k] = sym
    return sym
  end

  -- The runs the block makes, counted from its symbols' levels before a pulse is played, so that a small block
  -- whose streams repeat symbols past the image's run limit is refused at once. A run ends at every change of
  -- level (pulses of one level merge); a first pulse at level 1 takes a flip before it; the last pulse is one more.
  do
    local runs, cprev, cpl = 0, prev, nil
    local function count(sym, times)
      local np = #sym
      if np == 0 or times == 0 then return end
      local flag, odd = sym.flag, (np - 1) % 2
      local function start(pv)
        if flag == 0 then return 1 - pv elseif flag == 1 then return pv else return flag - 2 end
      end
      local st = start(cprev)
      if cpl == nil then runs = runs + 1 + st elseif st ~= cpl then runs = runs + 1 end
      local e = st == 0 and odd or 1 - odd
      -- Every further play starts from the level the one before ended on, so it is the same each time.
      local st2 = start(e)
      local e2 = (st2 + odd) % 2
      runs = runs + times * (np - 1) + (times - 1) * (st2 ~= e and 1 or 0)
      if times > 1 and flag == 0 then
        e = (e + (times - 1) * (1 - odd)) % 2
      elseif times > 1 and flag == 1 then
        e = (e + (times - 1) * odd) % 2
      elseif times > 1 then
        e = e2
      end
      cprev, cpl = e, e
    end
    for i = 0, totp - 1 do
      local sym, rep = pilotEntry(i)
      count(sym, rep)
    end
    if totd > 0 and nb == 0 then
      count(symbolOf(dataTable, npd, 0), totd)
    elseif totd > 0 then
      for i = 0, totd - 1 do count(dataSymbol(i), 1) end
    end
    if plan.runs + runs > F.MAX_RUNS then
      error(format("%s: the image needs more than %d pulse runs", plan.fmt, F.MAX_RUNS), 0)
    end
  end

  for i = 0, totp - 1 do
    local sym, rep = pilotEntry(i)
    if rep > 0 and #sym > 0 then
      play(sym)
      if #sym == 1 and sym.flag ~= 0 then
        -- One pulse at the level it had: the repeats only lengthen the pending pulse.
        pd = pd + (rep - 1) * sym[1]
      else
        for _ = 2, rep do play(sym) end
      end
    end
  end
  if totd > 0 and nb == 0 then
    -- One data symbol: every symbol of the stream is symbol 0 and the stream holds no bytes. A symbol of no
    -- pulses plays nothing; one pulse at the level it had only lengthens the pending pulse (as in the pilot).
    local sym = symbolOf(dataTable, npd, 0)
    if #sym == 1 and sym.flag ~= 0 then
      play(sym)
      pd = pd + (totd - 1) * sym[1]
    elseif #sym > 0 then
      for _ = 1, totd do play(sym) end
    end
  elseif totd > 0 then
    for i = 0, totd - 1 do play(dataSymbol(i)) end
  end
  if pl ~= nil then
    plan:run(b, pd, 1)
    pol = 1 - pl
  end
  return b, pol, "GDB Block (tzx:0x19)", pause
end

H[0x20] = function(plan, r, p, _, pol)
  local pause = r:u16(p)
  if pause == 0 then return nil, pol, nil, -1 end
  return plan:block(), pol, "Pause block (tzx:0x20)", pause
end

H[0x2A] = function(_, _, _, _, pol) return nil, pol, nil, -2 end

-- Kansas City Standard: a pilot, then each byte framed by start and stop bits.
H[0x4B] = function(plan, r, p, len, pol)
  if len < 16 then r:fail(p - 1, "KCS block: too short") end
  local pause, pilotL, pilotC = r:u16(p + 4), r:u16(p + 6), r:u16(p + 8)
  local l0, l1, count, ctrl = r:u16(p + 10), r:u16(p + 12), r:u8(p + 14), r:u8(p + 15)
  local data = r:str(p + 16, len - 16)
  local z, o = rshift(count, 4), band(count, 15)
  if z == 0 then z = 16 end
  if o == 0 then o = 16 end
  local function bitRun(v) return v == 1 and { l1, o } or { l0, z } end
  local lead = bitRun(band(rshift(ctrl, 5), 1))
  lead = { lead[1], lead[2] * band(rshift(ctrl, 6), 3) }
  local trail = bitRun(band(rshift(ctrl, 2), 1))
  trail = { trail[1], trail[2] * band(rshift(ctrl, 3), 3) }
  local b = plan:block()
  if pol == 1 then plan:run(b, 0, 1) end
  plan:run(b, pilotL, pilotC)
  plan:framed(b, data, lead, trail, { l0, z }, { l1, o }, band(ctrl, 1) == 1)
  return b, (pol + pilotC) % 2, format("TSX Block length:%d", #data), pause
end

-- Where the blocks whose data runs to the end of their body count that data: the length field's offset in the
-- body and its width, the bytes of the body before the data, and the bytes per unit counted. The blocks with a
-- u32 length first (0x18, 0x19, 0x4B) count the body after the field.
local COUNTED = {
  [0x10] = { at = 2, width = 2, head = 4 }, [0x11] = { at = 15, width = 3, head = 18 },
  [0x13] = { at = 0, width = 1, head = 1, unit = 2 }, [0x14] = { at = 7, width = 3, head = 10 },
  [0x15] = { at = 5, width = 3, head = 8 },
}
local U32 = { at = 0, width = 4, head = 4 }

-- A cut block (the file ends inside it) plays what of its data is there: its handler reads the block with its
-- count cut to the bytes present. A block whose fixed fields are cut, a block with nothing to count and one its
-- handler refuses cut short play nothing (the plan is left as it was); the raw bytes are kept all the same.
local function playCut(plan, s, bl, pol)
  local id = bl.id
  local h = H[id]
  if not h then return nil, pol end
  local c = COUNTED[id] or ((id == 0x18 or id == 0x19 or id == 0x4B) and U32)
  if not c then return nil, pol end
  local body = s:sub(bl.pos + 2)
  if #body < c.head then return nil, pol end
  local n = floor((#body - c.head) / (c.unit or 1))
  local v, field = n, {}
  for k = 1, c.width do
    field[k] = string.char(v % 256)
    v = floor(v / 256)
  end
  body = body:sub(1, c.at) .. concat(field) .. body:sub(c.at + c.width + 1, c.head + n * (c.unit or 1))
  local saved = { #plan.steps, plan.runs, plan.entries, plan.blocks, plan.time }
  local ok, step, newPol, name, pause = pcall(h, plan, F.reader(string.char(id) .. body, "TZX"), 1, #body, pol)
  if not ok then
    for k = #plan.steps, saved[1] + 1, -1 do plan.steps[k] = nil end
    plan.runs, plan.entries, plan.blocks, plan.time = saved[2], saved[3], saved[4], saved[5]
    return nil, pol
  end
  return step, newPol, name, pause
end

-- Rolling hashes of the call queue (products stay below 2^53).
local P1, B1, P2, B2 = 2147483647, 1000003, 2147483629, 999983
local pw1, pw2 = { [0] = 1 }, { [0] = 1 }
local function power(n)
  for k = #pw1 + 1, n do
    pw1[k], pw2[k] = pw1[k - 1] * B1 % P1, pw2[k - 1] * B2 % P2
  end
  return pw1[n], pw2[n]
end

-- Reading -------------------------------------------------------------------------------------------------------

-- Parses a TZX image (a string) into a plan. opts.noise: pauses of random pulses.
function M.parse(s, opts)
  opts = opts or {}
  local blocks, r = M.split(s)
  local plan = F.plan("TZX", "tzxBlocks")
  local nblocks = #blocks
  local pending, frontier = {}, 1
  -- Raw blocks go to the entries in file order, each once, whatever the walk does: saving gives back the file.
  local function take(i)
    while frontier <= i and frontier <= nblocks do
      local bl = blocks[frontier]
      pending[#pending + 1] = s:sub(bl.pos + 1, bl.pos + bl.len)
      frontier = frontier + 1
    end
  end
  local function claim()
    local raw = pending
    pending = {}
    return raw
  end

  local pol, i = 0, 1
  local loopStart, loopCount = nil, 0
  -- The queue of pending returns is part of the walk state; two rolling hashes of it keep each state short.
  -- Entries qhead..qtail are queued (none when qtail < qhead); taken entries are cleared, so the table has
  -- holes and its length operator means nothing: only the two indices count.
  local queue, qhead, qtail = {}, 1, 0
  local h1, h2 = 0, 0
  local function queued() return qtail - qhead + 1 end
  local function push(v)
    qtail = qtail + 1
    queue[qtail] = v
    h1, h2 = (h1 * B1 + v) % P1, (h2 * B2 + v) % P2
  end
  local function pop()
    local v = queue[qhead]
    local a1, a2 = power(queued() - 1)
    h1, h2 = (h1 - v * a1) % P1, (h2 - v * a2) % P2
    queue[qhead] = nil
    qhead = qhead + 1
    return v
  end
  local seen, visits = {}, 0
  local function walkState()
    return format("%d:%s:%d:%d:%d:%d", i, tostring(loopStart), loopCount, queued(), h1, h2)
  end
  while i <= nblocks do
    visits = visits + 1
    if visits > M.MAX_VISITS then
      error(format("TZX: the jump, loop and call blocks visit more than %d blocks", M.MAX_VISITS), 0)
    end
    local bl = blocks[i]
    local id, p, len = bl.id, bl.pos + 1, bl.len - 1
    take(i)
    local nexti = i + 1
    local control = not bl.cut and (id == 0x23 or id == 0x25 or id == 0x26 or id == 0x27)
    if control then
      local key = walkState()
      if seen[key] then
        error(format("TZX: block %d (0x%02X at offset %d) repeats the walk forever", i, id, bl.pos), 0)
      end
      seen[key] = true
    end
    if bl.cut then
      local step, newPol, name, pause = playCut(plan, s, bl, pol)
      pol = newPol
      if step and name then step.name, step.raw = name, claim() end
      if pause and pause > 0 then plan:pause(pause * F.MS, pol) end
    elseif id == 0x23 then
      local off = r:i16(p)
      nexti = i + off
      if nexti < 1 then r:fail(bl.pos, "a jump leads before the first block") end
    elseif id == 0x24 then
      loopStart, loopCount = i + 1, r:u16(p)
    elseif id == 0x25 then
      if loopStart then
        loopCount = loopCount - 1
        if loopCount > 0 then nexti = loopStart else loopStart = nil end
      end
    elseif id == 0x26 then
      local n = r:u16(p)
      if n > 0 then
        if queued() + n > M.MAX_QUEUE then r:fail(bl.pos, "call sequences nest too deep") end
        local targets = {}
        for k = 1, n do
          local t = i + r:i16(p + 2 * k)
          if t < 1 then r:fail(bl.pos, "a call leads before the first block") end
          targets[k] = t
        end
        -- Unreturned calls queued before this sequence stay first.
        for k = 2, n do push(targets[k]) end
        push(i + 1)
        nexti = targets[1]
      end
    elseif id == 0x27 then
      if queued() > 0 then nexti = pop() end
    else
      local h = H[id]
      if h then
        local step, newPol, name, pause = h(plan, r, p, len, pol)
        pol = newPol
        if step and name then
          step.name, step.raw = name, claim()
        end
        if pause and pause > 0 then
          plan:pause(pause * F.MS, pol)
        elseif pause == -1 then
          plan:stop("Stop Tape", F.STOP, pol, claim())
        elseif pause == -2 then
          plan:stop("Stop Tape 48k", F.STOP48K, pol, claim())
        end
      end
    end
    i = nexti
  end
  take(nblocks)
  if nblocks > 0 then plan:pause(139776, pol, "Pause Block", claim()) end
  plan:finish()
  plan.noise = opts.noise
  return plan
end

-- One block's raw bytes (ID included) read by its handler at polarity `pol`: a plan holding the block as an
-- entry with those raw bytes, and the block's pause in ms.
function M.blockPlan(raw, pol)
  local r = F.reader(raw, "TZX")
  local id = byte(raw, 1)
  local len = bodyLength(r, id, 1)
  r:need(1, len, format("block 0x%02X", id))
  local plan = F.plan("TZX", "tzxBlocks")
  local h = H[id]
  if not h then error(format("TZX: block 0x%02X makes no pulses", id), 0) end
  local step, _, name, pause = h(plan, r, 1, len, pol or 0)
  if step then step.name, step.raw = name, { raw } end
  return plan, pause or 0
end

-- Header carried by the raw bytes of a 0x10 or 0x11 block, as an entry name, or nil.
function M.headerOf(raw)
  if not raw then return nil end
  local id = byte(raw, 1)
  if id == 0x10 then return F.headerName(raw:sub(6))
  elseif id == 0x11 then return F.headerName(raw:sub(20)) end
  return nil
end

-- Merges "Standard" (or "Turbo") entries that follow a header of the same kind into one entry named by the
-- header. Works on any list of entries {name, tzxBlocks = {...}}; returns the list of entries removed.
function M.group(entries)
  local removed = {}
  local i = 1
  while i < #entries do
    local a, b = entries[i], entries[i + 1]
    local kind = a.name and (a.name:match("^Standard") or a.name:match("^Turbo"))
    if kind and b.name and b.name:sub(1, #kind) == kind then
      local raws = a.tzxBlocks or {}
      local name = M.headerOf(raws[#raws])
      if name then
        a.name = name
        for _, x in ipairs(b.tzxBlocks or {}) do raws[#raws + 1] = x end
        a.tzxBlocks = raws
        table.remove(entries, i + 1)
        removed[#removed + 1] = b
      end
    end
    i = i + 1
  end
  return removed
end

-- Writing -------------------------------------------------------------------------------------------------------

function M.header() return M.SIGNATURE .. "\1\20" end

-- Block 0x10 (standard timing within 2%) or 0x11 for a data block read from a recording.
function M.dataBlock(d)
  local pauseMs = floor((d.pause or 0) / F.MS)
  if pauseMs > 0xFFFF then pauseMs = 0xFFFF end
  local data = d.data
  local function near(v, ref) return v and ref * 0.98 <= v and v <= ref * 1.02 end
  if near(d.sync1, F.SYNC1) and near(d.sync2, F.SYNC2) and near(d.pilot, F.PILOT) and #data <= 0xFFFF then
    return "\16" .. F.le16(pauseMs) .. F.le16(#data) .. data
  end
  local function w(v) return F.le16(math.min(0xFFFF, math.max(0, floor((v or 0) + 0.5)))) end
  return "\17" .. w(d.pilot) .. w(d.sync1) .. w(d.sync2) .. w(d.l0) .. w(d.l1) .. w(d.pilotc) .. "\8"
    .. F.le16(pauseMs) .. F.le24(#data) .. data
end

-- Block 0x18 of raw pulses: runs {count, duration} starting at `level`.
function M.cswBlock(runs, level)
  local e = F.rle(0.0126)
  level = level or 0
  for _, run in ipairs(runs) do
    local c, d = run.count or run[1], run.duration or run[2]
    if d == 0 then level = (level + c) % 2 elseif d < F.MARKER then level = e:add(level, d, c) end
  end
  local rle, pulses = e:finish()
  local z = F.deflate(rle, "TZX")
  local body = F.le16(0) .. F.le24(44100) .. "\2" .. F.le32(pulses) .. z
  return "\24" .. F.le32(#body) .. body, pulses
end

return M
