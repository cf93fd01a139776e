-- A walk of one model of every family in windows opened on the screen the test runs on (ctest runs it on
-- screens of 1920x1080, 800x600 and 640x480): each window opens inside the screen's work area (its default size
-- made smaller when that does not fit), and at that size and at its smallest (640 x 480) the bar's buttons lie
-- inside the window; with the main menu open the bar, the picture and an open media panel keep to the room beside
-- the menu (nothing past the window's right edge, nothing over the menu); every media panel (the tape deck, the
-- disk drives, the ZX-Uno's board, the consoles' and computers' cartridge slots) lies inside the window, and so do
-- the new-disk chooser of a four-drive panel and the pop-ups of the table POPUPS (the cartridge pop-ups, the file
-- explorer, the SD card's partition editor), those under the bar too; a lasting "Firmware not available" box stays
-- under the bar, and beside the menu a message is as wide as the room there allows, legible. Pictures:
-- gui-out/screenfit_<screen>_*.png.
local gui = require("guitest")
local check = gui.check
local fit = require("windowfit")

local home = fit.start("screenfit")
local classes = require("kvo.classes")
local Window = require("brx.window")
local rect, inside, show, treeInside = fit.rect, fit.inside, fit.show, fit.treeInside

-- One model of each family (the 6128 Plus with an X-Mem and a Dandanator: the most media buttons), and the consoles
-- and computers with cartridge slots of their own pictures.
local MODELS = {
  { class = "kvo.machine.amstradcpc.cpc464" },
  { class = "kvo.machine.amstradcpc.cpc6128plus", devices = { "kvo.machine.amstradcpc.devices.mem.xmem",
    "kvo.machine.amstradcpc.devices.cartridge.cpcdandanator" } },
  { class = "kvo.machine.amstradcpc.gx4000" },
  { class = "kvo.machine.zxspectrum.spectrum48k" },
  { class = "kvo.machine.zxspectrum.pentagon" },
  { class = "kvo.machine.zxspectrum.zxuno" },
  { class = "kvo.machine.sega.smsntsc" },
  { class = "kvo.machine.sega.sms2ntsc" },
  { class = "kvo.machine.sega.sg1000ntsc" },
  { class = "kvo.machine.colecovision.colecovisionntsc" },
  { class = "kvo.machine.msx.hx10" },
}

-- The media buttons whose command opens a panel beside the picture (the SG-1000's cartridge slot is on "tape").
local PANEL_KEYS = { "tape", "disk", "betadisk", "sd", "cart" }

-- A new CP/M data disk, for the explorer.
local function newDisk(name)
  local New = require("kvo.layers.panels.device.disk.new")
  local n = New.new {}
  n.format, n.size = New.FORMATS[2], New.SIZES[2]
  n.controller = nil
  return n:createDisk(home .. "/" .. name, New.BUTTONS[1])
end

-- The pop-ups a panel opens, as a user opens them: `has` tells whether the open panel offers it, `open` opens it
-- and gives it. Each must lie inside the window and under the bar.
local POPUPS = {
  { what = "the cartridge pop-up", has = function(p) return p.rom1 and p.menu and p.openMenu end,
    open = function(p)
      p:openMenu(1)
      return p.menu
    end },
  { what = "the file explorer", has = function(p) return p.explorer and p.explore and p.loadDisk end,
    open = function(p, tag)
      if not p.disk[0] then check(p:loadDisk(newDisk(tag .. ".dsk"), true, 0), "%s: a disk in drive A", tag) end
      check(p:explore(), "%s: the explorer opens on drive A", tag)
      return p.explorer
    end },
  { what = "the partition editor", has = function(p) return p.partition and p.newCard end,
    open = function(p)
      p:newCard(0)
      return p.partition
    end },
}
local function settled(pop) return pop.visible and pop:isOpen() and not pop.moving and pop[pop.from] == pop.margin end

fit.driver("screenfit")

gui.steps(function()
  local ax, ay, aw, ah = Window.workArea()
  local dw, dh = Window.desktopSize()
  local screen = string.format("%dx%d", dw, dh)
  local ran = 0
  for i, mo in ipairs(MODELS) do
    local cls = classes.get("machine", mo.class)
    if cls then
      ran = ran + 1
      local tag = screen .. "_" .. mo.class:match("[^.]*$")
      local m = cls.new { path = string.format("%s/m%d.lson", home, i) }
      local win, ctl = fit.open(m, tag)
      gui.answerPanels(win)
      -- inside the work area, at the default size when that fits
      local h = win.handle
      local x, y, W0, H0 = tonumber(h.x), tonumber(h.y), win.w, win.h
      check(x >= ax and y >= ay and x + W0 <= ax + aw and y + H0 <= ay + ah,
        "%s: the window at %d,%d %gx%g inside the work area %d,%d %dx%d", tag, x, y, W0, H0, ax, ay, aw, ah)
      local dh0 = math.max(dh - 200, 700)
      if dh0 <= ah and dh0 * 4 / 3 <= aw then
        check(math.abs(H0 - dh0) < 1, "%s: the default height %d where it fits: %g", tag, dh0, H0)
      else
        check(W0 >= 640 and H0 >= 480 and (math.abs(W0 - aw) < 1 or math.abs(H0 - ah) < 1),
          "%s: a window as large as the work area allows: %gx%g in %dx%d", tag, W0, H0, aw, ah)
      end
      for _, name in ipairs(mo.devices or {}) do ctl:addDevice(require(name).new { controller = ctl }) end
      if fit.available(cls) then
        ctl:start()
        gui.frameWait(tag .. " running", function() return ctl:running() and tonumber(m:frame()) > 20 end)
      end
      ctl.mouseDelay = math.huge
      local sizes = { { W0, H0 } }
      if W0 > 641 or H0 > 481 then sizes[2] = { 640, 480 } end
      for _, size in ipairs(sizes) do
        local W, H = size[1], size[2]
        if W ~= win.w or H ~= win.h then
          win:setSize(W, H)
          gui.frameWait(tag .. " at " .. W .. "x" .. H, function()
            return math.abs(win.w - W) < 1 and math.abs(win.h - H) < 1
          end)
        end
        local at = string.format("%s_%d", tag, math.floor(W))
        local function shot(name) return fit.shot(win, "screenfit_" .. at .. "_" .. name) end
        local chrome, bg = ctl.chrome, ctl.background
        local whole = { x = 0, y = 0, w = W, h = H }

        local function barFits(area, what) fit.barFits(ctl, area, what) end
        fit.barOut(ctl, at)
        shot("bar")
        barFits(whole, at .. ", the bar")

        -- The main menu open: the rest in the room beside it.
        local function menuOpen() return fit.menuOpen(ctl, at) end
        local function menuClosed() fit.menuClosed(ctl, at) end
        local room = menuOpen()
        shot("menu")
        barFits(room, at .. ", the bar beside the menu")
        menuClosed()
        check(math.abs(rect(bg).x) < 0.5, "%s: the background back at the window's left", at)

        -- Each media panel inside the window, and inside the room beside the menu.
        for _, key in ipairs(PANEL_KEYS) do
          local action = ctl.cmdActions[key]
          if action and ctl.mediaButtons[key] then
            action()
            local opened = gui.waitUpTo(10 * gui.scale, function()
              return ctl.panel ~= nil and ctl.panel.color.a >= 1 and not ctl.panel.moving
            end)
            if opened then
              local panel = ctl.panel
              gui.frames(3)
              shot(key)
              treeInside(panel, whole, at .. ", the " .. key .. " panel")
              local box = ctl.messageBox
              if box.visible then
                check(rect(box).y >= chrome.h - 0.5, "%s, the %s panel: the message at %s under the bar", at, key,
                  show(rect(box)))
              end
              -- the panel's pop-ups: inside the window, under the bar
              for _, pop in ipairs(POPUPS) do
                if pop.has(panel) then
                  local what = string.format("%s, the %s panel: %s", at, key, pop.what)
                  local p = pop.open(panel, tag)
                  gui.frameWait(what, function() return settled(p) end)
                  gui.frames(3)
                  shot(key .. "_" .. pop.what:gsub("^the ", ""):gsub(" ", ""))
                  local r = rect(p)
                  check(inside(r, whole) and r.y >= chrome.h - 0.5, "%s at %s inside the window, under the bar (%g)",
                    what, show(r), chrome.h)
                  p:close()
                  gui.frameWait(what .. " closed", function() return not p.visible end)
                end
              end
              -- a four-drive panel's new-disk chooser
              if panel.menu and panel.menu.new and panel.openMenu and panel.drives then
                panel:openMenu(0)
                local menu = panel.menu
                gui.frameWait(at .. ": drive A's pop-up", function() return menu:isOpen() and not menu.moving end)
                menu.new:open()
                local new = menu.new
                gui.frameWait(at .. ": the new-disk chooser", function() return new:isOpen() and not new.moving end)
                gui.frames(3)
                shot(key .. "_new")
                treeInside(new, whole, at .. ", the new-disk chooser")
                new:close()
                gui.frameWait(at .. ": the chooser closed", function() return not new.visible end)
                menu:close()
                gui.frameWait(at .. ": drive A's pop-up closed", function() return not menu.visible end)
              end
              local room2 = menuOpen()
              shot(key .. "_menu")
              treeInside(panel, room2, at .. ", the " .. key .. " panel beside the menu")
              -- a message that stays (the consoles' hint of the empty slot, the lasting firmware one) beside the
              -- menu, wide enough to read (where it stands in its slide follows the test's stopped clock)
              local msg = ctl.msg
              if box.visible and msg and (msg.fixed or msg.hint) then
                local r = rect(box)
                check(r.w >= 250 and r.w <= room2.w, "%s, the %s panel: the message %s wide beside the menu (%g)", at,
                  key, show(r), room2.w)
              end
              barFits(room2, at .. ", the bar beside the menu and the " .. key .. " panel")
              menuClosed()
              ctl:transition(nil)
              gui.frameWait(at .. ": the panel closed", function() return ctl.panel == nil end)
              gui.frames(2)
            end
          end
        end
      end
      fit.close(ctl)
    end
  end
  fit.finish(ran)
end)
