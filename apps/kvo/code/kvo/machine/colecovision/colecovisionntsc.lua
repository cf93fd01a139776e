-- The ColecoVision NTSC and the root of the PAL class: the SG-1000's design with the BIOS from the firmware vault
-- ("colecovision"), cartridges filled up to their mapped size with the bank mask chosen from it, controllers with
-- joystick and keypad, and the switchable bank in states.
--
--   local Coleco = require("kvo.machine.colecovision.colecovisionntsc")
--   local m = Coleco.new({ controller = c })
--   if m:romAvailable() == "ok" then m:loadRoms() end
local ffi = require("ffi")
local bit = require("bit")
local Sg = require("kvo.machine.sega.sg1000ntsc")
local console = require("kvo.machine.sega.console")
local check = require("kvo.devices.snapshot")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.colecovision")
local C = ffi.C

local band, bor, bnot = bit.band, bit.bor, bit.bnot
local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Coleco = Sg:derive("kvo.machine.colecovision.colecovisionntsc")
local I = Coleco.instances

local BANK, PLAIN, BIOS = 16384, 32768, 8192
local MAX_CART = 256 * BANK    -- the bank mask is one byte

I.description = "Colecovision NTSC"
I.command = "colecovisionntsc"
I.flag = "us"
I.icon = "kvo_icon_machine_colecovision"
I._name = "Colecovision NTSC"
I._image = "kvo_machines_colecovision"
I._prefix = "kvoColecovisionNTSC"
I._framesSec = 60
I._cartPanel = "kvo.layers.panels.device.colecovision.cart"
I._cartCommand = "cart"
I._jmax = 0xFFFF
I._beam = { width = 278, visY1 = 255, frameFree = 295 }
I._defaultOptions = { sx = 3, sy = 2, w = 278, h = 240, audioFrec = 223721, audioWant = 2238 }

local function peek(m, a)
  local h = m.handle
  a = band(a, 0xFFFF)
  if a < 0x2000 then return h.bios[a] end
  if a < 0x6000 then return 0xFF end
  if a < 0x8000 then return h.ram[band(a, 0x3FF)] end
  return h.rom[band(a, 0x7FFF)]
end
local function poke(m, a, v)
  local h = m.handle
  a = band(a, 0xFFFF)
  if a < 0x2000 then h.bios[a] = v
  elseif a < 0x6000 then return
  elseif a < 0x8000 then h.ram[band(a, 0x3FF)] = v
  else h.rom[band(a, 0x7FFF)] = v end
end
I.memoryGetters = { cpu = { name = "cpu", size = 65536, limit = 65536, mask = 65535, get = peek, set = poke,
  getD = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
  setD = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end } }
I.mblocks = { cpu = I.memoryGetters.cpu }

-- The empty slot: 32 KB of 0xFF, no banks.
function I:initCart() self:installImage(self:blank(), 0) end

function I:configure() C[self._prefix .. "Configure"](self.handle, self.mixer.handle) end

-- Firmware -------------------------------------------------------------------------------------------------------

local function vault() return rawget(_G, "ROMVAULT") end

function I:missingFirmware() return { "colecovision" } end

function I:romAvailable()
  local v = vault()
  if v and v.get and v:get("colecovision") then return "ok" end
  return "error"
end

function I:loadRoms()
  local v = vault()
  local d = v and v.get and v:get("colecovision")
  if not d then return false end
  withLock(self.controller, function()
    ffi.fill(self.handle.bios, BIOS, 0xFF)
    ffi.copy(self.handle.bios, d.bytes, math.min(d.sz, BIOS))
  end)
  return true
end

-- Cartridges -----------------------------------------------------------------------------------------------------

function I:blank()
  local img = ffi.new("u8[?]", PLAIN)
  ffi.fill(img, PLAIN, 0xFF)
  return { bytes = img, sz = PLAIN }
end

-- The image the machine points into, kept in `cartData` for as long as it does.
function I:installImage(image, mask)
  withLock(self.controller, function()
    self:insertRom(image, mask)
    self.cartData = image
    self.cartMask = mask
  end)
end

function I:insertRom(image, mask) C[self._prefix .. "InsertRom"](self.handle, image.bytes, mask) end

-- Reads a cartridge: up to 32 KB padded with 0xFF to 32 KB (no banks); larger ones padded to the next power of
-- two and bank-switched with mask = 16 KB banks - 1. True, or nothing when the file cannot be read (the
-- previous cartridge stays).
function I:insertCart(path, unit)
  unit = unit or 1
  local d = console.readCart(path, MAX_CART)
  if not d or d.sz == 0 then return nil end
  local size, mask = PLAIN, 0
  if d.sz > PLAIN then
    size = PLAIN
    while size < d.sz do size = size * 2 end
    mask = size / BANK - 1
  end
  local img = ffi.new("u8[?]", size)
  ffi.fill(img, size, 0xFF)
  ffi.copy(img, d.bytes, d.sz)
  withLock(self.controller, function()
    self:installImage({ bytes = img, sz = size }, mask)
    self.cart[unit] = tostring(path)
  end)
  return true
end

function I:eject(unit)
  unit = unit or 1
  if not self.cart[unit] then return nil end
  withLock(self.controller, function()
    self:installImage(self:blank(), 0)
    self.cart[unit] = nil
  end)
  return true
end

function I:mediaExtensions() return { { name = "Cartridges", ext = { "rom", "bin", "col" } } } end
-- (the BIOS asks for a cartridge on the screen itself)
function I:cartridgeMissing() return false end

function I:lcd(t1, t2)
  if t1 and t1.printc then t1:printc("#3a0", "       COLECOVISION") end
  console.lcdName(self, t2, "#d00")
end

-- Controllers: an action ANDs its mask into the controller word while pressed and ORs the rest back on release.
local MASKS = { up = 0x7E7F, down = 0x7B7F, left = 0x777F, right = 0x7D7F, fire1 = 0x3F7F, fire2 = 0x7F3F,
  fire3 = 0x7F7D, fire4 = 0x7F77 }
Coleco.MASKS = MASKS

function I:configureGamepads()
  self.gamepadConfigs, self.gamepads = {}, {}
  for i, p in ipairs({ { "joy1", "j1", "Gamepad Port #1" }, { "joy2", "j2", "Gamepad Port #2" } }) do
    local field = p[2]
    local cfg = { name = p[3] }
    for action, mask in pairs(MASKS) do
      cfg[action] = function(v)
        local h = self.handle
        if (v or 0) ~= 0 then
          h[field] = band(h[field], mask)
        else
          h[field] = band(bor(h[field], band(bnot(mask), 0xFFFF)), 0xFFFF)
        end
      end
    end
    cfg.port = function(v, d)
      if v == 1 then self:changeGamepadConfig(d) end
    end
    self.gamepadConfigs[i] = cfg
    self[p[1]] = cfg
  end
end

-- Snapshots: the SG-1000's fields and the switchable bank of a bank-switched cartridge.
function I:saveExtra(s)
  local h = self.handle
  if h.mask ~= 0 then s.bank1 = tonumber(h.bank1 - h.rom) / BANK end
end

function I:checkExtra(s)
  if s.bank1 == nil then return end
  local mask = tonumber(self.handle.mask)
  if not check.whole(s.bank1, 0, 255) then error(format("bad bank1 (%s)", tostring(s.bank1)), 0) end
  if s.bank1 > mask then
    error(format("bad bank1 %d (the cartridge has %d banks)", s.bank1, mask == 0 and 0 or mask + 1), 0)
  end
end

function I:loadExtra(s)
  local h = self.handle
  h.psgWrite = 0
  if s.bank1 then h.bank1 = h.rom + s.bank1 * BANK end
end

return Coleco
