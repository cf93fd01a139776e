-- A one-line text field: an optional prompt, the UTF-8 text with a caret (a bar, or a block with
-- squareCaret), editing keys, an optional input history (`textHistory`, an array), validation and
-- autocompletion hooks. The text scrolls so that the caret stays in view.
--
--   local e = TextEdit.new { left = 10, right = 10, top = 10, h = 24, text = "", prompt = "> ", size = 16 }
--   function e:onTextEnter(text) ... end
--
-- Hooks and callbacks, all optional and called as methods: onTextChanged(text), onTextEnter(text),
-- onLostFocus(), validation(typed) (true accepts typed text), autocomplete() / autocompleteNext() (Tab with
-- the caret at the end), ctrl(event) (every key pressed with Ctrl, which then edits nothing), checkFocus()
-- (a press focuses the field when it returns true), renderBackground(render, w, h).
-- `caretPos` counts characters (0 is before the first). A selection runs from `selectAnchor` to the caret
-- (Shift with Left, Right, Home or End extends it, Ctrl+A and `selectAll` take the whole text): typing, Backspace
-- and Delete replace it; any other move drops it.
local View = require("brx.view")
local color = require("brx.view.colors")
local utf = require("lumo.utf")
local Mesh = require("brx.render.mesh")
local Render = require("brx.render")
local TextRun = require("brx.render.textRun")
local TexturedBrush = require("brx.render.program.texturedBrush")
local Painted = require("brx.render.program.painted")

local TextEdit = View:derive("brx.view.textEdit")
local I = TextEdit.instances

TextEdit._defaultOptions = { text = "Test", size = 12, ml = 0, mr = 0, mt = 0, mb = 0, releaseFocus = true,
  squareCaret = false, animateCaret = true, caretSpeed = 0.5, caretColor = "#909", caretColor2 = "#ccc",
  textColor = "#000", textHistoryLength = 1000 }

local SHIFT, CTRL = 1, 2
-- (points; the glyph margin is 2 pixels of the 64-pixel raster, size / 32 points, more than this from 1 point up)
TextEdit.maskSlack = 1 / 32

-- Validators: digits only while the text is shorter than n characters / anything while it is shorter.
function TextEdit.numberValidation(n)
  return function(self, typed)
    return utf.utf8Length(self.text) < n and typed:match("^[0-9]+$") ~= nil
  end
end

function TextEdit.lengthValidation(n)
  return function(self) return utf.utf8Length(self.text) < n end
end

function I:init(options)
  View.instances.init(self, options)
  self.text = tostring(self.text)
  self.textColor = color(self.textColor)
  self.promptColor = color(self.promptColor or self.textColor)
  self.caretColor, self.caretColor2 = color(self.caretColor), color(self.caretColor2)
  self.promptRun = TextRun.new(self.font, self.size, nil, "none")
  self.textRun = TextRun.new(self.font, self.size, math.max(0, self.w - self.ml - self.mr), self.align)
  self:setPrompt(self.prompt)
  self.caretPos = utf.utf8Length(self.text)
  self.x0, self.y0 = 0, 0
  self.dirty = true
  self.caretVisible = false
  self.inAutocomplete = false
  self.textHistoryIndex = self.textHistory and #self.textHistory + 1 or 0
  self:setTextSize(self.size)
  return self
end

function I:setPrompt(text)
  self.prompt = text
  self.promptRun:clear()
  if text and text ~= "" then self.promptRun:printc(self.promptColor, text) end
  self.dirty = true
  self:invalidate()
end

function I:promptWidth()
  if self.promptRun.dirty then self.promptRun:layout() end
  return self.promptRun.mw
end

-- Width of the text area.
function I:textWidth() return math.max(0, self.w - self.ml - self.mr - self:promptWidth()) end

local function buildCaret(self)
  local run = self.textRun
  self.ch = run.advancey
  if self.squareCaret then
    local c = self.font:char(88)
    self.cw = c.advance * self.size * self.font.k + 2
  else
    self.cw = 1
  end
  self.caret = Mesh.newQuad(self.cw, self.ch)
  self.caretPrograms = nil
end

function I:setTextSize(s)
  self.size = s
  self.promptRun:setTextSize(s)
  self.textRun:setTextSize(s)
  self.program = nil
  self.promptRun.program = nil
  buildCaret(self)
  self.dirty = true
  self:invalidateAll()
end

function I:setCaretColor(c)
  self.caretColor = color(c)
  self.caretPrograms, self.selectionProgram = nil, nil
  self:invalidate()
end

local function sameColor(a, b)
  return a == b or type(a) == "table" and type(b) == "table" and a.r == b.r and a.g == b.g and a.b == b.b
    and a.a == b.a
end

-- Asking again for the colours a field has changes nothing (a register view sets its colour at every refresh).
function I:setColor(text, prompt)
  local tc = text and color(text) or self.textColor
  local pc = prompt and color(prompt) or self.promptColor
  local promptSame = sameColor(pc, self.promptColor)
  if self.program and sameColor(tc, self.textColor) and promptSame then return end
  self.textColor, self.promptColor = tc, pc
  self.program = nil
  -- the text is laid out in white and coloured by its program: only a new prompt colour lays the prompt out again
  if promptSame then return self:invalidate() end
  self:setPrompt(self.prompt)
end

function I:updateText()
  self.dirty = true
  self:invalidate()
end

local function changed(self)
  self.dirty = true
  self:invalidate()
  if self.onTextChanged then self:onTextChanged(self.text) end
end

-- Byte offset (0-based) of the character position n; the text's length at or past its end.
local function offset(text, n)
  local i, len = 0, #text
  for _ = 1, n do
    if i >= len then return len end
    i = i + math.max(1, utf.charLengthUtf8(text:byte(i + 1)))
  end
  return math.min(i, len)
end

function I:setText(text)
  if text == nil then return end
  self.text = tostring(text)
  self.caretPos = utf.utf8Length(self.text)
  self.selectAnchor = nil
  self.x0, self.y0 = 0, 0
  self.dirty = true
  self:invalidate()
end

-- The selected characters' range first, last + 1 (nil without a selection).
function I:selection()
  local a, c = self.selectAnchor, self.caretPos
  if a == nil or a == c then return nil end
  return math.min(a, c), math.max(a, c)
end

function I:selectAll()
  self.selectAnchor = 0
  self.caretPos = utf.utf8Length(self.text)
  self:invalidate()
end

-- Removes the selected characters (true when there were some).
local function deleteSelection(self)
  local from, to = self:selection()
  self.selectAnchor = nil
  if not from then return false end
  self.text = self.text:sub(1, offset(self.text, from)) .. self.text:sub(offset(self.text, to) + 1)
  self.caretPos = from
  return true
end

-- Inserts text at the caret (in place of the selection).
function I:addText(text)
  text = tostring(text)
  deleteSelection(self)
  local at = offset(self.text, self.caretPos)
  self.text = self.text:sub(1, at) .. text .. self.text:sub(at + 1)
  self.caretPos = self.caretPos + utf.utf8Length(text)
  self.dirty = true
  self:invalidate()
end

function I:clear() self:setText("") end

function I:checkFocus() return true end
function I:renderBackground(r, w, h) end

function I:textInput(event)
  local typed = event.text or ""
  if typed == "" then return end
  if self.validation and not self:validation(typed) then return end
  self:addText(typed)
  self.inAutocomplete = false
  changed(self)
end

local function historyMove(self, d)
  local h = self.textHistory
  if not h or #h == 0 then return end
  self.textHistoryIndex = math.max(1, math.min(#h, self.textHistoryIndex + d))
  self:setText(h[self.textHistoryIndex])
end

local function enter(self)
  if self.releaseFocus then self:unfocus() end
  if not self.onTextEnter then return end
  local text = self.text
  local h = self.textHistory
  if h then
    if text:match("%S") then
      if #h >= self.textHistoryLength then table.remove(h, 1) end
      h[#h + 1] = text
    end
    self.textHistoryIndex = #h + 1
  end
  self:onTextEnter(text)
end

local keys = {
  Backspace = function(self)
    if deleteSelection(self) then
      self.inAutocomplete = false
      return changed(self)
    end
    if self.caretPos <= 0 then return end
    local a, b = offset(self.text, self.caretPos - 1), offset(self.text, self.caretPos)
    self.text = self.text:sub(1, a) .. self.text:sub(b + 1)
    self.caretPos = self.caretPos - 1
    self.inAutocomplete = false
    changed(self)
  end,
  Delete = function(self)
    if deleteSelection(self) then
      self.inAutocomplete = false
      return changed(self)
    end
    local n = utf.utf8Length(self.text)
    if self.caretPos >= n then return end
    local a, b = offset(self.text, self.caretPos), offset(self.text, self.caretPos + 1)
    self.text = self.text:sub(1, a) .. self.text:sub(b + 1)
    self.inAutocomplete = false
    changed(self)
  end,
  Left = function(self) self.caretPos = math.max(0, self.caretPos - 1) end,
  Right = function(self) self.caretPos = math.min(utf.utf8Length(self.text), self.caretPos + 1) end,
  Home = function(self) self.caretPos = 0 end,
  End = function(self) self.caretPos = utf.utf8Length(self.text) end,
  Tab = function(self)
    if not self.autocomplete or self.caretPos ~= utf.utf8Length(self.text) then return end
    if self.inAutocomplete then
      if self.autocompleteNext then self:autocompleteNext() end
    else
      self.inAutocomplete = true
      self:autocomplete()
    end
  end,
  Return = enter,
  ["Keypad Enter"] = enter,
  Up = function(self) historyMove(self, -1) end,
  Down = function(self) historyMove(self, 1) end,
}

-- The keys that move the caret: with Shift they extend the selection, without it they drop it.
local moves = { Left = true, Right = true, Home = true, End = true }

function I:keyDown(event)
  local flags = event.flags or 0
  if bit.band(flags, CTRL) ~= 0 then
    if event.keyName == "A" then
      self:selectAll()
    elseif self.ctrl then
      self:ctrl(event)
    end
    return true
  end
  local name = event.keyName
  local f = keys[name]
  if not f then return false end
  if moves[name] then
    if bit.band(flags, SHIFT) ~= 0 then
      self.selectAnchor = self.selectAnchor or self.caretPos
    else
      self.selectAnchor = nil
    end
  end
  f(self)
  self:invalidate()
  return true
end

-- Focus and the blinking caret ------------------------------------------------------------------------------

function I:mouseDown()
  if self:checkFocus() then self:focus() end
  return true
end

function I:getFocus()
  if not self.caretVisible and self.animateCaret then
    local t, second = 0, false
    self.caretShade = self.caretColor
    -- (quiet: the field is drawn again when the caret changes, not at every frame; a turn of the loop that came
    -- late, after more than a blink, changes it once)
    self:addAnimation(self, "caretBlink", {
      quiet = true,
      animate = function(_, dt)
        t = t + dt
        if t >= self.caretSpeed then
          t = t % self.caretSpeed
          second = not second
          self.caretShade = second and self.caretColor2 or self.caretColor
          self:invalidate()
        end
        return true
      end,
    })
  end
  self.caretVisible = true
  self:invalidate()
end

function I:lostFocus()
  self.caretVisible = false
  self.selectAnchor = nil
  self:removeAnimation(self, "caretBlink")
  self:invalidate()
  if self.onLostFocus then self:onLostFocus() end
end

-- Layout and drawing ----------------------------------------------------------------------------------------

function I:layout(w, h)
  local ow = self.w
  View.instances.layout(self, w, h)
  if self.w ~= ow then
    self.textRun:setWidth(self:textWidth())
    self.dirty = true
  end
end

-- The text programs, one per colour and edge softness, shared by the fields (a field changing colour back and
-- forth makes no new program, and fields of one colour draw in one batch group).
local textPrograms = setmetatable({}, { __mode = "v" })
local white = color("#fff")
local function textProgram(c, distance)
  c = color(c)
  local key = string.format("%.17g %.17g %.17g %.17g %.17g", c.r, c.g, c.b, c.a, distance)
  local p = textPrograms[key]
  if not p then
    p = TexturedBrush.solidDistanceField(c, distance)
    textPrograms[key] = p
  end
  return p
end

local function reprint(self)
  local run = self.textRun
  run:clear()
  run:setWidth(self:textWidth())
  run:printc(white, self.text)
  run:layout()
  self.dirty = false
end

-- Moves the scroll offset (x0, y0) so that the caret lies inside the text area; returns the caret's place
-- in the text run.
function I:scrollToCaret()
  if self.dirty then reprint(self) end
  local cx, cy = self.textRun:rectChar(self.caretPos)
  local aw = self:textWidth()
  local ah = self.h - self.mt - self.mb
  if cy + self.ch - self.y0 > ah then
    self.y0 = cy + self.ch - ah
  elseif cy < self.y0 then
    self.y0 = cy
  end
  if cx + self.cw - self.x0 > aw then
    self.x0 = cx + self.cw - aw
  elseif cx < self.x0 then
    self.x0 = cx
  end
  return cx, cy
end

local function prepare(self)
  if self.dirty then reprint(self) end
  if not self.program then
    self.program = textProgram(self.textColor, 6 / self.size)
    self.promptRun.program = textProgram(white, 6 / self.size)
  end
  self.textRun.program = self.program
end

-- The field is drawn in two parts: the prompt and the background (`renderStatic`), then the text and the caret
-- (`renderText`). A view drawing many fields' first parts from one picture (kvo.view.register's backdrop) calls
-- them apart.
function I:renderStatic(r)
  prepare(self)
  local px = self:promptWidth()
  if self.prompt and self.prompt ~= "" then
    r:push()
    r:translate(self.ml, self.mt)
    r:draw(self.promptRun)
    r:pop()
  end
  r:push()
  r:translate(px, 0)
  self:renderBackground(r, self.w - px, self.h)
  r:pop()
end

function I:render(r)
  self:renderStatic(r)
  self:renderText(r)
end

function I:renderText(r)
  prepare(self)
  local px = self:promptWidth()
  local aw, ah = self:textWidth(), self.h - self.mt - self.mb
  -- The text is clipped to its area; when it lies inside it (and no caret is drawn) the mask would clip nothing
  -- and is left out (a mask costs a flush of the batch and two stencil draws). The glyph quads end in a margin
  -- of the distance field that draws nothing: a quad overlapping the area by less than `maskSlack` points (a
  -- register box's digits reach 0.008 below its 14 points) counts as inside.
  local run, masked = self.textRun, true
  if not self.caretVisible then
    if run.dirty then run:layout() end
    local x0, y0, x1, y1 = Render.boundsOf(run)
    local ox, oy, e = px - self.x0, -self.y0, TextEdit.maskSlack
    masked = not (x0 + ox >= px - e and y0 + oy >= -e and x1 + ox <= px + aw + e and y1 + oy <= ah + e)
  end
  r:push()
  r:translate(self.ml, self.mt)
  if masked then r:pushMask(px, 0, aw, ah) end
  r:push()
  r:translate(px, 0)
  if self.caretVisible then
    local cx, cy = self:scrollToCaret()
    if not self.caretPrograms then self.caretPrograms = {} end
    local shade = self.caretShade or self.caretColor
    local p = self.caretPrograms[shade]
    if not p then
      p = Painted.solid(shade)
      self.caretPrograms[shade] = p
    end
    self.caret.program = p
    local from, to = self:selection()
    if from then
      -- the selection: a band in the caret's first colour, half seen, under the text
      local x0 = self.textRun:rectChar(from)
      local x1 = self.textRun:rectChar(to)
      if not self.selectionProgram then
        local c = self.caretColor
        self.selectionProgram = Painted.solid(require("lumo.color").new(c.r, c.g, c.b, c.a * 0.5))
      end
      self.unitQuad = self.unitQuad or Mesh.newQuad(1, 1)
      self.unitQuad.program = self.selectionProgram
      r:push()
      r:affine2d(math.min(x0, x1) - self.x0, cy - self.y0, 0, math.abs(x1 - x0), self.ch)
      r:draw(self.unitQuad)
      r:pop()
    end
    r:push()
    r:translate(cx - self.x0, cy - self.y0)
    r:draw(self.caret)
    r:pop()
  end
  r:push()
  r:translate(-self.x0, -self.y0)
  r:draw(self.textRun)
  r:pop()
  r:pop()
  if masked then r:popMask(px, 0, aw, ah) end
  r:pop()
end

return TextEdit
