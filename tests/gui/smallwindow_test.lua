-- Emulation windows at their default size and at their smallest (640 x 480), for the models with the most media
-- buttons the build has firmware for (a 6128 Plus with an X-Mem, a 464 Plus, a +3 with a DivMMC), the ZX-Uno's
-- mixer (beeper, Covox and its TurboSound's two AYs) and a Pentagon waiting for the firmware vault: the bar's media
-- buttons clear of its volume group and meters; the main menu's lines, links and castle clear of its entries; the
-- audio panel's boxes and mixer inside the window, the mixer scrolling to its last strips, the low-pass box's
-- title below the bar; the lasting "Firmware not available" box, its second line white, clear of the devices
-- panel's title and ROM rows; a refused cartridge's message inside its box. Pictures: gui-out/smallwindow_*.png.
local gui = require("guitest")
local check = gui.check
local fit = require("windowfit")

-- (the firmware vault empty: the Pentagon waits for it; the ZX-Uno runs through the stand-ins, its mixer is what is
-- looked at)
local home = fit.start("smallwindow")
local classes = require("kvo.classes")

local MODELS = {
  { class = "kvo.machine.amstradcpc.cpc6128plus", devices = { "kvo.machine.amstradcpc.devices.mem.xmem" },
    cartridge = true },
  { class = "kvo.machine.amstradcpc.cpc464plus" },
  { class = "kvo.machine.zxspectrum.plus3", devices = { "kvo.machine.zxspectrum.devices.storage.divmmc" } },
  { class = "kvo.machine.zxspectrum.zxuno", mixer = true },
  { class = "kvo.machine.zxspectrum.pentagon", firmware = false },
}

local rect, meet, show = fit.rect, fit.meet, fit.show

-- The brightest green of a rectangle (window points) of a picture: on a red ground, how light its text is.
local function brightest(img, win, r)
  local s = win:scale()
  local best = 0
  for y = math.floor(r.y * s), math.floor((r.y + r.h) * s) - 1 do
    for x = math.floor(r.x * s), math.floor((r.x + r.w) * s) - 1 do
      if x >= 0 and y >= 0 and x < img.w and y < img.h then
        local _, cg = gui.pixel(img, x, y)
        best = math.max(best, cg)
      end
    end
  end
  return best
end

fit.driver("smallwindow")

local function opened(win, ctl, what)
  gui.frameWait(what .. " shown", function() return ctl.panel and ctl.panel.color.a >= 1 end)
  gui.frames(3)
end

local function closed(ctl)
  ctl:transition(nil)
  gui.frameWait("the panel closed", function() return ctl.panel == nil end)
  gui.frames(2)
end

gui.steps(function()
  local ran = 0
  for i, mo in ipairs(MODELS) do
    local cls = classes.get("machine", mo.class)
    local wanted = mo.firmware ~= false
    if cls and fit.available(cls) == wanted then
      ran = ran + 1
      local tag = mo.class:match("[^.]*$")
      local m = cls.new { path = string.format("%s/m%d.lson", home, i) }
      local win, ctl = fit.open(m, tag)
      for _, name in ipairs(mo.devices or {}) do ctl:addDevice(require(name).new { controller = ctl }) end
      if wanted then
        ctl:start()
        gui.frameWait(tag .. " running", function() return ctl:running() and tonumber(m:frame()) > 20 end)
      end
      ctl.mouseDelay = math.huge
      for _, size in ipairs({ { win.w, win.h }, { 640, 480 } }) do
        local W, H = size[1], size[2]
        win:setSize(W, H)
        gui.frameWait(tag .. " at " .. W .. "x" .. H, function() return math.abs(win.w - W) < 1 and math.abs(win.h - H) < 1 end)
        local at = string.format("%s_%d", tag, math.floor(W))
        local function shot(name)
          win:invalidate()
          local img = gui.present(win)
          gui.save(img, string.format("%s/smallwindow_%s_%s.png", gui.out, at, name))
          return img
        end

        -- The bar: no media button on the volume group.
        ctl:animateIn()
        local chrome = ctl.chrome
        gui.frameWait(at .. ": the bar out", function() return chrome.visible and chrome.top == 0 end)
        gui.frames(3)
        shot("bar")
        local vol = rect(chrome.volumeGroup)
        local media = 0
        for _, b in ipairs(chrome.rightStack.views) do
          if b.visible then
            media = media + 1
            check(not meet(rect(b), vol), "%s: a media button at %s on the volume group at %s", at, show(rect(b)), show(vol))
          end
        end
        check(media >= 1, "%s: media buttons on the bar", at)
        for _, v in ipairs({ chrome.volumeSlider, chrome.meterL, chrome.meterR }) do
          local r = rect(v)
          check(r.x >= vol.x - 0.5 and r.x + r.w <= vol.x + vol.w + 0.5 and r.y >= 0 and r.y + r.h <= 40.5,
            "%s: the volume group's %s at %s inside it (%s)", at, v._className, show(r), show(vol))
        end

        -- The main menu: its foot clear of its entries.
        ctl:onMainMenu()
        local menu = ctl.menu
        gui.frameWait(at .. ": the main menu", function() return ctl.menuOpen and not ctl.layerStack:busy() end)
        gui.frames(3)
        shot("menu")
        local entries = { menu.list, menu.devSwitch }
        local foot = { menu.credit, menu.origin, menu.castle }
        for _, icon in ipairs(menu.linkIcons) do foot[#foot + 1] = icon end
        for _, v in ipairs(foot) do
          if v.visible then
            for _, e in ipairs(entries) do
              if e and e.visible then
                check(not meet(rect(v), rect(e)), "%s: the menu's %s at %s on its entries at %s", at, v._className,
                  show(rect(v)), show(rect(e)))
              end
            end
          end
        end
        ctl:onMainMenu()
        gui.frameWait(at .. ": the menu gone", function() return not ctl.menuOpen and not ctl.layerStack:busy() end)

        -- The audio panel: every box and strip inside the window, the filter box's title below the bar.
        ctl:audioP()
        opened(win, ctl, at .. ": the audio panel")
        local panel = ctl.panel
        shot("audio")
        local title = rect(panel.filterBox.title)
        check(title.y >= 40, "%s: the low-pass box's title at %s, under the bar", at, show(title))
        for _, v in ipairs({ panel.outputBox, panel.filterBox, panel.audioView }) do
          local r = rect(v)
          check(r.x >= 0 and r.y >= 40 and r.x + r.w <= W + 0.5 and r.y + r.h <= H + 0.5, "%s: %s at %s inside the window",
            at, v._className, show(r))
        end
        if mo.mixer then
          local v = panel.audioView
          local last = v.views[#v.views]
          if v:scrolls() then
            v.scrollBar:mouseWheel(0, 0, 0, 0, 10000)
            gui.frames(3)
          end
          -- (the group's place in the row, less the row's scroll)
          local x0 = last.x - v.content.x
          check(x0 >= -0.5 and x0 + last.w <= v.w + 0.5, "%s: the mixer's last strip group at %g..%g shown in its %g",
            at, x0, x0 + last.w, v.w)
          shot("audio_end")
        end
        closed(ctl)

        -- The devices panel: the title and the ROM rows clear of a message box.
        ctl:devices()
        opened(win, ctl, at .. ": the devices panel")
        panel = ctl.panel
        local img = shot("devices")
        local box = ctl.messageBox
        if not wanted then
          check(box.visible and ctl.msg and ctl.msg.fixed and ctl.msg.text == "Firmware not available",
            "%s: the lasting message", at)
          local b = rect(box)
          check(not meet(b, rect(panel.options)), "%s: the message at %s on the devices panel's options at %s", at,
            show(b), show(rect(panel.options)))
          check(not meet(b, rect(panel.box)), "%s: the message at %s on the devices list at %s", at, show(b),
            show(rect(panel.box)))
          check(b.x >= 0 and b.y >= 40 and b.x + b.w <= W + 0.5 and b.y + b.h <= H + 0.5, "%s: the message at %s inside the window",
            at, show(b))
          -- its second line white (it was a dim grey)
          local sub = { x = b.x + 70, y = b.y + 36, w = b.w - 80, h = b.h - 40 }
          check(brightest(img, win, sub) >= 195, "%s: the second line's brightest green %d (the grey one reached 185 at most)", at, brightest(img, win, sub))
        end
        closed(ctl)
        if not wanted then
          local img2 = shot("message")
          local b = rect(box)
          local sub = { x = b.x + 70, y = b.y + 36, w = b.w - 80, h = b.h - 40 }
          check(brightest(img2, win, sub) >= 195, "%s: the second line's brightest green %d (the grey one reached 185 at most)", at, brightest(img2, win, sub))
        end
      end

      -- A refused cartridge: its reason inside the message box, the picture below the box as it was (the machine
      -- stopped: its picture holds still).
      if mo.cartridge then
        ctl:stop()
        -- (the devices panel's closing moves the picture back to its full size with a bounce, which outlasts a few
        -- frames on a loaded host: the picture before is taken once it has ended)
        gui.frameWait("the picture back at its full size", function()
          return not ctl.background.animations[ctl] and not ctl.monitor.animations[ctl.monitor]
        end)
        gui.frames(5)
        win:invalidate()
        local before = gui.present(win)
        gui.save(before, string.format("%s/smallwindow_%s_unrefused.png", gui.out, tag))
        local bad = home .. "/broken.cpr"
        local f = assert(io.open(bad, "wb"))
        f:write("RIFF\16\0\0\0AMS!" .. string.rep("\255", 9))
        f:close()
        ctl:openFile(bad)
        gui.frameWait("the refusal's message", function() return ctl.msg and ctl.msg.subtext end)
        local box = ctl.messageBox
        gui.frameWait("the message in place", function() return box.right == 10 and box.built end)
        gui.frames(3)
        win:invalidate()
        local img = gui.present(win)
        gui.save(img, string.format("%s/smallwindow_%s_refused.png", gui.out, tag))
        local b = rect(box)
        local s = win:scale()
        local changed = 0
        for y = math.floor((b.y + b.h + 2) * s), math.floor((b.y + b.h + 40) * s) do
          for x = math.floor(b.x * s), math.floor((b.x + b.w) * s) - 1 do
            local p = { gui.pixel(before, x, y) }
            local q = { gui.pixel(img, x, y) }
            if math.abs(p[1] - q[1]) + math.abs(p[2] - q[2]) + math.abs(p[3] - q[3]) > 24 then changed = changed + 1 end
          end
        end
        check(changed == 0, "the refused cartridge's message (%s) runs past its box: %d pixels changed below it",
          show(b), changed)
      end
      fit.close(ctl)
    end
  end
  fit.finish(ran, " (see ../shared/firmware)")
end)
