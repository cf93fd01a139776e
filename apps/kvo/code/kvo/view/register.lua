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
