-- The drive pop-up of the floppy panels: the disk in the selected unit (its picture and name), the
-- write-protection switch and the buttons Cancel, Insert, Eject, Explore and New (the new-disk chooser). Explore
-- is disabled, with the reason beside it, for a disk the explorer cannot read.
--
--   local menu = Menu.new { right = -600, bottom = 10, w = 500, h = 500, panel = p }
--   menu:setUnit(0, disk, true, nil); menu:open()
local Popup = require("kvo.view.popup")
local Switch = require("brx.view.switch")
local theme = require("kvo.theme")
local DiskView = require("kvo.view.media.disk")
local Label = require("brx.view.label")

local Menu = Popup:derive("kvo.layers.panels.device.disk.cpc664.menu")
local I = Menu.instances

Menu._defaultOptions = { w = 500, h = 500, visible = false }

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local menu = self
  local function button(style, title, bottom, f)
    local b = theme.button(style, { title = title, right = 10, bottom = bottom, w = 100, h = 30 })
    b.click = f
    self:add(b)
    return b
  end
  self.cancel = button("cancel", "Cancel", 10, function() menu:close() end)
  self.insert = button("normal", "Insert", 50, function()
    menu.panel:insertDisk()
    menu:close()
  end)
  self.eject = button("normal", "Eject", 90, function()
    menu.panel:eject()
    menu:close()
  end)
  self.explore = button("normal", "Explore", 130, function()
    menu:close(function() menu.panel:explore() end)
  end)
  self.newB = button("ok", "New", 170, function() menu:openNew() end)
  self.diskView = DiskView.new { left = 10, top = 10, w = 360, h = 430, type = "40", visible = false }
  self.switch = Switch.new { left = 10, bottom = 10, w = 360, h = 30, textColor = "#222", size = 16,
    onText = "Unprotected", offText = "Write protected", visible = false }
  self.switch.onChange = function()
    if menu.handle ~= nil then menu.panel:toggleProtection(menu.handle) end
  end
  self.new = require("kvo.layers.panels.device.disk.new").new { right = -1000, bottom = 10, controller = self.panel }
  -- (why Explore is disabled, above the buttons)
  self.exploreWhy = Label.new { right = 10, bottom = 210, w = 100, size = 13, textColor = "#a00", visible = false }
  self:add(self.diskView, self.switch, self.exploreWhy, self.new)
end

-- Shows a unit's disk (or none); `switch` false hides the switch even with a disk in; `exploreWhy`, why the
-- explorer cannot show the disk, disables Explore and is shown.
function I:setUnit(unit, disk, switch, exploreWhy)
  self.unit = unit
  if disk and disk.handle ~= nil then
    self.handle = disk.handle
    self.diskView:setImage(disk.image, (tonumber(disk.ntracks) or 0) > 43 and "80" or "40")
    self.diskView:setText(disk.name or "")
    self.diskView.visible = true
    self.switch:setState(disk.handle.wp ~= 1)
    self.switch.visible = switch ~= false
    self.eject:setEnabled(true)
    self.explore:setEnabled(exploreWhy == nil)
    self.exploreWhy:setText(exploreWhy or "")
    self.exploreWhy.visible = exploreWhy ~= nil
  else
    self.handle = nil
    self.diskView.visible = false
    self.switch.visible = false
    self.eject:setEnabled(false)
    self.explore:setEnabled(false)
    self.exploreWhy.visible = false
  end
  self:invalidateAll()
end

function I:openNew()
  self.new:open()
end

return Menu
