-- A demo screen of the containers through the real frame loop: an app bar, a split panel holding a list of
-- 1000 elements with its scroll bar, a combo box and an open menu. xdotool presses select a row, the wheel
-- and a thumb drag scroll the list (pixel probes on the rows), the screen is compared with its reference
-- picture (written to gui-out/containers_demo.png), and a press on a menu row runs its action. A second screen
-- draws the other containers (an inner window holding a scrolling stack, a grid, an open expansion and a shown
-- sheet) against its reference (gui-out/containers_more.png), and drags the inner window by xdotool.
local gui = require("guitest")
local Window = require("brx.window")
local Background = require("brx.view.background")
local AppBar = require("brx.view.appBar")
local Panel = require("brx.view.panel")
local List = require("brx.view.list")
local Menu = require("brx.view.menu")
local Combobox = require("brx.view.combobox")
local Label = require("brx.view.label")
local Layer = require("brx.view.layer")
local Stack = require("brx.view.stack")
local Grid = require("brx.view.grid")
local IWindow = require("brx.view.iwindow")
local Expansion = require("brx.view.expansion")
local Sheet = require("brx.view.layer.sheet")
local Round = require("brx.view.round")
local Button = require("brx.view.button")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local v = {}
local ctl = {}
local actions = {}

function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#345", color2 = "#123" }
  v.bar = AppBar.new { hasMenu = true, backgroundColor = "#202830" }
  v.bar:addRight(Label.new { text = "Containers", size = 16, textColor = "#fff", w = 100 })
  v.panel = Panel.new { top = 40, bkColor = "#456" }
  local data = {}
  for i = 1, 1000 do data[i] = { name = "Element " .. i } end
  v.list = List.new { left = 8, right = 8, top = 8, bottom = 8, data = data, scrollThumbColor = "#eee" }
  v.panel:add(v.list)
  v.panel:split(380)
  v.combo = Combobox.new { left = 20, top = 20, w = 180, h = 28,
    data = { { name = "PAL" }, { name = "NTSC" }, { name = "Other" } } }
  v.panel.two:add(v.combo)
  v.menu = Menu.new { w = 180, h = 90, itemHeight = 30, textSize = 16, data = {
    { name = "Reset", icon = "refresh", action = function() actions[#actions + 1] = "Reset" end },
    { name = "Pause", icon = "pause", action = function() actions[#actions + 1] = "Pause" end },
    { name = "Quit", action = function() actions[#actions + 1] = "Quit" end },
  } }
  bg:add(v.bar, v.panel, v.menu)
  win:add(bg)
end

gui.driveController(ctl)

local win = Window.new(ctl, "containers test", 720, 420, 0, 0)

-- The device pixel at the middle left of list row i (1-based, of those shown).
local function rowPoint(i)
  local l = v.list
  local x, y = l:screenCoords(20, (i - 1) * l.itemHeight + l.itemHeight / 2 - (l.content.y % l.itemHeight))
  return math.floor(x), math.floor(y)
end

local function firstShown() return math.floor(v.list.content.y / v.list.itemHeight) + 1 end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("containers test")
  check(#v.list.views <= 20, "%d views in the list", #v.list.views)
  -- a press selects row 3: its background turns to the selected colour
  local x, y = rowPoint(3)
  xdo(string.format("mousemove --window WIN %d %d click 1", x, y))
  gui.frameWait("the selection", function() return v.list.selectedIndex == 3 end)
  gui.movePointer(win, xdo, 600, 300)
  local img = gui.presentSettled(win, "the selected row")
  gui.save(img, gui.out .. "/containers_selected.png")
  local sx, sy = rowPoint(3)
  local ox, oy = rowPoint(5)
  local s = { gui.pixel(img, sx - 14, sy) }
  local o = { gui.pixel(img, ox - 14, oy) }
  -- selected "#c06a" is blue over the grey rows
  check(s[3] > s[1] + 80 and math.abs(o[3] - o[1]) < 20, "selected row %d,%d,%d against %d,%d,%d", s[1], s[2], s[3],
    o[1], o[2], o[3])
  -- the wheel scrolls by 35 points a step
  xdo(string.format("mousemove --window WIN %d %d click 5 click 5 click 5", x, y))
  gui.frameWait("the wheel", function() return v.list.content.y == 105 end)
  check(firstShown() == 5, "first row after the wheel: %d", firstShown())
  xdo(string.format("mousemove --window WIN %d %d click 4 click 4 click 4", x, y))
  gui.frameWait("the wheel back", function() return v.list.content.y == 0 end)
  -- a drag of the thumb down by 100 points
  local bar = v.list.scrollBar
  local tx, ty = bar:screenCoords(6, bar.ts.p + bar.ts.s / 2)
  tx, ty = math.floor(tx), math.floor(ty)
  xdo(string.format("mousemove --window WIN %d %d mousedown 1", tx, ty))
  gui.frameWait("the thumb", function() return bar.ts.dragging end)
  xdo(string.format("mousemove --window WIN %d %d", tx, ty + 50))
  xdo(string.format("mousemove --window WIN %d %d", tx, ty + 100))
  gui.frameWait("the drag", function() return bar.ts.p >= 99 end)
  xdo("mouseup 1")
  gui.frameWait("the release", function() return not bar.ts.dragging end)
  local over = v.list.content.h - v.list.h
  local want = 100 / (bar.h - bar.ts.s) * over
  check(math.abs(v.list.content.y - want) < 1, "content offset %g after the drag, expected %g", v.list.content.y, want)
  gui.frames(3)
  img = gui.present(win)
  gui.save(img, gui.out .. "/containers_dragged.png")
  -- the row drawn at the top is the one the offset says, and the selection moved out of view
  check(firstShown() > 100, "first row %d", firstShown())
  local rx, ry = rowPoint(2)
  local r = { gui.pixel(img, rx - 14, ry) }
  check(math.abs(r[3] - r[1]) < 20, "a grey row where the selected one was: %d,%d,%d", r[1], r[2], r[3])
  v.list.content.y = 0
  v.list:invalidateAll()
  -- the demo with the menu open, against its reference
  gui.movePointer(win, xdo, 700, 400)
  v.menu:showModal(500, 150)
  img = gui.presentSettled(win, "the demo with the menu open")
  gui.save(img, gui.out .. "/containers_demo.png")
  gui.matches(img, "containers_demo", { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.005) })
  -- a press on the menu's second row runs its action and closes the menu
  local mx, my = v.menu:screenCoords(60, 45)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(mx), math.floor(my)))
  gui.frameWait("the menu action", function() return #actions == 1 end)
  check(actions[1] == "Pause", "action %s", tostring(actions[1]))
  gui.frameWait("the menu closing", function() return not v.menu.visible end)
  -- the combo box opens its list below itself and takes a choice
  local cx, cy = v.combo:screenCoords(30, 14)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(cx), math.floor(cy)))
  gui.frameWait("the drop-down", function() return v.combo:isOpen() end)
  gui.frames(3)
  local dx, dy = v.combo:screenCoords(30, 28 + 25 + 12)
  -- (one press: the press on the button just before, elsewhere, does not make this one a double click)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(dx), math.floor(dy)))
  gui.frameWait("the choice closing the list", function() return not v.combo:isOpen() end)
  check(v.combo.button.title == "NTSC", "combo shows %s", v.combo.button.title)

  -- the second screen
  local screen = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#234", color2 = "#012" }
  local iw = IWindow.new { x = 20, y = 20, w = 220, h = 200, minw = 100, minh = 80, bkcolor = "#cde" }
  local column = Stack.new { orientation = "vertical", scroll = true, left = 10, right = 10, top = 10, bottom = 10,
    padding = { t = 2, b = 2 } }
  for i = 1, 12 do
    column:add(Button.new { left = 0, right = 14, h = 26, title = "Item " .. i, size = 14 })
  end
  iw:add(column)
  local grid = Grid.new { left = 260, top = 20, w = 200, h = 180 }
  for i = 1, 9 do
    grid:add(Round.new { w = 50, h = 40, scale = 0.5, backgroundColor = i % 2 == 0 and "#f90" or "#09f" })
  end
  local head = Button.new { left = 0, top = 0, w = 200, h = 30, title = "Details", size = 14 }
  local body = Round.new { left = 0, w = 200, h = 80, backgroundColor = "#8c8" }
  body:add(Label.new { left = 10, top = 10, right = 10, text = "Expanded body", textColor = "#123", size = 14 })
  local ex = Expansion.new { header = head, body = body, left = 480, top = 20 }
  local sheet = Sheet.new { w = 300, h = 120, margin = 250, duration = 0.3 }
  sheet:add(Label.new { left = 20, top = 20, right = 20, text = "A sheet over the screen", textColor = "#fff", size = 18 })
  screen:add(iw, grid, ex, sheet)
  local old = win.layers[1]
  win:remove(old)
  win:add(screen)
  win.mustLayout = true
  ex:expand(0.1)
  sheet:show()
  gui.frameWait("the sheet and the expansion to finish their animations", function()
    return sheet.open and ex.percent == 1
  end)
  column.content.y = 40
  column:invalidateAll()
  -- (the grid's cells glide to their places: the picture once they are there, however long the frames take)
  img = gui.presentSettled(win, "the grid's cells in place")
  gui.save(img, gui.out .. "/containers_more.png")
  gui.matches(img, "containers_more", { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.005) })
  sheet:hide()
  gui.frameWait("the sheet leaving", function() return not sheet.visible end)
  -- drag the inner window by a free spot of its frame
  local fx, fy = iw:screenCoords(4, 100)
  xdo(string.format("mousemove --window WIN %d %d mousedown 1", math.floor(fx), math.floor(fy)))
  gui.frameWait("the drag start", function() return iw.dragging end)
  xdo(string.format("mousemove --window WIN %d %d", math.floor(fx) + 30, math.floor(fy) + 20))
  xdo(string.format("mousemove --window WIN %d %d", math.floor(fx) + 60, math.floor(fy) + 40))
  gui.frameWait("the drag", function() return iw.x == 80 end)
  xdo("mouseup 1")
  gui.frameWait("the drop", function() return not iw.dragging end)
  check(iw.x == 80 and iw.y == 60, "inner window at %g, %g", iw.x, iw.y)
  gui.finish()
end)
