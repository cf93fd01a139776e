-- The theme and the shared views on a real window: themed buttons and labels probed against the theme's
-- colours, a machine icon without flag and label that draws exactly its picture (compared with an image view
-- of the same picture), one with both, a grid tile, the Spectrum state view and an open pop-up.
-- Written to gui-out/theme_views.png.
local gui = require("guitest")
local Window = require("brx.window")
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local theme = require("kvo.theme")
local MachineIcon = require("kvo.view.machineicon")
local GridItem = require("kvo.grid.item")
local StateView = require("kvo.view.machine.zxspectrum.spectrum48k")
local Popup = require("kvo.view.popup")
local Label = require("brx.view.label")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local v = {}
local ctl = {}

local palette = {}
for i = 0, 15 do palette[i] = 0 end
palette[2] = 0x000000d7 -- red
local handle = { t = 4321, line = 250, ear = 1, mic = 0, level = 1, portFe = 2, palette = palette }

function ctl:init(win)
  self.win = win
  local bg = theme.background("normal")
  v.bg = bg
  v.ok = theme.button("ok", { title = "YES", left = 10, top = 10 })
  v.cancel = theme.button("cancel", { title = "NO", left = 120, top = 10 })
  v.purple = theme.button("purple", { title = "Purple", left = 230, top = 10 })
  v.fixed = theme.button("normalFixed", { title = "Fixed", left = 340, top = 10 })
  v.title = theme.label("title", { text = "Title", top = 50 })
  v.inks = theme.label("light", { left = 10, top = 100, w = 460, text = "" })
  for i = 0, 7 do v.inks["ink" .. i](v.inks, "ink%d ", i) end
  v.plainIcon = MachineIcon.new { left = 10, top = 140, w = 120, h = 120 }
  v.reference = ImageView.new { left = 140, top = 140, w = 120, h = 120, image = "kvo_machines_zxspectrum48k" }
  v.fullIcon = MachineIcon.new { left = 270, top = 140, w = 120, h = 120, image = "kvo_machines_zxspectrum128k",
    flag = "es", label = { text = "128K", w = 60, h = 24 } }
  v.tile = GridItem.new { left = 400, top = 140, w = 110, h = 140, title = "CPC" }
  v.tile:addImage(MachineIcon.new { left = 5, top = 5, right = 5, bottom = 35, image = "kvo_machines_cpc464",
    flag = "uk" })
  v.tile:select()
  v.state = StateView.new { machine = { handle = handle }, left = 10, top = 290, w = 330, h = 90 }
  v.popupHost = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  v.popup = Popup.new { w = 150, top = 290, h = 90, duration = 0.1 }
  v.popup:add(Label.new { left = 10, top = 10, right = 10, text = "Pop-up", textColor = "#222" })
  v.popupHost:add(v.popup)
  bg:add(v.ok, v.cancel, v.purple, v.fixed, v.title, v.inks, v.plainIcon, v.reference, v.fullIcon, v.tile, v.state,
    v.popupHost)
  win:add(bg)
end

gui.driveController(ctl)

local win = Window.new(ctl, "theme test", 520, 400, 0, 0)

local function probeAt(img, x, y, rgba, tol) gui.probe(img, math.floor(x), math.floor(y), rgba, tol or 40) end

gui.steps(function()
  gui.frames(3)
  v.state:updateMachine()
  v.popup:open()
  gui.frameWait("the pop-up", function() return v.popup.right == 10 and v.popup.alpha == 1 end)
  gui.frames(2)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/theme_views.png")
  -- button colours at a plain point left of the title
  probeAt(img, v.ok.x + 5, v.ok.y + 15, { 0, 0xbb, 0, 255 })
  probeAt(img, v.cancel.x + 5, v.cancel.y + 15, { 0xbb, 0, 0, 255 })
  probeAt(img, v.purple.x + 5, v.purple.y + 15, { 0x88, 0x44, 0x88, 255 })
  check(v.fixed.h == 26, "fixed button height %g", v.fixed.h)
  -- the icon without flag or label is its picture and nothing else
  local diff = 0
  for y = 0, 119 do
    for x = 0, 119 do
      local a = { gui.pixel(img, 10 + x, 140 + y) }
      local b = { gui.pixel(img, 140 + x, 140 + y) }
      for c = 1, 4 do
        if math.abs(a[c] - b[c]) > 2 then diff = diff + 1 break end
      end
    end
  end
  check(diff == 0, "%d pixels of the plain machine icon differ from its picture", diff)
  -- the flag is drawn in the full icon's corner: the Spanish flag's yellow band
  local fx = 270 + (150 - 10 - 16) * 120 / 150
  local fy = 140 + (150 - 10 - 16) * 120 / 150
  probeAt(img, fx, fy, { 0xff, 0xc4, 0, 255 }, 30)
  -- the selected tile's gradient starts sky blue ("#f0af") at its top
  probeAt(img, 402, 141, { 0, 0xaa, 0xff, 255 }, 30)
  check(v.state.label.text:find("line: 2\n", 1, true), "state view: %s", v.state.label.text)
  local Queue = require("brx.thread.queue")
  Queue.new(__in):push("close", nil, win.handle.id)
  gui.awaitEnd()
end)
