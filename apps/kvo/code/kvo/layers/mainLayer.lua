-- The library's main layer: the app bar (menu button, title picture, icon-size slider), the grid of machine
-- tiles with their context menu, two decorative pictures, the update notice along the bottom, the message box
-- at the top right (the emulation windows' kvo.view.emulation.message) and a notice bar under the app bar that
-- stays until clicked. It fades in between 4 and 4.5 s after it is made, as the opening ends. `clock` replaces the
-- timer in tests.
--
--   local main = MainLayer.new { controller = ctl }
--   main:addMachineIcon(machine)
--   main:showMessage("Error loading machine", { subtext = why })   -- main:tickMessage (dt) every frame
local Layer = require("brx.view.layer")
local Grid = require("brx.view.grid")
local Menu = require("brx.view.menu")
local AppBar = require("brx.view.appBar")
local Slider = require("brx.view.slider")
local ImageView = require("brx.view.image")
local Background = require("brx.view.background")
local Label = require("brx.view.label")
local TextEdit = require("brx.view.textEdit")
local Image = require("brx.render.image")
local Color = require("lumo.color")
local Animation = require("brx.animation")
local MachineTile = require("kvo.grid.machine")
local MachineIcon = require("kvo.view.machineicon")
local MessageBox = require("kvo.view.emulation.message")

local MainLayer = Layer:derive("kvo.layers.mainLayer")
local I = MainLayer.instances

MainLayer._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

-- Opacity at t seconds after creation.
function MainLayer.opacity(t)
  if t < 4 then return 0 end
  if t >= 4.5 then return 1 end
  return Animation.interpolate(4, 4.5, 0, 1, t)
end

function I:init(options)
  Layer.instances.init(self, options)
  self.clock = self.clock or require("brx.timer").time
  self.t0 = self.clock()
  self.alpha = 0
  self.emuwindows = {}
  -- a machine taken afresh from its file (see `forget`) -> the new one
  self.renewed = setmetatable({}, { __mode = "k" })
  return self
end

function I:collectionInit()
  local ctl = self.controller
  local options = ctl and ctl.options or {}
  self:add(ImageView.new { right = 10, bottom = 10, w = 173, h = 302, image = "kvo_adso", color = "#8fff" })
  self:add(ImageView.new { left = 10, bottom = 10, w = 192, h = 372, image = "kvo_barbarian", color = "#8fff" })
  self.grid = Grid.new { left = 0, right = 0, bottom = 0, top = 40 }
  self:add(self.grid)
  self.appBar = AppBar.new { hasMenu = true, backgroundColor = "#022", title = Image.named("kvo_titleLogo") }
  self:add(self.appBar)
  local box = Layer.new { w = 180, h = 30 }
  self.scaleSlider = Slider.new { left = 0, right = 0, top = 8, h = 20, min = 0.4, max = 3,
    value = options.iconScale or 1, overTrackColor = "#3cb371" }
  local layer = self
  function self.scaleSlider:valueChanged() layer:setIconScale(self.value) end
  box:add(self.scaleSlider)
  self.appBar:addRight(box)
  local entries = {
    { name = "Run", icon = "play", action = function() layer:run() end },
    { name = "Rename", icon = "form-textbox", action = function() layer:rename() end },
    { name = "Close", icon = "close", action = function() layer:remove() end },
  }
  -- (the rows draw the gradient and light text: the toolkit's row defaults are grey on grey)
  self.menu = Menu.new { w = 200, h = #entries * 20, itemHeight = 20, data = entries, color1 = "#c333",
    color2 = "#c555", textSize = 14,
    itemOptions = { backColor1 = "#c333", backColor2 = "#c555", textColor = "#ccc", size = 14, iconSize = 14 } }
  self:add(self.menu)
  self.banner = Background.new { left = 0, right = 0, bottom = 0, h = 30, color1 = "#800", color2 = "#900",
    visible = false }
  self.bannerText = Label.new { left = 10, right = 10, top = 6, size = 16, text = "" }
  self.banner:add(self.bannerText)
  function self.banner.mouseDown()
    local host = require("kvo.site").get().host
    require("brx.window").url("https://" .. host)
    return true
  end
  self:add(self.banner)
  self.messageBox = MessageBox.new { right = 10, top = 50, w = 300, h = 80, visible = false }
  if self.msg then self.messageBox:setMessage(self.msg) end
  self:add(self.messageBox)
  -- The lasting notice: a bar under the app bar (two lines of text), until it is clicked.
  self.notice = Background.new { left = 0, right = 0, top = 40, h = 46, color1 = "#a50", color2 = "#b60",
    visible = false }
  self.noticeText = Label.new { left = 10, right = 10, top = 3, bottom = 3, size = 15, valign = "middle", text = "",
    textColor = "#fff" }
  self.notice:add(self.noticeText)
  function self.notice.mouseDown()
    layer.notice.visible = false
    layer:invalidateAll()
    return true
  end
  self:add(self.notice)
end

-- Messages ---------------------------------------------------------------------------------------------------------

-- Shows a message: `text` in the user's terms (kvo.errors), and in `o` a second line `subtext`, `icon`, `color`,
-- `backgroundColor`, `w` and the seconds it is shown in place (`closeTime`) and in all (`duration`). It slides in
-- from the right, as in the emulation windows; a new one replaces the one shown.
function I:showMessage(text, o)
  o = o or {}
  local userText = require("kvo.errors").text
  local m = { text = userText(text or ""), subtext = o.subtext and userText(o.subtext) or nil,
    icon = o.icon or "alert-circle", color = o.color or "#f80", backgroundColor = o.backgroundColor or "#c222",
    w = o.w or 420, closeTime = o.closeTime or 8, duration = o.duration or 9, t = 0 }
  self.msg = m
  if self.messageBox then self.messageBox:setMessage(m) end
  return m
end

-- The message's slide after dt more seconds (the controller's frame update calls it); gone after its duration.
function I:tickMessage(dt)
  local m = self.msg
  if not m then return end
  m.t = m.t + (dt or 0)
  if m.t >= m.duration then
    self.msg = nil
    if self.messageBox then self.messageBox:setMessage(nil) end
    return
  end
  if self.messageBox then self.messageBox:place(MessageBox.placeAt(m)) end
end

-- Shows a lasting notice in the bar under the app bar (a click on it puts it away).
function I:showNotice(text)
  self.noticeText:setText(tostring(text))
  self.notice.visible = true
  self:invalidateAll()
end

-- Scales every tile, keeps the value in the settings and saves them at once.
function I:setIconScale(s)
  self.grid:scale(s)
  local ctl = self.controller
  if ctl and ctl.options then
    ctl.options.iconScale = s
    if ctl.saveOptions then ctl:saveOptions() end
  end
end

-- Shows the update notice for version v {major, minor, revision} on host.
function I:showUpdate(v, host)
  local l = self.bannerText
  l:clear()
  l:printc("#eee", "New Version Available in ")
  l:printc("#09D", "%s ", host)
  l:printc("#ffd700", "v%d.%d.%d", v.major, v.minor, v.revision)
  self.banner.visible = true
  self:invalidateAll()
end

-- The tile's picture for its machine: a machine file that does not open (kvo.controller.main `unavailable`) gets
-- a dimmed picture with the reason across it.
local function picture(tile, machine)
  if tile.image then tile:remove(tile.image) end
  if tile.reason then tile:remove(tile.reason) end
  tile.image = MachineIcon.new { left = 25, top = 10, right = 25, h = 150,
    image = machine.image or "kvo_machines_zxspectrum48k", flag = machine.flag, label = machine.label,
    color = machine.unavailable and "#4fff" or nil }
  tile:insert(tile.image, 2)
  tile.reason = nil
  if machine.unavailable then
    tile.reason = Label.new { left = 20, right = 20, top = 20, size = 14, textColor = "#f96", align = "center",
      text = machine.unavailable }
    tile:insert(tile.reason, 3)
  end
  local win = tile:getWindow()
  if win then win.mustLayout = true end
end

-- Tiles past the first EAGER make their views as they are first drawn (kvo.grid.machine `filled`).
MainLayer.EAGER = 200

-- The tile's picture and its name editor.
local function fill(tile)
  local layer, machine = tile.owner, tile.machine
  picture(tile, machine)
  tile.textEdit = TextEdit.new { left = 5, right = 5, bottom = 0, h = 80, size = 20, align = "center",
    text = machine.title or machine.name or "", textColor = "#ccc" }
  tile.textEdit:setColor("#ccc")
  -- (the tile's machine is taken afresh from its file when its window is destroyed from outside: see `forget`)
  function tile.textEdit.onTextEnter(_, text)
    local m = tile.machine
    local ok, err = require("kvo.controller.main").retitle(m, text)
    if ok == nil and err then print(err) end
    local w = layer.emuwindows[m]
    if w and w.title then w:title(MainLayer.windowTitle(m)) end
  end
  tile:add(tile.textEdit)
end

function I:addMachineIcon(machine)
  local layer = self
  local tile = MachineTile.new { machine = machine, w = 200, h = 280, owner = self, fill = fill }
  self.tiles = self.tiles or {}
  if #self.tiles < MainLayer.EAGER then tile:filled() end
  function tile.click() layer:open(tile.machine) end
  function tile.rightclick(x, y)
    layer.selected = tile
    local sx, sy = tile:screenCoords(x, y)
    layer.menu:showModal(sx, sy)
  end
  self.grid:add(tile)
  tile:scale(self.grid.vscale or 1)
  self.tiles[#self.tiles + 1] = tile
  self:invalidateAll()
  return tile
end

-- The title of a machine's emulation window: its name, as its tile shows it.
function MainLayer.windowTitle(machine)
  local t = machine.title or machine.name
  if t == nil or t == "" then return "Kestova" end
  return t
end

-- A tile's machine replaced by `fresh` (read again from its file): its picture, its reason and its name follow.
function I:retile(machine, fresh)
  if fresh == machine then return end
  for _, t in ipairs(self.tiles or {}) do
    if t.machine == machine then
      t.machine = fresh
      -- (a tile not drawn yet makes its views of the machine it has when it is)
      if not t.fill then
        picture(t, fresh)
        local win = t:getWindow()
        if not (win and win.focusView == t.textEdit) then t.textEdit:setText(fresh.title or fresh.name or "") end
        t:invalidateAll()
      end
    end
  end
end

-- Opens the machine's emulation window, or shows the one it already has. Without a window the machine is read
-- from its file as it is now (kvo.controller.main `reread`), and the tile takes what was read: a file that does
-- not open (missing, unreadable, damaged, naming a class this build does not have) opens nothing and the message
-- says why; once the file is back, it opens.
function I:open(machine)
  local w = self.emuwindows[machine]
  if w then
    if w:show() then return w end
    -- Its X window was destroyed from outside and its "close" has not come yet: it is closed now, which forgets
    -- it, and a new window opens.
    w:close()
    if self.emuwindows[machine] == w then self.emuwindows[machine] = nil end
    machine = self.renewed[machine] or machine
  end
  local ctl = self.controller
  if ctl and ctl.reread then
    local fresh = ctl:reread(machine)
    self:retile(machine, fresh)
    machine = fresh
  end
  if machine.unavailable then
    self:showMessage("Error loading machine", { subtext = machine.why or machine.unavailable })
    return nil
  end
  local Emulation = require("kvo.controller.emulation")
  -- A machine stored powered off (a new one) is switched on as its window opens (inside the window's start,
  -- where its GL context is the current one).
  w = Emulation.window(machine, function(c)
    if not c:power() then c:start() end
  end, self.controller)
  self.emuwindows[machine] = w
  if w.title then w:title(MainLayer.windowTitle(machine)) end
  return w
end

-- A machine's window that can never be shown again (destroyed from outside) is forgotten, and its tile takes
-- `fresh`, the machine read again from its file, when there is one: the next click opens a new window on it.
function I:forget(machine, fresh)
  self.emuwindows[machine] = nil
  if not fresh then return end
  self.renewed[machine] = fresh
  for _, t in ipairs(self.tiles or {}) do
    if t.machine == machine then t.machine = fresh end
  end
end

function I:run()
  if self.selected then return self:open(self.selected.machine) end
end

function I:rename()
  if self.selected then self.selected:edit() end
end

function I:remove()
  local tile = self.selected
  if not tile then return end
  self.selected = nil
  self.grid:remove(tile)
  for i, t in ipairs(self.tiles or {}) do
    if t == tile then table.remove(self.tiles, i) break end
  end
  if self.controller then self.controller:removeMachine(tile.machine) end
  self:invalidateAll()
end

function I:draw(r)
  if not self.visible then return end
  local a = MainLayer.opacity(self.clock() - self.t0)
  if a ~= self.alpha then
    self.alpha = a
    local win = self:getWindow()
    if win then win:invalidate() end
  end
  if a < 1 then
    local win = self:getWindow()
    if win then win:invalidate() end
  end
  if a <= 0 then return end
  r:pushColor(Color.new(1, 1, 1, a))
  Layer.instances.draw(self, r)
  r:popColor()
end

return MainLayer
