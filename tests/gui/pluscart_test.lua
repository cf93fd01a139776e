-- A CPC 6128 Plus with a CPC Dandanator, in its emulation window, with the pointer on the bar: the machine's own
-- cartridge button stays beside the board's button, each opening its own panel, the media buttons in their fixed
-- order; once the board is removed its button and action are gone and the machine's cartridge button still opens
-- the cartridge port. The cartridge and the board show pictures of their own.
local gui = require("guitest")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128plus") then return end
if not require("kvo.machine.amstradcpc.cpc464plus").hasSystem("uk") then
  return gui.skip("no Plus system cartridge in this build (see ../shared/firmware/cpc-plus)")
end

local home = gui.home("pluscart")
-- (the program's start-up globals: the window fills the toolbar's atlas the media buttons draw from)
require("kvo.startup").globals()
require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")
local Dan = require("kvo.machine.amstradcpc.devices.cartridge.cpcdandanator")

local m = assert(classes.get("machine", "kvo.machine.amstradcpc.cpc6128plus")).new { path = home .. "/plus.lson" }
local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

local function keys(t)
  local out = {}
  for k in pairs(t) do out[#out + 1] = k end
  table.sort(out)
  return table.concat(out, " ")
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the Plus running", function() return tonumber(m:frame()) > 20 end)
  win:title("kvo pluscart")
  gui.frameWait("the title", function()
    local ok = os.execute("xdotool search --name '^kvo pluscart$' >/dev/null 2>&1")
    return ok == 0 or ok == true
  end)
  local xdo = gui.xdotool("kvo pluscart")
  xdo("windowraise WIN windowfocus --sync WIN")
  local chrome = ctl.chrome
  -- A media button pressed on the bar: the pointer brings the bar out and stays on it.
  -- (each move waited for before what follows it: on a busy host a click could land before the pointer's move
  -- to the button was heard)
  -- (the button's place is read from a drawn frame: a window is laid out when it is drawn, and on a loaded host
  -- the bar can be out for some frames before the frame that places it is drawn)
  -- What each press did is noted (the presses heard, the panels asked for and from where), so that a press that
  -- did not show its panel says where it went.
  local heard = {}
  local function note(fmt, ...) heard[#heard + 1] = string.format(fmt, ...) end
  local mouseDown = ctl.mouseDown
  function ctl:mouseDown(b, x, y, ...)
    note("press %d at %d, %d", b, x, y)
    return mouseDown(self, b, x, y, ...)
  end
  local transition = ctl.transition
  function ctl:transition(panel, ...)
    local info = debug.getinfo(2, "Sl")
    local which = panel == m.cartPanel and "cart" or panel == nil and "none" or tostring(panel._className or panel)
    note("panel %s from %s:%d", which, info.short_src:match("[^/]*/[^/]*$") or info.short_src, info.currentline)
    return transition(self, panel, ...)
  end
  -- The bar stays out once it has come: on a loaded host a frame or two can take up its two idle seconds, and it
  -- would slide away before it was seen out or under the pointer.
  ctl.mouseDelay = math.huge
  local function press(view, name)
    gui.movePointer(win, xdo, gui.at(win, chrome, 400, 300))
    gui.frameWait("the bar out", function() return chrome.visible and chrome.top == 0 end)
    gui.present(win)
    local x, y = gui.at(win, view, view.w / 2, view.h / 2)
    heard = { string.format("%s's button at %d, %d", name, x, y) }
    gui.movePointer(win, xdo, x, y)
    xdo("click 1")
  end
  -- Waits until the panel shows; a time-out names what the press did.
  local function shows(what, pred)
    if not gui.waitUpTo(60, pred) then
      check(false, "time-out while waiting for %s: %s", what, table.concat(heard, "; "))
    end
  end
  local cart = ctl.mediaButtons.cart
  check(cart and chrome.mediaViews.cart == cart, "the Plus's cartridge button")

  local d = Dan.new { controller = ctl }
  ctl:addDevice(d)
  check(m.dandanator == d and d.panel, "the Dandanator in, with its panel")
  check(ctl.mediaButtons.cart == cart and chrome.mediaViews.cart == cart, "the Plus's button kept: %s",
    keys(ctl.mediaButtons))
  local board = ctl.mediaButtons.dandanator
  check(board and board ~= cart and chrome.mediaViews.dandanator == board, "the board's own button: %s",
    keys(ctl.mediaButtons))
  -- each with a picture of its own, from the toolbar's
  check(cart.region == "cart" and board.region == "dandanator", "the pictures: cartridge %s, board %s",
    tostring(cart.region), tostring(board.region))
  -- the buttons along the bar in their fixed order, the board's before the ZIP explorer's (it came after it, and
  -- the next session, which attaches the board before the ZIP button is made, had another order)
  local function order()
    local byView, out = {}, {}
    for k, v in pairs(chrome.mediaViews) do byView[v] = k end
    for _, v in ipairs(chrome.rightStack.views) do out[#out + 1] = byView[v] or "?" end
    return table.concat(out, " ")
  end
  check(order() == "tape disk cart dandanator zip", "the media buttons' order: %s", order())
  gui.frames(3)
  press(cart, "cart")
  shows("the cartridge port", function() return ctl.panel == m.cartPanel end)
  gui.frames(20)
  press(board, "board")
  shows("the Dandanator panel", function() return ctl.panel == d.panel end)
  gui.frames(20)
  gui.save(gui.present(win), gui.out .. "/pluscart_dandanator.png")

  ctl:transition(nil)
  ctl:removeDevice(d)
  check(m.dandanator == nil and ctl.mediaButtons.dandanator == nil and ctl.cmdActions.dandanator == nil
    and chrome.mediaViews.dandanator == nil, "the board's button and action gone: %s / %s", keys(ctl.mediaButtons),
    keys(ctl.cmdActions))
  check(ctl.mediaButtons.cart == cart and chrome.mediaViews.cart == cart, "the Plus's button still there")
  check(order() == "tape disk cart zip", "the media buttons' order: %s", order())
  gui.frames(10)
  press(cart, "cart")
  shows("the cartridge port again", function() return ctl.panel == m.cartPanel end)
  gui.frames(10)
  ctl:stop()
  gui.frames(5)
  gui.finish()
end)
