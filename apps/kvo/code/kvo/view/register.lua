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
local ffi = require("ffi")
local View = require("brx.view")
local Box = require("brx.view.textEdit.box")
local TextEdit = require("brx.view.textEdit")
local Render = require("brx.render")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")
local parser = require("kvo.devices.cpu.z80.assembler.parser")
local color = require("brx.view.colors")

local format, tonumber, tostring, pcall, pairs = string.format, tonumber, tostring, pcall, pairs
local C = ffi.C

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
  -- (the colours made once: a refresh compares and sets them without making or parsing one)
  self.changedColor, self.unchangedColor = color(self.changedColor), color(self.unchangedColor)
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

-- A view of class `cls` over the fields, each field knowing it under `key`.
local function sharedBy(cls, key, fields)
  local v = cls.new { fields = fields }
  for _, f in ipairs(fields) do f[key] = v end
  return v
end

function Register.backdrop(fields) return sharedBy(Backdrop, "backdrop", fields) end

-- Values: a view laid over the whole of its parent, added after the backdrop and before `fields` (the backdrop's),
-- that draws their values as one text mesh per text size: each field's text, laid out in white as the field lays
-- it out, copied to the field's place in the field's colour. A field that the backdrop leaves to draw itself
-- whole, or whose text reaches out of its area (it would be clipped), draws its value itself. The mesh is made
-- again when a value, a colour or a place changed; the glyphs of each text shown are laid out once (a register
-- takes few values again and again) and kept, up to GLYPH_TEXTS texts.
--
--   panel:add(Register.backdrop(fields), Register.values(fields)); for _, f in ipairs(fields) do panel:add(f) end
local Values = View:derive("kvo.view.register.values")
Values._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }
Register.GLYPH_TEXTS = 2048

function Values.instances:isInside() return nil end

local white = require("brx.view.colors")("#fff")
local TextRun = require("brx.render.textRun")
local vertexPt = ffi.typeof("brxVertex*")
local vertexArray = ffi.typeof("brxVertex[?]")
local VERTEX = ffi.sizeof("brxVertex")
local valuePrograms = {}

-- The glyphs of a text at a size, as a field without wrapping lays them out: { n, vertices, bounds }.
local glyphs, glyphCount, scratch = {}, 0, {}
local function glyphsOf(font, size, text)
  local bySize = glyphs[size]
  if not bySize then
    bySize = {}
    glyphs[size] = bySize
  end
  local g = bySize[text]
  if g then return g end
  if glyphCount >= Register.GLYPH_TEXTS then
    glyphs, glyphCount = { [size] = {} }, 0
    bySize = glyphs[size]
  end
  local run = scratch[size]
  if not run or run.font ~= font then
    run = TextRun.new(font, size, math.huge, "none")
    scratch[size] = run
  end
  run:clear()
  run:printc(white, text)
  -- (the run is never drawn: its vertices are copied, not uploaded)
  run:layout(true)
  local n = run:count()
  g = { n = n, vertices = vertexArray(math.max(n, 1)) }
  if n > 0 then
    ffi.copy(g.vertices, ffi.cast(vertexPt, C.lumoArrayItem(run.vertices.pt, 0)), n * VERTEX)
    g.x0, g.y0, g.x1, g.y1 = Render.boundsOf(run)
  end
  bySize[text] = g
  glyphCount = glyphCount + 1
  return g
end

-- Whether field f's value goes into the mesh (glyphs g): its whole text inside its area, as the field's own
-- drawing finds it when it leaves out the clip.
local function merges(f, g)
  if not drawnBehind(f) then return false end
  if g.n == 0 then return true end
  local px, e = f:promptWidth(), TextEdit.maskSlack
  local ox, oy = px - f.x0, -f.y0
  return g.x0 + ox >= px - e and g.y0 + oy >= -e and g.x1 + ox <= px + f:textWidth() + e
    and g.y1 + oy <= f.h - f.mt - f.mb + e
end

-- Field f's text area in the values view's space: left, top, right, bottom.
local function areaOf(self, f)
  local x0 = f.x - self.x + f.ml + f:promptWidth()
  local y0 = f.y - self.y + f.mt
  return x0, y0, x0 + f:textWidth(), y0 + f.h - f.mt - f.mb
end

-- Whether field f's value (glyphs g, not merged) reaches out of its area on the right only: its own drawing clips
-- it at the area's right edge alone, as one clip over the fields whose areas end at the same place does.
local function clippedRight(f, g)
  if not drawnBehind(f) or g.n == 0 then return false end
  local px, e = f:promptWidth(), TextEdit.maskSlack
  local ox, oy = px - f.x0, -f.y0
  return g.x0 + ox >= px - e and g.y0 + oy >= -e and g.y1 + oy <= f.h - f.mt - f.mb + e
end

-- What the mesh shows of each field, compared from frame to frame (out keeps them); true when nothing changed.
-- changed[i]: whether field i's changed.
local function valuesSignature(self, out, changed)
  local same, n = true, 0
  for i, f in ipairs(self.fields) do
    changed[i] = false
    local c = f.textColor
    local v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13 = drawnBehind(f), f.text, c.r, c.g, c.b, c.a,
      f.x, f.y, f.w, f.h, f.size, f.prompt, f.x0
    if out[n + 1] ~= v1 or out[n + 2] ~= v2 or out[n + 3] ~= v3 or out[n + 4] ~= v4 or out[n + 5] ~= v5
        or out[n + 6] ~= v6 or out[n + 7] ~= v7 or out[n + 8] ~= v8 or out[n + 9] ~= v9 or out[n + 10] ~= v10
        or out[n + 11] ~= v11 or out[n + 12] ~= v12 or out[n + 13] ~= v13 or out[n + 14] ~= f.y0 then
      same, changed[i] = false, true
      out[n + 1], out[n + 2], out[n + 3], out[n + 4], out[n + 5], out[n + 6], out[n + 7], out[n + 8], out[n + 9],
        out[n + 10], out[n + 11], out[n + 12], out[n + 13], out[n + 14] = v1, v2, v3, v4, v5, v6, v7, v8, v9, v10,
        v11, v12, v13, f.y0
    end
    n = n + 14
  end
  return same
end

local function meshOf(self, size, font)
  local m = self.meshes[size]
  if m then return m end
  m = Mesh.new(256, "quads")
  m.textures = { font }
  local p = valuePrograms[size]
  if not p then
    p = TexturedBrush.solidDistanceField(white, 6 / size)
    valuePrograms[size] = p
  end
  m.program = p
  self.meshes[size] = m
  return m
end

-- Grows the clip box of the fields clipped together (c) to take an area in (left x0, top y0, bottom y1).
local function takeArea(c, x0, y0, y1)
  if c.mesh:count() == 0 then
    c.x0, c.y0, c.y1 = x0, y0, y1
  else
    c.x0, c.y0, c.y1 = math.min(c.x0, x0), math.min(c.y0, y0), math.max(c.y1, y1)
  end
end

-- The fields clipped at right edge `right` (one text size: a field of another size draws itself, nil).
local function clippedOf(self, f, right)
  local c = self.clipped[right]
  if not c then
    c = { mesh = Mesh.new(256, "quads"), size = f.size }
    c.mesh.textures = { f.font }
    c.mesh.program = meshOf(self, f.size, f.font).program
    self.clipped[right] = c
  end
  if c.size ~= f.size then return nil end
  return c
end

-- Where field f's value goes (glyphs g, or false when the field draws it itself): its mesh (false when it draws
-- nothing), and for a clipped one the clip box's right edge and its area.
local function placeOf(self, f, g)
  if not g then return nil end
  if merges(f, g) then return g.n > 0 and meshOf(self, f.size, f.font) or false end
  if clippedRight(f, g) then
    local x0, y0, x1, y1 = areaOf(self, f)
    local c = clippedOf(self, f, x1)
    if c then return c.mesh, x1, x0, y0, y1 end
  end
  return nil
end

-- Writes field f's glyphs g (n vertices) at dst, moved to the field's place and in its colour, and keeps a copy
-- in k.
local function writeField(self, f, g, n, dst, k)
  -- the field's own drawing: its place, then (ml, mt), the prompt's width and the scroll offset
  local dx = f.x - self.x + f.ml + f:promptWidth() - f.x0
  local dy = f.y - self.y + f.mt - f.y0
  local c = f.textColor
  local cr, cg, cb, ca = c.r, c.g, c.b, c.a
  ffi.copy(dst, g.vertices, n * VERTEX)
  for j = 0, n - 1 do
    local v = dst[j]
    v.x, v.y, v.ax, v.ay = v.x + dx, v.y + dy, v.ax + dx, v.ay + dy
    v.r, v.g, v.b, v.a = v.r * cr, v.g * cg, v.b * cb, v.a * ca
  end
  if k.size < n then k.vertices, k.size = vertexArray(n), n end
  ffi.copy(k.vertices, dst, n * VERTEX)
end

-- The changed fields written over their own vertices where each keeps its mesh, its vertex count and its area:
-- nothing else in the meshes moves, and only the meshes written are uploaded. False (nothing written) when a
-- field needs another place, or the view moved.
local function updateInPlace(self, changed)
  if self.builtX ~= self.x or self.builtY ~= self.y then return false end
  local kept, fields, todo = self.kept, self.fields, self.todo
  local count = 0
  for i = 1, #fields do
    if changed[i] then
      local f, k = fields[i], kept[i]
      if not k then return false end
      local g = f.textRun.align == "none" and glyphsOf(f.font, f.size, f.text)
      local m, right, ax0, ay0, ay1 = placeOf(self, f, g)
      local n = m and g.n or 0
      if m ~= k.mesh or n ~= k.n or right ~= k.right
          or right and (ax0 ~= k.ax0 or ay0 ~= k.ay0 or ay1 ~= k.ay1) then
        return false
      end
      todo[count + 1], todo[count + 2] = i, g
      count = count + 2
    end
  end
  for j = 1, count, 2 do
    local i, g = todo[j], todo[j + 1]
    todo[j], todo[j + 1] = nil, nil
    local f, k = fields[i], kept[i]
    f.merged = k.mesh ~= nil
    local m, n = k.mesh, k.n
    if n > 0 then
      if m.batched then m.batched:flush() end
      writeField(self, f, g, n, ffi.cast(vertexPt, C.lumoArrayItem(m.vertices.pt, k.at)), k)
      m.written = true
    end
  end
  for _, m in pairs(self.meshes) do
    if m.written then m.written = nil; m:update() end
  end
  for _, c in pairs(self.clipped) do
    if c.mesh.written then c.mesh.written = nil; c.mesh:update() end
  end
  return true
end

-- Each field's part of the meshes is kept (self.kept[i]: its mesh, where its vertices start in it, their count
-- and a copy, the clip box's right edge and its area for a clipped one); a field whose signature stayed puts the
-- kept vertices back as they are, the others are laid out again.
local function buildValues(self, changed)
  if updateInPlace(self, changed) then return end
  local meshes, clipped, kept = self.meshes, self.clipped, self.kept
  -- (the view's own place is in every vertex: nothing kept serves once it moved)
  local moved = self.builtX ~= self.x or self.builtY ~= self.y
  self.builtX, self.builtY = self.x, self.y
  for _, m in pairs(meshes) do m:clear() end
  for _, c in pairs(clipped) do c.mesh:clear() end
  for i, f in ipairs(self.fields) do
    local k = kept[i]
    if k and not moved and not changed[i] then
      local m, n = k.mesh, k.n
      if k.right then takeArea(clipped[k.right], k.ax0, k.ay0, k.ay1) end
      if n > 0 then
        k.at = m:count()
        ffi.copy(C.lumoArrayAlloc(m.vertices.pt, n), k.vertices, n * VERTEX)
      end
    else
      if not k then
        k = { size = 0 }
        kept[i] = k
      end
      -- (a field that wraps or aligns its text lays it out otherwise: it draws itself)
      local g = f.textRun.align == "none" and glyphsOf(f.font, f.size, f.text)
      local m, right, x0, y0, y1 = placeOf(self, f, g)
      if right then
        takeArea(clipped[right], x0, y0, y1)
        k.ax0, k.ay0, k.ay1 = x0, y0, y1
      end
      f.merged = m ~= nil
      local n = m and g.n or 0
      k.mesh, k.n, k.right = m, n, right
      if n > 0 then
        k.at = m:count()
        writeField(self, f, g, n, ffi.cast(vertexPt, C.lumoArrayAlloc(m.vertices.pt, n)), k)
      end
    end
  end
  for _, m in pairs(meshes) do m:update() end
  for _, c in pairs(clipped) do c.mesh:update() end
end

function Values.instances:render(r)
  if not self.shown then
    self.meshes, self.clipped, self.kept, self.shown, self.changed, self.todo = {}, {}, {}, {}, {}, {}
  end
  if not valuesSignature(self, self.shown, self.changed) then buildValues(self, self.changed) end
  for _, m in pairs(self.meshes) do
    if m:count() > 0 then r:draw(m) end
  end
  for right, c in pairs(self.clipped) do
    local m = c.mesh
    if m:count() > 0 then
      r:pushMask(c.x0, c.y0, right - c.x0, c.y1 - c.y0)
      r:draw(m)
      r:popMask(c.x0, c.y0, right - c.x0, c.y1 - c.y0)
    end
  end
end

function Register.values(fields) return sharedBy(Values, "values", fields) end

-- Whether the backdrop draws the field's prompt and background and the values view its value: nothing is left.
local function drawnByOthers(self)
  local b, v = self.backdrop, self.values
  return self.merged and b and b.visible and b.parent == self.parent and drawnBehind(self) and v and v.visible
    and v.parent == self.parent
end

-- (a field drawn whole by the backdrop and the values view is not even placed on the render context: a register
-- panel holds dozens of them)
function I:draw(r)
  if drawnByOthers(self) then return end
  return Box.instances.draw(self, r)
end

function I:render(r)
  local b = self.backdrop
  if b and b.visible and b.parent == self.parent and drawnBehind(self) then
    if drawnByOthers(self) then return end
    return self:renderText(r)
  end
  return Box.instances.render(self, r)
end

function I:read()
  if self.validate then return self:validate() end
  return self.struct[self.field]
end

-- Reads the value (or takes `value`, read by the caller) and shows it; the view is invalidated once, and only
-- when its text or colour changed.
function I:updateValue(force, value)
  local a = value
  if a == nil then a = self:read() end
  local c
  if not force and self.changed then
    self.changed = false
    c = self.unchangedColor
  end
  if force or a ~= self.value then
    self.changed = true
    if a ~= self.value then c = self.changedColor end
    self.value = a
    -- (the text colour as setColor sets it when the prompt's stays: setText's invalidation covers both)
    if c and c ~= self.textColor then self.textColor, self.program = c, nil end
    self:setText(Register.text(a, self.type, self.mode))
  elseif c then
    self:setColor(c)
  end
  return a
end

-- Refreshes views of whole fields of one native structure or union, `struct` (each view's own, as the views are
-- made), as updateValue(force) of each does: the values are read as the structure's bytes at each field's
-- offset (1 or 2 bytes, by the view's `type`), where reading each field by its name, a different key every time
-- round, keeps the JIT from compiling the loop; a view whose value and colour stay is not called.
local u8p = ffi.typeof("const uint8_t *")
local littleEndian = ffi.abi("le")
function Register.refresh(fields, struct, force)
  local p = ffi.cast(u8p, struct)
  local ct = ffi.typeof(struct)
  for i = 1, #fields do
    local f = fields[i]
    local at = f.byteOffset
    if not at then
      at = littleEndian and not f.validate and ffi.offsetof(ct, f.field) or false
      -- (a one-byte field reads its own byte twice, the second time weighing nothing: nothing past it is read)
      local wide = at and f.type == 16
      f.byteOffset, f.highAt, f.highWeight = at, wide and at + 1 or at, wide and 256 or 0
    end
    if at then
      local v = p[at] + f.highWeight * p[f.highAt]
      if force or f.changed or v ~= f.value then f:updateValue(force, v) end
    else
      f:updateValue(force)
    end
  end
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
