-- What floats over the controls reads cleanly: over the Spectrum 48K's video panel (shaders on, the machine
-- stopped) at the window's size and at its smallest (640 x 480), the preset list dropped over the sliders and the
-- "Overscan" pop-up slid in over them let at most a twentieth of what lies behind show through their grounds
-- (pictures before and after, compared where the controls behind differ from the ground); so do the tape deck's
-- pop-up with a tape in, its block list, and the new-tape chooser over the pop-up's buttons and list, at both sizes,
-- and the DivMMC's card pop-up and partition editor over its panel. Pictures: gui-out/grounds_*.png.
local gui = require("guitest")
local bit = require("bit")
local check = gui.check
local Color = require("brx.view.colors")
local Ground = require("groundtest")

local home = gui.home("grounds")
noShader = false

local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
require("kvo.view.emulation").time = function() return 10 end

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
local g = Ground.new(win, "grounds")
local shot, opaque = g.shot, g.opaque

-- A short tape: a code header and its data block.
local function block(flag, data)
  local sum = flag
  for i = 1, #data do sum = bit.bxor(sum, data:byte(i)) end
  local b = string.char(flag) .. data .. string.char(sum)
  return string.char(#b % 256, math.floor(#b / 256)) .. b
end
local tap = home .. "/grounds.tap"
local f = assert(io.open(tap, "wb"))
f:write(block(0, "\3GROUNDS   \4\0\0\128\0\128"), block(255, "\1\2\3\4"))
f:close()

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
    local worst, used, off = 0, 0, 0
    for i = first, last do
      -- (right of the names, left of the scroll bar)
      for _, fx in ipairs(i + 1 == list.selectedIndex and {} or { 0.6, 0.7, 0.8 }) do
        local px, py = gui.at(win, drop, drop.w * fx, i * row - top + row * 0.15)
        local c = Color(i % 2 == 0 and "#111" or "#000")
        worst, used, off = Ground.point(before, after, px, py, { c.r * 255, c.g * 255, c.b * 255 }, worst, used, off)
      end
    end
    check(used >= 5, "the preset list: %d points over controls unlike its ground", used)
    check(worst <= Ground.LIMIT and off <= Ground.LEVELS, "the preset list lets %.1f%% of the sliders behind it "
      .. "through (%d levels)", worst * 100, off)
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

  -- The tape deck's pop-up with a tape in, its block list over the deck, and the new-tape chooser over the pop-up's
  -- buttons and list, at the smallest size and at the window's.
  for _, size in ipairs({ { 640, 480 }, { 800, 600 } }) do
    local W, H = size[1], size[2]
    win:setSize(W, H)
    gui.frameWait("the window at " .. W .. "x" .. H, function() return math.abs(win.w - W) < 1 end)
    local tag = math.floor(W)
    ctl:cmdAction("tape")
    gui.frameWait("the tape panel", function() return ctl.panel and ctl.panel.color.a >= 1 end)
    local deck = ctl.panel
    if not deck.tape then check(deck:loadTape(tap, false), "the tape loaded") end
    gui.frames(3)
    local before = shot("deck_" .. tag)
    deck:pauseKey()
    local menu = deck.menu
    gui.frameWait("the tape menu", function() return menu:isOpen() and not menu.moving end)
    gui.frames(3)
    local withMenu = shot("tape_" .. tag)
    opaque(before, withMenu, menu, menu.backgroundColor, "the tape pop-up at " .. tag)
    local list = menu.list
    check(list:count() >= 2, "the tape's blocks listed: %d", list:count())
    opaque(before, withMenu, list, { list.color1, list.color2 }, "the tape's block list at " .. tag,
      list.background)
    menu:openNew()
    local chooser = menu.new
    gui.frameWait("the new-tape chooser", function() return chooser:isOpen() and not chooser.moving end)
    gui.frames(3)
    opaque(withMenu, shot("newtape_" .. tag), chooser, chooser.backgroundColor, "the new-tape chooser at " .. tag)
    chooser:close()
    menu:close()
    gui.frameWait("the pop-ups closed", function() return not chooser.visible and not menu.visible end)
    ctl:transition(nil)
    gui.frameWait("the deck closed", function() return ctl.panel == nil end)
  end

  -- The DivMMC's card pop-up and its partition editor over the DivMMC panel.
  ctl:addDevice(require("kvo.machine.zxspectrum.devices.storage.divmmc").new { controller = ctl, io = m.io })
  local panel = m.divmmc.panel
  ctl.cmdActions.sd()
  gui.frameWait("the DivMMC panel", function() return ctl.panel == panel and panel.color.a >= 1 end)
  gui.frames(5)
  local before = shot("divmmc")
  for _, p in ipairs({ { panel.cardPopup, function() panel:openCard(0) end, "the card pop-up" },
    { panel.partition, function() panel:newCard(0) end, "the partition editor" } }) do
    local pop, open, what = p[1], p[2], p[3]
    open()
    gui.frameWait(what, function() return pop:isOpen() and not pop.moving end)
    gui.frames(3)
    opaque(before, shot((what:gsub("%W", ""))), pop, pop.backgroundColor, what)
    pop:close()
    gui.frameWait(what .. " closed", function() return not pop.visible end)
  end
  gui.finish()
end)
