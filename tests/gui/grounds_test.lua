-- What floats over the controls reads cleanly: over the Spectrum 48K's video panel (shaders on, the machine
-- stopped) at the window's size and at its smallest (640 x 480), the preset list dropped over the sliders and the
-- "Overscan" pop-up slid in over them let at most a twentieth of what lies behind show through their grounds
-- (pictures before and after, compared where the controls behind differ from the ground), and so does the new-tape
-- chooser over the tape panel's menu. Pictures: gui-out/grounds_*.png.
local gui = require("guitest")
local check = gui.check
local Color = require("brx.view.colors")

local home = gui.home("grounds")
noShader = false

local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
require("kvo.view.emulation").time = function() return 10 end

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

-- One point's share of what lay behind the ground: for each channel where the picture before differs from the
-- ground G by 40 or more, the share of that difference left after; it updates and returns (worst, used).
local function point(before, after, px, py, G, worst, used)
  local b, a = { gui.pixel(before, px, py) }, { gui.pixel(after, px, py) }
  for k = 1, 3 do
    local d = b[k] - G[k]
    if math.abs(d) >= 40 then
      used = used + 1
      worst = math.max(worst, math.abs(a[k] - G[k]) / math.abs(d))
    end
  end
  return worst, used
end

-- The most any point of view v's ground lets through of what lay behind it: at points of a grid over v (clear of
-- its children's rectangles and its rounded corners) where the picture before differs from the ground's colour by
-- 40 or more in a channel, the share of that difference left in the picture after. Returns it and the points used.
local function bleed(before, after, v, ground, skip)
  local c = Color(ground)
  local G = { c.r * 255, c.g * 255, c.b * 255 }
  local worst, used = 0, 0
  -- (whether a drawing view inside v lies at x, y of v: layers holding others are looked into)
  local function covered(x, y, holder, ox, oy)
    for _, k in ipairs(holder.views or {}) do
      local kx, ky = ox + k.x, oy + k.y
      if k.visible and k ~= skip and x >= kx - 2 and x <= kx + k.w + 2 and y >= ky - 2 and y <= ky + k.h + 2 then
        if not (k.views and #k.views > 0) or covered(x, y, k, kx, ky) then return true end
      end
    end
    return false
  end
  for gy = 1, 59 do
    for gx = 1, 59 do
      local x, y = v.w * gx / 60, v.h * gy / 60
      if x > 12 and y > 12 and x < v.w - 12 and y < v.h - 12 and not covered(x, y, v, 0, 0) then
        local px, py = gui.at(win, v, x, y)
        worst, used = point(before, after, px, py, G, worst, used)
      end
    end
  end
  return worst, used
end

local function shot(name)
  win:invalidate()
  local img = gui.present(win)
  gui.save(img, gui.out .. "/grounds_" .. name .. ".png")
  return img
end

local function opaque(before, after, v, ground, what, skip)
  local worst, used = bleed(before, after, v, ground, skip)
  check(used >= 5, "%s: %d points over controls unlike its ground", what, used)
  check(worst <= 1 / 20, "%s lets %.0f%% of the controls behind it through", what, worst * 100)
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)
  ctl:stop()
  for _, size in ipairs({ { win.w, win.h }, { 640, 480 } }) do
    local W, H = size[1], size[2]
    win:setSize(W, H)
    gui.frameWait("the window at " .. W .. "x" .. H, function() return math.abs(win.w - W) < 1 end)
    ctl:video()
    gui.frameWait("the video panel", function() return ctl.panel and ctl.panel.color.a >= 1 end)
    local panel = ctl.panel
    gui.frames(3)
    local tag = math.floor(W)

    -- The preset list, dropped over the sliders.
    local before = shot("video_" .. tag)
    panel.presets:open()
    local drop = panel.presets.drop
    gui.frameWait("the preset list", function() return drop.visible and drop.parent ~= nil end)
    gui.frames(3)
    local after = shot("presets_" .. tag)
    local list = panel.presets.list
    -- (the ground between and under the rows: the rows' pictures and names are skipped)
    -- (the list opens scrolled to the chosen preset, which is marked: the rows wholly in view but that one)
    local row, top = list.itemHeight, list.content.y or 0
    local first, last = math.ceil(top / row), math.min(list:count(), math.floor((top + drop.h) / row)) - 1
    -- (not the rows at the list's two ends, which its edges shade)
    first, last = first + 1, last - 1
    check(last - first + 1 >= 2, "the preset list shows rows: %d to %d", first, last)
    local worst, used = 0, 0
    for i = first, last do
      -- (right of the names, left of the scroll bar)
      for _, fx in ipairs(i + 1 == list.selectedIndex and {} or { 0.6, 0.7, 0.8 }) do
        local px, py = gui.at(win, drop, drop.w * fx, i * row - top + row * 0.15)
        local c = Color(i % 2 == 0 and "#111" or "#000")
        worst, used = point(before, after, px, py, { c.r * 255, c.g * 255, c.b * 255 }, worst, used)
      end
    end
    check(used >= 5, "the preset list: %d points over controls unlike its ground", used)
    check(worst <= 1 / 20, "the preset list lets %.0f%% of the sliders behind it through", worst * 100)
    panel.presets:close()
    gui.frames(3)

    -- The overscan pop-up, over the sliders.
    before = shot("video2_" .. tag)
    panel:openOverscan()
    local pop = panel.overscanPopup
    gui.frameWait("the overscan pop-up", function() return pop:isOpen() and not pop.moving end)
    gui.frames(3)
    after = shot("overscan_" .. tag)
    opaque(before, after, pop, pop.backgroundColor, "the overscan pop-up")
    pop:close()
    gui.frameWait("the pop-up gone", function() return not pop.visible end)
    ctl:transition(nil)
    gui.frameWait("the panel closed", function() return ctl.panel == nil end)
    gui.frames(3)
  end

  -- The new-tape chooser over the tape panel's menu (at the smallest size).
  ctl:cmdAction("tape")
  gui.frameWait("the tape panel", function() return ctl.panel and ctl.panel.color.a >= 1 end)
  local deck = ctl.panel
  deck:pauseKey()
  local menu = deck.menu
  gui.frameWait("the tape menu", function() return menu:isOpen() and not menu.moving end)
  gui.frames(3)
  local before = shot("tape_640")
  menu:openNew()
  local chooser = menu.new
  gui.frameWait("the new-tape chooser", function() return chooser:isOpen() and not chooser.moving end)
  gui.frames(3)
  local after = shot("newtape_640")
  opaque(before, after, chooser, chooser.backgroundColor, "the new-tape chooser")
  gui.finish()
end)
