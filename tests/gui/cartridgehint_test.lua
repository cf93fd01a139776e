-- The consoles that show only black without a cartridge ("-b gx4000", "-b smsntsc", "-b sg1000ntsc" as
-- kvo.startup.boot starts them, with an empty slot): the window says so in its message box, naming the
-- cartridge button and Alt+O, until a cartridge goes in (dropped on the window), and says it again once it is
-- ejected. Each cartridge is a small program of our own: "jr $" over the whole image.
local gui = require("guitest")
local check = gui.check

local home = gui.home("cartridgehint")
noShader = true
local startup = require("kvo.startup")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end

local CONSOLES = { { id = "gx4000", cart = "loop.bin", size = 16384 }, { id = "smsntsc", cart = "loop.sms", size = 32768 },
  { id = "sg1000ntsc", cart = "loop.sg", size = 32768 } }
for _, c in ipairs(CONSOLES) do
  c.path = home .. "/" .. c.cart
  local f = assert(io.open(c.path, "wb"))
  f:write(("\24\254"):rep(c.size / 2))
  f:close()
end

local function hinted(ctl)
  local msg = ctl.msg
  return msg ~= nil and msg.hint == "cartridge" and ctl.messageBox.visible and ctl.messageBox.right == 10
end

local function boot(c)
  local m, win = startup.boot(c.id)
  check(m and win, "%s boots", c.id)
  return m, win, gui.stepInUpdate(win.controller)
end
-- (the first window drives the script's steps from its frames; each next one takes over when it opens; each is left
-- stopped and open)
local first = { boot(CONSOLES[1]) }

gui.steps(function()
  for i, c in ipairs(CONSOLES) do
    local m, win, ctl
    if i == 1 then m, win, ctl = unpack(first) else m, win, ctl = boot(c) end
    gui.frameWait(c.id .. " running", function() return ctl:running() and tonumber(m:frame()) > 10 end)
    gui.frameWait(c.id .. "'s cartridge hint in place", function() return hinted(ctl) end)
    check(ctl.msg.text == "No cartridge inserted" and ctl.msg.subtext:find("Cartridge button", 1, true)
      and ctl.msg.subtext:find("Alt+O", 1, true), "%s: %s / %s", c.id, ctl.msg.text, tostring(ctl.msg.subtext))
    -- the box on the picture, in the warning colour
    local img = gui.presentSettled(win, c.id .. "'s hint")
    gui.save(img, gui.out .. "/cartridgehint_" .. c.id .. ".png")
    local r, g, b = gui.pixel(img, gui.at(win, ctl.messageBox, 6, 6))
    check(r > 120 and g > 70 and b < 60 and r > g, "%s: the hint's box at its place: %d %d %d", c.id, r, g, b)
    -- its two lines of text drawn in light glyphs over it (the box's first draws in the window were only noted
    -- for the driver, its glyphs' texture uploaded at a later draw: blank or smeared lines if that went wrong)
    local box = ctl.messageBox
    local lines = { { box.text, 14, 18 }, { box.sub, 14 + box.text.h + 4, 13 } }
    for i, l in ipairs(lines) do
      local lit = 0
      local x0, y0 = gui.at(win, box, 70, l[2])
      local x1, y1 = gui.at(win, box, box.w - 6, l[2] + l[3])
      for y = y0, y1 do
        for x = x0, x1 do
          local _, _, pb = gui.pixel(img, x, y)
          if pb > 120 then lit = lit + 1 end -- (the box's own blue is under 60)
        end
      end
      check(l[1] ~= nil and lit >= 40, "%s: line %d of the hint drawn (%d light pixels)", c.id, i, lit)
    end

    ctl:dropFiles({ c.path })
    gui.frameWait(c.id .. "'s hint gone with the cartridge", function()
      return not m:cartridgeMissing() and not (ctl.msg and ctl.msg.hint)
    end)
    -- once the insertion's own message has gone, nothing comes back while the cartridge is in
    ctl:closeMessage()
    gui.frames(40)
    check(ctl.msg == nil, "%s: no hint with a cartridge in: %s", c.id, ctl.msg and ctl.msg.text or "")
    -- ejected through the machine: the hint again
    ctl:stop()
    m:eject(1)
    gui.frameWait(c.id .. "'s hint after the eject", function() return hinted(ctl) end)
  end
  gui.finish()
end)
