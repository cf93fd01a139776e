-- The Amstrad CPC 464 Plus: the 464 with the Plus ASIC (type-3 CRTC, sprites, DMA sound) and all ROM in a
-- 512 KB cartridge. A new machine starts with the English system cartridge; `insertCart`, `eject` and `system`
-- change it (the panels reset the machine after).
local bit = require("bit")
local Cpc = require("kvo.machine.amstradcpc.cpc464")
local Machine = require("kvo.machine")
local IO = require("kvo.io")
local File = require("lumo.io.file")
local classes = require("kvo.classes")
local cartridge = require("kvo.machine.amstradcpc.cartridge")
local withLock = require("kvo.controller.lock").withLock

local format, type, ipairs, tostring = string.format, type, ipairs, tostring
local notify = Cpc.notify

local Plus = Cpc:derive("kvo.machine.amstradcpc.cpc464plus")
local I = Plus.instances

Cpc.describe(Plus, {
  description = "Amstrad CPC 464 Plus", command = "cpc464plus", flag = false, icon = "cpc464_plus",
  image = "cpc464_plus", name = "Amstrad CPC 464+",
})
I._roms = false
I._prefix = "amstradCPC464plus"
I._asic = true                     -- the state holds the ASIC
I._interface = "kvo.interfaces.machine.amstradcpc.cpc464plus"
I.tapePanelModule = "kvo.layers.panels.device.taperecorder.cpc464plus"
I.cartPanelModule = "kvo.layers.panels.device.amstradcpc.cart"
I._romSeven = true                 -- upper ROM 7 reads cartridge page 3
-- The system cartridge a new machine starts with ("uk", "es", "fr"; false: an empty slot).
I._startSystem = "uk"

Plus.SYSTEM_OF = { uk = "en", en = "en", es = "es", fr = "fr" }

function I:init(options)
  Cpc.instances.init(self, options)
  -- (a machine file's media record puts its own cartridge in at load)
  if not (self._startSystem and pcall(self.system, self, self._startSystem)) then cartridge.eject(self.handle) end
  return self
end

-- The cartridge is the firmware: nothing to copy, always available.
function I:firmwareList() return {} end
function I:romAvailable() return "ok" end
function I:loadRoms() return true end
function I:setCRTC() end
function I:optionsView() return nil end

-- Cartridge --------------------------------------------------------------------------------------------------------

-- Reads and checks a cartridge file, then fills the cartridge (the caller holds the lock or the machine does
-- not run). True, or false and the reader's message with the cartridge unchanged.
function I:insertCart(path, unit)
  local d, err = IO.load(path, cartridge.SIZE * 4)
  if not d then
    self.cartError = err or "The file is empty"
    return false, self.cartError
  end
  local ok, image = pcall(cartridge.parse, d, IO.lastMember(path))
  if not ok then
    self.cartError = tostring(image)
    return false, self.cartError
  end
  withLock(self.controller, function() cartridge.fill(self.handle, image) end)
  self.cartPath = tostring(path)
  self.cartError = nil
  return true
end

function I:eject()
  withLock(self.controller, function() cartridge.eject(self.handle) end)
  self.cartPath = nil
  return true
end

-- A built-in system cartridge: "es", "fr", anything else English. Raises when this build lacks it (the
-- cartridge is then unchanged).
function I:system(v)
  local lang = Plus.SYSTEM_OF[v] or "en"
  withLock(self.controller, function() cartridge.system(self.handle, lang) end)
  self.cartPath = (lang == "en") and "uk" or lang
  return true
end

-- Whether this build has the system cartridge of a language ("uk", "es", "fr").
function Plus.hasSystem(v)
  local s = cartridge.SYSTEMS[Plus.SYSTEM_OF[v] or "en"]
  return require("brx.resources").dataNamed(s.res) ~= nil
end

-- Inserts a cartridge file with a hard reset, through the panel where there is one. True, or false and the
-- message (the machine as it was).
function I:loadCart(path)
  local panel = self.cartPanel
  if panel and panel.insertCartPath then
    local ok, err = panel:insertCartPath(path, true)
    return ok, err
  end
  local ok, err = self:insertCart(path, 1)
  if not ok then
    notify(self, "Error loading.", { subtext = err, icon = "alert-circle", color = "#a00" })
    return false, err
  end
  self:reset(true)
  notify(self, "Cartridge Inserted.", { icon = "mini-sd", color = "#800" })
  return true
end

I._cartExt = { cpr = true, bin = true }

function I:open(path, run)
  if Machine.instances.open(self, path, run) then return true end
  if not self:insertCart(path, 1) then return false end
  self.bootfastflag = false
  return true
end

function I:loadMedia(path, options)
  local ext = Cpc.extension(path)
  if ext and self._cartExt[ext] then return self:loadCart(path) end
  return Cpc.instances.loadMedia(self, path, options)
end

local CART_GROUP = { name = "Cartridge cpc plus", ext = { "cpr" } }

function I:mediaExtensions()
  local out = Cpc.instances.mediaExtensions(self)
  out[#out + 1] = CART_GROUP
  return out
end

function I:saveMedia()
  local out = Cpc.instances.saveMedia(self)
  if self.cartPath then out[#out + 1] = { mediaType = "cart", path = self.cartPath } end
  return out
end

function I:loadMediaSnap(s)
  if type(s) ~= "table" or s.mediaType ~= "cart" then return Cpc.instances.loadMediaSnap(self, s) end
  if type(s.path) ~= "string" then return end
  if s.path == "uk" or s.path == "es" or s.path == "fr" then
    local panel = self.cartPanel
    if panel and panel.loadSystem then return panel:loadSystem(s.path) end
    local ok, err = pcall(self.system, self, s.path)
    if not ok then notify(self, tostring(err), { icon = "mini-sd", color = "#a00" }) end
    return
  end
  local host = s.path:match("^(.-)@:zip:@") or s.path
  if File.type(host) ~= 1 then
    notify(self, format("No cartridge file %s", host), { icon = "mini-sd", color = "#a00" })
    return
  end
  if self:insertCart(s.path, 1) then
    self:reset(true)
  else
    notify(self, "Error loading.", { subtext = self.cartError, icon = "alert-circle", color = "#a00" })
  end
end

-- Panels ------------------------------------------------------------------------------------------------------

function I:createCartPanel()
  local ctl = self.controller
  if type(ctl) ~= "table" or not classes.found(self.cartPanelModule) then return nil end
  return require(self.cartPanelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
end

function I:configurePanels()
  Cpc.instances.configurePanels(self)
  self:configureCartPanel()
end

function I:configureCartPanel()
  local ctl = self.controller
  local panel = self:createCartPanel()
  self.cartPanel = panel
  if not (panel and ctl and ctl.addMediaButton) then return end
  if self.cartPath and panel.showCartridge then panel:showCartridge(self.cartPath) end
  local button = require("kvo.machine.amstradcpc.devices.common").toolbarButton("cart",
    { icon = "mini-sd", tooltip = "Cartridge", normalColor = "#bbb", w = 20, h = 36, size = 26 })
  ctl:addMediaButton(button, "cart", function() ctl:transition(panel, false) end)
end

-- RAM by configuration; the cartridge page read as the lower ROM where RMR2 puts it, and as the upper ROM.
function I:memMap()
  local h = self.handle
  local pages = self:ramPages()
  local map = {}
  for q = 0, 3 do map[q + 1] = Cpc.slot(q * Cpc.PAGE, "Ram" .. pages[q + 1]) end
  local ga, rmr2 = tonumber(h.gateArray), tonumber(h.asicRMR2)
  if bit.band(ga, 4) == 0 then
    local at = ({ [0] = 1, 2, 3, 1 })[bit.band(bit.rshift(rmr2, 3), 3)]
    map[at].read.name = "Cart" .. bit.band(rmr2, 7)
  end
  if bit.band(ga, 8) == 0 then map[4].read.name = "Cart" .. self:upperCartPage() end
  return map
end

-- The cartridge page read at 0xC000 while the upper ROM is enabled.
function I:upperCartPage()
  local r = tonumber(self.handle.romSelect)
  if bit.band(r, 0x80) ~= 0 then return bit.band(r, 0x1F) end
  if self._romSeven and r == 7 then return 3 end
  return 1
end

return Plus
