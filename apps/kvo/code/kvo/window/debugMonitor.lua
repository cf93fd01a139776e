-- The "Monitor" window: a monitor layer over the machine's debug views, its selector and "options" button in
-- the app bar. The controller makes one per request (debugMonitor) and registers it with its debugger windows;
-- closing it detaches it.
--
--   local w = require("kvo.window.debugMonitor").new(controller, {
--     { name = "Raster", class = "kvo.view.debugMonitor" },
--     { name = "Last Frame", class = "kvo.view.debugMonitor.last" } })
local class = require("lumo.class")

local MonitorWindow = class.new("kvo.window.debugMonitor")
local I = MonitorWindow.instances

MonitorWindow.TITLE = "Monitor"
MonitorWindow.W, MonitorWindow.H = 800, 640

function MonitorWindow.new(controller, views)
  local Window = require("brx.window")
  local self = MonitorWindow.create()
  self.controller = controller
  self.debugViews = views or {}
  Window.new(self, MonitorWindow.TITLE, MonitorWindow.W, MonitorWindow.H, "random", nil, 1)
  return self
end

function I:init(win)
  self.window = win
  local th = require("kvo.theme")
  local MonitorLayer = require("kvo.layers.emulation.debugMonitor")
  local ctl = self.controller
  self.background, self.appBar = th.windowLayer()
  self.monitor = MonitorLayer.new { top = 40, left = 0, right = 0, bottom = 0, direction = "down",
    embeddedSelector = false, default = 1, dviews = self.debugViews, machine = ctl.machine, controller = ctl }
  self.background:insertBefore(self.appBar, self.monitor)
  self.appBar:addLeft(self.monitor.stack)
  win:add(self.background)
end

function I:update() return true end

require("kvo.window.debugger").into(I)

return MonitorWindow
