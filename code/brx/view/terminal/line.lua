-- A row of brx.view.terminal: one output line, its runs of {colour, text} printed one after another in the
-- fixed font without wrapping. Rows take no part in pointer handling.
local Item = require("brx.view.list.item")
local Label = require("brx.view.label")
local View = require("brx.view")
local color = require("brx.view.colors")

local Line = Item:derive("brx.view.terminal.line")
local I = Line.instances

Line._defaultOptions = { h = 22, backgroundColor = "#0000", textColor = "white" }

Line.height = 22
function Line.itemHeight() return Line.height end

function I:createElements()
  self.label = Label.new { left = 0, right = 0, top = 0, bottom = 0, font = View.fixedFont, size = self.textSize,
    align = "none", autoHeight = false, textColor = self.textColor, text = "" }
  self:add(self.label)
end

-- (a line's label runs nothing: see Item.quietUpdate)
I.update = Item.quietUpdate

function I:updateElements()
  local d = self.data
  if not d then return self.label:clear() end
  self.label:setRuns(d.runs)
end

-- A row the list only moved (a scroll) is placed, not laid out again: its label keeps its text and width. Rows
-- are laid out at every frame the terminal prints, most of them unchanged.
function I:layout(w, h)
  if self.placedW == w and self.placedH == self.h and self.visible and not self.label.run.dirty then
    self.y = self.top
    self:updateMatrix()
    return
  end
  Item.instances.layout(self, w, h)
  self.placedW, self.placedH = w, self.h
end

-- (a row back in the pool keeps its text until it is bound again: the list takes it for the next line at once,
-- and clearing the text first would lay the label out twice)
function I:clear()
  self.data, self.index = nil, nil
end

function I:preRender(r)
  local c = color(self.backgroundColor)
  if c.a <= 0 then return end
  Item.instances.preRender(self, r)
end

function I:rowColor() return color(self.backgroundColor) end

function I:mouseEnter() end
function I:mouseLeave() end
function I:postMouseDown() return false end

return Line
