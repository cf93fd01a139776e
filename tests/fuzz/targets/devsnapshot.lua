-- The chip snapshot modules of the Sega, ColecoVision and MSX machines, applied as a state file's table would be:
-- the first byte picks a machine and a module, the rest is LSON (as state files hold it), loaded with the module's
-- loadSnapshot onto a fresh native record of that machine (created, configured and reset hard). A table taken is
-- run on for a frame (the SCC: a few hundred samples), so a value let in that the chip cannot take shows, and the
-- machine's state is then saved and loaded back: that must change nothing. A table refused leaves the record and
-- its video memory as they were.
local fuzz = require("fuzz")
local ffi = require("ffi")
local lson = require("lumo.data.lson")
local Z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.machine.sms")
require("kvo.interfaces.machine.sg1000")
require("kvo.interfaces.machine.colecovision")
require("kvo.interfaces.machine.msx.hx10")
require("kvo.interfaces.machine.msx.hx10s")
require("kvo.interfaces.machine.msx.devices.cart.msxcart")
local C = ffi.C

local Vdp = require("kvo.devices.video.smsvdp").new()
local Psg = require("kvo.devices.audio.psg").new()
local Ym = require("kvo.devices.audio.yamaha.ym2413").new()
local Ay = require("kvo.devices.audio.ay891x").new()
local Scc = require("kvo.devices.audio.scc").new()
local TmsNtsc = require("kvo.devices.video.tms992x").new(260)
local TmsPal = require("kvo.devices.video.tms992x").new(311)

-- The snapshot modules as {save, load} over the chip they take (from the machine record).
local function method(mod, part)
  return {
    save = function(m) return mod:saveSnapshot(part(m)) end,
    load = function(m, s) mod:loadSnapshot(part(m), s) end,
  }
end
local function whole(m) return m end
local VDP, PSG = method(Vdp, whole), method(Psg, whole)
local TMS_NTSC, TMS_PAL = method(TmsNtsc, whole), method(TmsPal, whole)
local YM = method(Ym, function(m) return m.ym end)
local AY = method(Ay, function(m) return m.ay end)
local CPU = {
  save = function(m) return Z80.saveSnapshot(m.z80) end,
  load = function(m, s) Z80.loadSnapshot(m.z80, s) end,
}

-- Machines: the record's type and entry prefix, its picture (width, height) and the video memory blocks behind
-- its pointers that a load may write.
local SMS_VRAM = { { "vdpMem", 16384 }, { "vdpShadow", 16384 } }
local TMS_VRAM = { { "tmsMem", 16384 } }
local function machine(prefix, w, h, vram) return { prefix = prefix, w = w, h = h, vram = vram } end
local SMS = machine("kvoSMSNTSC", 282, 240, SMS_VRAM)
local SMS2 = machine("kvoSMS2NTSC", 282, 240, SMS_VRAM)
local SMSJ = machine("kvoSMSJAP", 282, 240, SMS_VRAM)
local SG = machine("kvoSG1000NTSC", 278, 240, TMS_VRAM)
local CV = machine("kvoColecovisionNTSC", 278, 240, TMS_VRAM)
local CVP = machine("kvoColecovisionPAL", 278, 288, TMS_VRAM)
local HX10 = machine("kvoMSXHx10", 278, 288, TMS_VRAM)
local HX10S = machine("kvoMSXHx10S", 278, 240, TMS_VRAM)

-- The cases the first byte picks: {machine, module}; the SCC has a case of its own.
local CASES = {
  { SMS, VDP }, { SMS2, VDP }, { SMS, PSG }, { SMSJ, YM }, { SMS, CPU },
  { SG, TMS_NTSC }, { SG, PSG }, { CV, TMS_NTSC }, { CVP, TMS_PAL }, { CV, PSG },
  { HX10, TMS_PAL }, { HX10S, TMS_NTSC }, { HX10, AY }, "scc",
}

local pictures = {}
local function picture(mc)
  local key = mc.w * 1000 + mc.h
  pictures[key] = pictures[key] or ffi.new("u32[?]", mc.w * mc.h)
  return pictures[key]
end

local function create(mc)
  local m = C[mc.prefix .. "CreateMachine"]()
  C[mc.prefix .. "Configure"](m, nil)
  C[mc.prefix .. "Reset"](m, 1)
  return m
end

-- The bytes a load may change: the record and its video memory.
local function bytes(mc, m)
  local t = { ffi.string(m, ffi.sizeof(m[0])) }
  for _, b in ipairs(mc.vram) do t[#t + 1] = ffi.string(m[b[1]], b[2]) end
  return table.concat(t)
end

local function frame(mc, m)
  m.machine.video = picture(mc)
  C[mc.prefix .. "DoFrame"](m)
  m.machine.video = nil
end

local function onMachine(mc, mod, s)
  local m = create(mc)
  local ok, err = pcall(function()
    local before = bytes(mc, m)
    local taken, why = pcall(mod.load, m, s)
    if not taken then
      fuzz.check(bytes(mc, m) == before, "a refused snapshot changed the record")
      error(why, 0)
    end
    frame(mc, m)
    -- Saved and loaded back, the running machine's state stays as it is.
    local saved, state = mod.save(m), bytes(mc, m)
    mod.load(m, lson.decode(lson.encode(saved)))
    fuzz.check(bytes(mc, m) == state, "a saved snapshot loaded back changed the record")
    frame(mc, m)
  end)
  C[mc.prefix .. "Free"](m)
  if not ok then error(err, 0) end
end

local function onScc(s)
  local cart = C.kvoMSXCartCreateKonamiSCC()
  local out = ffi.new("float[1]")
  local ok, err = pcall(function()
    local scc = cart.scc
    C.kvoSCCReset(scc)
    scc.out = out
    local function run() for _ = 1, 256 do C.kvoSCCStep(scc) end end
    local function state() return ffi.string(scc, ffi.sizeof("kvoSCC")) end
    local before = state()
    local taken, why = pcall(Scc.loadSnapshot, Scc, scc, s)
    if not taken then
      fuzz.check(state() == before, "a refused snapshot changed the SCC")
      error(why, 0)
    end
    run()
    local saved, now = Scc:saveSnapshot(scc), state()
    Scc:loadSnapshot(scc, lson.decode(lson.encode(saved)))
    fuzz.check(state() == now, "a saved snapshot loaded back changed the SCC")
    run()
  end)
  C.kvoMSXCartFree(cart)
  if not ok then error(err, 0) end
end

function fuzzRun(s)
  if #s < 1 then return end
  local case = CASES[s:byte(1) % #CASES + 1]
  local t = lson.decode(s:sub(2))
  if case == "scc" then onScc(t) else onMachine(case[1], case[2], t) end
end

-- For the seed generator (tests/fuzz/seeds/devsnapshot.lua), which runs this file.
return { CASES = CASES, create = create, frame = frame }
