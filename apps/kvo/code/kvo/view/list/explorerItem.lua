-- A row of the file explorer: the folder or file picture, the name (as read from the medium, "%" included) and,
-- while the list is in select mode (`selectMode` of the list), a check box showing the entry's `selected`
-- (toggling it writes back). "." and ".." never get a check box.
--
--   List.new { itemClass = ExplorerItem, data = { { name = "GAMES", type = 0 }, { name = "A.TAP", type = 1 } } }
local Item = require("brx.view.list.item")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Switch = require("brx.view.switch")
local View = require("brx.view")

local ExplorerItem = Item:derive("kvo.view.list.explorerItem")
local I = ExplorerItem.instances

ExplorerItem._defaultOptions = { evenColor = "#0000", oddColor = "#2fff", overColor = "#4fff", selectedColor = "#6048" }

ExplorerItem.height = 36
function ExplorerItem.itemHeight() return ExplorerItem.height end

ExplorerItem.FOLDER, ExplorerItem.FILE = "kvo_fs_folder", "kvo_fs_file"

function I:createElements()
  if not View.fixedFont then View.initShared() end
  self.picture = ImageView.new { left = 5, top = 2, w = 32, h = 32, image = ExplorerItem.FILE }
  self.label = Label.new { left = 40, right = 5, centerVertical = true, size = 18, font = View.fixedFont, text = "",
    textColor = "#ccc", fine = true }
  self.check = Switch.new { type = "checkbox", left = 2, top = 2, w = 36, h = 32, visible = false }
  local row = self
  self.check.onChange = function(state)
    if row.data then row.data.selected = state end
  end
  self:add(self.picture, self.label, self.check)
end

-- True when the entry can be selected (every entry but "." and "..").
function ExplorerItem.selectable(d) return d ~= nil and d.name ~= "." and d.name ~= ".." end

function I:updateElements()
  local d = self.data
  if not self.label then return end
  local list = self.parent
  local selecting = list ~= nil and list.selectMode and ExplorerItem.selectable(d)
  self.check.visible = selecting and true or false
  if selecting then self.check:setState(d.selected) end
  self.picture.left = selecting and 40 or 5
  self.label.left = selecting and 80 or 40
  if not d then
    self.label:setText("")
    return
  end
  self.picture:setImage(d.type == 0 and ExplorerItem.FOLDER or ExplorerItem.FILE)
  self.label:setText(tostring(d.name or ""))
  self:invalidateAll()
end

-- Row parity as the explorer gives it: even rows transparent, odd ones lighter.
function I:rowColor()
  local color = require("brx.view.colors")
  if self.over and self.data then return color(self.overColor) end
  if (self.index or 0) % 2 == 1 then return color(self.oddColor) end
  return color(self.evenColor)
end

function I:setTextSize() end

return ExplorerItem
