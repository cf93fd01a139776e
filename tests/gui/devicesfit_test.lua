-- The devices panel at the emulation window's smallest size, at the display scale of the server it runs on
-- (ctest runs it at scales 1, 1.5 and 2): for one model of each panel layout the build has firmware for (ROM
-- slots by their labels, the machine's own options view), the window is made as small as its size hints let a
-- window manager make it, the panel opened with Alt+3 and photographed (gui-out/devicesfit_*.png). The window
-- is at least 640 x 480 points; every label's text lies inside its label, every view of the options inside the
-- options box and the box inside the window, clear of the picture's place.
local gui = require("guitest")
local check = gui.check
local fit = require("windowfit")

local home = gui.home("devicesfit")
noShader = true
local arch = require("kvo.architectures")
local classes = require("kvo.classes")
local TextRun = require("brx.render.textRun")
local Emulation = require("kvo.controller.emulation")
require("kvo.view.emulation").time = function() return 10 end
Emulation.time = function() return 0.7 end

-- One model per layout of the panel: the ROM slots' labels and the options view's maker.
local models, seen = {}, {}
for i, e in ipairs(arch.leaves()) do
  local cls = classes.get("machine", e.class)
  if cls and fit.available(cls) then
    local m = cls.new { path = string.format("%s/m%d.lson", home, i) }
    local labels = {}
    for j, slot in ipairs(m:configurableRoms() or {}) do labels[j] = slot.label or "" end
    local key = table.concat(labels, "|") .. "/" .. tostring(m.optionsView)
    if not seen[key] then
      seen[key] = true
      models[#models + 1] = { m = m, name = e.class:match("[^.]*$"), rows = #labels }
    end
  end
end
if #models == 0 then return gui.skip("no model of this build has its firmware (see ../shared/firmware)") end

-- The window's minimum size hint in pixels, as a window manager reads it.
local function minHint(xid)
  local p = io.popen("xprop -id " .. xid .. " WM_NORMAL_HINTS")
  local out = p:read("*a")
  p:close()
  local w, h = out:match("minimum size: (%d+) by (%d+)")
  return tonumber(w), tonumber(h)
end

-- The X ids of the emulation windows shown (those of the models before are hidden, not gone).
local function visibleWindows()
  local p = io.popen("xdotool search --onlyvisible --name '^KVO Emu Window$'")
  local ids = {}
  for line in p:lines() do ids[#ids + 1] = line end
  p:close()
  return ids
end

local function inside(v, box, what)
  local r, b = fit.rect(v), fit.rect(box)
  check(fit.inside(r, b), "%s at %s inside %s", what, fit.show(r), fit.show(b))
end

-- A driver window steps the script; each model's window is opened and closed in turn.
fit.driver("devicesfit")

gui.steps(function()
  for _, mo in ipairs(models) do
    local m, what = mo.m, mo.name
    local win, ctl = fit.open(m, what, 800)
    local s = win:scale()
    local shown = visibleWindows()
    check(#shown == 1, "%s: one emulation window shown: %d", what, #shown)
    local xid = shown[1]
    local function xdo(args)
      local ok = os.execute("xdotool " .. args:gsub("WIN", xid))
      check(ok == 0 or ok == true, "xdotool %s", args)
    end
    -- made as small as the hints allow
    local mw, mh = minHint(xid)
    check(mw and mh, "%s: the window asks for a minimum size", what)
    xdo(string.format("windowsize WIN %d %d", mw, mh))
    gui.frameWait(what .. " at its smallest", function()
      return win.handle.width == mw and win.handle.height == mh and win.w == mw / s and win.h == mh / s
    end)
    check(math.abs(win.w - 640) < 1 and math.abs(win.h - 480) < 1,
      "%s: the smallest window is 640 x 480 points at scale %g: %gx%g", what, s, win.w, win.h)
    xdo("windowfocus --sync WIN")
    xdo("key --window WIN alt+3")
    gui.frameWait(what .. "'s devices panel", function() return ctl.panel and ctl.panel == ctl.devicesPanel end)
    local panel = ctl.panel
    gui.frameWait(what .. "'s panel shown", function() return panel.color.a >= 1 and panel.w == win.w end)
    gui.frames(3)
    gui.save(gui.presentSettled(win, what .. "'s panel"), string.format("%s/devicesfit_%s_%g.png", gui.out, what, s))

    check(#panel.sroms == mo.rows, "%s: %d ROM rows", what, #panel.sroms)
    local box, stack = panel.options, panel.optionsStack
    inside(box, panel, what .. ": the options box")
    local b, place = fit.rect(box), fit.rect(panel.placeHolder)
    check(b.y + b.h <= place.y, "%s: the options box ends (%.1f) above the picture (%.1f)", what, b.y + b.h, place.y)
    local labels = 0
    local function walk(v)
      if v._className == "brx.view.label" then
        labels = labels + 1
        local probe = TextRun.new(v.font, v.size, nil, "left")
        probe:print(v.text)
        probe:layout(true)
        local tw = probe.mw
        check(tw > 0 and tw <= v.w, "%s: the text \"%s\" (%.1f wide) inside its %.1f-wide label", what, v.text,
          tw, v.w)
      end
      for _, c in ipairs(v.views or {}) do
        inside(c, v == stack and stack or box, string.format("%s: %s", what, c.text or c._className))
        walk(c)
      end
    end
    walk(box)
    check(labels >= 1 + mo.rows, "%s: %d labels seen", what, labels)
    win:close()
    gui.frameWait(what .. "'s window hidden", function() return #visibleWindows() == 0 end)
  end
  print(string.format("%d panel layouts checked", #models))
  gui.finish()
end)
