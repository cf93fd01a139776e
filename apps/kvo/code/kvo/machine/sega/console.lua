-- What the Sega and ColecoVision classes share: the cartridge panel and its button, the cartridge media, the
-- front-panel text, the keyboard joystick, the mixer view, and the checks of the snapshot fields every one of
-- them carries (processor, counters, input bytes, work RAM, the picture's position in the frame).
--
--   local console = require("kvo.machine.sega.console")
--   console.install(MyClass.instances)       -- the shared methods, where the class has none of its own
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local lumo = require("lumo")
local classes = require("kvo.classes")
local IO = require("kvo.io")
local check = require("kvo.devices.snapshot")
local z80 = require("kvo.devices.cpu.z80")
local withLock = require("kvo.controller.lock").withLock

local band, bor, bnot = bit.band, bit.bor, bit.bnot
local format, type, pairs, ipairs, tostring, tonumber = string.format, type, pairs, ipairs, tostring, tonumber
local floor = math.floor

local M = {}

local function notify(self, o)
  local c = self.controller
  if type(c) == "table" and c.message then c:message(o) end
end
M.notify = notify

-- Reads a cartridge file (a host file or a ZIP member) of at most `limit` bytes: lumo.data, or nil and why.
function M.readCart(path, limit)
  if type(path) ~= "string" or path == "" then return nil, "no file" end
  local d, err = IO.load(path, limit)
  if not d then return nil, err or "empty file" end
  return d
end

-- Panels ----------------------------------------------------------------------------------------------------

-- The cartridge panel of the class (`_cartPanel`); a cartridge named by the machine file goes in at once.
function M.createCartPanel(self)
  local ctl = self.controller
  if type(ctl) ~= "table" or not classes.found(self._cartPanel) then return nil end
  self.cartPanel = require(self._cartPanel).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
  if self.cartLoaded then
    local path = self.cartLoaded
    self.cartLoaded = nil
    self.cartPanel:insertCartPath(path, false)
  end
  return self.cartPanel
end

-- The panel and its media button ("cart"; the SG-1000's is "tape"), which shows the panel beside the picture.
function M.configurePanels(self)
  local ctl = self.controller
  local panel = self:createCartPanel()
  if not (panel and ctl and ctl.addMediaButton) then return end
  local open = function() ctl:transition(panel, false) end
  local button = { icon = "mini-sd", tooltip = "Cartridge", size = 26, w = 20, h = 36, align = "none",
    distance = 0.05, normal = "#bbb", over = "papayaWhip", toolx = -35, toolDuration = 2 }
  self.cartButton = ctl:addMediaButton(button, self._cartCommand or "cart", open)
end

-- Media --------------------------------------------------------------------------------------------------------

-- A cartridge for slot 1, through the panel when there is one (its message), and a hard reset. True when taken.
function M.loadMedia(self, path)
  return withLock(self.controller, function()
    local ok
    if self.cartPanel then
      self.cartPanel.selectedUnit = 1
      ok = self.cartPanel:insertCartPath(path)
    else
      ok = self:insertCart(path, 1)
    end
    if not ok then return false end
    self:reset(true)
    return true
  end)
end

function M.saveMedia(self)
  if self.cart[1] then return { { mediaType = "cart", path = self.cart[1] } } end
  return {}
end

-- A saved cartridge goes back in (not when the slot already holds that file).
function M.loadMediaSnap(self, v)
  if type(v) ~= "table" or v.mediaType ~= "cart" or type(v.path) ~= "string" then return end
  if self.cart[1] == v.path then return end
  if self.cartPanel then
    self.cartPanel.selectedUnit = 1
    self.cartPanel:insertCartPath(v.path)
  else
    self:insertCart(v.path, 1)
  end
end

-- The panel's first cartridge name, centred on the 27 characters of the second line.
function M.lcdName(self, t2, colour)
  local c = self.cartPanel and self.cartPanel.cart and self.cartPanel.cart[1]
  local name = c and c.visible ~= false and c.name
  if type(name) ~= "string" or name == "" or not (t2 and t2.printc) then return end
  name = name:sub(1, 27)
  t2:printc(colour, "%s%s", string.rep(" ", floor((27 - #name) / 2)), name)
end

-- Joystick ------------------------------------------------------------------------------------------------------

local JOY_TEXT = { [0] = "Joystick Emulation Port #1", "Joystick Emulation Port #2" }

function M.joyEmu(self) return tonumber(self.handle.machine.joyEmu) + 1 end

function M.toggleJoyEmu(self)
  local mode
  withLock(self.controller, function()
    local km = self.handle.machine
    mode = (tonumber(km.joyEmu) + 1) % 2
    km.joyEmu = mode
  end)
  notify(self, { text = JOY_TEXT[mode], subtext = "Cursor Up, Down, Left, Right, SPACE/Z, X", icon = "gamepad",
    w = 480, color = "#0a0" })
  return mode
end

-- Audio -------------------------------------------------------------------------------------------------------------

-- The mixer view of the audio panel, made once when the machine is in an emulation window with the view toolkit
-- up; until then its description.
function M.audioView(self, desc)
  local v = self.audioMixer
  if type(v) == "table" and type(v.draw) == "function" then
    if v.apply then v:apply() end
    return
  end
  local View = package.loaded["brx.view"]
  if type(self.controller) == "table" and type(View) == "table" and View.atlas
      and classes.found("kvo.view.audio.mixer") then
    local o = { machine = self }
    for k, x in pairs(desc) do o[k] = x end
    self.audioViewV = require("kvo.view.audio.mixer").new(o)
    self.audioMixer = self.audioViewV
  elseif not v then
    self.audioMixer = desc
  end
end

-- Snapshot checks ------------------------------------------------------------------------------------------------

local U32 = 0xFFFFFFFF

function M.isData(v) return type(v) == "table" and lumo.type(v) == "lumo.data" end

-- A zlib-compressed block of exactly n bytes: the inflated lumo.data; raises otherwise.
function M.block(v, n, what)
  if not M.isData(v) then error(format("bad %s (not data)", what), 0) end
  local d, err = v:uz(n)
  if not d then error(format("bad %s: %s", what, tostring(err)), 0) end
  if d.sz ~= n then error(format("bad %s: %d bytes, not %d", what, d.sz, n), 0) end
  return d
end

function M.compress(ptr, n) return Data.new(ffi.cast("u8*", ptr), n, false):z() end

-- Whole-number fields {key, max}; all present.
function M.fields(s, list)
  for _, f in ipairs(list) do
    local v = s[f[1]]
    if not check.whole(v, 0, f[2]) then error(format("bad %s (%s)", f[1], tostring(v)), 0) end
  end
end

-- The pixels the beam still writes into the frame from line `dline`, dot `dclock` on: `width` dots from dot 51
-- of the rows 16 to `visY1`.
function M.pictureRoom(dline, dclock, beam)
  local w, y1 = beam.width, beam.visY1
  local room = 0
  if dline >= 16 and dline <= y1 then room = math.max(0, 51 + w - math.max(dclock, 51)) end
  local first = math.max(dline + 1, 16)
  if first <= y1 then room = room + (y1 - first + 1) * w end
  return room
end

-- The fields of the TMS9918 and mode-4 machines alike: processor, counters, beam, input bytes, work RAM. `ready`
-- is the base class's checked part; `jmax` the largest input word. Returns the inflated RAM.
function M.checkCommon(self, s, ready, ramSize, jmax)
  z80.checkSnapshot(s.cpu)
  M.fields(s, { { "frame", U32 }, { "cputime", U32 }, { "dline", self._beam.frameFree },
    { "dclock", 349 }, { "j1", jmax }, { "j2", jmax }, { "ctrl", U32 } })
  if ready.ptr and ready.ptr + M.pictureRoom(s.dline, s.dclock, self._beam) > self.chain.w * self.chain.h then
    error(format("bad chain ptr %d (the frame from line %d, dot %d does not fit)", ready.ptr, s.dline, s.dclock), 0)
  end
  if ready.time == nil then error("bad time (missing)", 0) end
  return M.block(s.ram, ramSize, "ram")
end

function M.saveCommon(self, s)
  local h = self.handle
  s.cpu = z80.saveSnapshot(h.z80)
  for _, k in ipairs({ "frame", "dline", "dclock", "cputime", "j1", "j2", "ctrl" }) do s[k] = tonumber(h[k]) end
end

function M.loadCommon(self, s, ram, ramSize)
  local h = self.handle
  z80.loadSnapshot(h.z80, s.cpu)
  for _, k in ipairs({ "frame", "dline", "dclock", "cputime", "j1", "j2", "ctrl" }) do h[k] = s[k] end
  ffi.copy(h.ram, ram.bytes, ramSize)
end

-- The methods every class of the line takes unless it has its own.
local SHARED = { "createCartPanel", "configurePanels", "loadMedia", "saveMedia", "loadMediaSnap", "joyEmu",
  "toggleJoyEmu" }

function M.install(I)
  for _, k in ipairs(SHARED) do
    if rawget(I, k) == nil then I[k] = M[k] end
  end
  I.devicesAvailable = function() return {} end
  I.saveMachine = function(self)
    local t = require("kvo.machine").instances.saveMachine(self)
    t.cartLoaded = self.cart[1]
    return t
  end
end

M.band, M.bor, M.bnot = band, bor, bnot

return M
