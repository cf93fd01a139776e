-- Seeds of the chip snapshot target: for each case (byte 0) the LSON of the module's snapshot of a running machine
-- (video registers, memory and sprites, tones, an FM note, an SCC wave, stopped mid-frame), then a few damaged
-- tables: empty, a wrong type, a blob that is not zlib. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: devsnapshot.lua FOLDER")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local Data = require("lumo.data")
local target = dofile(fuzz.SOURCE .. "/tests/fuzz/targets/devsnapshot.lua")
local C = ffi.C
local char = string.char

-- Port writes per family: the video chip's registers and memory, the sound chips' tones and volumes.
local function vdpWrites(ctrl, data)
  local w = {}
  local function add(port, v) w[#w + 1] = { port, v } end
  for _, rv in ipairs({ { 0, 0x02 }, { 1, 0xE2 }, { 2, 0x0E }, { 3, 0x80 }, { 4, 0x00 }, { 5, 0x76 }, { 6, 0x03 },
    { 7, 0x14 }, { 10, 9 } }) do
    add(ctrl, rv[2])
    add(ctrl, 0x80 + rv[1])
  end
  add(ctrl, 0x00)
  add(ctrl, 0x7B)
  for _, v in ipairs({ 50, 60, 0, 15, 53, 63, 0, 6, 0xD0 }) do add(data, v) end
  add(ctrl, 0x00)
  add(ctrl, 0x58)
  for i = 0, 63 do add(data, i * 37 % 256) end
  add(ctrl, 0x00)
  add(ctrl, 0xC0)
  for i = 0, 31 do add(data, i) end
  return w
end
local function psgWrites(port)
  local w = {}
  for _, b in ipairs({ 0x8A, 0x15, 0x93, 0xA5, 0x02, 0xB1, 0xE5, 0xF3, 0xC1, 0x3F }) do w[#w + 1] = { port, b } end
  return w
end
local WRITES = {
  kvoSMSNTSC = { vdpWrites(0xBF, 0xBE), psgWrites(0x7F) },
  kvoSMS2NTSC = { vdpWrites(0xBF, 0xBE), psgWrites(0x7F) },
  kvoSMSJAP = { vdpWrites(0xBF, 0xBE), psgWrites(0x7F),
    { { 0xF2, 1 }, { 0xF0, 0x10 }, { 0xF1, 0x80 }, { 0xF0, 0x30 }, { 0xF1, 0x31 }, { 0xF0, 0x20 }, { 0xF1, 0x17 },
      { 0xF0, 0x0E }, { 0xF1, 0x21 } } },
  kvoSG1000NTSC = { vdpWrites(0xBF, 0xBE), psgWrites(0x7F) },
  kvoColecovisionNTSC = { vdpWrites(0xBF, 0xBE), psgWrites(0xFF) },
  kvoColecovisionPAL = { vdpWrites(0xBF, 0xBE), psgWrites(0xFF) },
  kvoMSXHx10 = { vdpWrites(0x99, 0x98),
    { { 0xA0, 0 }, { 0xA1, 0x55 }, { 0xA0, 1 }, { 0xA1, 2 }, { 0xA0, 6 }, { 0xA1, 9 }, { 0xA0, 7 }, { 0xA1, 0x30 },
      { 0xA0, 8 }, { 0xA1, 0x0C }, { 0xA0, 11 }, { 0xA1, 0x40 }, { 0xA0, 13 }, { 0xA1, 0x0E } } },
  kvoMSXHx10S = { vdpWrites(0x99, 0x98) },
}

local function running(mc)
  local m = target.create(mc)
  local write, step = C[mc.prefix .. "IOWriteL"], C[mc.prefix .. "DoStep"]
  for _, list in ipairs(WRITES[mc.prefix]) do
    for _, pv in ipairs(list) do
      write(m.z80, pv[1], pv[2])
      for _ = 1, 24 do step(m) end
    end
  end
  target.frame(mc, m)
  for _ = 1, 23456 do step(m) end -- stopped mid-frame
  return m
end

local seeds = {}
for i, case in ipairs(target.CASES) do
  local s
  if case == "scc" then
    local cart = C.kvoMSXCartCreateKonamiSCC()
    local scc, o = cart.scc, ffi.new("float[1]")
    C.kvoSCCReset(scc)
    scc.out = o
    for a = 0, 0x7F do C.kvoSCCWrite(scc, a, (a * 29) % 256) end
    for a, v in pairs({ [0x80] = 0x40, [0x81] = 1, [0x84] = 0x90, [0x8A] = 15, [0x8C] = 9, [0x8F] = 0x15 }) do
      C.kvoSCCWrite(scc, a, v)
    end
    for _ = 1, 1000 do C.kvoSCCStep(scc) end
    s = require("kvo.devices.audio.scc").new():saveSnapshot(scc)
    C.kvoMSXCartFree(cart)
  else
    local mc, mod = case[1], case[2]
    local m = running(mc)
    s = mod.save(m)
    C[mc.prefix .. "Free"](m)
  end
  local b = char(i - 1)
  seeds["case" .. i] = b .. lson.encode(s)
  seeds["case" .. i .. "-empty"] = b .. "{}"
  -- One key of the right kind replaced by a wrong one: a number by a text, a table or blob by a number.
  local key = s.mem and "mem"
  for k, v in pairs(s) do
    if type(v) == "table" and not s.mem and (not key or tostring(k) < tostring(key)) then key = k end
  end
  if key then
    local bad = {}
    for k, v in pairs(s) do bad[k] = v end
    bad[key] = 7
    seeds["case" .. i .. "-" .. key .. "-number"] = b .. lson.encode(bad)
    bad[key] = Data.new("not zlib")
    seeds["case" .. i .. "-" .. key .. "-blob"] = b .. lson.encode(bad)
  end
end
fuzz.writeSeeds(out, seeds)
fuzzClose()
