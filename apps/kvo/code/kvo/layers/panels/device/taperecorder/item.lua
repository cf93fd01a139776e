-- A row of the tape deck's block list: the entry's name and, while the tape may be written and the entry is a
-- real one, a remove icon that sends the list the action "remove" with the row's entry.
local ListItem = require("brx.view.list.item")
local Label = require("brx.view.label")
local View = require("brx.view")
local ImageColor = require("brx.view.button.imageColor")

local Item = ListItem:derive("kvo.layers.panels.device.taperecorder.item")
local I = Item.instances

Item.END = "End of tape"

function Item.itemHeight() return 30 end

function I:createElements()
  local row = self
  self.label = Label.new { left = 5, right = 40, centerVertical = true, size = self.textSize, font = self.font,
    textColor = self.textColor, autoHeight = true, mask = true, text = "" }
  self.remove = ImageColor.new { right = 10, centerVertical = true, w = 24, h = 24, image = "kvo_icons_trash",
    normalColor = "#d00", overColor = "#f22", visible = false }
  self.remove.click = function()
    local list = row.parent
    if list and list.action then list:action("remove", row.data) end
  end
  self:add(self.label, self.remove)
end

-- Whether an entry may be removed: a named entry other than the end marker, on a writable tape.
function Item.removable(entry, protected)
  local name = entry and entry.name
  return not protected and name ~= nil and name ~= "" and name ~= Item.END
end

function I:updateElements()
  local d = self.data
  self.label:setText(d and d.name ~= nil and tostring(d.name) or "")
  local list = self.parent
  local protected = true
  if list and list.ask then protected = list:ask("wp") end
  self.remove.visible = Item.removable(d, protected)
end

return Item
