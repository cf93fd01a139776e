-- The library window as a user meets it, with HOME in a temporary folder: the first start (data folder made,
-- empty grid, no library file, the window against its reference picture after the opening), presses during
-- the opening reaching nothing, the icon-size slider, then a 48K made from the side menu (its save dialog's
-- answer given), opened from its tile and running the start-up screen, its window closed, the tile renamed with
-- the keyboard (its context menu's names light on dark rows), and a second click showing the same window again.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
ffi.cdef [[
char *mkdtemp(char *template);
]]

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local function exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

local function slurp(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

if not tm:romAvailable() then
  print("SKIPPED: no firmware " .. tm.ROM)
  gui.outq:push("quit", "77")
  return
end

local tmpl = ffi.new("char[?]", 32, "/tmp/kvo-lib-XXXXXX")
local home = ffi.string(C.mkdtemp(tmpl))
gui.setenv("HOME", home)
gui.setenv("XDG_DATA_HOME", home .. "/.local/share")
gui.setenv("KVO_AUDIO_DRIVER", "null")

local startup = require("kvo.startup")
startup.globals()
noShader = true
local Main = require("kvo.controller.main")
local arch = require("kvo.architectures")
local settings = require("kvo.settings")

-- The opening runs on a clock the script moves, so the pictures do not depend on the host's speed.
local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)
check(_mainController == ctl, "the controller is published as _mainController")
local folder = assert(settings.folder())

-- The next frame as presented (the window redraws only when something changed: ask for one).
local present = require("librarytest").present

gui.steps(function()
  gui.frameWait("the data folder " .. folder.data, function() return exists(folder.data) end)
  check(not exists(folder.machines), "no machines.lson before the first machine")
  check(#ctl.mainLayer.grid.views == 0, "empty grid")
  check(win.titleText == "Kestova", "title %s", tostring(win.titleText))

  -- Opening: a press on the app bar's menu button during it reaches nothing.
  now = 2
  gui.frames(2)
  local xdo = gui.xdotool("Kestova")
  local mb = ctl.mainLayer.appBar.menuButton
  local s = win:scale()
  local mx, my = mb:screenCoords(mb.w / 2, mb.h / 2)
  -- (the test waits for the press to arrive: a busy host can deliver it after any fixed count of frames, when the
  -- opening would be over)
  local presses = gui.countCalls(ctl, "mouseDown")
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(mx * s), math.floor(my * s)))
  -- (the pointer's move away heard: the click's press and release came before it)
  gui.movePointer(win, xdo, 400, 300)
  check(presses() > 0, "the press arrived")
  check(not ctl.menuOpen, "a press during the opening opened the menu")
  gui.save(present(win), gui.out .. "/library_intro.png")

  now = 5
  gui.frameWait("the opening's end", function() return ctl.animLayer.parent == nil end)
  gui.frames(30)
  local empty = present(win)
  gui.save(empty, gui.out .. "/library_empty.png")
  gui.matches(empty, "library_empty", { tolerance = 8, maxDiff = 400 })

  -- The icon-size slider at 3: 600 x 680 tiles, kept in options.lson.
  ctl.mainLayer.scaleSlider:setValue(3)
  ctl.mainLayer:setIconScale(3)
  local o = slurp(folder.options)
  check(o and o:find("iconScale : 3", 1, true), "iconScale saved: %s", tostring(o))
  ctl.mainLayer:setIconScale(1)

  -- The side menu, then "Create machine..." and the new-machine sheet's 48K leaf; the save dialog's answer.
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(mx * s), math.floor(my * s)))
  gui.frameWait("the side menu", function() return ctl.menuOpen and not ctl.stack:busy() end)
  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_menu.png")
  local row = ctl.mainMenu.rows[1]
  local rx, ry = row:screenCoords(150, 29)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(rx * s), math.floor(ry * s)))
  gui.frameWait("the new-machine sheet", function() return ctl.newMachineSheet.visible and not ctl.stack:busy() end)
  gui.frames(10)
  gui.save(present(win), gui.out .. "/library_new.png")
  -- GTK's save dialog itself, opened in the last folder, answered with a name typed and Return.
  local _, leaf = arch.find("zx48k")
  ctl.options.lastFolder = home
  local path = home .. "/My 48K.kvo"
  ctl:selector(leaf)
  -- (on a busy host the dialog may take seconds to show, to take the focus and to answer: Return is sent again
  -- while the dialog is still there without the file written)
  local typed = os.execute("timeout 60 xdotool search --sync --onlyvisible --name '^Save File$' windowfocus --sync"
    .. " type --delay 30 'My 48K'")
  check(typed == 0 or typed == true, "no save dialog to type into")
  gui.frames(5)
  for _ = 1, 4 do
    os.execute("timeout 30 xdotool search --onlyvisible --name '^Save File$' windowfocus --sync key Return")
    if gui.waitUpTo(15, function() return exists(path) end) then break end
  end
  gui.frameWait("the machine file", function() return exists(path) end)
  check(slurp(folder.machines):find("My 48K.kvo", 1, true), "machines.lson lists it")
  check(slurp(folder.options):find("lastFolder", 1, true) and ctl.options.lastFolder == home,
    "the dialog's folder kept as lastFolder: %s", tostring(ctl.options.lastFolder))
  local saveAnswer
  function win:savePanel(filter, cb)
    check(filter[1].name == "Kestova (*.kvo)", "filter %s", tostring(filter[1].name))
    saveAnswer = cb
  end
  ctl:selector(leaf)
  check(saveAnswer, "no save dialog")
  -- The same path again: the message, nothing changes, the program runs on.
  saveAnswer(home .. "/My 48K.kvo")
  check(#ctl.mainLayer.grid.views == 1, "one tile")
  gui.frames(60)
  gui.save(present(win), gui.out .. "/library_one.png")

  -- A click on the tile opens its emulation window, running.
  local tile = ctl.mainLayer.grid.views[1]
  local tx, ty = tile:screenCoords(tile.w / 2, 60)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the emulation window", function() return ctl.mainLayer.emuwindows[tile.machine] ~= nil end)
  local ew = ctl.mainLayer.emuwindows[tile.machine]
  local ectl = ew.controller
  gui.frameWait("the machine running", function()
    return ectl.handle ~= nil and ectl:running() and tonumber(tile.machine:frame()) > 260
  end)
  check(tm.screenText(tile.machine)[24]:find("1982 Sinclair Research Ltd", 1, true), "start-up screen")

  -- Closed from its window: hidden; the machine file kept.
  ectl:close()
  gui.frames(5)
  check(exists(path), "machine file still there")

  -- Renamed on its tile: a right click, the context menu's "Rename", the new name typed.
  xdo(string.format("mousemove --window WIN %d %d click 3", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the context menu", function() return ctl.mainLayer.menu.modal end)
  gui.frames(20)
  local context = present(win)
  gui.save(context, gui.out .. "/library_context.png")
  local menu = ctl.mainLayer.menu
  -- its names light on the dark rows (they were dark grey on grey): the lightest pixel right of the icons, per row
  for i, name in ipairs({ "Run", "Rename", "Close" }) do
    local light, dark = 0, 255
    for y = (i - 1) * 20 + 3, i * 20 - 3 do
      for x = 40, 120 do
        local px, py = math.floor(select(1, menu:screenCoords(x, y)) * s), math.floor(select(2, menu:screenCoords(x, y)) * s)
        local r, g, b = gui.pixel(context, px, py)
        light, dark = math.max(light, math.min(r, g, b)), math.min(dark, math.max(r, g, b))
      end
    end
    check(light >= 170 and dark <= 110, "%q: its lightest pixel %d, its darkest %d", name, light, dark)
  end
  local rx2, ry2 = menu:screenCoords(100, 30)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(rx2 * s), math.floor(ry2 * s)))
  gui.frameWait("the name editor taking the keyboard", function() return win.focusView == tile.textEdit end)
  xdo("windowfocus --sync WIN")
  xdo("key End")
  xdo("key --repeat 40 BackSpace")
  xdo("type 'Home Box'")
  xdo("key Return")
  gui.frameWait("the new name", function() return tile.machine.title == "Home Box" end)
  gui.frameWait("the title saved in the machine file", function() return (slurp(path) or ""):find("Home Box", 1, true) end)
  gui.save(present(win), gui.out .. "/library_renamed.png")

  -- A second click shows the same window again.
  local ups = gui.countCalls(ctl, "mouseUp")
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the second click", function() return ups() > 0 end)
  gui.frames(2)
  check(ctl.mainLayer.emuwindows[tile.machine] == ew, "the same window")
  ectl:close()
  gui.frames(3)

  -- The update notice: a newer version's answer shows the banner with the host and the version.
  local res = require("lumo.net.http.response").new(200)
  res:write("{ major = 99, minor = 1, revision = 2 }")
  ctl:versionAnswer(res)
  gui.frames(5)
  local banner = ctl.mainLayer.banner
  local text = ctl.mainLayer.bannerText.text
  check(banner.visible and text:find("New Version Available in ", 1, true) and text:find("v99.1.2", 1, true),
    "the update banner: %s", tostring(text))
  gui.save(present(win), gui.out .. "/library_update.png")
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
