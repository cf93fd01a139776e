-- The TurboSound on the machines with their own AY, as a user meets it (the built-in ROMs, the null audio back
-- end, under the sanitizers): the +2A's tile opened from the library, the card added through the devices panel
-- (Alt+3, Audio, Turbo Sound) on the running machine; a tone programmed on the AY ports is heard on the card's
-- first chip with the machine's own AY muted; "Remove Device" gives the tone back to the machine's own AY. Then a
-- machine file of a running 128K with a TurboSound, added with "Open machine..." and its tile clicked: it runs
-- and its card plays. The card's channels are added after the machine's; its loops must go on writing live mixer
-- inputs.
local gui = require("guitest")
local check = gui.check

local home = gui.home("turbosound")
local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path   -- (the tone program, tests/lua/aytone.lua)
noShader = true

if not gui.needFirmware("kvo.machine.zxspectrum.spectrum128k", "kvo.machine.zxspectrum.plus2a") then return end
local startup = require("kvo.startup")
startup.globals()
local Main = require("kvo.controller.main")
local settings = require("kvo.settings")
local lson = require("lumo.data.lson")
local withLock = require("kvo.controller.lock").withLock

local TURBO = "kvo.machine.zxspectrum.devices.audio.turbosound"

local function spit(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

-- The library lists a new +2A; the 128K's file is opened later.
local folder = assert(settings.folder())
local plus2a = home .. "/plus2a.kvo"
spit(plus2a, lson.encode { class = "kvo.machine.zxspectrum.plus2a", title = "Plus 2A" })
local ts128 = home .. "/ts128.kvo"
spit(ts128, lson.encode { class = "kvo.machine.zxspectrum.spectrum128k", title = "128K TurboSound", status = 3,
  devices = { { class = TURBO } } })
spit(folder.machines, lson.encode { plus2a })

-- (the opening runs on a clock the script moves: past its end at once)
local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

-- Opens the tile of the machine file with a click and waits for its machine to run; its window's controller.
local function open(path)
  local tile
  gui.frameWait("the tile of " .. path, function()
    for _, v in ipairs(ctl.mainLayer.grid.views) do
      if v.machine and v.machine.path == path then tile = v end
    end
    return tile ~= nil and not ctl.stack:busy()
  end)
  gui.frames(10)
  local s = win:scale()
  local xdo = gui.xdotool("Kestova")
  local tx, ty = tile:screenCoords(tile.w / 2, 60)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the emulation window", function() return ctl.mainLayer.emuwindows[tile.machine] ~= nil end)
  local ew = ctl.mainLayer.emuwindows[tile.machine]
  local ectl = ew.controller
  local m = tile.machine
  gui.frameWait("the machine running", function()
    return ectl.handle ~= nil and ectl:running() and tonumber(m:frame()) > 100
  end)
  return ectl, m, ew
end

-- Frames the running machine plays from now on.
local function frames(ectl, m, n, what)
  local f0 = tonumber(m:frame())
  gui.frameWait(what, function() return ectl:running() and tonumber(m:frame()) > f0 + n end)
end

local function programTone(ectl, m)
  withLock(ectl, function() require("aytone").program(m) end)
end

-- The swing of mixer channel k over the last audio buffer.
local function swing(m, k) return m.mixer.handle.o[k] end

-- The card's first chip plays the tone, the machine's own AY is silent.
local function cardPlays(ectl, m, card, what)
  programTone(ectl, m)
  gui.frameWait(what .. ": the tone on the card's first chip", function() return swing(m, card.channels[1]) > 0 end)
  frames(ectl, m, 25, what .. ": half a second more")
  check(swing(m, card.channels[1]) > 0 and swing(m, 1) == 0, "%s: the card heard (%g), the machine's AY muted (%g)",
    what, swing(m, card.channels[1]), swing(m, 1))
end

-- Opens the devices panel with Alt+3; the panel.
local function devicesPanel(ectl, xdo)
  xdo("key --window WIN alt+3")
  gui.frameWait("the devices panel", function() return ectl.panel ~= nil and ectl.panel == ectl.devicesPanel end)
  gui.frames(3)
  return ectl.panel
end

local function closePanel(ectl)
  local closed = false
  ectl:transition(nil, false, function() closed = true end)
  gui.frameWait("the panel closed", function() return closed and ectl.panel == nil end)
end

gui.steps(function()
  gui.frames(3)
  now = 2
  gui.frames(2)
  now = 5

  -- The +2A: Turbo Sound added from the devices panel while the machine runs.
  local ectl, m = open(plus2a)
  local xdo = gui.xdotool(m.title)
  xdo("windowfocus --sync WIN")
  local panel = devicesPanel(ectl, xdo)
  local cat, dev
  for _, c in ipairs(panel.catalogue) do
    if c.name == "Audio" then
      cat = c
      for _, d in ipairs(c.childs) do
        if d.name == "Turbo Sound" then dev = d end
      end
    end
  end
  check(cat and dev, "Turbo Sound offered under Audio")
  panel.addButton:click()
  local sheet = panel.selectorSheet
  gui.frameWait("the selector shown", function() return sheet.open and not sheet.sliding end)
  sheet:onSelection(cat)
  sheet:goNext()
  gui.frameWait("the devices page", function() return not sheet.animating end)
  sheet:onSelection(dev)
  check(sheet.next.enabled and not sheet.errorM.visible, "Create offered for the Turbo Sound")
  sheet:goNext()
  local card = m.devices[#m.devices]
  check(card and card._className == TURBO, "the Turbo Sound attached")
  gui.frameWait("the selector gone", function() return not sheet.visible end)
  closePanel(ectl)
  frames(ectl, m, 50, "the +2A running on with the card")
  cardPlays(ectl, m, card, "+2A")

  -- "Remove Device": the machine's own AY plays the tone again.
  panel = devicesPanel(ectl, xdo)
  local tile = panel.grid.views[1]
  check(tile and tile.device == card, "the card's tile")
  local ew = ctl.mainLayer.emuwindows[m]
  local tx, ty = gui.at(ew, tile, tile.w / 2, tile.h / 2)
  xdo(string.format("mousemove --window WIN %d %d click 1", tx, ty))
  gui.frameWait("the tile selected", function() return tile.selected end)
  panel.removeButton:click()
  check(#m.devices == 0, "the card removed")
  closePanel(ectl)
  frames(ectl, m, 50, "the +2A running on without the card")
  programTone(ectl, m)
  gui.frameWait("+2A: the tone on its own AY", function() return swing(m, 1) > 0 end)
  gui.save(gui.present(ew), gui.out .. "/turbosound_plus2a.png")
  ectl:close()
  gui.frames(5)

  -- The 128K's machine file with its TurboSound, added to the library and opened.
  ctl.window.answers = { ts128 }
  ctl:openMachine()
  ectl, m, ew = open(ts128)
  card = m.devices[1]
  check(#m.devices == 1 and card._className == TURBO, "the 128K came with its Turbo Sound")
  frames(ectl, m, 50, "the 128K running on with the card")
  cardPlays(ectl, m, card, "128K")
  gui.save(gui.present(ew), gui.out .. "/turbosound_128k.png")
  ectl:close()
  gui.frames(5)
  gui.finish()
end)
