-- The MSX fuzz targets' rig: an HX-10 on the build's C-BIOS over the plain frame chain, a real emulation
-- controller with a null audio device and a stub script controller (messages recorded, data files under a
-- temporary HOME), and 256 KB cartridge images the type guess takes for ASCII 16 (the first result), Konami SCC,
-- Konami and ASCII 8 (written to temporary files).
--
--   local m, image, images = require("msxrig").rig()   -- images.konamiscc ...
local ffi = require("ffi")
local fuzz = require("fuzz")

local M = {}

-- What tells states apart: registers, RAM, cycle count, slots, the cartridge's type and banks.
function M.fingerprint(m)
  local Data = require("lumo.data")
  local h = m.handle
  local rec = m.cartRec and m.cartRec[1]
  local banks
  if rec and rec.board.windows then
    banks = {}
    for w = 0, rec.board.windows - 1 do banks[w] = tonumber(rec.cart.b[w] - rec.cart.rom) end
  end
  return { pc = h.z80.r.pc, sp = h.z80.r.sp, af = h.z80.r.af, ram = Data.sha1str(ffi.string(h.ram, m._ramSize)),
    time = tostring(h.machine.time), slot = h.slot, joySelect = h.joySelect, keySelect = h.keySelect,
    type = rec and rec.type, banks = banks, path = m.cartPath[1] }
end

function M.rig()
  local C = ffi.C
  local Chain = require("kvo.machine.chain")
  require("kvo.interfaces.controller.emulation")
  require("brx.interfaces.audio")
  pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")
  Chain.use(require("kvo.machine.chain.native"))
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local home = fuzz.tempFile("", "home")
  os.remove(home)
  os.execute("mkdir -p '" .. home .. "'")
  C.setenv("HOME", home, 1)
  local ctl = { messages = {}, volume = 0.8 }
  function ctl:message(o) self.messages[#self.messages + 1] = o.text end
  local E = require("kvo.controller.emulation").instances
  ctl.saveData, ctl.loadData = E.saveData, E.loadData
  local m = require("kvo.machine.msx.hx10").new { controller = ctl }
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl.handle = handle
  m:loadRoms()
  m:reset(true)
  local images = {}
  for t, w in pairs({ ascii16 = 0x77FF, konamiscc = 0x5000, konami = 0x4000, ascii8 = 0x6800 }) do
    local stores = string.rep(string.char(0x32, w % 256, math.floor(w / 256)), 8)
    images[t] = fuzz.tempFile(stores .. string.rep("\xC9", 262144 - #stores), t .. ".rom")
  end
  local image = images.ascii16
  fuzz.atClose(function()
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
    if m.chain.free then m.chain:free() end
    os.execute("rm -rf '" .. home .. "'")
  end)
  return m, image, images
end

return M
