-- A set of debugger monitor views with a selector: one view shown at a time, chosen in a combobox of the list's
-- names, and an "options" button that opens the shown view's options sheet (disabled for views without one).
--
--   local l = MonitorLayer.new { left = 0, top = 0, right = 0, bottom = 0, machine = m, controller = ctl,
--     dviews = { { name = "Raster", class = "kvo.view.debugMonitor" },
--                { name = "ULA", class = "kvo.view.debugMonitor.zxspectrum.ula", options = { mode = "ula" } } } }
--   l:select(2)
--
-- With `embeddedSelector` (the default) the selector and the button sit centred at the bottom; without it the
-- owner places `stack` (the monitor window puts it in its app bar).
local Layer = require("brx.view.layer")
local View = require("brx.view")

local MonitorLayer = Layer:derive("kvo.layers.emulation.debugMonitor")
local I = MonitorLayer.instances

MonitorLayer._defaultOptions = { embeddedSelector = true, default = 1 }

local LAYOUT = { top = 0, left = 0, right = 0 }

-- The usual list: the three frame views, then what the machine's class adds (its `addDebugViews`).
function MonitorLayer.viewList(machine)
  local list = {
    { name = "Last Frame", class = "kvo.view.debugMonitor.last" },
    { name = "Raster", class = "kvo.view.debugMonitor" },
    { name = "Raster & Previous", class = "kvo.view.debugMonitor.previous" },
  }
  if machine and machine.addDebugViews then machine:addDebugViews(list) end
  return list
end

-- The options a list entry's view is made with: the entry's own (its `options` table, or the entry's other
-- fields), filled up with the layout, the layer's machine and controller and the machine's chain. The entry
-- keeps the filled-in table.
local function viewOptions(self, entry)
  local o = entry.options
  if type(o) ~= "table" then
    o = {}
    for k, v in pairs(entry) do
      if k ~= "name" and k ~= "class" and k ~= "options" then o[k] = v end
    end
  end
  for k, v in pairs(LAYOUT) do
    if o[k] == nil then o[k] = v end
  end
  if o.bottom == nil then o.bottom = self.embeddedSelector and 40 or 0 end
  if o.visible == nil then o.visible = false end
  if o.machine == nil then o.machine = self.machine end
  if o.controller == nil then o.controller = self.controller end
  if o.chain == nil and self.machine then o.chain = self.machine.chain end
  entry.options = o
  return o
end

function I:collectionInit()
  local th = require("kvo.theme")
  local Stack = require("brx.view.stack")
  local me = self
  self.selectorOptions = self.selectorOptions or { direction = "up" }
  self.dviews = self.dviews or {}
  self.dviewsv = {}
  for k, entry in ipairs(self.dviews) do
    local cls = require(entry.class)
    self.dviewsv[k] = cls.new(viewOptions(self, entry))
  end
  self.placeHolder = View.new { left = 0, top = 0, right = 0, bottom = 40 }
  self:add(self.placeHolder)
  self.options = th.button("purple", { title = "options", enabled = false })
  function self.options.click() me:showOptions() end
  local names = {}
  for k, entry in ipairs(self.dviews) do names[k] = { name = entry.name, index = k } end
  self.selector = th.combobox("normal", { data = names,
    direction = self.direction or self.selectorOptions.direction or "up" })
  function self.selector:onSelection(_, index) me:select(index) end
  self.stack = Stack.new { h = 30, padding = { r = 5 }, autoSize = true }
  self.stack:add(self.selector, self.options)
  if self.embeddedSelector then
    self.stack.centerHorizontal = true
    self.stack.bottom = 5
    self:add(self.stack)
  end
  local first = self.dviewsv[self.default] and self.default or 1
  for _, v in ipairs(self.dviewsv) do
    self:add(v)
    if v.sheet then self:add(v.sheet) end
  end
  if self.dviewsv[first] then
    self:select(first)
    self.selector:selectIndex(first, false)
  end
end

-- Shows view n of the list (hiding the one shown); "options" is enabled only for a view with a sheet.
function I:select(n)
  local v = self.dviewsv[n]
  if not v then return end
  local a = self.actual
  if a and a ~= v then
    a.visible = false
    if a.sheet and a.sheet.visible then a.sheet:hide() end
  end
  v.visible = true
  v.forceUpdate = true
  self.actual, self.actualIndex = v, n
  self.options:setEnabled(v.sheet ~= nil)
  self:invalidateLayout()
  self:invalidateAll()
end

function I:showOptions()
  local a = self.actual
  if a and a.sheet then a.sheet:show() end
end

-- Every view refreshes at its next update (the debugger panel calls this when the machine stops or runs).
function I:forceUpdate()
  for _, v in ipairs(self.dviewsv or {}) do v.forceUpdate = true end
end

return MonitorLayer
