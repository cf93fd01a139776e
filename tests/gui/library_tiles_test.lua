-- The library driven with the pointer and the keys: the side menu's pictures and the firmware vault's list; three
-- rows of tiles: the tile menu (a right click)
-- opens where the pointer is on every row; its "Rename" selects the whole name, so that what is typed replaces
-- it, and Shift+Home and Ctrl+A select it again; a tile's emulation window carries the machine's name as its
-- title (renamed with it); a window closed while it is opening (destroyed, or closed as a window manager does) is
-- opened again by the next click on its tile, and the frame loop does not spin over a destroyed one.
local gui = require("guitest")
local check = gui.check

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

if not tm:romAvailable() then
  print("SKIPPED: no firmware " .. tm.ROM)
  gui.outq:push("quit", "77")
  return
end

local home = gui.home("tiles")
local startup = require("kvo.startup")
startup.globals()
noShader = true
local Main = require("kvo.controller.main")
local arch = require("kvo.architectures")

local now = 0
local win = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)

local present = require("librarytest").present

-- The X windows titled `name`, by id (only those on the screen when `shown`).
local function xwindows(name, shown)
  local p, ids = io.popen(string.format("xdotool search %s--name '^%s$'", shown and "--onlyvisible " or "", name)), {}
  for id in p:lines() do ids[id] = true end
  p:close()
  return ids
end

-- The X window of that exact title appears within a minute.
local function titled(name)
  local ok = os.execute(string.format("timeout 60 xdotool search --sync --name '^%s$' >/dev/null", name))
  return ok == 0 or ok == true
end

gui.steps(function()
  now = 5
  gui.frameWait("the opening's end", function() return ctl.animLayer.parent == nil end)
  local xdo = gui.xdotool("Kestova")
  xdo("windowfocus --sync WIN")
  local s = win:scale()
  local function at(v, x, y)
    local sx, sy = v:screenCoords(x, y)
    return math.floor(sx * s), math.floor(sy * s)
  end

  -- The side menu: each entry with its own picture; the firmware vault lists the HX-10 images as optional (the
  -- HX-10 starts C-BIOS without them).
  xdo(string.format("mousemove --window WIN %d %d click 1", at(ctl.mainLayer.appBar.menuButton, 10, 10)))
  gui.frameWait("the side menu", function() return ctl.menuOpen and not ctl.stack:busy() end)
  local pictures = {}
  for i, row in ipairs(ctl.mainMenu.rows) do
    local name = row.entry.image
    check(not pictures[name], "%s shows the picture of %s (%s)", row.entry.name, tostring(pictures[name]), name)
    pictures[name] = row.entry.name
  end
  local vaultRow = ctl.mainMenu.rows[4]
  check(vaultRow.entry.action == "romvault", "the fourth entry is the vault")
  xdo(string.format("mousemove --window WIN %d %d click 1", at(vaultRow, 150, 29)))
  local sheet = ctl.romvaultSheet
  gui.frameWait("the vault sheet", function() return sheet.visible and not ctl.stack:busy() end)
  -- each entry: its name, then its digest and its size and status
  local function entries()
    local lines, found = {}, {}
    for _, line in ipairs(sheet.terminal.data or {}) do
      local l = {}
      for _, r in ipairs(line.runs) do l[#l + 1] = r[2] end
      lines[#lines + 1] = table.concat(l)
    end
    for k, line in ipairs(lines) do
      if line:find("^%s*hx%-10d?%s*$") then found[#found + 1] = table.concat(lines, "\n", k, math.min(k + 2, #lines)) end
    end
    return found, table.concat(lines, "\n")
  end
  check(gui.waitUpTo(60, function() return #entries() == 2 end), "the two HX-10 images listed: %s",
    select(2, entries()))
  for _, e in ipairs(entries()) do check(not e:find("REQUIRED", 1, true), "%s", e) end
  gui.frames(20)
  gui.save(present(win), gui.out .. "/library_tiles_vault.png")
  sheet:hide()
  gui.frameWait("the vault closed", function() return not sheet.visible and not ctl.stack:busy() end)
  gui.frameWait("the side menu closed", function() return not ctl.menuOpen and not ctl.stack:busy() end)

  -- A +3: its "v4.0" badge on one line inside the badge (the text wrapped, "0" under the badge).
  function win:savePanel(_, cb) cb(self.nextPath) end
  win.nextPath = home .. "/Plus3.kvo"
  ctl:selector(select(2, arch.find("zx+3")))
  local layer = ctl.mainLayer
  local plus3 = layer.grid.views[#layer.grid.views]
  local badge = plus3.image and plus3.image.labelView
  check(badge and badge.text == "v4.0", "the +3's badge")
  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_tiles_plus3.png")
  local run = badge.run
  check(run and not run.dirty, "the badge drawn")
  check(run.h <= run.advancey * 1.2 and run.mw <= badge.w - 8, "the badge's text on one line inside it: %.1f high "
    .. "(a line %.1f), %.1f wide in %d", run.h, run.advancey, run.mw, badge.w)
  layer.grid:remove(plus3)

  -- Sixteen 48Ks (the save dialog answered with each one's path), small tiles: three rows or more.
  local _, leaf = arch.find("zx48k")
  for i = 1, 16 do
    win.nextPath = string.format("%s/Box %02d.kvo", home, i)
    ctl:selector(leaf)
  end
  check(#layer.grid.views == 16, "16 tiles, not %d", #layer.grid.views)
  layer.scaleSlider:setValue(0.4)
  layer:setIconScale(0.4)
  gui.frames(30)
  local rows, tiles = {}, {}
  for _, t in ipairs(layer.grid.views) do
    if not rows[t.to.y] then
      rows[t.to.y] = true
      tiles[#tiles + 1] = t
    end
  end
  check(#tiles >= 3, "three rows, not %d", #tiles)

  -- The menu opens at the pointer on each row (it went one row lower per row).
  local menu = layer.menu
  for row = 1, 3 do
    local tile = tiles[row]
    local px, py = at(tile, tile.w / 2, 40)
    xdo(string.format("mousemove --window WIN %d %d click 3", px, py))
    gui.frameWait("the tile menu", function() return menu.modal end)
    gui.frames(10)
    local mx, my = at(menu, 0, 0)
    check(math.abs(my - py) <= 30 * s and math.abs(mx - px) <= 30 * s,
      "row %d: the menu at %d,%d, the pointer at %d,%d", row, mx, my, px, py)
    if row == 3 then gui.save(present(win), gui.out .. "/library_tiles_menu.png") end
    if row < 3 then
      menu:hideModal()
      gui.frameWait("the menu gone", function() return not menu.visible end)
    end
  end

  -- "Rename" on row 3's tile: the whole name selected, the typed name replaces it.
  local tile = tiles[3]
  local edit = tile.textEdit
  local rx, ry = at(menu, 100, 30)
  xdo(string.format("mousemove --window WIN %d %d click 1", rx, ry))
  gui.frameWait("the name editor taking the keyboard", function() return win.focusView == edit end)
  gui.frames(5)
  gui.save(present(win), gui.out .. "/library_tiles_rename.png")
  xdo("type 'Attic'")
  gui.frameWait("the name replaced", function() return edit.text == "Attic" end)
  -- Shift+Home selects back to the start, Ctrl+A the whole name.
  xdo("key shift+Home")
  xdo("type 'Den'")
  gui.frameWait("Shift+Home and typing", function() return edit.text == "Den" end)
  xdo("key End ctrl+a")
  xdo("type 'Loft'")
  xdo("key Return")
  gui.frameWait("the new name", function() return tile.machine.title == "Loft" end)

  -- A click opens its window, titled with the machine's name; renamed again, the title follows.
  local tx, ty = at(tile, tile.w / 2, 40)
  xdo(string.format("mousemove --window WIN %d %d click 1", tx, ty))
  gui.frameWait("the emulation window", function() return layer.emuwindows[tile.machine] ~= nil end)
  check(titled("Loft"), "no window titled Loft")
  local ew = layer.emuwindows[tile.machine]
  ew.controller:close()
  -- (a click on a tile before the closed window's X window has gone would land on that window where it covers the
  -- library: the main thread destroys it a while after the close on a busy host)
  gui.frameWait("the window titled Loft off the screen", function() return next(xwindows("Loft", true)) == nil end)

  -- A window closed while it is opening, before its first frame, on one tile each: its X window destroyed (as
  -- `xdotool windowclose` or a killed window does), or asked to close as a window manager does (WM_DELETE_WINDOW,
  -- kvo_wmclose). The next click on the tile opens a window that runs the machine: a new one in place of the
  -- destroyed one, whose natives are freed. Once that window is closed too, the frame loop draws nothing over the
  -- still library (the global `fps`, frames with a window drawn in the last whole second, falls to 0): it spun
  -- over the destroyed window before.
  local wmclose = os.getenv("KVO_WMCLOSE") or "./kvo_wmclose"
  local closes = {
    { tile = tiles[1], how = "xdotool windowclose", destroyed = true },
    { tile = tiles[2], how = wmclose },
  }
  for _, case in ipairs(closes) do
    local t = case.tile
    local m0 = t.machine
    local name = require("kvo.layers.mainLayer").windowTitle(m0)
    -- (the machines share a name, and so their windows' titles: the new X window is the one not there before)
    local before = xwindows(name)
    local fx, fy = at(t, t.w / 2, 40)
    xdo(string.format("mousemove --window WIN %d %d click 1", fx, fy))
    -- (the click reads the machine from its file: the tile's machine is the one read then)
    gui.frameWait("the new window", function() return layer.emuwindows[t.machine] ~= nil end)
    local first = layer.emuwindows[t.machine]
    check(first.frames == nil, "the window drew %s frames before it was closed", tostring(first.frames))
    local closed = gui.countCalls(first.controller, "close")
    local xid
    local t0 = os.time()
    repeat
      for id in pairs(xwindows(name)) do
        if not before[id] then xid = id end
      end
    until xid or os.time() - t0 > 60 * gui.scale
    check(xid, "no new window titled %s", name)
    local ok = os.execute(case.how .. " " .. xid)
    check(ok == 0 or ok == true, "%s failed", case.how)
    gui.frameWait(case.how .. ": the close reaching the window", function() return closed() > 0 end)
    gui.frameWait(case.how .. ": its X window off the screen", function() return not xwindows(name, true)[xid] end)
    xdo(string.format("mousemove --window WIN %d %d click 1", fx, fy))
    local live
    gui.frameWait(case.how .. ": a window running the machine", function()
      local m = t.machine
      live = layer.emuwindows[m]
      local c = live and live.controller
      return c and c.handle ~= nil and live:canDraw() and c:running() and tonumber(m:frame()) > 260
    end)
    check(tm.screenText(t.machine)[24]:find("1982 Sinclair Research Ltd", 1, true), "%s: start-up screen", case.how)
    if case.destroyed then
      check(live ~= first and first.controller.handle == nil and first.controller.audio.handle == nil,
        "the destroyed window's natives kept")
    end
    live.controller:close()
    gui.frameWait(case.how .. ": the window off the screen", function() return next(xwindows(name, true)) == nil end)
  end
  gui.frameWait("the frame loop at rest over the still library", function() return rawget(_G, "fps") == 0 end)
  gui.finish()
end)
