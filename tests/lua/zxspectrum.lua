-- Helpers of the Spectrum class tests: classes by suffix (registered in kvo.classes as the catalogue would), a
-- rig over the real emulation controller and the null audio back end, and the screen as text.
--
--   local zxt = require("zxspectrum")
--   local rig = zxt.rig("spectrum128k")   -- rig.machine, rig.controller (records messages); rig:close()
--   zxt.useVault { ["multiface 128"] = "mf128" }   -- the Multifaces' stand-in firmware as the program's vault
local ffi = require("ffi")
local bit = require("bit")
local t = require("testing")
local tm = require("testmachine")
local zxscreen = require("zxscreen")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
local resources = require("brx.resources")
local Data = require("lumo.data")
local Romvault = require("kvo.romvault")
local models = require("kvo.machine.zxspectrum.models")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local M = {}

Chain.use(require("kvo.machine.chain.native"))
for _, name in ipairs(models) do
  if not classes.has("machine", name) then classes.register("machine", name) end
end

function M.class(suffix) return require("kvo.machine.zxspectrum." .. suffix) end

function M.new(suffix, options) return M.class(suffix).new(options) end

-- A machine whose firmware is built in, or a skip.
function M.needRoms(suffix, options)
  local m = M.new(suffix, options)
  if m:romAvailable() ~= "ok" then t.skip("no built-in firmware for " .. suffix) end
  return m
end

function M.rig(suffix, options)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  local ctl = tm.controller(nil)
  o.controller = ctl
  local m = M.new(suffix, o)
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl.handle = handle
  local rig = { machine = m, audio = audio, handle = handle, controller = ctl }
  function rig:close()
    -- (the machine is let go, as its window's controller lets it go: the files its media held are free)
    if self.machine.releaseMedia then self.machine:releaseMedia() end
    C.kvoEmulationControllerPowerOff(self.handle)
    C.kvoEmulationControllerFree(self.handle)
    C.brxAudioDeviceFree(self.audio)
  end
  return rig
end

-- The stand-in firmware of tests/native/machines/programs (kind: "mf1", "mf128", "mf3"), assembled by pasmo.
local firmwareCache = {}
local function standIn(kind)
  if firmwareCache[kind] then return firmwareCache[kind] end
  if not io.open("/usr/bin/pasmo", "rb") then error("pasmo is not installed (tools/setup.sh installs it)", 0) end
  local dir = t.tmpdir()
  local progs = t.root .. "/tests/native/machines/programs"
  t.sh(string.format("pasmo -I '%s' --bin '%s/%s.asm' '%s/fw.bin'", progs, progs, kind, dir))
  local bytes = t.readFile(dir .. "/fw.bin")
  t.removeTree(dir)
  if not bytes or #bytes ~= 8192 then error("the stand-in firmware did not assemble", 0) end
  firmwareCache[kind] = Data.new(bytes)
  return firmwareCache[kind]
end

-- A vault of its own catalogue holding the stand-ins named (vault key -> kind), as the program's ROMVAULT, for
-- the running case.
function M.useVault(images)
  local dir = t.tmpdir()
  local catalogue = {}
  for key, kind in pairs(images) do
    catalogue[#catalogue + 1] = { category = "test", name = key, file = kind .. ".rom", size = 8192,
      sha1 = standIn(kind):sha1str(), required = false }
  end
  local v = Romvault.new(catalogue, dir)
  for _, kind in pairs(images) do v:set(standIn(kind)) end
  local before = rawget(_G, "ROMVAULT")
  rawset(_G, "ROMVAULT", v)
  t.cleanup(function()
    rawset(_G, "ROMVAULT", before)
    t.removeTree(dir)
  end)
  return v
end

-- The 48K character set (from the built-in ROM), for reading the screen back.
local charset
local function chars()
  if charset then return charset end
  local d = resources.dataNamed("kvo_rom_zxspectrum_zxspectrum48k")
  if not d then t.skip("no built-in 48K ROM for the character set") end
  charset = ffi.string(d.bytes + 0x3D00, 96 * 8)
  return charset
end

-- The page the ULA shows.
function M.screenPage(m)
  local h = m.handle
  if m._ramBanks then return h.ram[bit.band(h.memory7f, 8) ~= 0 and 14 or 10] end  -- the ZX-Uno's 8 KB pages
  if m._ramPages == 8 then return h.ram[bit.band(h.memory7f, 8) ~= 0 and 7 or 5] end
  return h.ram[0]
end

-- The 32 x 24 text of the screen (unknown cells "?"); inverse cells read as their normal character.
function M.screenText(m)
  return zxscreen.rows(M.screenPage(m), zxscreen.index(chars(), true))
end

return M
