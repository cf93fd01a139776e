-- A walk of one model of every family through what its window's bar opens, in a window at the default size on the
-- screen it runs on (ctest runs it on screens of 1920x1080, 800x600 and 640x480, the families in three parts,
-- KVO_WALK_PART=1/3 to 3/3): the bar, the main menu, the video, audio and devices panels, every media panel and
-- the pop-ups of its drives, deck or card slots, the debugger workspace and the drop-down terminal (with developer
-- mode on, as the menu's switch turns it). At each step what is open lies inside the window, every open pop-up
-- (its drawn scale taken in) and the terminal inside the window and below the bar, and no two open pop-ups, one
-- not inside the other, overlap. Pictures: gui-out/walk_<screen>_<model>_<step>.png.
local gui = require("guitest")
local check = gui.check

local fit = require("windowfit")
local home = fit.start("walk")
local classes = require("kvo.classes")
local Window = require("brx.window")

local MODELS = {
  { class = "kvo.machine.amstradcpc.cpc6128" },
  { class = "kvo.machine.amstradcpc.cpc6128plus" },
  { class = "kvo.machine.zxspectrum.spectrum48k" },
  { class = "kvo.machine.zxspectrum.plus3" },
  { class = "kvo.machine.zxspectrum.pentagon" },
  { class = "kvo.machine.zxspectrum.zxuno" },
  { class = "kvo.machine.sega.smsntsc" },
  { class = "kvo.machine.sega.sg1000ntsc" },
  { class = "kvo.machine.colecovision.colecovisionntsc" },
  { class = "kvo.machine.msx.hx10" },
}

local rect, inside, meet, show = fit.rect, fit.inside, fit.meet, fit.show

-- The pop-ups shown in a tree, or in a window's layers (drawn and not faded out).
local function popups(root)
  local found = {}
  local function visit(v)
    if not v.visible or (v.color and v.color.a <= 0) then return end
    if v.isKind and v:isKind("kvo.view.popup") then found[#found + 1] = v end
    for _, c in ipairs(v.views or {}) do visit(c) end
  end
  for _, v in ipairs(root.layers or { root }) do visit(v) end
  return found
end

local function within(v, holder)
  while v do
    if v == holder then return true end
    v = v.parent
  end
  return false
end

-- Every open pop-up inside the window and below the bar; no two of them (one not inside the other) overlapping.
local function popupsFit(ctl, what)
  local W, H = ctl.window.w, ctl.window.h
  local top = ctl.chrome.visible and ctl.chrome.h or 0
  local below = { x = 0, y = top, w = W, h = H - top }
  local open = popups(ctl.window)
  for i, p in ipairs(open) do
    local r = rect(p)
    check(inside(r, below), "%s: the pop-up %s at %s inside the window below the bar (%s)", what, p._className,
      show(r), show(below))
    for j = i + 1, #open do
      local q = open[j]
      if not within(q, p) and not within(p, q) then
        check(not meet(r, rect(q)), "%s: the pop-ups %s at %s and %s at %s overlap", what, p._className, show(r),
          q._className, show(rect(q)))
      end
    end
  end
  return #open
end

-- The pop-ups each kind of media panel opens: a name, its opening, the pop-up and what is checked of it.
local function panelPopups(panel)
  local list = {}
  if panel.menu and panel.menu.new and panel.menu.openNew and panel.openMenu then
    -- a drive's pop-up and its new-disk chooser
    list[#list + 1] = { "drive", function() panel:openMenu(0) end, panel.menu }
    list[#list + 1] = { "newdisk", function() panel.menu:openNew() end, panel.menu.new }
  elseif panel.menu and panel.pauseKey then
    -- the tape deck's pop-up and its new-tape chooser
    list[#list + 1] = { "deck", function() panel:pauseKey() end, panel.menu }
    list[#list + 1] = { "newtape", function() panel.menu:openNew() end, panel.menu.new }
  elseif panel.cardPopup and panel.openCard then
    -- a card slot's pop-up, then the partition editor of a new card
    list[#list + 1] = { "card", function() panel:openCard(0) end, panel.cardPopup }
    if panel.partition and panel.newCard then
      list[#list + 1] = { "partition", function() panel.cardPopup:close() panel:newCard(0) end, panel.partition }
    end
  elseif panel.menu and panel.openMenu then
    -- a cartridge slot's pop-up
    list[#list + 1] = { "slot", function() panel:openMenu(1) end, panel.menu }
  end
  return list
end

fit.driver("walk")

gui.steps(function()
  local dw, dh = Window.desktopSize()
  local screen = string.format("%dx%d", dw, dh)
  local part, parts = (os.getenv("KVO_WALK_PART") or "1/1"):match("(%d+)/(%d+)")
  part, parts = tonumber(part), tonumber(parts)
  local ran = 0
  for i, mo in ipairs(MODELS) do
    local cls = classes.get("machine", mo.class)
    if cls and (i - 1) % parts + 1 == part then
      ran = ran + 1
      local tag = screen .. "_" .. mo.class:match("[^.]*$")
      local m = cls.new { path = string.format("%s/m%d.lson", home, i) }
      local win, ctl = fit.open(m, tag)
      gui.answerPanels(win)
      if fit.available(cls) then
        ctl:start()
        gui.frameWait(tag .. " running", function() return ctl:running() and tonumber(m:frame()) > 20 end)
      end
      ctl.mouseDelay = math.huge
      local W, H = win.w, win.h
      local whole = { x = 0, y = 0, w = W, h = H }
      local chrome = ctl.chrome
      local function shot(name) return fit.shot(win, "walk_" .. tag .. "_" .. name) end

      -- developer mode on, as the menu's switch turns it: the debugger's button in the bar
      ctl.developerMode = true
      fit.barOut(ctl, tag)
      shot("bar")
      fit.barFits(ctl, whole, tag .. ", the bar")
      popupsFit(ctl, tag .. ", the bar")

      local room = fit.menuOpen(ctl, tag)
      shot("menu")
      fit.treeInside(ctl.menu, whole, tag .. ", the main menu")
      fit.barFits(ctl, room, tag .. ", the bar beside the menu")
      fit.menuClosed(ctl, tag)

      -- A panel opened by a button's click, shown, checked and photographed; `name` names the pictures.
      local function panelShown(name)
        gui.frameWait(tag .. ": the " .. name .. " panel", function()
          return ctl.panel ~= nil and ctl.panel.color.a >= 1 and not ctl.panel.moving
        end)
        gui.frames(3)
        local panel = ctl.panel
        shot(name)
        fit.treeInside(panel, whole, tag .. ", the " .. name .. " panel")
        popupsFit(ctl, tag .. ", the " .. name .. " panel")
        return panel
      end

      for _, b in ipairs({ "video", "audio", "devices" }) do
        if chrome[b].visible then
          chrome[b]:click(1)
          panelShown(b)
          fit.panelClosed(ctl, tag)
        end
      end

      local keys = {}
      for key in pairs(ctl.mediaButtons) do keys[#keys + 1] = key end
      table.sort(keys)
      for _, key in ipairs(keys) do
        local b = ctl.mediaButtons[key]
        if b.visible and ctl.cmdActions[key] then
          ctl.cmdActions[key]()
          local panel = panelShown(key)
          for _, p in ipairs(panelPopups(panel)) do
            local name, open, pop = p[1], p[2], p[3]
            open()
            gui.frameWait(tag .. ": the " .. name .. " pop-up", function() return pop:isOpen() and not pop.moving end)
            gui.frames(3)
            shot(key .. "_" .. name)
            check(popupsFit(ctl, tag .. ", the " .. key .. " panel's " .. name .. " pop-up") >= 1,
              "%s: the %s pop-up found open", tag, name)
          end
          for _, p in ipairs(popups(panel)) do
            p:close()
            gui.frameWait(tag .. ": the pop-ups closed", function() return not p.visible end)
          end
          fit.panelClosed(ctl, tag)
        end
      end

      -- The debugger workspace from the bar's button, and the drop-down terminal at each of its heights (on the
      -- machines with a debugger).
      if ctl.machine:debugEnabled() then
        gui.frameWait(tag .. ": the debugger's button", function() return chrome.debugger.visible end)
        chrome.debugger:click()
        local ws, stack = ctl.debugger2, ctl.layerStack
        gui.frameWait(tag .. ": the debugger", function() return ws.parent == stack and not stack:busy() end)
        gui.frames(3)
        shot("debugger")
        fit.treeInside(ws, whole, tag .. ", the debugger")
        ctl:closeDebugger()
        gui.frameWait(tag .. ": the debugger closed", function() return ws.parent ~= stack and not stack:busy() end)

        local term = ctl.terminal
        for state = 1, 3 do
          ctl.cmdActions.terminal()
          gui.frameWait(tag .. ": the terminal", function() return term.visible and term.state == state end)
          gui.frames(5)
          shot("terminal" .. state)
          fit.treeInside(term, { x = 0, y = chrome.h, w = W, h = H - chrome.h }, tag .. ", the terminal under the bar")
        end
        ctl.cmdActions.terminal()
      end
      fit.close(ctl)
    end
  end
  fit.finish(ran)
end)
