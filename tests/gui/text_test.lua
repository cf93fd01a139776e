-- Fonts and text runs on a GL context: a real glyph atlas that fills up, drawn text inside its rectangle at two
-- sizes and two display scales, the fixed-width underscore of small text read over the whole pixel at every
-- height between two pixel rows, and a coloured paragraph in both fonts against its reference picture. (Metrics
-- and layout cases run headless: tests/lua/brx/text_test.lua.)
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local Color = require("lumo.color")
local Data = require("lumo.data")
local Matrix = require("brx.math.matrix")
local Render = require("brx.render")
local Font = require("brx.render.font")
local TextRun = require("brx.render.textRun")
local Framebuffer = require("brx.render.framebuffer")
local TexturedBrush = require("brx.render.program.texturedBrush")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local function fontFile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return Data.new(s)
end

local robotoData = fontFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf")
local monoData = fontFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")
if not robotoData or not monoData then
  print("SKIP: Debian's fonts-roboto-unhinted or fonts-dejavu-core is not installed")
  gui.finish()
  return
end

local win = gui.window { width = 320, height = 160, title = "text", context = false }
local r = Render.new(win)
r:use()

local roboto = Font.new(robotoData)
local mono = Font.new(monoData)

-- A small glyph atlas fills up: later code points fall back without an error.
local small = Font.new(robotoData, nil, 128)
local t = TextRun.new(small, 12)
local chars = {}
for cp = 0x100, 0x100 + 300 do chars[#chars + 1] = require("lumo.utf").utf8char(cp) end
t:print(table.concat(chars))
t:layout()
check(small.warnedFull, "the atlas filled up")
check(t:count() == 301 * 4, "every glyph laid out")

-- Drawing ------------------------------------------------------------------------------------------------------
r:release()

local function inkOutside(img, x0, y0, x1, y1)
  local inside, outside = 0, 0
  for y = 0, img.h - 1 do
    for x = 0, img.w - 1 do
      local v = gui.pixel(img, x, y)
      if v > 40 then
        if x >= x0 and x <= x1 and y >= y0 and y <= y1 then inside = inside + 1 else outside = outside + 1 end
      end
    end
  end
  return inside, outside
end

for _, scale in ipairs({ 1, 2 }) do
  for _, size in ipairs({ 12, 28 }) do
    r:use()
    local saved = r.native.scale
    r.native.scale = scale
    local fb = assert(Framebuffer.new(200, 80, "nearest"))
    r:useFramebuffer(fb)
    r:origin()
    r:clear(Color.new(0, 0, 0, 1))
    local tr = TextRun.new(roboto, size, 180)
    tr.program = TexturedBrush.solidDistanceField("#fff", 6 / size)
    tr:print("Kestova text")
    tr:layout()
    r:push(Matrix.affine2d(10, 10))
    r:draw(tr)
    r:pop()
    local raw = ffi.new("u8[?]", 200 * 80 * 4)
    C.brxFramebufferRead(0, 0, 200, 80, raw)
    local img = { w = 200, h = 80, data = ffi.new("u8[?]", 200 * 80 * 4) }
    for y = 0, 79 do ffi.copy(img.data + y * 800, raw + (79 - y) * 800, 800) end
    r.native.scale = saved
    r:useFramebuffer(nil)
    r:release()
    local inside, outside = inkOutside(img, 10, 10, 10 + math.ceil(tr.mw) + 1, 10 + math.ceil(tr.h) + 1)
    check(inside > 20, "ink inside the run's rectangle (size %d, scale %d): %d", size, scale, inside)
    check(outside == 0, "no ink outside it (size %d, scale %d): %d", size, scale, outside)
  end
end

-- Small fixed-width text read over the whole pixel (`fine`, as the message box's second line and the file rows):
-- the underscore of "a_b", a bar thinner than a pixel at 12 to 18 points, has ink below the baseline at every
-- height it can fall at between two pixel rows (read once per pixel it was lost at some of them: at 14 points
-- on whole pixels, the message box's place).
do
  local W, H = 200, 80
  -- (a font of its own: the paragraph below is compared with its picture, which the atlas's packing shapes)
  r:use()
  local own = Font.new(monoData)
  r:release()
  for _, size in ipairs({ 12, 14, 18 }) do
    for k = 0, 7 do
      local dy = k / 8
      r:use()
      local fb = assert(Framebuffer.new(W, H, "nearest"))
      r:useFramebuffer(fb)
      r:origin()
      r:clear(Color.new(0, 0, 0, 1))
      local tr = TextRun.new(own, size, 180)
      tr.program = TexturedBrush.solidDistanceField("#fff", 3 / 14, true)
      tr:print("a_b")
      tr:layout()
      r:push(Matrix.affine2d(10, 10 + dy))
      r:draw(tr)
      r:pop()
      local raw = ffi.new("u8[?]", W * H * 4)
      C.brxFramebufferRead(0, 0, W, H, raw)
      r:useFramebuffer(nil)
      r:release()
      -- (the underscore's cell, from its baseline down to a pixel past the line)
      local x, _, w, lh = tr:rectChar(1)
      local best = 0
      for y = math.floor(10 + dy + tr.baseline + 0.5), math.floor(10 + dy + lh + 1) do
        for xx = math.floor(10 + x), math.floor(10 + x + w) do
          local v = raw[((H - 1 - y) * W + xx) * 4]
          if v > best then best = v end
        end
      end
      check(best >= 40, "the underscore at %d points, %.3f of a pixel down: no ink (%d)", size, dy, best)
    end
  end
end

-- Glyphs reach the atlas's texture after draws that already used it: a run of new code points drawn after one
-- of old ones, plainly and in a batch (recorded before the new glyphs are packed), and in the next frame.
do
  r:use()
  local font = Font.new(robotoData)
  r:release()
  local function drawn(texts, batch)
    r:use()
    local fb = assert(Framebuffer.new(200, 80, "nearest"))
    r:useFramebuffer(fb)
    r:origin()
    r:clear(Color.new(0, 0, 0, 1))
    if batch then r:beginBatch() end
    local runs = {}
    for i, text in ipairs(texts) do
      local tr = TextRun.new(font, 20, 180)
      tr.program = TexturedBrush.solidDistanceField("#fff", 6 / 20)
      tr:print(text)
      r:push(Matrix.affine2d(10, 10 + (i - 1) * 30))
      r:draw(tr)
      r:pop()
      runs[i] = tr
    end
    if batch then r:endBatch() end
    local raw = ffi.new("u8[?]", 200 * 80 * 4)
    C.brxFramebufferRead(0, 0, 200, 80, raw)
    local img = { w = 200, h = 80, data = ffi.new("u8[?]", 200 * 80 * 4) }
    for y = 0, 79 do ffi.copy(img.data + y * 800, raw + (79 - y) * 800, 800) end
    r:useFramebuffer(nil)
    r:release()
    return img, runs
  end
  for _, case in ipairs({
    { "plain", { "abc", "KLM" }, false },
    { "batched", { "def", "NOP" }, true },
  }) do
    local img = drawn(case[2], case[3])
    for i = 1, 2 do
      local y0 = 10 + (i - 1) * 30
      local ink = inkOutside(img, 0, y0, 199, y0 + 26)
      check(ink > 20, "%s: run %d ('%s') drawn: %d lit pixels", case[1], i, case[2][i], ink)
    end
  end
  -- The next frame: code points new to the atlas only.
  local img = drawn({ "QRS" }, false)
  check(inkOutside(img, 0, 10, 199, 36) > 20, "new glyphs in the next frame")
end

-- A short coloured paragraph in both fonts, against its reference picture.
local para = TextRun.new(roboto, 18, 300)
para.program = TexturedBrush.solidDistanceField("#fff", 6 / 18)
para:printc("#ffffff", "Tape inserted: "):gold("demo.tzx"):printc("#9cf", " (side A). "):limeGreen("Ready.")
local code = TextRun.new(mono, 14, 300)
code.program = TexturedBrush.solidDistanceField("#fff", 6 / 14)
code:printc("#ccc", "LOAD \"\" "):orange("100%.tap"):printc("#ccc", " 0123456789")
local img
for _ = 1, 2 do
  r:use()
  r:origin()
  r:clear(Color.new(0.08, 0.1, 0.16, 1))
  r:push(Matrix.affine2d(10, 10))
  r:draw(para)
  r:pop()
  r:push(Matrix.affine2d(10, 90))
  r:draw(code)
  r:pop()
  img = { w = 320, h = 160, data = ffi.new("u8[?]", 320 * 160 * 4) }
  C.kvoTestScreenshot(320, 160, img.data)
  r:present()
end
gui.save(img, gui.out .. "/text_paragraph.png")
gui.matches(img, "text_paragraph", { tolerance = 8, maxDiff = 60 })

gui.finish()
