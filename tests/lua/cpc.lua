-- Helpers of the CPC class tests: classes by suffix (registered in kvo.classes as the catalogue would), a rig
-- over the real emulation controller and the null audio back end, and the screen as text.
--
--   local cpc = require("cpc")
--   local rig = cpc.rig("cpc6128")      -- rig.machine (firmware loaded), rig.controller (records messages)
--   cpc.screenText(rig.machine)         -- the mode 1 screen at 0xC000, one text per character row
local ffi = require("ffi")
local bit = require("bit")
local t = require("testing")
local tm = require("testmachine")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
local resources = require("brx.resources")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local M = {}

M.MODELS = { "cpc464", "cpc464.spa", "cpc464.fr", "cpc464.da", "cpc664", "cpc6128", "cpc6128.spa", "cpc6128.fr",
  "cpc6128.da", "cpc464plus", "cpc6128plus", "gx4000", "gx4000mod128" }

Chain.use(require("kvo.machine.chain.native"))
for _, s in ipairs(M.MODELS) do classes.register("machine", "kvo.machine.amstradcpc." .. s) end

function M.class(suffix) return require("kvo.machine.amstradcpc." .. suffix) end
function M.new(suffix, options) return M.class(suffix).new(options) end

-- A machine with a real emulation controller (null audio); skips when the model's firmware is not built in.
function M.rig(suffix, options)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  local ctl = tm.controller(nil)
  o.controller = ctl
  local m = M.new(suffix, o)
  if m:romAvailable() ~= "ok" then t.skip("no built-in firmware for " .. suffix) end
  if m._class.instances._startSystem == "uk" and not require(m._className).hasSystem("uk") then
    t.skip("no built-in system cartridge for " .. suffix)
  end
  m:loadRoms()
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

-- The character set of the OS ROM at 0x3800 (the 6128's, built in), or a skip.
local charset
local function chars()
  if charset then return charset end
  local d = resources.dataNamed("kvo_rom_amstradcpc_cpc6128_f")
  if not d then t.skip("no built-in CPC 6128 firmware for the character set") end
  charset = {}
  for ch = 0x20, 0x7E do charset[ffi.string(d.bytes + 0x3800 + ch * 8, 8)] = string.char(ch) end
  return charset
end

-- The text of a mode 1 screen at 0xC000 (RAM page 3, no hardware scroll), one text per character row without
-- trailing blanks; unknown cells "?", the inverted cursor cell as its character.
function M.screenText(m)
  local set, ram = chars(), m.handle.ram[3]
  local rows = {}
  local cell = ffi.new("uint8_t[8]")
  for row = 0, 24 do
    local s = {}
    for col = 0, 39 do
      for k = 0, 7 do
        local bits = 0
        for b = 0, 1 do
          local v = ram[k * 0x800 + row * 80 + col * 2 + b]
          for i = 0, 3 do
            if bit.band(bit.bor(bit.rshift(v, 7 - i), bit.rshift(v, 3 - i)), 1) ~= 0 then
              bits = bit.bor(bits, bit.rshift(0x80, b * 4 + i))
            end
          end
        end
        cell[k] = bits
      end
      local key = ffi.string(cell, 8)
      local ch = set[key]
      if not ch then
        for k = 0, 7 do cell[k] = bit.bnot(cell[k]) end
        ch = set[ffi.string(cell, 8)] or "?"
      end
      s[col + 1] = ch
    end
    rows[row + 1] = (table.concat(s):gsub(" +$", ""))
  end
  return rows
end

-- True when a row of the screen is exactly `want`.
function M.hasLine(m, want)
  for _, l in ipairs(M.screenText(m)) do
    if l == want then return true end
  end
  return false
end

return M
