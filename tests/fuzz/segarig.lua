-- The machines of the Sega state target and its seeds: one per class line, each with the null audio controller,
-- a cartridge in, reset and run for a few frames.
local ffi = require("ffi")
local fuzz = require("fuzz")
local Data = require("lumo.data")
local z80 = require("kvo.devices.cpu.z80")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local M = {}

-- A 64 KB image: a counting loop at 0, the stores that pick the Sega mapper, and a ColecoVision header.
local function image()
  local s = "\243\049\240\223\033\000\192\052\024\253" .. ("\050\255\255"):rep(3)
  return s .. ("\0"):rep(65536 - #s)
end

local built
function M.lines()
  if built then return built end
  local tm = fuzz.testMachine()
  require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local cart = fuzz.tempFile(image(), "cart.sms")
  built = {}
  for i, name in ipairs({ "kvo.machine.sega.smsjap", "kvo.machine.sega.sg1000ntsc",
    "kvo.machine.colecovision.colecovisionntsc" }) do
    local m = require(name).new({})
    local audio = C.brxAudioDeviceNew(48000, 480)
    local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
    handle.audioFrec = m.audioFrec
    m.controller = tm.controller(handle)
    if i ~= 2 then assert(m:insertCart(cart, 1)) end
    m:reset(true)
    m:runFrames(3)
    fuzz.atClose(function()
      C.kvoEmulationControllerPowerOff(handle)
      C.kvoEmulationControllerFree(handle)
      C.brxAudioDeviceFree(audio)
    end)
    built[i] = m
  end
  return built
end

-- What a refused record must leave as it was.
function M.fingerprint(m)
  local h = m.handle
  local sms = m.command:match("^sms") ~= nil
  local f = { cpu = z80.saveSnapshot(h.z80), time = tostring(h.machine.time), frame = tonumber(h.frame),
    dline = tonumber(h.dline), dclock = tonumber(h.dclock),
    ram = Data.sha1str(ffi.string(h.ram, sms and 8192 or 1024)),
    vram = Data.sha1str(ffi.string(sms and h.vdpMem or h.tmsMem, 16384)) }
  local cpu = m:getBlock("cpu")
  f.w4000, f.w8000, f.wC000 = cpu.get(m, 0x4000), cpu.get(m, 0x8000), cpu.get(m, 0xC000)
  return f
end

return M
