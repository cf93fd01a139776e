-- The devices panel: the machine's picture, its replaceable firmware (a drop-down per ROM slot, with "Custom..."
-- loading a file), the machine's own options view, and the grid of attached add-ons with "Add Device" (the
-- selector sheet over the machine's catalogue) and "Remove Device". While the panel is shown the picture sits in
-- its `placeHolder` at the bottom right.
--
--   local p = DevicesPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
--   ctl:transition(p, false)
local View = require("brx.view")
local Layer = require("brx.view.layer")
local Stack = require("brx.view.stack")
local Label = require("brx.view.label")
local Round = require("brx.view.round")
local Grid = require("brx.view.grid")
local ImageView = require("brx.view.image")
local Data = require("lumo.data")
local theme = require("kvo.theme")
local classes = require("kvo.classes")
local withLock = require("kvo.controller.lock").withLock
local Selector = require("kvo.sheets.selector")
local DeviceTile = require("kvo.grid.device")

local format, ipairs, type = string.format, ipairs, type

local Devices = Layer:derive("kvo.layers.panels.devices")
local I = Devices.instances

Devices.CUSTOM = "Custom..."
Devices.ROM_FILTER = { { name = "ROM", "bin", "rom" } }
-- No ROM slot of these machines is larger than 512 KiB: a larger "Custom..." file is refused before reading it.
Devices.MAX_ROM = 1048576

local function machineOf(self) return self.controller.machine end

-- The catalogue with only the devices whose class is at hand (a kvo.device subclass that loads, registered at
-- start-up with the add-on catalogues: see kvo.architectures); categories left empty are dropped. nil when
-- nothing remains.
function Devices.available(tree)
  if type(tree) ~= "table" then return nil end
  local function walk(list)
    local out = {}
    for _, e in ipairs(list) do
      if type(e) == "table" then
        if type(e.childs) == "table" then
          local childs = walk(e.childs)
          if childs then
            local c = {}
            for k, v in pairs(e) do c[k] = v end
            c.childs = childs
            out[#out + 1] = c
          end
        elseif type(e.class) == "string" and classes.get("device", e.class) then
          out[#out + 1] = e
        end
      end
    end
    return #out > 0 and out or nil
  end
  return walk(tree)
end

function I:init(options)
  Layer.instances.init(self, options)
  return self
end

local function button(title, w, colors)
  local b = theme.button("normal", { title = title, w = w, h = 30 })
  b:setColors(colors[1], colors[2], colors[3])
  return b
end

function I:collectionInit()
  local panel = self
  local m = machineOf(self)
  self.placeHolder = View.new { right = 10, bottom = 10, w = 320, h = 240 }
  self.image = ImageView.new { left = 20, right = 340, top = 50, bottom = 350 }
  if m.image then pcall(self.image.setImage, self.image, m.image) end
  self.box = Round.new { left = 10, right = 340, bottom = 10, h = 320, backgroundColor = "#5000" }
  -- (the right column above the picture: at the smallest window, 640 x 480, room for four ROM rows; more scroll)
  self.options = Round.new { right = 10, top = 50, bottom = 260, w = 320, backgroundColor = "#5000" }
  self.options:add(Label.new { left = 0, right = 0, top = 8, h = 34, autoHeight = false, size = 28,
    align = "center", textColor = "#fff", text = "Internal devices" })
  self.optionsStack = Stack.new { left = 5, right = 5, top = 50, bottom = 5, orientation = "vertical",
    scroll = true, padding = { l = 0, r = 0, t = 0, b = 0 } }
  self.options:add(self.optionsStack)
  self:add(self.placeHolder, self.image, self.box, self.options)

  -- ROM rows: the labels' column as wide as the widest label's text in the font in use, the drop-downs after it.
  self.roms = m:configurableRoms() or {}
  self.sroms = {}
  local labels, column = {}, 0
  for i, slot in ipairs(self.roms) do
    labels[i] = theme.label("normal", { left = 0, top = 0, h = 28, autoHeight = false, valign = "middle",
      size = 16, textColor = "#eee", text = slot.label or "" })
    column = math.max(column, math.ceil(labels[i]:textWidth()))
  end
  column = column + 8
  for i, slot in ipairs(self.roms) do
    local entries = {}
    for _, e in ipairs(slot) do
      if e.data then
        entries[#entries + 1] = { name = e.name, data = e.data, sha = Data.sha1str(e.data) }
      end
    end
    entries[#entries + 1] = { name = Devices.CUSTOM }
    local row = Layer.new { left = 0, right = 0, h = 28 }
    labels[i].w = column
    row:add(labels[i])
    local combo = theme.combobox("normal", { left = column, right = 0, top = 0, h = 28, size = 15, textSize = 15,
      menuH = 30 * #entries, data = entries })
    function combo:onSelection(e) panel:chooseRom(i, e) end
    row:add(combo)
    self.optionsStack:add(row)
    self.sroms[i] = { combo = combo, roms = entries }
  end
  self:selectRoms()
  local ov = m:optionsView()
  if ov then
    ov.left, ov.right = 0, 0
    self.optionsStack:add(ov)
  end

  -- The attached devices and the buttons.
  self.grid = Grid.new { left = 0, right = 0, top = 0, bottom = 40 }
  self.box:add(self.grid)
  for _, d in ipairs(m.devices or {}) do self.grid:add(DeviceTile.new { device = d }) end
  self.addButton = button("Add Device", 100, { "#0b0", "#0d0", "#dd0" })
  self.removeButton = button("Remove Device", 130, { "#b00", "#d00", "#dd0" })
  function self.addButton.click() panel:addDevice() end
  function self.removeButton.click() panel:removeSelected() end
  self.bstack = Stack.new { left = 5, bottom = 5, w = 250, h = 30, orientation = "horizontal",
    padding = { l = 0, r = 0, t = 0, b = 0 } }
  self.bstack:add(self.addButton, self.removeButton)
  self.box:add(self.bstack)

  self.catalogue = Devices.available(m:devicesAvailable())
  if not self.catalogue then
    self.addButton:setEnabled(false)
    self.removeButton:setEnabled(false)
  end
end

-- ROMs -----------------------------------------------------------------------------------------------------------

-- Selects in every ROM drop-down the entry whose digest matches the ROM now in its slot ("Custom..." when none).
function I:selectRoms()
  local m = machineOf(self)
  for i, s in ipairs(self.sroms) do
    local sha = m:romSha(i)
    local pick = #s.roms
    for j, e in ipairs(s.roms) do
      if e.data and e.sha == sha then pick = j end
    end
    s.combo:selectIndex(pick, false)
  end
end

-- Writes a ROM into slot i and resets the machine hard: true, or false and the machine's reason.
local function writeRom(self, i, bytes)
  local m = machineOf(self)
  return withLock(self.controller, function()
    local ok, why = m:setRom(i, bytes)
    if ok == false then return false, why end
    m:reset(true)
    return true
  end)
end

-- An entry chosen in slot i's drop-down: its ROM written and the machine reset hard; "Custom..." asks for a file.
function I:chooseRom(i, e)
  if e.data then return writeRom(self, i, e.data) end
  local win = self.controller.window
  win:openPanel(Devices.ROM_FILTER, function(path) self:loadRom(i, path) end, function() self:selectRoms() end)
end

local function refused(self, text, subtext)
  self.controller:message { text = text, subtext = subtext, icon = "alert-circle", color = "#a00", w = 460,
    answer = true }
  self:selectRoms()
  return false
end

-- A ROM file for slot i: its bytes as they are, then a hard reset, and a message saying what went where. A file
-- that cannot be read or is larger than any ROM slot, and a machine that cannot run for want of its firmware (it
-- stays off whatever its slots hold), change nothing: the message says why. True when written.
function I:loadRom(i, path)
  local m = machineOf(self)
  local slot = self.roms[i] or {}
  local label = (slot.label or format("ROM %d:", i - 1)):gsub(":$", "")
  local name = tostring(path):match("([^/]*)$")
  local state = m:romAvailable()
  if state == "error" or state == false then
    local Vault = require("kvo.romvault")
    return refused(self, format("%s not loaded: the machine has no firmware", label),
      format("The %s stays off without its own firmware. %s.", m._name or m.description or "machine",
        Vault.missingText(m.missingFirmware and m:missingFirmware() or {})))
  end
  local d, err = require("kvo.io").load(path, Devices.MAX_ROM)
  if not d then return refused(self, "Error loading ROM.", err) end
  local ok, why = writeRom(self, i, d)
  if not ok then return refused(self, "Error loading ROM.", why) end
  self:selectRoms()
  self.controller:message { text = format("%s loaded: %s", label, name), w = 460, icon = "memory", color = "#08c",
    subtext = format("%d bytes; the machine was reset.", d.sz), answer = true }
  return true
end

-- Devices ------------------------------------------------------------------------------------------------------

-- Whether the selector may offer a catalogue device: its class's `check` (machine), when it has one.
function I:check(entry)
  if entry.childs or type(entry.class) ~= "string" then return true end
  local cls = classes.get("device", entry.class)
  if not cls then return false end
  if type(cls.check) == "function" then return cls:check(machineOf(self)) end
  return true
end

-- "Add Device": the selector sheet over the catalogue (made on first use).
function I:addDevice()
  if not self.catalogue then return end
  if not self.selectorSheet then
    local panel = self
    self.selectorSheet = Selector.new { controller = self, data = self.catalogue, margin = 40 }
    function self.selectorSheet.onCheck(_, entry) return panel:check(entry) end
  end
  if self.selectorSheet.parent ~= self then self:add(self.selectorSheet) end
  self.selectorSheet:show()
end

-- The device the selector chose: created, given a tile, attached by the controller.
function I:selector(item)
  local cls = classes.get("device", item.class)
  if not cls then return end
  local d = cls.new { controller = self.controller }
  self.grid:add(DeviceTile.new { device = d })
  self.controller:addDevice(d)
  self:layout(self.w, self.h)
  self:invalidateAll()
  return d
end

function I:removeSelected()
  local tile = self.grid.selected
  if not tile then return end
  self.grid:remove(tile)
  self.controller:removeDevice(tile.device)
  self.grid:deselectAll()
  self.grid.selected = nil
  self:invalidateAll()
end

function I:beginTransition() self:selectRoms() end

return Devices
