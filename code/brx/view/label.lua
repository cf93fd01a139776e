-- A block of text: wrapped at the view's width, cut to `max` characters (code points) with "...", placed by
-- `valign` ("top", "middle", "bottom"), optionally clipped by a stencil mask of the label's width and `maskH`
-- (or its height) when `mask` is set. With `autoHeight` the label takes the height of its text. With `fine` its
-- glyphs' coverage is read over the whole pixel (small text whose strokes are thinner than a pixel: a file name's
-- underscores in the fixed-width font; see brx.render.textureSampler.distanceField).
--
--   local l = Label.new { left = 10, right = 10, top = 10, text = "Hello", size = 16, textColor = "#fff" }
--   l:clear():printc("#f00", "%d errors", 3)
local View = require("brx.view")
local color = require("brx.view.colors")
local Color = require("lumo.color")
local utf = require("lumo.utf")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")

local Label = View:derive("brx.view.label")
local I = Label.instances

Label._defaultOptions = { w = math.huge, autoHeight = true, size = 16, ellipse = "tail", max = math.huge,
  valign = "top", align = "left" }

-- The text cut to at most max characters: the first max - 3 and "..." ("tail"), else "..." and the last max - 3.
function Label.cut(text, max, ellipse)
  local n = utf.utf8Length(text)
  if n <= max then return text end
  local keep = math.max(0, max - 3)
  if keep == 0 then return "..." end
  -- utf8Index gives the 0-based byte offset of a 0-based character index
  if ellipse == "tail" then
    return text:sub(1, utf.utf8Index(text, keep)) .. "..."
  end
  return "..." .. text:sub(utf.utf8Index(text, n - keep) + 1)
end

function I:init(options)
  View.instances.init(self, options)
  self.textColor = color(self.textColor or "black")
  self.run = TextRun.new(self.font, self.size, self.w, self.align)
  self.run.color = Color.new(1, 1, 1, 1)
  self.offsetY = 0
  if self.text then self:setText(self.text) end
  return self
end

-- The text changed, not the label's place or width: a label laid out before lays its run out again by itself
-- before the next frame is drawn (`relayoutText`), and only one whose height follows its text and changes with
-- it lays the window out again (a label changing every frame does not re-lay the whole window every frame).
local function textChanged(self)
  local w = self:getWindow()
  if not w then return end
  if not self.laidOut or self.layout ~= I.layout or not w.relayoutText then
    self:invalidateAll()
    return
  end
  self:invalidate()
  w:relayoutText(self)
end

function I:setText(text)
  self.text = tostring(text)
  self.run:clear()
  self.run:printc(self.textColor, Label.cut(self.text, self.max, self.ellipse))
  textChanged(self)
  return self
end

function I:clear()
  self.text = ""
  self.run:clear()
  textChanged(self)
  return self
end

function I:printc(c, format, ...)
  self.run:printc(color(c), format, ...)
  self.text = self.run.text
  textChanged(self)
  return self
end

-- The text as runs of {colour, text} (lumo.color colours), printed as they stand, in place of the label's text.
function I:setRuns(runs)
  self.text = self.run:setRuns(runs).text
  textChanged(self)
  return self
end

for name, make in pairs(Color.colors) do
  if I[name] == nil then
    I[name] = function(self, format, ...)
      self.run:printc(make(), format, ...)
      self.text = self.run.text
      textChanged(self)
      return self
    end
  end
end

-- The width of the label's text on one line, in its font and size (the width a label needs to show it unwrapped).
function I:textWidth()
  local probe = TextRun.new(self.font, self.size, nil, "left")
  probe:print(Label.cut(self.text or "", self.max, self.ellipse))
  probe:layout(true)
  return probe.mw
end

function I:setTextSize(s)
  if s == self.size and self.run.size == s * self.run.font.k then return self end
  self.size = s
  self.run:setTextSize(s)
  self:invalidateAll()
  return self
end

local function placeRun(self)
  local rh = self.run.h
  if self.valign == "middle" then
    self.offsetY = (self.h - rh) / 2
  elseif self.valign == "bottom" then
    self.offsetY = self.h - rh
  else
    self.offsetY = 0
  end
end

function I:layout(w, h)
  View.instances.layout(self, w, h)
  if not self.visible or self.noLayout then return end
  -- the run is laid out again only when its text, size or width changed
  if self.run.w ~= self.w then self.run:setWidth(self.w) end
  if self.run.dirty then self.run:layout() end
  if self.autoHeight then
    self.h = self.run.h
    View.instances.layout(self, w, h)
  end
  placeRun(self)
  self.laidOut = true
end

-- The window's call before drawing, after the text changed (see textChanged): the run at the label's width;
-- a new height of an autoHeight label has the whole window laid out.
function I:layoutText(win)
  if not self.visible or self.noLayout or self:getWindow() ~= win then return end
  if self.run.w ~= self.w then self.run:setWidth(self.w) end
  if self.run.dirty then self.run:layout() end
  if self.autoHeight and self.run.h ~= self.h then
    win.mustLayout = true
    return
  end
  placeRun(self)
end

-- The text programs by edge softness, shared by the labels (the colour comes with the text's vertices): the
-- draws of labels one after another are draws of one program object, whose settings the render context makes
-- once for all of them (see brx.render).
local programs = { setmetatable({}, { __mode = "v" }), setmetatable({}, { __mode = "v" }) }
local function textProgram(distance, fine)
  local kind = programs[fine and 2 or 1]
  local p = kind[distance]
  if not p then
    p = TexturedBrush.solidDistanceField("#fff", distance, fine)
    kind[distance] = p
  end
  return p
end

function I:render(r)
  if not self.program then self.program = textProgram(6 / self.size, self.fine) end
  self.run.program = self.program
  if self.mask then r:pushMask(0, 0, self.w, self.maskH or self.h) end
  r:push()
  r:translate(0, self.offsetY)
  r:draw(self.run)
  r:pop()
  if self.mask then r:popMask(0, 0, self.w, self.maskH or self.h) end
end

return Label
