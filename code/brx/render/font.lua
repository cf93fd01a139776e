-- Signed-distance-field fonts: every glyph is rasterised once at 64 pixels, turned into a distance field with a
-- 2-pixel margin and packed into the font's float atlas; text of any size scales the glyph quads.
--
--   local f = Font.new(resources.dataNamed("RobotoFont"))
--   local g = f:char(65)       -- {left, top, advance, width, height, coords = {u0, v0, u1, v1}, ...}
local ffi = require("ffi")
local utf = require("lumo.utf")
local Image = require("brx.render.image")
local TextureAtlas = require("brx.render.textureAtlas")
require("brx.interfaces.render.font")
local C = ffi.C

local Font = require("lumo.class").new("brx.render.font")
local I = Font.instances

-- Glyphs made ahead (Font.prepareAhead) for the font that will be made over the same bytes, by their address.
local ahead = {}

local function addressOf(ptr) return type(ptr) == "cdata" and tonumber(ffi.cast("uintptr_t", ptr)) or false end

-- data: a lumo.data (kept alive by the font) or a pointer with its size. `atlas` replaces the glyph atlas
-- (anything with add(key, image) -> region or nil; tests lay text out without GL this way).
function I:init(data, size, tasize, atlas)
  local ptr = data
  if type(data) == "table" then ptr, size = data.bytes, size or data.sz end
  local f = C.brxFontNew(ptr, size)
  if f == nil then error("brx.render.font: not a TrueType font", 2) end
  self.data = data
  self.font = ffi.gc(f, C.brxFontFree)
  self.ascender, self.descender = f.ascender, f.descender
  self.height, self.uEM = f.height, f.uEM
  self.tasize = tasize or 1024
  self.ta = atlas or TextureAtlas.new(self.tasize, self.tasize, "trilinear", "r16", "r", "float")
  self.cache = {}
  local key = addressOf(ptr)
  if key and ahead[key] then self.ready, ahead[key] = ahead[key], nil end
  self.k = 0.015625
  self.baseline = self.ascender * 64 / self.uEM
  self.advance = self.baseline - self.descender * 64 / self.uEM
  return self
end

-- The bitmap of a code point rasterised into g (a brxGlyph): an image over g's pixels.
local function rasterise(self, cp, g)
  C.brxFontGlyph(self.font, cp, 64, g)
  return Image.new(g.width, g.height, "r", "u8", g.data ~= nil and g.data or nil)
end

-- The record of a rasterised glyph with its distance field packed into the atlas; nil when the atlas has no room.
local function pack(self, cp, g, field)
  local w, h = g.width, g.height
  local rec = {
    glyph = { left = g.left, top = g.top, advance = g.advance, width = w, height = h },
    left = g.left, top = g.top, advance = g.advance, width = w + 4, height = h + 4, pitch = 0,
  }
  local region = field and self.ta:add(cp, field)
  if not region then return nil end
  rec.coords = { u0 = region.u0, v0 = region.v0, u1 = region.u1, v1 = region.v1 }
  return rec
end

local glyph = ffi.new("brxGlyph")

-- Rasterises, converts and packs one code point (its field may be made already, see `prepare`); nil when the
-- atlas has no room.
local function make(self, cp)
  local ready = self.ready and self.ready[cp]
  if ready then
    self.ready[cp] = nil
    return pack(self, cp, ready.glyph, ready.field)
  end
  local field = rasterise(self, cp, glyph):distanceField(0, 2)
  C.brxFontGlyphFree(glyph)
  return pack(self, cp, glyph, field)
end

-- Makes the distance fields of the glyphs that `char` would make for these code points (n of them, from 0)
-- side by side: the ones not cached yet, each once, the first one the font lacks standing for its missing
-- shape. `char` then packs them in its own order, so the atlas ends as one `char` after the other leaves it.
-- The code points among these that `char` would make, each once.
local function toMake(self, codes, n)
  local list, seen, missing = {}, {}, self.missing ~= nil
  local ready = self.ready
  for i = 0, n - 1 do
    local cp = codes[i]
    if not self.cache[cp] and not seen[cp] and not (ready and ready[cp]) then
      seen[cp] = true
      if C.brxFontHasGlyph(self.font, cp) ~= 0 then
        list[#list + 1] = cp
      elseif not missing then
        missing = true
        list[#list + 1] = cp
      end
    end
  end
  return list
end

-- The glyphs of the list rasterised into a brxGlyph array, and their bitmaps.
local function rasteriseAll(self, list)
  local glyphs = ffi.new("brxGlyph[?]", #list)
  local bitmaps = {}
  for i, cp in ipairs(list) do bitmaps[i] = rasterise(self, cp, glyphs[i - 1]) end
  return glyphs, bitmaps
end

-- Hands made fields to `char`: the records keep the glyphs' metrics (the arrays stay alive with them).
local function makeReady(self, list, glyphs, fields)
  local ready = self.ready or { glyphs = {} }
  ready.glyphs[#ready.glyphs + 1] = glyphs
  for i, cp in ipairs(list) do ready[cp] = { glyph = glyphs[i - 1], field = fields[i] or nil } end
  self.ready = ready
end

function I:prepare(codes, n)
  local list = toMake(self, codes, n)
  if #list < 2 then return end
  local glyphs, bitmaps = rasteriseAll(self, list)
  local fields = Image.distanceFields(bitmaps, 0, 2)
  -- (the pixels are freed now)
  for i = 1, #list do C.brxFontGlyphFree(glyphs[i - 1]) end
  makeReady(self, list, glyphs, fields)
end

-- Makes the distance fields that a font over data (a lumo.data over bytes that stay in place for the life of the
-- process: a built-in resource's) would make first for text, before that font exists: no GL is needed, so a
-- window's first views can have them made while the window itself is made. The font later made over the same
-- bytes takes them, and `char` packs them into its atlas in its own order.
function Font.prepareAhead(data, text)
  local f = C.brxFontNew(data.bytes, data.sz)
  if f == nil then return end
  local early = { cache = {}, font = ffi.gc(f, C.brxFontFree) }
  local w, n = utf.utf32(text)
  I.prepare(early, w, n)
  local key = addressOf(data.bytes)
  if key and early.ready then ahead[key] = early.ready end
end

-- The glyph record of a code point, made on first use. Code points the font lacks share one record (the font's
-- missing-glyph shape); when the atlas is full, a new code point gets that record too (with one warning).
-- The warm-up glyphs whose fields are being made on another thread (see Font.warmSome): {font, text, list,
-- glyphs, job}.
local warming = nil

-- Packs the warm-up glyphs once their fields are made, as one cacheString of their text would.
local function packWarming(w)
  warming = nil
  local f, fields = w.font, w.job.take()
  local list, glyphs, keep = {}, {}, {}
  for i, cp in ipairs(w.list) do
    if not f.cache[cp] and not (f.missing and C.brxFontHasGlyph(f.font, cp) == 0) then
      list[#list + 1], keep[#keep + 1] = cp, fields[i]
    end
  end
  if #list > 0 then makeReady(f, list, w.glyphs, keep) end
  local pending = f.pending
  f.pending = nil
  f:cacheString(w.text)
  f.pending = pending
end

-- A font asked for glyphs while its warm-up's fields are being made first waits for them and packs them: its
-- atlas then holds the same glyphs in the same places as when the warm-up made them at once (a text drawn later
-- looks the same however the frames fell).
local function finishWarming(self)
  local w = warming
  if not w or w.font ~= self then return end
  while not w.job.done() do end
  packWarming(w)
end

function I:char(cp)
  finishWarming(self)
  if self.pending then self:cacheString("") end
  local c = self.cache[cp]
  if c then return c end
  if C.brxFontHasGlyph(self.font, cp) == 0 then
    c = self.missing
    if not c then
      c = make(self, cp)
      self.missing = c
    end
  else
    c = make(self, cp)
  end
  if not c then
    if not self.warnedFull then
      print(string.format("WARNING: the glyph atlas of a font is full; code point %d and later ones are drawn as the missing glyph", cp))
      self.warnedFull = true
    end
    c = self.missing or self.cache[32]
    if not c then
      c = { left = 0, top = 0, advance = 0, width = 0, height = 0, pitch = 0,
            coords = { u0 = 0, v0 = 0, u1 = 0, v1 = 0 } }
    end
  end
  self.cache[cp] = c
  self.dirty = true
  return c
end

-- Fonts whose warm-up glyphs are still to make, in the order they were left for later.
local waiting = {}

-- Warm-up glyphs made when the font is first asked for one (then all at once, before it), or a few at a time by
-- `Font.warmSome` once the program is drawing: the launch makes none of them.
function I:cacheStringLater(s)
  if not self.pending then waiting[#waiting + 1] = self end
  self.pending = (self.pending or "") .. s
end

-- Makes up to n of the glyphs left for later (the first waiting font's, in their order, so its atlas is packed
-- as by one cacheString); false when none are left. Their distance fields, the bulk of the work, are made on
-- another thread: a call starts them, a later one (once they are made) packs them, so a frame with the warm-up in
-- it costs little more than the rasterising.

function Font.warmSome(n)
  local w = warming
  if w then
    if w.job.done() then packWarming(w) end
    return true
  end
  while waiting[1] and not waiting[1].pending do table.remove(waiting, 1) end
  local f = waiting[1]
  if not f then return false end
  local p, cut, k = f.pending, nil, 0
  for pos in p:gmatch("()[%z\1-\127\194-\244][\128-\191]*") do
    if k == n then
      cut = pos
      break
    end
    k = k + 1
  end
  local text = cut and p:sub(1, cut - 1) or p
  f.pending = cut and p:sub(cut) or nil
  local codes, count = utf.utf32(text)
  local list = toMake(f, codes, count)
  if #list == 0 then
    local pending = f.pending
    f.pending = nil
    f:cacheString(text)
    f.pending = pending
    return true
  end
  local glyphs, bitmaps = rasteriseAll(f, list)
  local job = Image.distanceFieldsLater(bitmaps, 0, 2)
  -- (the job has its own copies of the pixels)
  for i = 1, #list do C.brxFontGlyphFree(glyphs[i - 1]) end
  warming = { font = f, text = text, list = list, glyphs = glyphs, job = job }
  return true
end

function I:cacheString(s)
  finishWarming(self)
  if self.pending then
    local p = self.pending
    self.pending = nil
    self:cacheString(p)
  end
  if #s == 0 then return end
  local w, n = utf.utf32(s)
  self:prepare(w, n)
  for i = 0, n - 1 do self:char(w[i]) end
  self.ready = nil
end

function I:use(unit)
  self.dirty = false
  self.ta:use(unit or 0)
end

return Font
