-- The "Monitor" panel of the debugger workspace: one monitor view of the machine's frames, chosen by the option
-- `monitorView`: "actual" (Raster, the default), "previous" (Raster & Previous) or "last" (Last Frame). Saved
-- with the workspace as {monitorView}.
--
--   local p = MonitorPanel.new { controller = ctl, monitorView = "previous" }
--   p:load { monitorView = "last" }          -- replaces the view
local Layer = require("brx.view.layer")

local MonitorPanel = Layer:derive("kvo.layers.panels.debugger.monitor")
local I = MonitorPanel.instances

MonitorPanel.titleName = "Monitor"
MonitorPanel.minw, MonitorPanel.minh = 290, 420
MonitorPanel._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0, monitorView = "actual" }

-- The view module of a `monitorView` name (anything unknown is the Raster view).
MonitorPanel.VIEWS = { previous = "kvo.view.debugMonitor.previous", last = "kvo.view.debugMonitor.last" }
function MonitorPanel.viewClass(name) return MonitorPanel.VIEWS[name] or "kvo.view.debugMonitor" end

local function makeView(self)
  local ctl = self.controller
  local machine = self.machine or (type(ctl) == "table" and ctl.machine) or nil
  local v = require(MonitorPanel.viewClass(self.monitorView)).new { left = 5, right = 8, top = 5, bottom = 5,
    machine = machine, controller = ctl, chain = machine and machine.chain }
  if self.monitor then self:remove(self.monitor) end
  self.monitor = v
  self:add(v)
  self:invalidateAll()
end

function I:collectionInit() makeView(self) end

function I:save() return { monitorView = self.monitorView } end

function I:load(s)
  if type(s) == "table" and type(s.monitorView) == "string" then
    self.monitorView = s.monitorView
    makeView(self)
  end
end

return MonitorPanel
