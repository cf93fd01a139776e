-- The emulation window's message box in windows of 640 x 480, 800 x 600 and 1920 x 1080 (the screen's size): a
-- cartridge named with underscores, refused by a 6128 Plus, shows every underscore of its name in the box's second
-- line (the fixed-width font at 14 points: a bar thinner than a pixel, which was lost where it lay across two pixel
-- rows); the Pentagon's lasting "Firmware not available" never lies over the drive pop-up of its disk panel (it is
-- hidden while the pop-up is out, its time standing still) and is back once the pop-up has gone.
-- Pictures: gui-out/messagebox_*.png.
local gui = require("guitest")
local check = gui.check

local home = gui.home("messagebox")
gui.setenv("XDG_DATA_HOME", home .. "/.local/share")
require("kvo.startup").globals()   -- (the firmware vault, empty: the Pentagon waits for it)
require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")

local PLUS, PENTAGON = "kvo.machine.amstradcpc.cpc6128plus", "kvo.machine.zxspectrum.pentagon"
local plusClass = require(PLUS)
local plusAnswer = plusClass.instances:romAvailable()
local withPlus = (plusAnswer == "ok" or plusAnswer == true)
  and require("kvo.machine.amstradcpc.cpc464plus").hasSystem("uk")
if not withPlus then print("NOTE: no 6128 Plus firmware or system cartridge in this build: its part is skipped") end

-- (the windows made before the steps run, as the frame loop makes windows)
local function machine(class, file)
  local m = assert(classes.get("machine", class)).new { path = home .. "/" .. file .. ".lson" }
  local win = Emulation.window(m, nil, {}, 800)
  return { m, win, gui.stepInUpdate(win.controller) }
end
local plus = withPlus and machine(PLUS, "plus") or nil
local pentagon = machine(PENTAGON, "pentagon")

local function resize(win, W, H)
  win:setSize(W, H)
  gui.frameWait(string.format("the window at %dx%d", W, H), function()
    return math.abs(win.w - W) < 1 and math.abs(win.h - H) < 1
  end)
end

-- A view's rectangle in window points, and whether two rectangles meet.
local function rect(v)
  local x, y = v:screenCoords(0, 0)
  local x1, y1 = v:screenCoords(v.w, v.h)
  return { x = x, y = y, w = x1 - x, h = y1 - y }
end
local function meet(a, b)
  return a.x < b.x + b.w - 0.5 and b.x < a.x + a.w - 0.5 and a.y < b.y + b.h - 0.5 and b.y < a.y + a.h - 0.5
end
local function show(r) return string.format("%.0f,%.0f %.0fx%.0f", r.x, r.y, r.w, r.h) end

-- The message box with `m` shown and slid in, in a picture (saved as `name`).
local function shown(win, ctl, what, name)
  local box = ctl.messageBox
  gui.frameWait(what .. " in its place", function()
    return ctl.msg and ctl.msg.t >= 0.5 and box.visible and box.message == ctl.msg and box.built and box.color.a >= 1
  end)
  gui.frames(3)
  win:invalidate()
  local img = gui.present(win)
  gui.save(img, gui.out .. "/messagebox_" .. name .. ".png")
  return img
end

-- The code point indexes (from 0) of the underscores of a text.
local function underscores(text)
  local list, i = {}, 0
  for ch in text:gmatch("[%z\1-\127\194-\244][\128-\191]*") do
    if ch == "_" then list[#list + 1] = i end
    i = i + 1
  end
  return list
end

-- The largest difference (the sum over the three channels) between two pictures in the lower part of each
-- underscore's cell of the box's second line: its rows from the baseline down to the line's end.
local function inkUnder(win, box, a, b, list)
  local sub, out = box.sub, {}
  for _, i in ipairs(list) do
    local x, top, w, lh = sub:rectChar(i)
    local x0, y0 = gui.at(win, box, 70 + x, box.subTop + top + sub.baseline + 0.5)
    local x1, y1 = gui.at(win, box, 70 + x + w, box.subTop + top + lh + 1)
    local best = 0
    for y = y0, y1 do
      for xx = x0, x1 do
        local p, q = { gui.pixel(a, xx, y) }, { gui.pixel(b, xx, y) }
        local d = math.abs(p[1] - q[1]) + math.abs(p[2] - q[2]) + math.abs(p[3] - q[3])
        if d > best then best = d end
      end
    end
    out[#out + 1] = best
  end
  return out
end

gui.steps(function()
  if plus then
    local m, win, ctl = unpack(plus)
    ctl:start()
    gui.frameWait("the Plus running", function() return tonumber(m:frame()) > 20 end)
    -- (the picture holds still under the box)
    ctl:stop()
    local bad = home .. "/invalid_noams.cpr"
    local f = assert(io.open(bad, "wb"))
    f:write("RIFF\16\0\0\0AMS!" .. string.rep("\255", 9))
    f:close()
    for _, size in ipairs({ { 640, 480 }, { 1920, 1080 } }) do
      local W, H = size[1], size[2]
      resize(win, W, H)
      ctl:closeMessage()
      ctl:openFile(bad)
      local refusal = ctl.msg
      check(refusal and refusal.subtext, "%dx%d: the refusal's message", W, H)
      -- (it stays until the test closes it: a frame of a loaded host can take seconds of its time)
      refusal.closeTime, refusal.duration = math.huge, math.huge
      check(refusal.subtext:find("invalid_noams.cpr", 1, true), "the refusal names the file: %s", refusal.subtext)
      local box = ctl.messageBox
      local img = shown(win, ctl, "the refusal", "refused_" .. W)
      check(box.sub and box.sub.text == refusal.subtext, "the refusal's second line: %s",
        tostring(box.sub and box.sub.text))
      -- The same message with hyphens for the underscores (no ink below the baseline; the same advance, and no
      -- break of the line where an underscore was).
      local list = underscores(refusal.subtext)
      local rects = {}
      for _, i in ipairs(list) do rects[#rects + 1] = { box.sub:rectChar(i) } end
      ctl:closeMessage()
      ctl:message { text = refusal.text, subtext = refusal.subtext:gsub("_", "-"), icon = refusal.icon,
        color = refusal.color, closeTime = math.huge, duration = math.huge }
      local plain = shown(win, ctl, "the message without underscores", "hyphens_" .. W)
      for k, i in ipairs(list) do
        local x, top = box.sub:rectChar(i)
        check(x == rects[k][1] and top == rects[k][2], "%dx%d: the hyphens' line laid out as the underscores'", W, H)
      end
      local ink = inkUnder(win, box, img, plain, list)
      for k, d in ipairs(ink) do
        check(d >= 90, "%dx%d: underscore %d of \"%s\" not drawn: %d under the baseline (%s)", W, H, k,
          refusal.subtext, d, table.concat(ink, " "))
      end
      ctl:closeMessage()
    end
    win:close()
  end

  -- The Pentagon's drive pop-up and its lasting message.
  local m, win, ctl = unpack(pentagon)
  local lasting = ctl.msg
  if not (lasting and lasting.fixed) then
    -- (a build with the Pentagon's firmware: a lasting message of the same kind)
    ctl:message { text = "Firmware not available",
      subtext = "Fill \"Pentagon ROM-0\", \"Pentagon ROM-1\", \"Pentagon TR-DOS\" in the Firmware Vault",
      icon = "memory", backgroundColor = "#b800", fixed = true, closeTime = math.huge, duration = math.huge, w = 460 }
    lasting = ctl.msg
  end
  local box = ctl.messageBox
  for _, size in ipairs({ { 800, 600 }, { 1920, 1080 } }) do
    local W, H = size[1], size[2]
    resize(win, W, H)
    ctl:cmdAction("betadisk")
    local panel = m.diskPanel
    check(panel and panel.menu, "%dx%d: the Pentagon's disk panel", W, H)
    gui.frameWait("the disk panel", function()
      return ctl.monitor.view.parent == panel and ctl.panel == panel and panel.color.a >= 1
    end)
    shown(win, ctl, "the lasting message", "pentagon_panel_" .. W)
    local menu = panel.menu
    panel.drives[0].button:click()
    gui.frameWait("drive A's pop-up", function()
      return menu.visible and menu:isOpen() and not menu.moving and menu[menu.from] == menu.margin
    end)
    gui.frames(3)
    win:invalidate()
    gui.save(gui.present(win), string.format("%s/messagebox_pentagon_drive_%d.png", gui.out, W))
    check(ctl.msg == lasting, "%dx%d: the lasting message is still the window's", W, H)
    check(not box.visible or not meet(rect(box), rect(menu)), "%dx%d: the message box at %s over the pop-up at %s",
      W, H, show(rect(box)), show(rect(menu)))
    if not box.visible then
      local t = lasting.t
      gui.frames(5)
      check(lasting.t == t and not box.visible, "%dx%d: the hidden message's time ran on (%.2f from %.2f)", W, H,
        lasting.t, t)
    end
    menu:close()
    gui.frameWait("the pop-up gone", function() return not menu.visible end)
    shown(win, ctl, "the lasting message back", "pentagon_closed_" .. W)
    check(ctl.msg == lasting and box.message == lasting, "%dx%d: the lasting message back", W, H)
    ctl:transition(nil)
    gui.frameWait("the panel closed", function() return ctl.panel == nil end)
  end
  win:close()
  gui.finish()
end)
