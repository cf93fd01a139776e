-- What the GUI tests of the emulation window's fit in small windows share (screenfit, walk, smallwindow,
-- devicesfit): the script's start and end, a driver window stepping the script, a machine's window opened and
-- waited for (its close only hides it, so that the next model's window opens while the script runs on), the models
-- that have their firmware, the ZX-Uno on stand-ins of its firmware, views' rectangles in window points, the bar's
-- fit, and the bar, the main menu and a side panel brought out and closed.
--
--   local fit = require("windowfit")
--   fit.driver("screenfit")
--   gui.steps(function()
--     local win, ctl = fit.open(m, "cpc464")
--     fit.treeInside(ctl.panel, { x = 0, y = 0, w = win.w, h = win.h }, "the panel")
--   end)
local gui = require("guitest")
local check = gui.check

local M = {}

-- A driver window: the script's steps run in its frames.
function M.driver(name)
  local Window = require("brx.window")
  local driver = {}
  function driver:init(win) self.win = win end
  gui.driveController(driver)
  return Window.new(driver, name .. " driver", 160, 100, 0, 0)
end

-- The script's start: its home folder (gui.home), the program's globals (the firmware vault empty: models without
-- built-in firmware wait for it) and machine classes, the emulation view's and the main effect's clocks frozen (at
-- 10 and 5 seconds: the pictures do not depend on the host's speed), and the ZX-Uno on stand-ins of its firmware.
-- Returns the home folder.
function M.start(name)
  local home = gui.home(name)
  noShader = true
  require("kvo.startup").globals()
  require("kvo.architectures")
  require("kvo.view.emulation").time = function() return 10 end
  require("kvo.view.mainEffect").time = function() return 5 end
  M.zxunoStandIns()
  return home
end

-- Whether a machine class has its firmware (a model that needs the vault's has not).
function M.available(cls)
  local a = cls and cls.instances:romAvailable()
  return a == "ok" or a == true or a == "warning"
end

-- The ZX-Uno on stand-ins of its firmware (a blank boot ROM and flash, through the class's hook for them).
function M.zxunoStandIns()
  local ffi = require("ffi")
  local Data = require("lumo.data")
  local boot, flash = Data.new(8192), Data.new(4194304)
  ffi.fill(boot.bytes, 8192, 0)
  ffi.fill(flash.bytes, 4194304, 0xFF)
  require("kvo.machine.zxspectrum.zxuno").firmware = function() return boot, flash end
end

-- Machine m's emulation window (`width` as Emulation.window takes it), shown and drawing; closing it stops the
-- machine and hides the window. Returns the window and its controller.
function M.open(m, what, width)
  local Emulation = require("kvo.controller.emulation")
  local win = Emulation.window(m, nil, {}, width)
  local ctl = win.controller
  ctl.close = function(self)
    self:stop()
    self.audio:stop()
    self.window:hide()
  end
  gui.frameWait(what .. "'s window", function() return win.frames and win.frames > 2 end)
  return win, ctl
end

-- The machine's window closed (the machine stopped, the window hidden) and three frames drawn.
function M.close(ctl)
  ctl:close()
  gui.frames(3)
end

-- The walk's end: skipped when no model of its list ran (`where`: where the firmware is looked for), else finished.
function M.finish(ran, where)
  if ran == 0 then return gui.skip("no model of the list in this build" .. (where or "")) end
  gui.finish()
end

-- A view's rectangle in window points; whether one lies inside another, or two meet; a rectangle as text.
function M.rect(v)
  local x, y = v:screenCoords(0, 0)
  local x1, y1 = v:screenCoords(v.w, v.h)
  return { x = x, y = y, w = x1 - x, h = y1 - y }
end
function M.inside(a, b)
  return a.x >= b.x - 0.5 and a.y >= b.y - 0.5 and a.x + a.w <= b.x + b.w + 0.5 and a.y + a.h <= b.y + b.h + 0.5
end
function M.meet(a, b)
  return a.x < b.x + b.w - 0.5 and b.x < a.x + a.w - 0.5 and a.y < b.y + b.h - 0.5 and b.y < a.y + a.h - 0.5
end
function M.show(r) return string.format("%.0f,%.0f %.0fx%.0f", r.x, r.y, r.w, r.h) end

-- Every view shown in a tree (not those hidden, faded out or inside the clip of a masked view or a scrolling
-- stack) inside `area`.
function M.treeInside(root, area, what)
  local bad = {}
  local function visit(v)
    if not v.visible or (v.color and v.color.a <= 0) then return end
    if (v.w or 0) > 0 and (v.h or 0) > 0 then
      local r = M.rect(v)
      if not M.inside(r, area) then bad[#bad + 1] = string.format("%s at %s", tostring(v._className), M.show(r)) end
    end
    if v.mask or v.scrollBar then return end
    for _, c in ipairs(v.views or {}) do visit(c) end
  end
  visit(root)
  check(#bad == 0, "%s: %d views outside %s: %s", what, #bad, M.show(area),
    table.concat(bad, "; ", 1, math.min(#bad, 6)))
end

-- The window's next picture, saved as gui-out/NAME.png.
function M.shot(win, name)
  win:invalidate()
  local img = gui.present(win)
  gui.save(img, string.format("%s/%s.png", gui.out, name))
  return img
end

-- The bar's buttons inside `area`; the left end clear of the media buttons, these clear of the volume group.
function M.barFits(ctl, area, what)
  local chrome, rect, show = ctl.chrome, M.rect, M.show
  local vol = rect(chrome.volumeGroup)
  for _, st in ipairs({ chrome.leftStack, chrome.rightStack }) do
    for _, b in ipairs(st.views) do
      if b.visible then
        check(M.inside(rect(b), area), "%s: a bar button at %s inside %s", what, show(rect(b)), show(area))
      end
    end
  end
  local l, r = chrome.leftStack, chrome.rightStack
  check(#r.views == 0 or l.x + l.w <= r.x, "%s: the left end (to %g) clear of the media buttons (from %g)", what,
    l.x + l.w, r.x)
  if chrome.fullButton then
    check(M.inside(rect(chrome.fullButton), area), "%s: the full-screen button at %s inside %s", what,
      show(rect(chrome.fullButton)), show(area))
  end
  for _, b in ipairs(chrome.rightStack.views) do
    if b.visible and chrome.volumeGroup.visible then
      check(not M.meet(rect(b), vol), "%s: a media button at %s on the volume group at %s", what, show(rect(b)),
        show(vol))
    end
  end
end

-- The bar slid out and still.
function M.barOut(ctl, at)
  local chrome = ctl.chrome
  ctl:animateIn()
  gui.frameWait(at .. ": the bar out", function() return chrome.visible and chrome.top == 0 end)
  gui.frames(3)
end

-- The main menu opened, the background laid out beside it (checked); returns the room beside the menu.
function M.menuOpen(ctl, at)
  local bg, W, H = ctl.background, ctl.window.w, ctl.window.h
  ctl:showMenu()
  gui.frameWait(at .. ": the main menu", function()
    return ctl.menuOpen and not ctl.layerStack:busy() and math.abs(M.rect(bg).x + M.rect(bg).w - W) < 1
  end)
  gui.frames(3)
  local room = { x = ctl.menu.w, y = 0, w = W - ctl.menu.w, h = H }
  local r = M.rect(bg)
  check(math.abs(r.x - room.x) < 1 and math.abs(r.w - room.w) < 1, "%s: the background at %s beside the menu", at,
    M.show(r))
  return room
end

function M.menuClosed(ctl, at)
  local bg, W = ctl.background, ctl.window.w
  ctl:hideMenu()
  gui.frameWait(at .. ": the menu gone", function()
    return not ctl.menuOpen and not ctl.layerStack:busy() and math.abs(M.rect(bg).w - W) < 1
  end)
end

-- The side panel closed.
function M.panelClosed(ctl, at)
  ctl:transition(nil)
  gui.frameWait(at .. ": the panel closed", function() return ctl.panel == nil end)
  gui.frames(2)
end

return M
