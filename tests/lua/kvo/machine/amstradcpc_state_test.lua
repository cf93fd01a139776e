-- CPC SNA snapshots and saved states: the SNA reader (versions 1-3, the run coding, refusals that change nothing),
-- the state records of every model with their checks, round trips that draw the same frames, and an SNA taken
-- at the BASIC prompt that answers in another machine.
local t = require("testing")
local ffi = require("ffi")
local bit = require("bit")
local cpc = require("cpc")
local Data = require("lumo.data")
local Sna = require("kvo.machine.amstradcpc.snapshots.sna")
require("kvo.interfaces.machine.amstradcpc.snapshots.sna")
local C = ffi.C

local new = cpc.new
local PAGE = 16384

-- SNA files ---------------------------------------------------------------------------------------------------------

-- A header with test values; `o` overrides fields (`crtcr`, `pal`, `ay` as 0-based tables), `v3` the version-3
-- fields. Then the dump of `size` K (byte i of page p: (p * 7 + i) % 251) and the chunks {id, bytes}.
local function sna(o)
  o = o or {}
  local h = ffi.new("kvoAmstradSNAHeader")
  ffi.copy(h.sig, "MV - SNA", 8)
  local r = { version = 2, af = 0x1234, bc = 0x2345, de = 0x3456, hl = 0x4567, ir = 0x3F12, iff1 = 1, ix = 0x5678,
    iy = 0x6789, sp = 0xBFF0, pc = 0x4000, imode = 1, afp = 0x789A, bcp = 0x89AB, dep = 0x9ABC, hlp = 0xABCD,
    gaSelected = 3, gaMulti = 0x8D, crtcSelected = 12, rom = 0, ppiA = 0, ppiB = 0x5E, ppiC = 0x04,
    ppiControl = 0x82, aySelected = 7, size = 64 }
  for k, v in pairs(o) do if type(v) == "number" then r[k] = v end end
  for k, v in pairs(r) do h[k] = v end
  local crtcr = o.crtcr or { [0] = 63, 40, 46, 0x8E, 38, 0, 25, 30, 0, 7, 0, 0, 0x30, 0, 0xC0, 0, 0, 0 }
  for i = 0, 17 do h.crtcr[i] = crtcr[i] or 0 end
  for i = 0, 16 do h.pal[i] = (o.pal or {})[i] or (i + 3) % 27 end
  for i = 0, 15 do h.ay[i] = (o.ay or {})[i] or (i == 7 and 0x38 or i + 1) end
  local head = ffi.string(h, ffi.sizeof(h)) .. string.rep("\0", 0x9C - ffi.sizeof(h))
  local x = ffi.new("kvoAmstradSNAHeaderv3")
  for k, v in pairs(o.v3 or {}) do x[k] = v end
  head = head .. ffi.string(x, ffi.sizeof(x))
  head = head .. string.rep("\0", 256 - #head)
  local parts = { head }
  for p = 0, r.size / 16 - 1 do
    local b = {}
    for i = 0, PAGE - 1 do b[i + 1] = (p * 7 + i) % 251 end
    local s = {}
    for i = 1, PAGE, 4096 do s[#s + 1] = string.char(unpack(b, i, i + 4095)) end
    parts[#parts + 1] = table.concat(s)
  end
  for _, ch in ipairs(o.chunks or {}) do
    local n = #ch[2]
    parts[#parts + 1] = ch[1] .. string.char(n % 256, bit.rshift(n, 8) % 256, bit.rshift(n, 16) % 256, bit.rshift(n, 24))
      .. ch[2]
  end
  return table.concat(parts)
end

local function page(m, p) return ffi.string(m.handle.ram[p], PAGE) end
local function dumpPage(p, size)
  local b = {}
  for i = 0, PAGE - 1 do b[i + 1] = string.char((p * 7 + i) % 251) end
  return table.concat(b)
end

-- Everything a load could change: the machine record, the processor's registers and all RAM.
local function fingerprint(m)
  local h = m.handle
  local out = { ffi.string(h, ffi.sizeof(h[0])), ffi.string(h.z80.r, ffi.sizeof(h.z80.r)) }
  for p = 0, m._ramPages - 1 do out[#out + 1] = page(m, p) end
  return table.concat(out)
end

local function load(m, s) return Sna.load(Data.new(s), m) end
local function colour(n) return bit.band(C.amstradCPC464Colour(n), 0xFFFFFF) end

t.case("a version 2 64K SNA on the 464 restores processor, palette, CRTC, PPI, PSG and RAM", function()
  local m = new("cpc464")
  t.eq({ load(m, sna()) }, { true })
  local h, r = m.handle, m.handle.z80.r
  t.eq({ r.af, r.bc, r.de, r.hl, r.ir, r.ix, r.iy, r.sp, r.pc, r.afp, r.bcp, r.dep, r.hlp, r.iff, r.iff2, r.iMode },
    { 0x1234, 0x2345, 0x3456, 0x4567, 0x3F12, 0x5678, 0x6789, 0xBFF0, 0x4000, 0x789A, 0x89AB, 0x9ABC, 0xABCD, 1, 0, 1 })
  t.eq(h.z80.flags, 0)
  for i = 0, 15 do t.eq(tonumber(h.palette[i]), colour((i + 3) % 27), "pen " .. i) end
  t.eq({ tonumber(h.border), h.penS, h.gateArray, h.crtcS, h.romSelect }, { colour(19), 3, 0x8D, 12, 0 })
  t.eq({ h.crtc.regs[0], h.crtc.regs[1], h.crtc.regs[6], h.crtc.regs[12] }, { 63, 40, 25, 0x30 })
  t.eq({ h.ppiControl, h.ppiA, h.ppiB ~= nil, h.ppiC, h.aySelect }, { 0x82, 0, true, 0x04, 7 })
  t.eq({ h.ay.r[0], h.ay.r[7], h.ay.r[11] }, { 1, 0x38, 12 })
  for p = 0, 3 do t.ok(page(m, p) == dumpPage(p), "RAM page " .. p) end
end)

t.case("version 3: the hardware counters, MEM0 runs (E5 00 E5 05 41), MEM1 only on 128K models", function()
  local m = new("cpc464")
  local s = sna({ version = 3, size = 0, v3 = { hcc = 9, vcc = 0x85, vlc = 0x23, gaIntCounter = 17, intack = 1 },
    chunks = { { "MEM0", "\229\0\229\5\65" }, { "XXXX", "abc" }, { "MEM1", "\1\2" } } })
  t.eq({ load(m, s) }, { true })
  t.eq(ffi.string(m.handle.ram[0], 7), "\229\65\65\65\65\65\0")
  local c = m.handle.crtc
  t.eq({ c.hcc, c.vcc, c.vlc, m.handle.gaIntLine, m.handle.gaInterrupt }, { 9, 5, 3, 17, 1 })
  local m6 = new("cpc6128")
  t.eq({ load(m6, s) }, { true })
  t.eq(ffi.string(m6.handle.ram[4], 3), "\1\2\0")
  -- a 64K dump, then a MEM0 over it
  t.eq({ load(m6, sna({ version = 3, chunks = { { "MEM0", "\7" } } })) }, { true })
  t.eq(ffi.string(m6.handle.ram[0], 2), "\7\0")
  t.ok(page(m6, 1) == string.rep("\0", PAGE), "the chunk gives all 64K")
end)

t.case("refused files: a message, the machine as it was", function()
  local good3 = sna({ version = 3, size = 0, chunks = { { "MEM0", "\229\0\229\5\65" }, { "MEM1", "\1" } } })
  local full = sna()
  local cases = {
    { "version 4", sna({ version = 4 }), "SNA: Unsupported version 4" },
    { "version 0", sna({ version = 0 }), "SNA: Unsupported version 0" },
    { "size 32 (v2)", sna({ size = 32 }), "SNA: Invalid memory size" },
    { "one byte", "\2", "cut short" },
    { "cut in the header", full:sub(1, 0x43), "cut short" },
    { "cut after the header", full:sub(1, 256), "cut short" },
    { "cut in the dump", full:sub(1, 256 + 65535), "cut short" },
    { "128K dump cut at 64K", sna({ size = 128 }):sub(1, 256 + 65536), "cut short" },
    { "cut in a chunk header", good3:sub(1, 256 + 6), "cut short" },
    { "cut in chunk data", good3:sub(1, 256 + 8 + 4), "cut short" },
    { "cut in the second chunk", good3:sub(1, #good3 - 1), "cut short" },
    { "run count cut", sna({ version = 3, size = 0, chunks = { { "MEM0", "\1\229" } } }), "run is cut short" },
    { "run value cut", sna({ version = 3, size = 0, chunks = { { "MEM0", "\229\5" } } }), "run is cut short" },
    { "MEM0 above 64K", sna({ version = 3, size = 0, chunks = { { "MEM0", string.rep("\229\255\1", 257) .. "\2\3" } } }),
      "more than 64K" },
    { "chunk length past the end", sna({ version = 3, size = 0, chunks = { { "MEM0", "" } } }):sub(1, 260) ..
      "\255\255\255\255", "cut short" },
  }
  for _, cs in ipairs({ "cpc464", "cpc6128plus" }) do
    local m = new(cs)
    t.eq({ load(m, sna()) }, { true })
    m.handle.ram[2][5] = 0x77
    local before = fingerprint(m)
    for _, c in ipairs(cases) do
      local ok, msg = load(m, c[2])
      t.eq(ok, false, cs .. " " .. c[1])
      t.ok(type(msg) == "string" and msg:find(c[3], 1, true), cs .. " " .. c[1] .. ": " .. tostring(msg))
      t.ok(fingerprint(m) == before, cs .. " " .. c[1] .. ": the machine changed")
    end
  end
  -- exactly 64K of runs is taken
  t.eq({ load(new("cpc464"), sna({ version = 3, size = 0, chunks = { { "MEM0", string.rep("\229\255\1", 257) .. "\1" } } })) },
    { true })
end)

t.case("crafted fields: crtcSelected 0xFF, palette 0x4B; Plus CRTC registers all arrive; 128K on the 6128 FR and Plus", function()
  local a, b = new("cpc464"), new("cpc464")
  load(a, sna({ crtcSelected = 0 }))
  load(b, sna({ crtcSelected = 0xFF }))
  t.eq({ a.handle.crtcS, b.handle.crtcS }, { 0, 0x1F })
  t.ok(ffi.string(a.handle.crtc, ffi.sizeof(a.handle.crtc)) == ffi.string(b.handle.crtc, ffi.sizeof(b.handle.crtc)),
    "only crtcS differs")
  load(a, sna({ pal = { [0] = 0x4B, [16] = 0xFF } }))
  t.eq({ tonumber(a.handle.palette[0]), tonumber(a.handle.border) }, { colour(0x0B), colour(0x1F) })
  local regs = { [0] = 63, 40, 46, 0x8E, 38, 1, 25, 30, 0, 7, 2, 3, 0x30, 4, 0x05, 6, 7, 8 }
  for _, cs in ipairs({ "cpc464plus", "cpc6128plus", "gx4000" }) do
    local p = new(cs)
    t.eq({ load(p, sna({ crtcr = regs })) }, { true })
    local got = {}
    for i = 0, 17 do got[i] = p.handle.crtc.regs[i] end
    t.eq(got, regs, cs .. " CRTC registers")
  end
  for _, cs in ipairs({ "cpc6128", "cpc6128.fr", "cpc6128plus", "gx4000mod128" }) do
    local m = new(cs)
    t.eq({ load(m, sna({ size = 128 })) }, { true })
    for p = 0, 7 do t.ok(page(m, p) == dumpPage(p), cs .. " page " .. p) end
  end
  -- a 128K file on a 64K model fills pages 0-3
  local m = new("cpc464")
  t.eq({ load(m, sna({ size = 128 })) }, { true })
  t.ok(page(m, 3) == dumpPage(3))
end)

-- Saved states -------------------------------------------------------------------------------------------------------

local function rigOrNew(cs)
  local ok, rig = pcall(cpc.rig, cs)
  if ok then return rig end
  return nil
end

-- Monitor, CRTC and gate-array fields compared after the round trip.
local function machineView(m)
  local h = m.handle
  local v = {}
  for _, k in ipairs({ "dline", "dhs", "dlhs", "dllhs", "dclock", "dpll", "epsilon", "beta", "hsyncDelay", "ma",
    "byteL", "border", "penS", "gateArray", "vsync", "gaIntLine", "gaIntDelay", "gaInterrupt", "romSelect",
    "videoMode", "crtcS", "controlLines" }) do v[k] = tonumber(h[k]) end
  v.crtc = ffi.string(h.crtc, ffi.sizeof(h.crtc))
  v.z80 = ffi.string(h.z80.r, ffi.sizeof(h.z80.r))
  v.palette = ffi.string(h.palette, 64)
  for p = 0, m._ramPages - 1 do v["ram" .. p] = page(m, p) end
  if m._asic then
    v.asic = ffi.string(h.asicColorRam, 64) .. ffi.string(h.asicSpriteRam, 4096) .. ffi.string(h.asicDma, ffi.sizeof(h.asicDma))
  end
  return v
end

-- The keys whose values differ, for messages.
local function differs(a, b)
  local out = {}
  for k, v in pairs(a) do if v ~= b[k] then out[#out + 1] = k end end
  table.sort(out)
  return table.concat(out, " ")
end

local function frameOf(m)
  local ch = m.chain.handle
  C.brxBufferChainSelect(ch)
  return ffi.string(ch.f.buf, m.chain.w * m.chain.h * 4)
end

-- Sprites and a DMA list poked into a running Plus machine: sprite 0 and 5 shown, channel 0 looping a PSG write.
local function plusActivity(m)
  local h = m.handle
  for i = 0, 255 do h.asicSpriteRam[i] = i % 16; h.asicSpriteRam[5 * 256 + i] = (i * 3) % 16 end
  for i = 0, 15 do h.asicSpritePal[i] = i * 0x101010 end
  h.asicSprites[0].x, h.asicSprites[0].y, h.asicSprites[0].mx, h.asicSprites[0].my = 100, 40, 1, 1
  h.asicSprites[5].x, h.asicSprites[5].y, h.asicSprites[5].mx, h.asicSprites[5].my = 300, 90, 2, 2
  h.asicCtrl = bit.bor(h.asicCtrl, 0x100)
  -- at 0x0100: REPEAT 50; LOAD R8,0x0F; PAUSE 3; LOOP; STOP
  local list = { 0x2032, 0x080F, 0x1003, 0x4001, 0x4020 }
  for i, w in ipairs(list) do
    h.ram[0][0x100 + (i - 1) * 2] = w % 256
    h.ram[0][0x101 + (i - 1) * 2] = bit.rshift(w, 8)
  end
  h.asicDma[0].pc, h.asicDma[0].op, h.asicDma[0].pss = 0x100, 0x10000, 0
  h.asicStatus = bit.bor(h.asicStatus, 1)
end

-- A case a model, so that the test run can take them side by side.
local roundDir = t.tmpdir()
t.cleanup(function() t.removeTree(roundDir) end)
for _, cs in ipairs(cpc.MODELS) do
  t.case("round trip on the " .. cs .. ": the next 100 frames, RAM, CRTC and monitor alike", function()
    local a = rigOrNew(cs)
    if not a then t.skip("no built-in firmware of the " .. cs) end
    local m = a.machine
    m:reset(true)
    m:runFrames(60)
    if m._asic then plusActivity(m); m:runFrames(2) end
    for _, mid in ipairs({ false, true }) do
      -- right after a frame end, and in the middle of a frame
      if mid then for _ = 1, 3000 do m.handle.machine.stepI(m.handle.machine) end end
      -- written and read back as the window's Save State and Load State do
      local path = roundDir .. "/" .. cs .. ".kvostate"
      t.eq({ m:saveState(path) }, { true })
      local b = cpc.rig(cs)
      t.eq({ b.machine:loadState(path) }, { true })
      t.eq(machineView(b.machine), machineView(m), cs .. (mid and " (mid-frame)" or "") .. " right after the load")
      m:runFrames(100)
      b.machine:runFrames(100)
      local va, vb = machineView(m), machineView(b.machine)
      t.ok(differs(va, vb) == "", cs .. " after 100 frames: " .. differs(va, vb))
      t.ok(frameOf(b.machine) == frameOf(m), cs .. " the same frame")
      b:close()
    end
    if m._asic then t.ok(m.handle.asicSprites[0].my == 1, "the sprites stay") end
    a:close()
  end)
end

-- A state record with one field changed (path: keys, the last one set to `v`).
local function crafted(st, path, v)
  local s = require("lumo.data.lson").decode(require("lumo.data.lson").encode(st))
  local node = s
  for i = 1, #path - 1 do node = node[path[i]] end
  node[path[#path]] = v
  return s
end

t.case("crafted state records are refused before the machine changes", function()
  local m = new("cpc6128plus")
  load(m, sna({ size = 128 }))
  local st = m:state()
  local before = fingerprint(m)
  local bad = {
    { { "snap", "crtcS" }, 32 }, { { "snap", "keyboardLine" }, 16 }, { { "snap", "penS" }, 0x20 },
    { { "snap", "videoMode" }, 4 }, { { "snap", "pInd", 1 }, 16 }, { { "snap", "pInd", 2 }, -2 },
    { { "snap", "dclock" }, 1e9 }, { { "snap", "dline" }, 5000 }, { { "snap", "cpu" }, nil },
    { { "snap", "crtc", "regs", 3 }, 256 }, { { "snap", "crtc", "vlc" }, 32 }, { { "snap", "pal" }, 256 },
    { { "snap", "tapeDelay" }, "x" }, { { "snap", "upd765", "srt" }, 9000 }, { { "snap", "upd765", "motor" }, 2 },
    { { "snap", "upd765", "trackI", 2 }, 256 }, { { "snap", "upd765", "trackI" }, "x" },
    { { "snap", "upd765", "lastPCN" }, -1 }, { { "snap", "upd765", "busy" }, 4 },
    { { "snap", "ram", 0 }, Data.new("not zlib") }, { { "snap", "ram", 5 }, Data.new(string.rep("\0", 100)):z() },
    { { "snap", "ram", 8 }, Data.new(string.rep("\0", PAGE)):z() }, { { "snap", "ram", 1 }, nil },
    { { "snap", "asic", "asicAddrL" }, 32 }, { { "snap", "asic", "asicByteI" }, 4 },
    { { "snap", "asic", "asicSprites", 3, "line" }, 5000 }, { { "snap", "asic", "asicSprites", 3, "my" }, 4 },
    { { "snap", "asic", "asicSpritem" }, 257 }, { { "snap", "asic", "asicSpriteM" }, 16 },
    { { "snap", "asic", "asicDmaI" }, 4 }, { { "snap", "asic", "asicColorI" }, 32 },
    { { "snap", "asic", "asicLockI" }, 14 }, { { "snap", "asic", "asicDma", 2, "op" }, 0x10001 },
    { { "snap", "asic", "asicSpriteRam" }, Data.new(string.rep("\0", 4095)):z() },
    { { "snap", "asic", "asicColorRam", 64 }, 256 }, { { "snap", "asic", "asicColorRam" }, "x" },
  }
  local path = os.tmpname()
  for _, c in ipairs(bad) do
    local s = crafted(st, c[1], c[2])
    local what = table.concat(c[1], ".")
    t.ok(not pcall(m.checkSnapshot, m, s.snap), what .. " refused")
    t.ok(require("kvo.machine").writeState(path, s))
    local lok, title = m:loadState(path)
    t.eq({ lok, title }, { nil, "Invalid state file" }, what .. " through the file")
    t.ok(fingerprint(m) == before, what .. ": the machine changed")
  end
  -- a page that does not inflate keeps its message
  t.raises(function() m:checkSnapshot(crafted(st, { "snap", "ram", 0 }, Data.new("not zlib")).snap) end,
    "Error loading ram")
  -- the good state loads
  t.ok(require("kvo.machine").writeState(path, st))
  t.eq({ m:loadState(path) }, { true })
  os.remove(path)
end)

t.case("an SNA of a 6128 at the BASIC prompt answers PRINT 2+2 in a machine running something else", function()
  local a = cpc.rig("cpc6128")
  local m = a.machine
  m:runFrames(100)
  t.ok(cpc.hasLine(m, "Ready"), table.concat(cpc.screenText(m), "\n"))
  local h = m.handle
  h.machine.stepI(h.machine)
  local r = h.z80.r
  local pal = {}
  for i = 0, 16 do
    local want = i < 16 and tonumber(h.palette[i]) or tonumber(h.border)
    for n = 0, 31 do
      if colour(n) == want then pal[i] = n; break end
    end
  end
  local crtcr, ay = {}, {}
  for i = 0, 17 do crtcr[i] = h.crtc.regs[i] end
  for i = 0, 15 do ay[i] = h.ay.r[i] end
  local s = sna({ af = r.af, bc = r.bc, de = r.de, hl = r.hl, ir = r.ir, iff1 = r.iff, ix = r.ix, iy = r.iy, sp = r.sp,
    pc = r.pc, imode = r.iMode, afp = r.afp, bcp = r.bcp, dep = r.dep, hlp = r.hlp, gaSelected = h.penS,
    gaMulti = h.gateArray, crtcSelected = h.crtcS, rom = h.romSelect, ppiA = h.ppiA, ppiB = h.ppiB, ppiC = h.ppiC,
    ppiControl = h.ppiControl, aySelected = h.aySelect, size = 128, pal = pal, crtcr = crtcr, ay = ay })
  local mem = {}
  for p = 0, 7 do mem[p + 1] = page(m, p) end
  s = s:sub(1, 256) .. table.concat(mem)
  local path = os.tmpname() .. ".sna"
  local f = assert(io.open(path, "wb"))
  f:write(s)
  f:close()
  a:close()
  local b = cpc.rig("cpc6128")
  local other = b.machine
  other:runFrames(80)
  other:typeCommand("10 GOTO 10\nRUN\n")
  other:runFrames(40)
  t.eq({ other:loadState(path) }, { true })
  os.remove(path)
  other:runFrames(5)
  other:typeCommand("print 2+2\n")
  other:runFrames(10)
  t.ok(cpc.hasLine(other, " 4"), table.concat(cpc.screenText(other), "\n"))
  b:close()
end)
