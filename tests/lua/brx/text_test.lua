-- Fonts and text runs without GL: metrics of Debian's Roboto and DejaVu Sans Mono through brx.render.font, the
-- layout cases of text runs, literal "%" texts, and a glyph atlas that fills up. The glyph atlas is a stand-in
-- that hands out regions without a texture (drawn text: tests/gui/text_test.lua).
local t = require("testing")
local Data = require("lumo.data")
local Font = require("brx.render.font")
local TextRun = require("brx.render.textRun")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end
local function near(a, b, eps, what) check(math.abs(a - b) <= eps, "%s: %g, expected %g", what, a, b) end

-- An atlas stand-in with room for `room` glyphs.
local function atlas(room)
  local n = 0
  return { add = function(_, _, image)
    if n >= (room or math.huge) then return nil end
    n = n + 1
    return { u0 = 0, v0 = 0, u1 = image.w / 1024, v1 = image.h / 1024 }
  end }
end

local function fontData(path)
  local s = t.readFile(path)
  if not s then t.skip("font not installed: " .. path) end
  return Data.new(s)
end
local ROBOTO = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
local MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"

local function run(font, text, w, align, size)
  local r = TextRun.new(font, size or 16, w, align)
  r:print(text)
  r:layout()
  return r
end

local function lines(r)
  local ys, n = {}, 0
  for q = 0, r:count() / 4 - 1 do
    local y = r.vertices[q * 4].ay
    if not ys[y] then ys[y], n = true, n + 1 end
  end
  return n
end

local function maxX(r)
  local m = -math.huge
  for i = 0, r:count() - 1 do m = math.max(m, r.vertices[i].x) end
  return m
end

t.case("metrics and glyph records of Roboto and DejaVu Sans Mono", function()
  local roboto = Font.new(fontData(ROBOTO), nil, nil, atlas())
  near(roboto.ascender, 0.791667, 1e-6, "ascender")
  near(roboto.descender, -0.208333, 1e-6, "descender")
  t.eq(roboto.height, 0)
  near(roboto.advance, 64, 1e-9, "line advance at 64 px")
  local A = roboto:char(65)
  t.eq({ A.glyph.width, A.glyph.height, A.width, A.height }, { 35, 39, 39, 43 })
  near(roboto:char(32).advance, 13.55, 0.005, "space advance")
  t.ok(roboto:char(0xF035C) == roboto:char(0xF05AF), "code points the font lacks share one record")
  local mono = Font.new(fontData(MONO), nil, nil, atlas())
  near(mono.ascender, 1901 / 2384, 1e-9, "DejaVu ascender")
  near(mono.descender, -483 / 2384, 1e-9, "DejaVu descender")
  for cp = 33, 126 do near(mono:char(cp).advance, 33.10, 0.005, "DejaVu advance of " .. cp) end
end)

t.case("layout cases: none, long words, trailing spaces, centred and right text, rectChar", function()
  local f = Font.new(fontData(ROBOTO), nil, nil, atlas())
  local none = run(f, "ab\ncd", nil, "none")
  t.eq(lines(none), 1, "\"none\" keeps line feeds on one line")
  near(none.h, none.y + none.advancey, 1e-9, "\"none\": h one advance taller than the pen")
  t.eq(lines(run(f, ("ab "):rep(40), 100, "none")), 1, "\"none\" never wraps")

  local long = run(f, "abcdefghijklmnopqrstuvwxyz", 60, "left")
  t.ok(lines(long) > 1, "a long word breaks")
  t.ok(maxX(long) <= 60 + 1e-3, "every glyph of a broken word stays inside the width")
  local first = 0
  for q = 0, long:count() / 4 - 1 do
    if long.vertices[q * 4].ay == 0 then first = q + 1 end
  end
  t.ok(first >= 2, "the first line holds the glyphs that fit")
  local pen = long.vertices[(first - 1) * 4 + 1].ax - 3 * long.size
  local nextAd = (f:char(96 + first + 1).advance + 2) * long.size
  t.ok(pen + nextAd > 60, "the line breaks before the glyph that overflows, not earlier")

  local trailing = run(f, "abc" .. (" "):rep(30), 50, "left")
  t.ok(maxX(trailing) <= 50 + 1e-3, "trailing spaces shrink to the width")
  t.eq(lines(trailing), 1, "and stay on their line")

  for _, text in ipairs({ "centred", "a centred line that wraps onto a second line", "x" }) do
    t.ok(maxX(run(f, text, 90, "center")) <= 90 + 1e-3, "centred text stays inside the width: " .. text)
  end
  t.ok(math.abs(maxX(run(f, "right", 200, "right")) - 200) < 8, "right-aligned text ends at the width")

  local rc = run(f, "abc", nil, "left")
  local x2, y2, w2 = rc:rectChar(2)
  local xe, ye, we, he = rc:rectChar(3)
  near(xe, x2 + w2, 1e-6, "past the end: right of the last glyph")
  t.eq({ ye, we, he }, { y2, w2, rc.advancey }, "its top, width and the line height")
  t.eq(select(1, rc:rectChar(10)), xe, "further past the end: the same place")
  local multi = run(f, "one two three four five six", 60, "left")
  t.ok(multi.h >= 2 * multi.advancey, "h counts the lines")
end)

-- A line feed ends its line before its own quad is written. Each time the font is asked for the line feed's
-- glyph (just before that line ends) the room past the written vertices is filled with all-one bits, a float that
-- reads back as no number at all in the interpreter: aligning the line must neither read nor move it. (The
-- compiler is off for the case: its traces turn the bits into a number and the read would pass unseen.)
t.case("line feeds in centred and right text: only the written vertices are aligned", function()
  local ffi = require("ffi")
  jit.off()
  jit.flush()
  local f = Font.new(fontData(ROBOTO), nil, nil, atlas())
  local filling
  function f.char(self, cp)
    local c = Font.instances.char(self, cp)
    if cp == 10 and filling then
      self.cache[10] = nil
      local a = filling.vertices.pt
      ffi.fill(ffi.cast("uint8_t *", a.data) + a.i, a.c - a.i, 0xFF)
    end
    return c
  end
  for _, align in ipairs({ "center", "right" }) do
    local r = TextRun.new(f, 16, 200, align)
    filling = r
    f.cache[10] = nil
    r:print("ab\ncd\n\nef")
    r:layout()
    t.eq(r:count(), 9 * 4, align .. ": a quad per character")
    t.eq(lines(r), 4, align .. ": four lines, one of them empty")
    for i = 0, r:count() - 1 do
      local x = r.vertices[i].x
      t.ok(x == x and x >= -1 and x <= 200 + 1e-3, string.format("%s: vertex %d inside the width (%s)", align, i, x))
    end
  end
  jit.on()
end)

-- Each code point of the text gets one quad with its own glyph: two-, three- and four-byte sequences, a stray
-- byte (drawn as "#"), a sequence cut short, and control characters (drawn as a space of no advance).
t.case("UTF-8 text, stray bytes and control characters: one quad each, with its glyph", function()
  local keys = 0
  local f = Font.new(fontData(ROBOTO), nil, nil, { add = function()
    keys = keys + 1
    return { u0 = keys, v0 = 0, u1 = keys + 0.5, v1 = 1 }
  end })
  f:cacheStringLater("zq")
  local cases = {
    { "a\195\169b", { 97, 0xE9, 98 } },
    { "\226\130\172\240\159\152\128!", { 0x20AC, 0x1F600, 33 } },
    { "x\255y\128", { 120, 35, 121, 35 } },
    { "\226\130z", { 35, 35, 122 } },
    { "p\tq\1r\nz", { 112, 9, 113, 1, 114, 10, 122 } },
  }
  for _, c in ipairs(cases) do
    local r = run(f, c[1], nil, "none")
    t.eq(r:count(), #c[2] * 4, "quads of " .. c[1])
    local pen = 0
    for q, cp in ipairs(c[2]) do
      local g = f:char((cp < 32 and cp ~= 9) and 32 or cp)
      local v = r.vertices[(q - 1) * 4]
      t.eq(v.u, g.coords.u0, "glyph " .. q .. " of " .. c[1])
      t.ok(v.ax >= pen, "the pen never moves back")
      pen = v.ax
      if cp < 32 and cp ~= 9 then t.eq(r.vertices[(q - 1) * 4 + 1].ax, v.ax, "no advance for control " .. cp) end
    end
  end
  t.eq(f.pending, nil, "the warm-up glyphs were made before the first layout")
end)

t.case("\"%\" texts print literally unless arguments follow", function()
  local f = Font.new(fontData(ROBOTO), nil, nil, atlas())
  local r = TextRun.new(f, 12)
  r:print("100%.tap"):red(" 50%"):printc("#0f0", "%d%%", 7)
  t.eq(r.text, "100%.tap 50%7%")
  r:layout()
  t.eq(r:count(), 14 * 4)
end)

t.case("a full glyph atlas: new code points fall back, layout never raises", function()
  local f = Font.new(fontData(ROBOTO), nil, nil, atlas(20))
  local r = TextRun.new(f, 12)
  local chars = {}
  for cp = 0x100, 0x100 + 300 do chars[#chars + 1] = require("lumo.utf").utf8char(cp) end
  r:print(table.concat(chars))
  r:layout()
  t.ok(f.warnedFull, "warned")
  t.eq(r:count(), 301 * 4)
end)

-- cacheString makes the fields of its glyphs side by side: the atlas must get the same glyphs, pixel for pixel,
-- in the order char one by one gives them, and the records must match (duplicates, code points the font lacks,
-- glyphs cached before, an atlas that fills up).
t.case("cacheString packs what char one by one packs", function()
  local ffi = require("ffi")
  local resources = require("brx.resources")
  local function recorder(room)
    local log = {}
    return log, { add = function(_, key, image)
      if #log >= (room or math.huge) then return nil end
      log[#log + 1] = { key, image.w, image.h, ffi.string(image.handle.data, image.w * image.h * 4) }
      return { u0 = #log, v0 = 0, u1 = #log + image.w / 1024, v1 = image.h / 1024 }
    end }
  end
  local text = "Hello, Wörld! 0123 Hello" .. require("lumo.utf").utf8char(0x4E00) .. require("lumo.utf").utf8char(0x4E01)
  for _, room in ipairs({ false, 12 }) do
    local logA, atlasA = recorder(room or nil)
    local logB, atlasB = recorder(room or nil)
    local a = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasA)
    local b = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasB)
    for _, f in ipairs({ a, b }) do f:char(72) end  -- "H" cached before
    local codes, n = require("lumo.utf").utf32(text)
    for i = 0, n - 1 do a:char(codes[i]) end
    b:cacheString(text)
    t.eq(#logB, #logA, "glyphs packed")
    for i = 1, #logA do t.ok(logA[i][1] == logB[i][1] and logA[i][4] == logB[i][4], "glyph " .. i) end
    for i = 0, n - 1 do t.eq(b:char(codes[i]), a:char(codes[i]), "record of " .. codes[i]) end
    t.eq(b.warnedFull, a.warnedFull)
    t.eq(b.ready, nil)
  end
end)

-- An atlas stand-in that logs each glyph added: its key and its field's bytes.
local function recorder()
  local ffi = require("ffi")
  local log = {}
  return log, { add = function(_, key, image)
    log[#log + 1] = { key, ffi.string(image.handle.data, image.w * image.h * 4) }
    return { u0 = #log, v0 = 0, u1 = #log + image.w / 1024, v1 = image.h / 1024 }
  end }
end

-- A warm-up left for later makes nothing until the font is asked for a glyph; then the atlas gets what
-- cacheString followed by that glyph gives.
t.case("cacheStringLater packs at the first glyph asked for", function()
  local resources = require("brx.resources")
  local logA, atlasA = recorder()
  local logB, atlasB = recorder()
  local a = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasA)
  local b = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasB)
  a:cacheString("abcab")
  a:cacheString("xyz")
  a:char(0x4E00)
  b:cacheStringLater("abcab")
  b:cacheStringLater("xyz")
  t.eq(#logB, 0, "nothing made before a glyph is asked for")
  t.eq(b:char(0x4E00), a:char(0x4E00))
  t.eq(#logB, #logA, "glyphs packed")
  for i = 1, #logA do t.ok(logA[i][1] == logB[i][1] and logA[i][2] == logB[i][2], "glyph " .. i) end
  t.eq(b.pending, nil)
end)

-- The warm-up makes a few glyphs' fields on another thread and packs them once made: the atlas ends as
-- cacheString leaves it; a glyph the font is asked for meanwhile is made at once and not packed twice.
t.case("Font.warmSome packs what cacheString would, with the fields made on another thread", function()
  local resources = require("brx.resources")
  local function warmAll()
    for _ = 1, 10000 do
      if not Font.warmSome(3) then return end
      require("lumo.loop").sleepThread(1)
    end
    error("the warm-up did not end")
  end
  warmAll()
  local logA, atlasA = recorder()
  local logB, atlasB = recorder()
  local logC, atlasC = recorder()
  local a = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasA)
  local b = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasB)
  local c = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasC)
  a:cacheString("abcab\226\130\172xyz")
  b:cacheStringLater("abcab\226\130\172")
  b:cacheStringLater("xyz")
  warmAll()
  t.eq(b.pending, nil)
  t.eq(#logB, #logA, "glyphs packed")
  for i = 1, #logA do t.ok(logA[i][1] == logB[i][1] and logA[i][2] == logB[i][2], "glyph " .. i) end
  c:cacheStringLater("abcxyz")
  t.eq(Font.warmSome(3), true)
  t.eq(#logC, 0, "nothing packed while the fields are made")
  c:char(98)
  warmAll()
  local keys = {}
  for _, e in ipairs(logC) do
    t.eq(keys[e[1]], nil, "packed once: " .. e[1])
    keys[e[1]] = true
  end
  for _, cp in ipairs({ 97, 98, 99, 120, 121, 122 }) do t.ok(keys[cp] and c.cache[cp] ~= nil, "glyph " .. cp) end
  t.eq(c.ready, nil)
end)

-- Glyphs made ahead of their font (before GL, while the first window is made) are taken by the next font over
-- the same bytes, which packs what it would have made itself in the same order; a font over other bytes (a
-- copy) makes its own.
t.case("glyphs made ahead are taken by the font over the same bytes", function()
  local resources = require("brx.resources")
  Font.prepareAhead(resources.dataNamed("RobotoFont"), "abcabxyz")
  local logA, atlasA = recorder()
  local logB, atlasB = recorder()
  local a = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlasA)
  local b = Font.new(Data.new(tostring(resources.dataNamed("RobotoFont"))), nil, nil, atlasB)
  t.ok(a.ready ~= nil and a.ready[string.byte("x")] ~= nil, "taken by the font over the same bytes")
  t.eq(b.ready, nil)
  t.eq(#logA, 0, "nothing packed before a glyph is asked for")
  for _, f in ipairs({ a, b }) do
    f:cacheStringLater("abcab")
    f:cacheStringLater("xyz")
    f:char(0x4E00)
    f:cacheString("qa")
  end
  t.eq(#logA, #logB, "glyphs packed")
  for i = 1, #logA do t.ok(logA[i][1] == logB[i][1] and logA[i][2] == logB[i][2], "glyph " .. i) end
  for _, cp in ipairs({ 97, 122, 0x4E00, 113 }) do
    local ga, gb = a:char(cp), b:char(cp)
    t.ok(ga.advance == gb.advance and ga.width == gb.width and ga.coords.u0 == gb.coords.u0, "record " .. cp)
  end
  t.eq(a.ready, nil)
  local c = Font.new(resources.dataNamed("RobotoFont"), nil, nil, atlas())
  t.eq(c.ready, nil, "taken once")
end)
