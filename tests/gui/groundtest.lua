-- How much of what lies behind a floating view (a pop-up, a sheet, a list, a menu) shows through its ground, from a
-- picture of the window before the view opened and one after, for the GUI tests of the grounds:
--
--   local g = require("groundtest").new(win, "grounds")      -- pictures gui-out/grounds_NAME.png
--   local before = g.shot("panel")
--   ... open pop-up p ...
--   g.opaque(before, g.shot("popup"), p, p.backgroundColor, "the pop-up")
local gui = require("guitest")
local check = gui.check
local Color = require("brx.view.colors")
local Render = require("brx.render")

local M = {}

-- The most a ground lets through: a twentieth of what lies behind it, and nowhere more than rounding (3 levels of
-- 255 off the ground's colour: at 98% the text and outlines behind a ground read through as 4 or 5).
M.LIMIT, M.LEVELS = 1 / 20, 3

-- One point's share of what lay behind the ground: for each channel where the picture before differs from the
-- ground G by 40 or more, the share of that difference left after (beyond rounding); it updates and returns
-- (worst, used) and, with `off` given, the most the picture after is off the ground there (in levels of 255).
function M.point(before, after, px, py, G, worst, used, off)
  local b, a = { gui.pixel(before, px, py) }, { gui.pixel(after, px, py) }
  for k = 1, 3 do
    local d = b[k] - G[k]
    if math.abs(d) >= 40 then
      used = used + 1
      -- (less 2 levels of rounding: a dithered gradient's ground is that far off its colour at places)
      worst = math.max(worst, math.max(0, math.abs(a[k] - G[k]) - 2) / math.abs(d))
      if off then off = math.max(off, math.abs(a[k] - G[k])) end
    end
  end
  return worst, used, off
end

-- The ground's colour as 0-255 channels.
function M.rgb(ground)
  local c = Color(ground)
  return { c.r * 255, c.g * 255, c.b * 255 }
end

-- Whether a view paints a ground of its own over the one it lies on: a rounded box, a gradient, a list with one.
local function paints(v)
  if v.isKind and v:isKind("brx.view.list") then return v.background ~= nil end
  if v.isKind and v:isKind("brx.view.background") then return true end
  return v.backgroundColor ~= nil
end

-- The measures of window win, its pictures named PREFIX_NAME.png; `top`, the height of a bar drawn over all else
-- along the window's top (an emulation window's chrome, 40): points under it are left out.
function M.new(win, prefix, top)
  local g = {}
  local clear = (top or 0) * win:scale()

  function g.shot(name)
    win:invalidate()
    local img = gui.present(win)
    gui.save(img, gui.out .. "/" .. prefix .. "_" .. name .. ".png")
    return img
  end

  -- The most any point of view v's ground lets through of what lay behind it: at points of a grid over v (clear
  -- of what its children draw and of its rounded corners) where the picture before differs from the ground's
  -- colour by 40 or more in a channel, the share of that difference left in the picture after. Returns it, the
  -- points used and the most the picture after is off the ground at them. (A child holding others is looked into,
  -- but one that paints a ground of its own covers its rectangle, a label only its text; a list's row in a colour
  -- of its own is taken over the ground; `skip`, a child left out.)
  function g.bleed(before, after, v, ground, skip)
    -- (a gradient's ground, { color1, color2 }, from its top to its bottom)
    local top, bottom
    if type(ground) == "table" and ground[1] then
      top, bottom = M.rgb(ground[1]), M.rgb(ground[2])
    else
      top = M.rgb(ground)
      bottom = top
    end
    local worst, used, off = 0, 0, 0
    local rows = {}
    local function covered(x, y, holder, ox, oy)
      for _, k in ipairs(holder.views or {}) do
        local kx, ky = ox + k.x, oy + k.y
        if k.visible and k ~= skip and x >= kx - 2 and x <= kx + k.w + 2 and y >= ky - 2 and y <= ky + k.h + 2 then
          if k.rowColor then
            -- (clear of the row's edges, where the next row's colour meets it)
            if y < ky + 2 or y > ky + k.h - 2 then return true end
            rows[#rows + 1] = k:rowColor()
          elseif paints(k) then
            return true
          end
          if k.run and not k.run.dirty then
            -- (a label: its text, not its whole rectangle)
            local x0, y0, x1, y1 = Render.boundsOf(k.run)
            local ty = ky + (k.offsetY or 0)
            if x0 <= x1 and x >= kx + x0 - 2 and x <= kx + x1 + 2 and y >= ty + y0 - 2 and y <= ty + y1 + 2 then
              return true
            end
          elseif not (k.views and #k.views > 0) or covered(x, y, k, kx, ky) then
            return true
          end
        end
      end
      return false
    end
    for gy = 1, 59 do
      for gx = 1, 59 do
        local x, y = v.w * gx / 60, v.h * gy / 60
        for i = #rows, 1, -1 do rows[i] = nil end
        if x > 12 and y > 12 and x < v.w - 12 and y < v.h - 12 and not covered(x, y, v, 0, 0) then
          local t = y / v.h
          local G = {}
          for k = 1, 3 do G[k] = top[k] + (bottom[k] - top[k]) * t end
          for _, c in ipairs(rows) do
            for k, ch in ipairs({ c.r, c.g, c.b }) do G[k] = ch * 255 * c.a + G[k] * (1 - c.a) end
          end
          local px, py = gui.at(win, v, x, y)
          if py >= clear + 2 then worst, used, off = M.point(before, after, px, py, G, worst, used, off) end
        end
      end
    end
    return worst, used, off
  end

  -- Checks that view v's ground (of colour `ground`, or a gradient { color1, color2 }) lets at most M.LIMIT of what
  -- lay behind it through.
  function g.opaque(before, after, v, ground, what, skip)
    local worst, used, off = g.bleed(before, after, v, ground, skip)
    check(used >= 5, "%s: %d points over what lies behind unlike its ground", what, used)
    check(worst <= M.LIMIT and off <= M.LEVELS, "%s lets %.1f%% of what lies behind it through (%d levels)", what,
      worst * 100, off)
  end

  return g
end

return M
