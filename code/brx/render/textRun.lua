-- A mesh of laid-out text: coloured chunks of a distance-field font, wrapped at `w` and aligned.
--
--   local run = TextRun.new(font, 16, 200, "center")
--   run:print("Tape %d", 3):red(" stopped")    -- print formats only when it is given arguments
--   run:layout(); print(run.mw, run.h)
local ffi = require("ffi")
local Color = require("lumo.color")
local bit = require("bit")
local Mesh = require("brx.render.mesh")
require("brx.interfaces.render")
local C = ffi.C

local TextRun = Mesh:derive("brx.render.textRun")
local I = TextRun.instances
local max, min = math.max, math.min
local byte = string.byte
local band, bor, lshift = bit.band, bit.bor, bit.lshift
local vertexPt = ffi.typeof("brxVertex*")
local white = Color.new(1, 1, 1, 1)
local HASH = 35

function I:init(font, size, width, align)
  Mesh.instances.init(self, 100, "quads")
  self.font = font
  self.textures = { font }
  self.w = width or math.huge
  self.align = align or "left"
  self.color = Color.new("#ccc")
  self.space = 0
  self.textc = {}
  self.text = ""
  self.x, self.y, self.mw, self.h, self.l = 0, 0, 0, 0, 0
  self:setTextSize(size or 12)
  return self
end

function I:setTextSize(points)
  self.size = points * self.font.k
  self.baseline = self.font.baseline * self.size
  self.advancey = self.font.advance * self.size
  self.dirty = true
end

function I:setWidth(w)
  self.w = w
  self.dirty = true
end

-- The text is formatted only when arguments follow it: "100%.tap" prints as it stands.
function I:print(format, ...)
  local text = select("#", ...) > 0 and string.format(format, ...) or tostring(format)
  self.text = self.text .. text
  self.textc[#self.textc + 1] = { text, self.color }
  self.dirty = true
  return self
end

function I:printc(color, format, ...)
  self.color = type(color) == "string" and Color.new(color) or color
  return self:print(format, ...)
end

for name, make in pairs(Color.colors) do
  if I[name] == nil then
    I[name] = function(self, format, ...)
      self.color = make()
      return self:print(format, ...)
    end
  end
end

-- The text replaced by runs of {colour, text} (lumo.color colours), printed as they stand: one step for a
-- text already cut into coloured pieces (a terminal's line). The pieces' tables are refilled in place (a
-- recycled row takes another line at every frame the terminal prints, in dozens of pieces).
local parts = {}
function I:setRuns(runs)
  Mesh.instances.clear(self)
  local textc = self.textc
  local n, old = #runs, #textc
  for i = 1, n do
    local r, c = runs[i], textc[i]
    if c then
      c[1], c[2] = r[2], r[1]
    else
      textc[i] = { r[2], r[1] }
    end
    parts[i] = r[2]
  end
  for i = n + 1, old do textc[i] = nil end
  if n > 0 then self.color = runs[n][1] end
  self.text = table.concat(parts, "", 1, n)
  for i = 1, n do parts[i] = nil end
  self.x, self.y, self.mw, self.h, self.l = 0, 0, 0, 0, 0
  self.dirty = true
  return self
end

function I:clear()
  Mesh.instances.clear(self)
  self.textc, self.text = {}, ""
  self.x, self.y, self.mw, self.h, self.l = 0, 0, 0, 0, 0
  self.dirty = true
end

local function vtx(self, i) return self.vertices[i] end

local function breakLine(self)
  if self.align == "none" or self:count() == 0 then return end
  if self.le <= self.ls then self.le, self.lt = self.lc, self.lc end
  local ls, le, w = self.ls, self.le, self.w
  -- Align the finished line. A line feed ends its line before its own quad is written (it goes at the start of
  -- the next line): only the vertices written so far are read and moved.
  if self.align == "center" or self.align == "right" then
    local last = min(le, self:count() - 1)
    local right = self.lt > 0 and vtx(self, self.lt - 1).x or 0
    local len = right - (last >= ls and vtx(self, ls).x or 0)
    local shift = self.align == "center" and (w - len) / 2 or w - len
    if shift > 0 then
      for i = ls, last do
        local v = vtx(self, i)
        v.x = min(v.x + shift, w)
        v.ax = v.ax + shift
      end
    end
  end
  -- The glyphs after the break start the next line.
  local moved, px, x = le + 1, nil, 0
  for i = moved, self.lc do
    local v = vtx(self, i)
    px = px or v.ax
    v.x, v.ax = v.x - px, v.ax - px
    v.y, v.ay = v.y + self.advancey, v.ay + self.advancey
    x = max(x, v.ax)
  end
  self.x = x
  self.y = self.y + self.advancey
  self.lt = self.lc
  self.ls = le + 1
end

-- The code point of the multi-byte UTF-8 sequence led by byte b at i, and its length; a byte that starts no
-- complete sequence stands for itself as "#" (one byte), as in lumo.utf.
local function decode(text, i, b)
  local n = b >= 0xF0 and 4 or b >= 0xE0 and 3 or b >= 0xC0 and 2 or 1
  if n == 1 then return HASH, 1 end
  local c = band(b, n == 2 and 0x1F or n == 3 and 0x0F or 0x07)
  for j = 1, n - 1 do
    local cb = byte(text, i + j)
    if cb == nil or band(cb, 0xC0) ~= 0x80 then return HASH, 1 end
    c = bor(lshift(c, 6), band(cb, 0x3F))
  end
  return c, n
end

-- One quad per code point, written straight into the vertex array. The pen and the line marks live in locals
-- and go back to the run only around a line break, so the loop compiles to one trace for plain text.
local function layoutChunk(self, text, color)
  local n = #text
  if n == 0 then return end
  local font, size, width = self.font, self.size, self.w
  local none = self.align == "none"
  if font.pending then font:cacheString("") end
  local cache = font.cache
  local col = color or white
  local cr, cg, cb, ca = col.r, col.g, col.b, col.a
  local arr = self.vertices.pt
  local k = tonumber(C.lumoArrayCount(arr))
  local x, y, mw, l, lc = self.x, self.y, self.mw, self.l, self.lc
  local baseline, back, gap = self.baseline, 3 * size, self.space
  local i = 1
  while i <= n do
    local cp, len = byte(text, i), 1
    if cp >= 0x80 then cp, len = decode(text, i, cp) end
    i = i + len
    local c = cache[cp] or font:char(cp)
    local ad = (c.advance + 2) * size
    local isSpace = cp == 32 or cp == 9
    l = l + 1
    if isSpace then
      if not none and x + ad > width then ad = width - x end
      self.le, self.lt = k + 3, lc
    elseif cp < 32 then
      if cp == 10 then
        self.le, self.lt = k + 3, lc
        if not none then
          self.x, self.y, self.lc = x, y, lc
          breakLine(self)
          x, y, lc = self.x, self.y, self.lc
        end
      end
      c = cache[32] or font:char(32)
      ad = 0
      isSpace = true
    else
      if not none and x + ad > width then
        self.x, self.y, self.lc = x, y, lc
        breakLine(self)
        x, y, lc = self.x, self.y, self.lc
      end
      lc = k + 3
    end
    local x0 = x + c.left * size
    local y0 = y + baseline - c.top * size
    local w = (isSpace and x0 + ad or x0 + c.width * size) - x0
    local h = y0 + c.height * size - y0
    local g = c.coords
    local u0, u1, v0, v1 = g.u0, g.u1, g.v0, g.v1
    local p = ffi.cast(vertexPt, C.lumoArrayAlloc(arr, 4))
    local xa = x + ad
    local v = p[0]
    v.x, v.y, v.w, v.r, v.g, v.b, v.a, v.u, v.v, v.ax, v.ay = x0, y0, 1, cr, cg, cb, ca, u0, v0, x, y
    v = p[1]
    v.x, v.y, v.w, v.r, v.g, v.b, v.a, v.u, v.v, v.ax, v.ay = x0 + w, y0, 1, cr, cg, cb, ca, u1, v0, xa, y
    v = p[2]
    v.x, v.y, v.w, v.r, v.g, v.b, v.a, v.u, v.v, v.ax, v.ay = x0 + w, y0 + h, 1, cr, cg, cb, ca, u1, v1, xa, y
    v = p[3]
    v.x, v.y, v.w, v.r, v.g, v.b, v.a, v.u, v.v, v.ax, v.ay = x0, y0 + h, 1, cr, cg, cb, ca, u0, v1, x, y
    k = k + 4
    if ad > 0 then x = xa - back + gap end
    if x > mw then mw = x end
  end
  self.x, self.y, self.mw, self.l, self.lc = x, y, mw, l, lc
end

-- (noUpload: the vertices are laid out but not handed to GL, for a caller that copies them elsewhere; the run
-- stays dirty, so that drawing it lays it out again and uploads it)
function I:layout(noUpload)
  Mesh.instances.clear(self)
  self.x, self.y, self.mw, self.l = 0, 0, 0, 0
  self.ls, self.le, self.lc, self.lt = 0, -1, -1, -1
  for _, chunk in ipairs(self.textc) do layoutChunk(self, chunk[1], chunk[2]) end
  self.lt = self.lc
  self.le = max(self.le, self.lc)
  breakLine(self)
  self.h = self.align == "none" and self.y + self.advancey or self.y
  if noUpload then
    self.boundsValid = nil
    return
  end
  self:update()
  self.dirty = false
end

function I:use()
  if self.dirty then self:layout() end
end

-- Rectangle of glyph i (0-based): x, top, width, line height; past the end, the place after the last glyph.
function I:rectChar(i)
  if self.dirty then self:layout() end
  local n = self:count() / 4
  if n == 0 then return 0, 0, 0, self.advancey end
  local past = i >= n
  if past then i = n - 1 end
  local left, right = vtx(self, i * 4), vtx(self, i * 4 + 1)
  local width = right.ax - left.ax
  if past then return right.ax, left.ay, width, self.advancey end
  return left.ax, left.ay, width, self.advancey
end

return TextRun
