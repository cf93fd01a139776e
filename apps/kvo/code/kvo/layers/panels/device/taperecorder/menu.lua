-- The tape deck's pop-up: the cassette, the block list (a double click winds to an entry, the remove icon cuts
-- it out and writes the tape back), the write-protection switch and the buttons Close, Insert, Eject and New.
local Popup = require("kvo.view.popup")
local List = require("brx.view.list")
local Switch = require("brx.view.switch")
local View = require("brx.view")
local theme = require("kvo.theme")
local TapeView = require("kvo.view.media.tape")
local Item = require("kvo.layers.panels.device.taperecorder.item")

local Menu = Popup:derive("kvo.layers.panels.device.taperecorder.menu")
local I = Menu.instances

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local menu = self
  self.tapeView = TapeView.new { left = 10, top = 10, w = 345, h = 218, visible = false }
  self:add(self.tapeView)
  local function button(style, title, o, f)
    o.title = title
    local b = theme.button(style, o)
    b.click = f
    self:add(b)
    return b
  end
  self.closeButton = button("normal", "Close", { right = 10, bottom = 10, w = 100, h = 30 }, function() menu:close() end)
  self.insertButton = button("normal", "Insert", { right = 10, bottom = 50, w = 100, h = 30 }, function()
    menu.panel:insertTape()
    menu:close()
  end)
  self.ejectButton = button("normal", "Eject", { right = 10, bottom = 90, w = 100, h = 30 }, function()
    menu.panel:doEject()
    menu:close()
  end)
  self.newButton = button("ok", "New", { right = 120, bottom = 10, w = 100, h = 30 }, function() menu:openNew() end)
  self.list = List.new { left = 365, right = 10, top = 10, bottom = 130, textSize = 16, font = View.fixedFont,
    color1 = "#ccc", color2 = "#aaa", itemClass = Item, data = {} }
  function self.list.ask(_, q) if q == "wp" then return menu:protected() end end
  function self.list.action(_, what, entry) if what == "remove" then menu:removeEntry(entry) end end
  function self.list.onDoubleClick(_, entry) menu:goTo(entry) end
  self:add(self.list)
  self.switch = Switch.new { left = 10, bottom = 10, w = 360, h = 34, textColor = "#222", size = 16,
    onText = "Unprotected", offText = "Write protected", visible = false }
  self.switch.onChange = function(state)
    menu.panel:writeProtect(not state)
    menu.list:updateViewData()
  end
  self:add(self.switch)
  self.new = require("kvo.layers.panels.device.taperecorder.new").new { right = -1200, bottom = 30, w = 800,
    h = 240, panel = self.panel, menu = self, visible = false }
  self:add(self.new)
end

-- True while the switch is off (the tape may not be written).
function I:protected() return not self.switch.state end

function I:setProtection(protected)
  self.switch:setState(not protected)
  self.list:updateViewData()
end

function I:setTape(tape)
  self.tape = tape
  local v = self.tapeView
  if tape then
    v.visible = true
    v:setBlockName("")
    v:setTapeName(tape.name or "")
    v:setImage(tape.image)
    v:setPosLength(tape:pos(), tape:size())
    self.switch:setState(not self.panel.writeprotection)
    self.switch.visible = true
    self.list:reload(tape.blocks)
    self.list:scrollToStart()
  else
    v.visible = false
    self.switch.visible = false
    self.list:reload({})
  end
end

function I:goTo(entry)
  local b = entry and entry.block
  if b ~= nil and b ~= nil then self.panel:go(tonumber(b.group) or 1) end
  self:close()
end

-- Cuts an entry out of the tape and writes the tape back; a tape that cannot be written changes in memory only.
function I:removeEntry(entry)
  local panel, tape = self.panel, self.tape
  if not tape or panel.writeprotection then return false end
  local withLock = require("kvo.controller.lock").withLock
  local ok = withLock(panel.controller, tape.remove, tape, entry)
  if not ok then return false end
  self.list:reload(tape.blocks)
  local saved, err = true, nil
  if tape.save then saved, err = tape:save() end
  if not saved then panel:error(err or "The tape was not written") end
  panel:computeSize()
  self.tapeView:setPosLength(tape:pos(), tape:size())
  return true, saved
end

function I:openNew()
  self.new.right = 10
  self.new:open()
end

return Menu
