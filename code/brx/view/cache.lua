-- Drawing a view's subtree from a picture of it. A view made with `cached = true` is drawn once into a texture
-- of its own (in device pixels, at the same sub-pixel offset as on the target) and, while nothing in it changes,
-- every later frame draws that texture as one quad instead of walking and drawing the subtree. Anything that
-- invalidates a view of the subtree (content, layout, pointer hover, focus, a running animation: they all call
-- invalidate, invalidateLayout or invalidateAll) marks the picture stale, as does a change of the view's size,
-- of the display scale or of its sub-pixel position; it is then drawn again into the texture.
--
-- The picture holds premultiplied colour and coverage (brxRenderBlend 1) and is drawn over the target with the
-- premultiplied blend (2), which gives the same pixels as drawing the subtree directly up to rounding. It is
-- used only where that holds: the world transform a translation and a uniform scale, the colour white (a
-- fading view is drawn directly; the fade's animation marks the picture stale anyway). A subtree that pushes a
-- stencil mask (the texture has no stencil; a rectangle under a translation and scale clips by the scissor and
-- is fine) or draws outside its rectangle must not be cached: one that pushes a stencil mask is detected and
-- drawn directly from then on.
--
-- A child marked `cacheApart` is left out of its parent's picture: the parent draws it over the picture itself (a
-- box sliding over a still pop-up), so what changes in it leaves the parent's picture as it is.
--
-- A view that only moves or fades (a sliding box) can be drawn from the picture it has, at the whole pixel
-- nearest its place and at an opacity (Cache.drawMoving): its own invalidations (each step of a slide makes one)
-- leave that picture as it is; a change inside it (`cacheChanged`, set when a view below it invalidates) or of
-- its size or scale makes it again. Fading the picture as one fades the subtree as a group.
local ffi = require("ffi")
require("brx.interfaces.render.context")
local C = ffi.C

local Cache = {}

local floor, ceil, abs = math.floor, math.ceil, math.abs

-- Holds every cached view above v: they are drawn directly until released (a view that draws something after
-- the window, at its place on the target, such as an icon's tooltip, needs its render called every frame).
-- Returns the views held, for release.
function Cache.hold(v)
  local held = {}
  v = v.parent
  while v do
    v.cacheHeld = (v.cacheHeld or 0) + 1
    held[#held + 1] = v
    v = v.parent
  end
  return held
end

function Cache.release(held)
  for _, v in ipairs(held or {}) do
    v.cacheHeld = (v.cacheHeld or 1) > 1 and v.cacheHeld - 1 or nil
    if v.cached then v.cacheStale = true end
  end
end

-- Marks every cached view from v up to the root stale, but the parent of a view drawn apart from its picture.
function Cache.stale(v)
  if not v then return end
  if v.cached then v.cacheStale = true end
  local p = v.parent
  while p do
    if p.cached and not v.cacheApart then p.cacheStale, p.cacheChanged = true, true end
    v, p = p, p.parent
  end
end

-- Whether the view's render is drawing into its own picture (brx.view.cache's build).
function Cache.building(view, r)
  return r.caching ~= nil and view.cacheTarget ~= nil and r.framebuffer == view.cacheTarget
end

local function textured()
  local p = Cache.program
  if not p then
    p = require("brx.render.program.textured").new()
    Cache.program = p
  end
  return p
end

-- The texture of at least w x h device pixels the view draws into (kept while big enough).
local function target(view, w, h)
  local c = view.cacheTarget
  if c and c.w >= w and c.h >= h then return c end
  local Framebuffer = require("brx.render.framebuffer")
  local fb = Framebuffer.new(w, h, "nearest")
  if not fb then return nil end
  fb.texture:clamp()
  view.cacheTarget = fb
  view.cacheMesh = nil
  return fb
end

-- Draws the subtree into its texture; false when it cannot be cached (it pushed a stencil mask).
local function build(view, r, fb, fx, fy, s)
  local before = r.framebuffer
  r:push()
  r:useFramebuffer(fb)
  local d = r.world.data
  for i = 0, 15 do d[i] = 0 end
  d[0], d[5], d[10], d[15] = s, s, 1, 1
  d[3], d[7] = fx, fy
  r:setBlend(1)
  C.brxRenderClear(0, 0, 0, 0)
  local stencil = r.maskPushes or 0
  r.caching = (r.caching or 0) + 1
  view:render(r)
  r.caching = r.caching > 1 and r.caching - 1 or nil
  r:setBlend(0)
  r:useFramebuffer(before or nil)
  r:pop()
  return (r.maskPushes or 0) == stencil
end

-- (alpha: drawn moving, see Cache.drawMoving; ahead: the picture made, not drawn)
local function draw(view, r, alpha, ahead)
  if r.caching or not r.useFramebuffer or view.cacheHeld then return false end
  local c = r.color
  if c.r ~= 1 or c.g ~= 1 or c.b ~= 1 or c.a ~= 1 then return false end
  local m = view.matrix.data
  local d = r.world.data
  -- the world after the view's own matrix: a translation and a uniform scale only
  if d[1] ~= 0 or d[4] ~= 0 or m[1] ~= 0 or m[4] ~= 0 or m[0] ~= 1 or m[5] ~= 1 then return false end
  local s = d[0]
  if s <= 0 or d[5] ~= s then return false end
  local tx, ty = d[3] + s * m[3], d[7] + s * m[7]
  local ix, iy, fx, fy
  if alpha then
    -- (at the whole pixel nearest: the picture made at any step serves them all)
    ix, iy, fx, fy = floor(tx + 0.5), floor(ty + 0.5), 0, 0
  else
    ix, iy = floor(tx), floor(ty)
    fx, fy = tx - ix, ty - iy
  end
  local pw, ph = ceil(view.w * s + fx), ceil(view.h * s + fy)
  if pw <= 0 or ph <= 0 then return true end
  local key = view.cacheKey
  if not key then
    key = {}
    view.cacheKey = key
  end
  local stale = view.cacheStale
  if alpha and key.w and not view.cacheChanged then stale = false end
  if stale or key.w ~= pw or key.h ~= ph or key.s ~= s or abs(key.fx - fx) > 1e-4 or abs(key.fy - fy) > 1e-4 then
    local fb = target(view, pw, ph)
    if not fb then return false end
    view.cacheStale, view.cacheChanged = false, false
    key.w, key.h, key.s, key.fx, key.fy = pw, ph, s, fx, fy
    if not build(view, r, fb, fx, fy, s) then
      view.cached = false
      view.cacheTarget, view.cacheMesh = nil, nil
      return false
    end
  end
  if ahead then return true end
  local fb = view.cacheTarget
  local mesh = view.cacheMesh
  if not mesh or mesh.pw ~= pw or mesh.ph ~= ph then
    local t = fb.texture
    local Mesh = require("brx.render.mesh")
    -- (the texture's first row is the bottom of what was drawn into it)
    mesh = Mesh.new(4, "quads")
    Mesh.quad(mesh, 0, 0, pw, ph, 0, pw / t.w, 1, 1 - ph / t.h)
    mesh:update()
    mesh.textures = { t }
    mesh.program = textured()
    mesh.blend = 2
    mesh.pw, mesh.ph = pw, ph
    view.cacheMesh = mesh
  end
  -- (recorded in the batch like any draw: the quad carries its blend mode)
  r:push()
  for i = 0, 15 do d[i] = 0 end
  d[0], d[5], d[10], d[15] = 1, 1, 1, 1
  d[3], d[7] = ix, iy
  local faded = alpha and alpha ~= 1
  -- (the picture's colour is premultiplied: the whole colour scales with the opacity)
  if faded then r:pushColor(Cache.fade(alpha)) end
  r:draw(mesh)
  if faded then r:popColor() end
  r:pop()
  return true
end

-- Draws view (visible, `cached`) through its picture; false when it must be drawn directly this time.
function Cache.draw(view, r) return draw(view, r) end

local fade
function Cache.fade(a)
  fade = fade or require("lumo.color").new(1, 1, 1, 1)
  fade.r, fade.g, fade.b, fade.a = a, a, a, a
  return fade
end

-- Draws view (visible, `cached`), which moves or fades but keeps its content, through its picture at opacity
-- alpha; false when it must be drawn directly this time. Its own invalidations do not make the picture again;
-- once it stands still, Cache.draw takes over (after Cache.settled).
function Cache.drawMoving(view, r, alpha) return draw(view, r, alpha) end

-- Makes the picture of view (`cached`, laid out) as drawing it where it is would, without drawing it: the first
-- costs of what it holds (text laid out, glyphs made, the driver's code for drawing into a picture) are paid
-- then, not when it first shows. False when it could not be made.
function Cache.prepare(view, r) return draw(view, r, nil, true) end

-- The view has stopped moving: a picture made while it moved serves where it stands, unless something inside it
-- changed meanwhile (its last moves marked it stale).
function Cache.settled(view)
  if view.cacheKey and view.cacheKey.w and not view.cacheChanged then view.cacheStale = false end
end

return Cache
