-- The breakpoint window: the emulation controller's user breakpoints, one row each with its "Remove" button,
-- and "Remove All" in the bar. The controller makes it once (breakpointWindow) and refreshes it after every
-- change of its list; closing the window only hides it and detaches it from the controller.
--
--   local w = require("kvo.window.breakpoints").new(controller)
--   w:updateData()
local class = require("lumo.class")

local Breakpoints = class.new("kvo.window.breakpoints")
local I = Breakpoints.instances

Breakpoints.TITLE = "Breakpoints"
Breakpoints.W, Breakpoints.H = 250, 400

function Breakpoints.new(controller)
  local Window = require("brx.window")
  local self = Breakpoints.create()
  self.controller = controller
  Window.new(self, Breakpoints.TITLE, Breakpoints.W, Breakpoints.H, "random", nil, 1, true)
  return self
end

function I:init(win)
  self.window = win
  local th = require("kvo.theme")
  local List = require("brx.view.list")
  local Item = require("kvo.window.breakpoints.item")
  self.background = require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0,
    color1 = "#272727", color2 = "#4c4c4c" }
  self.bar = th.appBar("auxiliar", { h = 40 })
  self.list = List.new { left = 0, right = 0, top = 40, bottom = 0, canSelect = false, hasBackground = false,
    itemClass = Item, data = {}, itemOptions = { oddColor = "#0000", evenColor = "#2000", controller = self.controller } }
  self.removeAll = th.button("cancel", { title = "Remove All", w = 120, h = 30, size = 16 })
  local ctl = self.controller
  function self.removeAll.click() ctl:removeAllBreakpoints() end
  self.bar:addLeft(self.removeAll)
  self.background:add(self.list, self.bar)
  win:add(self.background)
  self:updateData()
end

-- The rows again from the controller's list (copies: the list marks its elements).
function I:updateData()
  local rows = {}
  for i, e in ipairs(self.controller.breakpointsT or {}) do rows[i] = { block = e.block, address = e.address } end
  self.list:updateData(rows)
  self.window:invalidate()
end

function I:update() return true end

require("kvo.window.debugger").into(I, { "show", "hide", "close" })

return Breakpoints
