-- A row of brx.view.terminal: one output line, its runs of {colour, text} printed one after another in the
-- fixed font without wrapping. Rows take no part in pointer handling.
local Item = require("brx.view.list.item")
local Label = require("brx.view.label")
local View = require("brx.view")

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

-- A row bound to another line takes the line's runs into its label's text run, which is laid out by the row's
-- next layout (or its drawing, see brx.render's record): the label's place and size stay, as the row's do, so the
-- label's own notice of a changed text (the window's text pass before drawing) is not needed; the list's binding
-- redraws the window (Item.updateData). A terminal binds a dozen rows at each frame it prints.
function I:updateElements()
  local d = self.data
  local label = self.label
  if not d then return label:clear() end
  label.text = label.run:setRuns(d.runs).text
end

-- A row the list only moved (a scroll) is placed, not laid out again: its label keeps its place and width, and
-- only a text bound since (a dirty run) is laid out. Rows are laid out at every frame the terminal prints, most of
-- them unchanged.
function I:layout(w, h)
  local label = self.label
  if self.placedW == w and self.placedH == self.h and self.visible and label.visible and label.laidOut then
    self.y = self.top
    self:updateMatrix()
    local run = label.run
    if run.dirty then
      if run.w ~= label.w then run:setWidth(label.w) end
      run:layout()
    end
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

-- (the background's colour made once per colour text, as the list's rows do: not parsed for every row drawn)
local shade = Item.shade

function I:preRender(r)
  local c = shade(self.backgroundColor)
  if c.a <= 0 then return end
  Item.instances.preRender(self, r)
end

function I:rowColor() return shade(self.backgroundColor) end

local function white(c) return c.r == 1 and c.g == 1 and c.b == 1 and c.a == 1 end

-- A row with no background, untinted, showing its label alone draws the label's text straight, through the same
-- matrices, without the walk through the row's and the label's drawing (a terminal draws every row at every
-- frame it prints). Any other row, or a label not drawn before (its program is made by its own drawing), draws
-- as a view does.
function I:draw(r)
  if not self.visible then return end
  local label = self.label
  local views = self.views
  if #views ~= 1 or views[1] ~= label or not label.visible or label.mask or not label.program or self.cached
    or not white(self.color) or not white(label.color) or shade(self.backgroundColor).a > 0
    or self.render ~= Item.instances.render or label.render ~= Label.instances.render then
    return View.instances.draw(self, r)
  end
  local run = label.run
  run.program = label.program
  r:push(self.matrix)
  r:push(label.matrix)
  r:translate(0, label.offsetY)
  r:draw(run)
  r:pop()
  r:pop()
end

function I:mouseEnter() end
function I:mouseLeave() end
function I:postMouseDown() return false end

return Line
