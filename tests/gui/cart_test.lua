-- The cartridge slot panel over a machine whose cartridge slots are faked (a Spectrum 48K given insertCart and
-- eject that record what they are asked, refuse names containing "bad" and raise for "boom"): the dialog's insert
-- resets, an insert without reset does not; slot 2 leaves slot 1 as it was; a refused file changes nothing and
-- leaves the controller's lock free (the machine keeps running), as does an error inside insertCart; "Eject..." on
-- an empty slot does nothing; a ZIP member's name loses its folders and extension; a click on slot 2 opens the
-- pop-up and "Insert..." puts the picture in place (reference picture). Then the side picture's information text.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

local home = gui.home("cart")
noShader = false

local m = require("spectrumtest").machines(home, "48k")
if not m then return end
local Emulation = require("kvo.controller.emulation")
local CartPanel = require("kvo.layers.panels.device.msx.cart")
local Cart = require("kvo.view.machine.msx.cart")

-- The faked slots.
local slots, resets = {}, 0
function m:insertCart(path, unit)
  if path:find("boom", 1, true) then error("cartridge reader failed") end
  if path:find("bad", 1, true) then return nil end
  slots[unit] = path
  return true
end
function m:eject(unit)
  if not slots[unit] then return nil end
  slots[unit] = nil
  return true
end
local reset = m.reset
function m:reset(hard, ...)
  if hard then resets = resets + 1 end
  return reset(self, hard, ...)
end

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

local function at(v, x, y) return gui.at(win, v, x, y) end

-- The machine still runs: the audio thread is not held by a forgotten lock.
local function runs(what)
  local f0 = tonumber(m:frame())
  gui.frameWait(what, function() return tonumber(m:frame()) > f0 + 5 end)
end

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return tonumber(m:frame()) > 20 end)
  local panel = CartPanel.new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl }
  ctl:transition(panel, false)
  gui.frameWait("the cartridge panel", function() return ctl.monitor.view.parent == panel end)

  -- The dialog: the filters with "zip" added, then an insert with reset.
  win.answers = { home .. "/games/Knight.rom" }
  resets = 0
  panel:insertCart()
  local g = win.lastGroups[1]
  check(g.name == "Cartridge rom" and table.concat(g, ",") == "rom,mx1,bin,zip", "filters %s", table.concat(g, ","))
  check(slots[1] == home .. "/games/Knight.rom" and resets == 1, "inserted into slot 1 with a reset: %s %d", tostring(slots[1]), resets)
  check(panel.cart[1].visible and panel.cart[1].name == "Knight" and panel.menu.cart.visible, "slot 1's picture")
  check(ctl.msg.text == "Cartridge Inserted." and ctl.msg.icon == "mini-sd", "the message")

  -- Slot 2 without reset; slot 1 untouched. A ZIP member's name, "%" kept.
  panel.selectedUnit = 2
  check(panel:insertCartPath(home .. "/a.zip@:zip:@inner.zip@:zip:@dir/sub/100% Fun.v2.mx1", false), "inserted")
  check(resets == 1, "no reset without the argument")
  check(panel.cart[2].name == "100% Fun.v2" and panel.cart[2].label.text == "100% Fun.v2", "the member's name: %s",
    panel.cart[2].name)
  check(panel.cart[1].visible and panel.cart[1].name == "Knight" and slots[1], "slot 1 as it was")

  -- A refused file and an error inside insertCart: nothing changes, the lock is free.
  ctl.msg = nil
  check(panel:insertCartPath(home .. "/bad.rom", true) == false, "refused")
  check(ctl.msg == nil and resets == 1 and panel.cart[2].name == "100% Fun.v2" and slots[2], "nothing changed")
  runs("running after a refused cartridge")
  local ok, err = pcall(panel.insertCartPath, panel, home .. "/boom.rom", true)
  check(not ok and tostring(err):find("cartridge reader failed"), "the error reaches the caller")
  runs("running after an error in insertCart")
  check(panel:insertCartPath(home .. "/second.rom", true) and slots[2] == home .. "/second.rom", "a second insert")

  -- Eject: slot 2 emptied with a reset; an empty slot does nothing.
  resets = 0
  check(panel:eject() == true and not panel.cart[2].visible and not panel.menu.cart.visible and resets == 1, "ejected")
  check(ctl.msg.text == "Cartridge Ejected.", "the eject message")
  ctl.msg = nil
  check(panel:eject() == false and resets == 1 and ctl.msg == nil, "an empty slot: nothing")
  runs("running after the ejects")

  -- A click on slot 2 opens the pop-up; "Insert..." puts the picture in its place.
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  panel.selectedUnit = 1
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.rom2, panel.rom2.w / 2, panel.rom2.h / 2)))
  gui.frameWait("the pop-up", function() return panel.menu:isOpen() end)
  check(panel.selectedUnit == 2, "slot 2 selected")
  gui.frames(30)
  win.answers = { home .. "/Snake Run.rom" }
  local ins = panel.menu.insert
  xdo(string.format("mousemove --window WIN %d %d click 1", at(ins, ins.w / 2, ins.h / 2)))
  gui.frameWait("the cartridge in slot 2", function() return slots[2] == home .. "/Snake Run.rom" end)
  gui.frameWait("the pop-up closed", function() return not panel.menu.visible end)
  gui.movePointer(win, xdo, at(panel.placeHolder, 5, 5))
  ctl:stop()
  local img = gui.presentSettled(win, "the slots")
  gui.save(img, gui.out .. "/cart_slots.png")
  check(panel.cart[2].visible and panel.cart[2].label.text == "Snake Run", "the picture in slot 2")
  -- (the chassis and its slots: the machine's picture and the message above them follow the clock)
  local top = select(2, at(panel.chasis, 0, 0))
  local strip = { w = img.w, h = img.h - top }
  strip.data = ffi.new("u8[?]", strip.w * strip.h * 4)
  ffi.copy(strip.data, img.data + top * img.w * 4, strip.w * strip.h * 4)
  gui.matches(strip, "cart_slots", { tolerance = 8, maxDiff = 500 })

  -- The side picture's information.
  local side = Cart.new { side = true }
  local function lines(info)
    side:setInfo(info)
    local out = {}
    for i, l in ipairs(side.info.data) do
      local t = {}
      for _, r in ipairs(l.runs) do t[#t + 1] = r[2] end
      out[i] = table.concat(t)
    end
    if out[#out] == "" then out[#out] = nil end
    return table.concat(out, "|")
  end
  for _, c in ipairs({
    { { name = "A", mapper = "ASCII8", guessed = true, company = "Co", year = "1986", sha1 = "ab12" },
      "Mapper: ASCII8 Estimated!|Company: Co|Year: 1986|Sha1: ab12" },
    { { name = "B", mapper = "Konami", year = "198x" }, "Mapper: Konami|Year: 0" },
    { { name = "C", company = "Co" }, "Company: Co" },
    { { name = "D" }, "" },
  }) do
    local got = lines(c[1])
    check(got == c[2] and side.label.text == c[1].name, "setInfo %s: %s", c[1].name, got)
  end
  -- the "Estimated!" text is blue, the mapper red
  side:setInfo { mapper = "X", guessed = true }
  local runsOf = side.info.data[1].runs
  check(runsOf[2][1].r > 0.9 and runsOf[3][1].b > 0.9 and runsOf[3][1].r < 0.1, "the colours")
  gui.finish()
end)
