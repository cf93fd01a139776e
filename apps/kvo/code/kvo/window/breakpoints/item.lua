-- A row of the breakpoint window: "block:&address" and a "Remove" button that removes the row's breakpoint
-- through the controller.
local View = require("brx.view")
local Item = require("brx.view.list.item")
local Label = require("brx.view.label")

local Row = Item:derive("kvo.window.breakpoints.item")
local I = Row.instances

Row._defaultOptions = { overColor = "#2fff" }

function Row.itemHeight() return 30 end

function I:createElements()
  local th = require("kvo.theme")
  self.label = Label.new { left = 10, right = 80, top = 0, bottom = 0, size = 20, font = View.fixedFont,
    valign = "middle", autoHeight = false, text = "" }
  self.remove = th.button("cancel", { title = "Remove", w = 70, h = 25, right = 5, top = 2, size = 16 })
  local row = self
  function self.remove.click()
    if row.index and row.controller then row.controller:removeBreakpoint(row.index) end
  end
  self:add(self.label, self.remove)
end

function I:updateElements()
  local d = self.data
  self.label:clear()
  if d and d.block then
    self.label:printc("pink", "%s", d.block):printc("white", ":"):printc("paleGreen", "&%04x", d.address)
    self.remove.visible = true
  else
    self.remove.visible = false
  end
end

function I:setTextSize() end

function I:clear()
  Item.instances.clear(self)
  if self.label then self.label:clear() end
end

return Row
