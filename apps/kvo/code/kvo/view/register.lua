-- A register view: a one-line box showing one field of a native structure or a script table (a processor
-- register, a chip register, a latch) in hexadecimal or decimal, light coral for one refresh after the value
-- changed and pale green afterwards. A text typed and entered is read as an assembler expression and written
-- back (value AND `mask`), or handed to `validate`.
--
--   local r = Register.new { struct = cpu, field = "a", mask = 255, type = 8, prompt = "  A" }
--   r:updateValue()          -- every frame, or when the machine time changed
--   r.mode = "dec"; r:updateValue(true)
--
-- Writes go straight into the structure without the controller lock: an edit of a running machine's register
-- lands between two of its T-states. Every field is written whole, by the application thread only, and the
-- emulation reads the new value at whatever point it has reached; no other state depends on the pair being
-- written together, so the lock the rest of the program takes for changes is not needed for these user edits.
--
-- Edit modes: "live" edits at any time, "notLive" only while the machine is stopped in the debugger, "noEdit"
-- never. A box that refuses the caret also refuses typed text and Return.
local bit = require("bit")
local View = require("brx.view")
local Box = require("brx.view.textEdit.box")
local parser = require("kvo.devices.cpu.z80.assembler.parser")

local format, tonumber, tostring, pcall, pairs = string.format, tonumber, tostring, pcall, pairs

local Register = Box:derive("kvo.view.register")
local I = Register.instances

Register._defaultOptions = { mask = 4294967295, type = 8, mode = "hex", editMode = "live", w = 120, h = 22,
  size = 16, align = "none", squareCaret = false, changedColor = "lightCoral", unchangedColor = "paleGreen",
  promptColor = "#ccc", backgroundColor = "#4000", focusBackgroundColor = "#2ccc", text = "" }

-- The expression context: no symbols, no current address ("$" is undefined here).
local context = { symbol = function() return nil end }

-- The text of a value: "#%04x" / "#%02x" in hexadecimal mode, "%5d" / "%3d" otherwise.
function Register.text(value, width, mode)
  value = tonumber(value) or 0
  if mode == "hex" then return format(width == 16 and "#%04x" or "#%02x", value) end
  return format(width == 16 and "%5d" or "%3d", value)
end

-- The value of an expression text (trimmed), or nil when it does not compile or evaluate to a value.
function Register.evaluate(text)
  local t = tostring(text or ""):gsub("^%s+", ""):gsub("%s+$", "")
  local ok, ev = pcall(parser.fexpr, context, t)
  if not ok or not ev then return nil end
  local fine, v = pcall(ev)
  if not fine or v == nil then return nil end
  return v
end

function I:init(options)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  if o.font == nil then
    if not View.atlas then View.initShared() end
    o.font = View.fixedFont
  end
  Box.instances.init(self, o)
  self.noBackground = self.editMode == "noEdit"
  self.changed = false
  if self.prompt then self:setPrompt(self.prompt .. ": ") end
  self:setColor(self.unchangedColor, self.promptColor)
  self:setTextSize(self.size)
  self.value = self:read()
  self:setText(Register.text(self.value, self.type, self.mode))
  return self
end

-- A backdrop: a view laid over the whole of its parent that draws the prompts and backgrounds of `fields`
-- (register views of the same parent, added after it) from one picture, while each field draws only its value
-- over it. A field with the caret, a tint or hidden is left to draw itself whole. The picture is drawn again
-- when a field moves, resizes, gets or loses the caret, or changes its prompt.
--
--   local b = Register.backdrop(fields); panel:add(b); for _, f in ipairs(fields) do panel:add(f) end
local Backdrop = View:derive("kvo.view.register.backdrop")
Backdrop._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0, cached = true }

-- (clicks go through to the views beneath)
function Backdrop.instances:isInside() return nil end

local function drawnBehind(f)
  local c = f.color
  return f.visible and not f.caretVisible and c.r == 1 and c.g == 1 and c.b == 1 and c.a == 1
end

-- What the picture shows of each field, as a list of values compared from frame to frame (out keeps them);
-- true when nothing changed.
local function signature(self, out)
  local same, n = true, 0
  for _, f in ipairs(self.fields) do
    local v1, v2, v3, v4, v5, v6, v7, v8 = drawnBehind(f), f.x, f.y, f.w, f.h, f.prompt, f.promptColor,
      f.noBackground
    if out[n + 1] ~= v1 or out[n + 2] ~= v2 or out[n + 3] ~= v3 or out[n + 4] ~= v4 or out[n + 5] ~= v5
        or out[n + 6] ~= v6 or out[n + 7] ~= v7 or out[n + 8] ~= v8 then
      same = false
      out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5], out[n + 6], out[n + 7], out[n + 8] = v1, v2, v3,
        v4, v5, v6, v7, v8
    end
    n = n + 8
  end
  return same
end

function Backdrop.instances:draw(r)
  self.shown = self.shown or {}
  if not signature(self, self.shown) then self.cacheStale = true end
  View.instances.draw(self, r)
end

function Backdrop.instances:render(r)
  for _, f in ipairs(self.fields) do
    if drawnBehind(f) then
      r:push(f.matrix)
      f:renderStatic(r)
      r:pop()
    end
  end
end

function Register.backdrop(fields)
  local b = Backdrop.new { fields = fields }
  for _, f in ipairs(fields) do f.backdrop = b end
  return b
end

function I:render(r)
  local b = self.backdrop
  if b and b.visible and b.parent == self.parent and drawnBehind(self) then return self:renderText(r) end
  return Box.instances.render(self, r)
end

function I:read()
  if self.validate then return self:validate() end
  return self.struct[self.field]
end

function I:updateValue(force)
  local a = self:read()
  local c
  if not force and self.changed then
    self.changed = false
    c = self.unchangedColor
  end
  if force or a ~= self.value then
    self.changed = true
    if a ~= self.value then c = self.changedColor end
    self.value = a
    self:setText(Register.text(a, self.type, self.mode))
  end
  if c then self:setColor(c) end
  return a
end

function I:checkFocus()
  if self.editMode == "noEdit" then return false end
  if self.editMode == "notLive" then
    local c = self.controller
    return c ~= nil and c:debug() == true
  end
  return true
end

function I:textInput(event)
  if not self:checkFocus() then return end
  return Box.instances.textInput(self, event)
end

function I:keyDown(event)
  if not self:checkFocus() then return false end
  return Box.instances.keyDown(self, event)
end

function I:onTextEnter(text)
  local v = self:checkFocus() and Register.evaluate(text) or nil
  if v ~= nil then
    if self.validate then
      self:validate(tonumber(v))
    else
      self.struct[self.field] = tonumber(bit.band(v, self.mask))
    end
  end
  self:updateValue(true)
end

return Register
