-- The base of the view toolkit: a rectangle placed in its parent's space by anchors and proportions, drawn in
-- its own local space, answering the protocol that windows and containers call (layout, draw, hit tests,
-- focus, capture, invalidation, animations).
--
--   local Box = View:derive("app.box")
--   function Box.instances:render(r) r:draw(self.mesh) end
--   layer:add(Box.new { left = 10, right = 10, top = 20, h = 40 })
--
-- Options given to `new` become fields of the view; the class's `_defaultOptions` fill the keys still missing.
-- Callbacks are optional fields, called only when present. The first view made creates the shared fonts and
-- the interface atlas, so it must be made with a GL context current (the window makes its controller, and
-- with it the first views, inside its render context).
local lumo = require("lumo")
local class = require("lumo.class")
local Color = require("lumo.color")
local Matrix = require("brx.math.matrix")
local Cache = require("brx.view.cache")

local View = class.new("brx.view")
local I = View.instances

View._defaultOptions = { x = 0, y = 0, w = 0, h = 0, visible = true }

-- Warms the glyph cache of the two text fonts with the common letters and digits (when each is first used).
View.warmText = "abcdefghijklmnñopqrstuvwxyz-ABCDEFGHIJKLMNÑOPQRSTUVWXYZ!0123456789"

-- The interface atlas, in this order: {key, picture, l, r, t, b}; 9-patches carry four edges, 3-patches two;
-- `field` pictures become distance fields first.
View.atlasContents = {
  { "button", "button", 10, 12, 10, 12 },
  { "brx_view_button", "brx_view_button", 12, 26, 12, 22 },
  { "round", "brx_round", 18, 48, 18, 48, field = true },
  { "brx_view_iwindow", "brx_shape_iwindow", 22, 60, 22, 38 },
  { "close", "brx_window_close" }, { "closeOver", "brx_window_closeOver" },
  { "max", "brx_window_max" }, { "maxOver", "brx_window_maxOver" },
  { "min", "brx_window_min" }, { "minOver", "brx_window_minOver" },
  { "full", "brx_window_full" }, { "fullOver", "brx_window_fullOver" },
  { "mainMenuButton", "mainMenuButton" }, { "mainMenuButtonOver", "mainMenuButtonOver" },
  { "sliderTrack", "brx_view_slider_track", 8, 26 },
  { "sliderNotch", "brx_view_slider_notch" },
  { "boxTextEdit", "brx_view_textedit_background", 32, 36 },
  { "comboboxdec", "brx_view_combobox_decorator" },
}

local function fontNamed(name)
  local resources = require("brx.resources")
  local Font = require("brx.render.font")
  local data = resources.dataNamed(name)
  if not data then error("brx.view: no built-in font " .. name, 3) end
  return Font.new(data)
end

-- The part of initShared that needs no GL context, done ahead: the atlas pictures are decoded on helper threads
-- and the text fonts' warm-up glyphs made. Window.new runs it while the main thread makes the first window,
-- which waits for the GL driver to load.
function View.prepareShared()
  if View.atlas or View.prepared then return end
  View.prepared = true
  local Image = require("brx.render.image")
  local names = {}
  for _, e in ipairs(View.atlasContents) do names[#names + 1] = e[2] end
  Image.prefetch(names)
  local resources = require("brx.resources")
  local Font = require("brx.render.font")
  for _, name in ipairs({ "RobotoFont", "FixedFont" }) do
    local data = resources.dataNamed(name)
    if data then Font.prepareAhead(data, View.warmText) end
  end
end

-- Creates the class-wide fonts and interface atlas (once; a GL context must be current).
function View.initShared()
  if View.atlas then return end
  View.proportionalFont = fontNamed("RobotoFont")
  View.fixedFont = fontNamed("FixedFont")
  View.iconFont = fontNamed("IcoFont")
  View.proportionalFont:cacheStringLater(View.warmText)
  View.fixedFont:cacheStringLater(View.warmText)
  local Image = require("brx.render.image")
  local TextureAtlas = require("brx.render.textureAtlas")
  local atlas = TextureAtlas.new(512, 512, "trilinear", "rgba8")
  for _, e in ipairs(View.atlasContents) do
    local pic = Image.named(e[2])
    if not pic then error("brx.view: no built-in picture " .. e[2], 2) end
    if e.field then pic = pic:distanceField(3, 0) end
    local ok, err
    if e[5] then
      ok, err = atlas:add9Patch(e[1], pic, e[3], e[4], e[5], e[6])
    elseif e[3] then
      ok, err = atlas:add3Patch(e[1], pic, e[3], e[4])
    else
      ok, err = atlas:add(e[1], pic)
    end
    if not ok then error("brx.view: interface atlas: " .. tostring(err), 2) end
  end
  View.atlas = atlas
end

-- The draws that views of any window make, noted ahead for the render context's warm-up (brxRenderWarmAhead):
-- a software GL compiles code for each program and kind of texture it samples when first drawn, and a window or
-- panel of buttons, text fields and pictures opened later would wait for that (tens of milliseconds a
-- combination). One step per call (a GL context current); false once done. The steps: a button's background
-- and 9-patches over the interface atlas, text in each font and on the atlas's distance-field shapes, pictures
-- (brx.render.mesh:addImage: mipmapped and clamped RGBA, sides of either kind) and atlas regions, and small
-- fixed-width text read over the whole pixel.
local aheadSteps = {
  function(Ahead) Ahead.brushed = require("brx.render.program.texturedBrush").solidTexture("#fff") end,
  function(Ahead) Ahead.text = require("brx.render.program.texturedBrush").solidDistanceField("#fff", 0.3) end,
  function(Ahead) Ahead.picture = require("brx.render.program.textured").new() end,
  function(Ahead)
    local ffi = require("ffi")
    local C, QUADS = ffi.C, 7
    for _, p in ipairs({ Ahead.brushed, Ahead.text, Ahead.picture }) do
      if not p:compile() then return end
    end
    C.brxRenderWarmAheadTexture(Ahead.brushed.handle, View.atlas.handle, QUADS)
    C.brxRenderWarmAheadTexture(Ahead.picture.handle, View.atlas.handle, QUADS)
    C.brxRenderWarmAheadTexture(Ahead.text.handle, View.atlas.handle, QUADS)
    for _, f in ipairs({ View.proportionalFont, View.fixedFont, View.iconFont }) do
      C.brxRenderWarmAheadTexture(Ahead.text.handle, f.ta.handle, QUADS)
    end
    local Texture = require("brx.render.texture")
    for _, w in ipairs({ 3, 4 }) do
      for _, h in ipairs({ 3, 4 }) do
        C.brxRenderWarmAhead(Ahead.picture.handle, Texture.internals.rgba8, Texture.filters.trilinear, 1, w, h, QUADS)
        -- (and without mipmaps, as a meter's lights are drawn)
        C.brxRenderWarmAhead(Ahead.picture.handle, Texture.internals.rgba8, Texture.filters.linear, 1, w, h, QUADS)
      end
    end
  end,
  -- Solid colour over the window (a bar's ground, a panel's fields).
  function(Ahead)
    Ahead.solid = require("brx.render.program.painted").solid("#fff")
    if Ahead.solid:compile() then require("ffi").C.brxRenderWarmAheadInto(Ahead.solid.handle, 0, 0, 0, 7) end
  end,
  -- A view drawn from a picture of itself (brx.view.cache, a window's bar say) draws the same into a texture of
  -- its own with another blend, and that picture over the window.
  function(Ahead)
    local ffi = require("ffi")
    local Texture = require("brx.render.texture")
    local C, QUADS, INTO, OVER = ffi.C, 7, 1, 2
    if not Ahead.solid:compile() then return end
    local rgba8, clamp = Texture.internals.rgba8, 1
    local function key(filter, w, h) return C.brxRenderTextureKey(rgba8, Texture.filters[filter], clamp, w, h) end
    local texKey = C.brxRenderTextureKeyOf
    -- (the picture's sides are any: the target's kind does not change the code)
    local target = key("nearest", 3, 3)
    C.brxRenderWarmAheadInto(Ahead.solid.handle, 0, INTO, target, QUADS)
    local atlas = texKey(View.atlas.handle)
    C.brxRenderWarmAheadInto(Ahead.brushed.handle, atlas, INTO, target, QUADS)
    C.brxRenderWarmAheadInto(Ahead.text.handle, atlas, INTO, target, QUADS)
    for _, f in ipairs({ View.proportionalFont, View.fixedFont, View.iconFont }) do
      C.brxRenderWarmAheadInto(Ahead.text.handle, texKey(f.ta.handle), INTO, target, QUADS)
    end
    for _, w in ipairs({ 3, 4 }) do
      for _, h in ipairs({ 3, 4 }) do
        C.brxRenderWarmAheadInto(Ahead.picture.handle, key("trilinear", w, h), INTO, target, QUADS)
        C.brxRenderWarmAheadInto(Ahead.picture.handle, key("nearest", w, h), OVER, 0, QUADS)
      end
    end
  end,
  -- Small fixed-width text read over the whole pixel (a file list's rows, a disk's label: the labels' `fine`),
  -- over the window and into a view's picture.
  function(Ahead)
    local ffi = require("ffi")
    local Texture = require("brx.render.texture")
    local C, QUADS, INTO = ffi.C, 7, 1
    Ahead.fine = require("brx.render.program.texturedBrush").solidDistanceField("#fff", 0.3, true)
    if not Ahead.fine:compile() then return end
    local font = View.fixedFont.ta.handle
    C.brxRenderWarmAheadTexture(Ahead.fine.handle, font, QUADS)
    local target = C.brxRenderTextureKey(Texture.internals.rgba8, Texture.filters.nearest, 1, 3, 3)
    C.brxRenderWarmAheadInto(Ahead.fine.handle, C.brxRenderTextureKeyOf(font), INTO, target, QUADS)
  end,
}

-- Adds a step to the draws noted ahead: f(Ahead) is called once with a render context current, to note the draws
-- of a program of the application's own that a panel opened later makes (brxRenderWarmAheadInto). A step added
-- after the others were taken is taken at a window's next frames.
function View.addWarmAhead(f) aheadSteps[#aheadSteps + 1] = f end

-- Steps taken so far (a window whose draws noted ahead were made at a lower count has new ones to make).
View.aheadSerial = 0

-- True while a step is left to take.
function View.warmAheadPending() return aheadSteps[View.ahead and View.ahead.step or 1] ~= nil end

function View.warmAhead()
  if not View.atlas then View.initShared() end
  local Ahead = View.ahead or { step = 1 }
  View.ahead = Ahead
  local f = aheadSteps[Ahead.step]
  if not f then return false end
  Ahead.step = Ahead.step + 1
  View.aheadSerial = View.aheadSerial + 1
  f(Ahead)
  return aheadSteps[Ahead.step] ~= nil
end

function I:init(options)
  if options then
    for k, v in pairs(options) do self[k] = v end
  end
  local cls = self._class
  while cls and cls.instances do
    if rawget(cls, "_defaultOptions") then lumo.combine(self, cls._defaultOptions) end
    cls = cls.base
  end
  if not View.atlas then View.initShared() end
  if self.font == nil then self.font = View.proportionalFont end
  if self.color == nil then
    self.color = Color.new(1, 1, 1, 1)
  elseif type(self.color) == "string" then
    self.color = Color.new(self.color)
  end
  self:updateMatrix()
  return self
end

-- A white colour multiplies nothing: it is not pushed (most views are white). A view made with `cached = true`
-- is drawn from a picture of its subtree while nothing in it changes (brx.view.cache).
function I:draw(r)
  if not self.visible then return end
  local c = self.color
  if self.cached and not (c.r ~= 1 or c.g ~= 1 or c.b ~= 1 or c.a ~= 1) and Cache.draw(self, r) then return end
  View.drawDirect(self, r)
end

-- Draws the view itself, past any picture of it: its colour, matrix and render.
function View.drawDirect(self, r)
  local c = self.color
  local tint = c.r ~= 1 or c.g ~= 1 or c.b ~= 1 or c.a ~= 1
  if tint then r:pushColor(c) end
  r:push(self.matrix)
  self:render(r)
  r:pop()
  if tint then r:popColor() end
end

function I:render(r) end
function I:resized() end

-- (the view's matrices are written in place once it has them: a view placed again at every frame, such as a
-- list's row, makes no new ones; nothing else writes them or keeps them apart from the view. `drawScale`, when
-- set, is the scale a view too large for its parent is drawn at: a sheet, a pop-up)
function I:updateMatrix()
  local m, im, x, y, s = self.matrix, self.imatrix, self.x, self.y, self.drawScale or 1
  if m and im then
    if self.matrixX == x and self.matrixY == y and self.matrixS == s then return end
    m:affine2d(x, y, 0, s, s)
    im:iaffine2d(x, y, 0, s, s)
  else
    self.matrix = Matrix.affine2d(x, y, 0, s, s)
    self.imatrix = Matrix.iaffine2d(x, y, 0, s, s)
  end
  self.matrixX, self.matrixY, self.matrixS = x, y, s
end

-- The layout rule: w, h is the parent's content size.
function I:layout(w, h)
  if not self.visible or self.noLayout then return end
  local ow, oh = self.w, self.h
  local bw, bh = w, h
  if self.pw then bw = self.pw * w end
  if self.ph then bh = self.ph * h end
  local bx, by = 0, 0
  if self.pleft then
    bx = w * self.pleft
    if self.pright then bw = bw - bx - w * self.pright end
  elseif self.pright then
    bx = w - w * self.pright - bw
  end
  if self.ptop then
    by = h * self.ptop
    if self.pbottom then bh = bh - by - h * self.pbottom end
  elseif self.pbottom then
    by = h - h * self.pbottom - bh
  end
  local p = self.parent
  if p and p.acceptAnchor and p:acceptAnchor() then
    if self.centerHorizontal then
      self.x = bx + (bw - self.w) * 0.5
    elseif self.left then
      self.x = bx + self.left
      if self.right then self.w = bw - self.left - self.right end
    elseif self.right then
      self.x = bx + bw - self.right - self.w
    end
    if self.centerVertical then
      self.y = by + (bh - self.h) * 0.5
    elseif self.top then
      self.y = by + self.top
      if self.bottom then self.h = bh - self.top - self.bottom end
    elseif self.bottom then
      self.y = by + bh - self.bottom - self.h
    end
  else
    self.w = math.min(self.w, bw)
    self.h = math.min(self.h, bh)
  end
  self:updateMatrix()
  if self.w ~= ow or self.h ~= oh then self:resized() end
end

function I:removeFromParent()
  if self.parent then self.parent:remove(self) end
end

function I:isInsideLocal(x, y)
  if x >= 0 and y >= 0 and x <= self.w and y <= self.h then return self end
end

function I:isInside(x, y)
  return self:isInsideLocal(self.imatrix:apply(x, y))
end

-- The window the view is in: up through the parents (a loop: a call up the tree for each level keeps the JIT
-- from compiling the walk) to the first that answers for itself, the window or a stand-in for one.
local function getWindow(self)
  local p = self.parent
  while p do
    local f = p.getWindow
    if f ~= getWindow then return f(p) end
    p = p.parent
  end
end
I.getWindow = getWindow

function I:getLayer()
  if self.layer then return self.layer end
  if self.parent then return self.parent:getLayer() end
end

function I:capture()
  local w = self:getWindow()
  if w then w:capture(self) end
end

function I:releaseCapture()
  local w = self:getWindow()
  if w then w:releaseCapture() end
end

function I:focus()
  local w = self:getWindow()
  if w then w:focus(self) end
end

function I:unfocus()
  local w = self:getWindow()
  if w then w:focus(nil) end
end

-- The window's pointer shape ("arrow", "hand", "resize", "horizontal", "vertical"...) while this view sets it;
-- asking again for the shape it set last does nothing.
function I:setCursor(name)
  if self.cursorName == name then return end
  self.cursorName = name
  local w = self:getWindow()
  if w and w.cursor then w:cursor(name) end
end

function I:hasFocus() return self:getWindow().focusView == self end
function I:getFocus() end
function I:lostFocus() end
function I:textInput(event) end

-- (each also marks the cached views above this one stale)
function I:invalidate()
  Cache.stale(self)
  local w = self:getWindow()
  if w then w.dirty = true end
end
I.invalidateRender = I.invalidate

function I:invalidateLayout()
  Cache.stale(self)
  local w = self:getWindow()
  if w then w.mustLayout = true end
end

function I:invalidateAll()
  Cache.stale(self)
  local w = self:getWindow()
  if w then w.dirty, w.mustLayout = true, true end
end

-- Window coordinates of a point of this view's local space. A parent scrolled by its `content` (not `relative`)
-- moves its children by the scroll, as the pointer dispatch does; `fixed` children stay where they are.
function I:screenCoords(x, y)
  x, y = self.matrix:apply(x or 0, y or 0)
  local v, p = self, self.parent
  while p and p.matrix do
    local c = p.content
    if c and not c.relative and not v.fixed then x, y = x - c.x, y - c.y end
    x, y = p.matrix:apply(x, y)
    v, p = p, p.parent
  end
  return x, y
end

function I:addAnimation(object, key, animation)
  if self.parent then self.parent:addAnimation(object, key, animation) end
end

function I:removeAnimation(object, key)
  if self.parent then self.parent:removeAnimation(object, key) end
end

return View
