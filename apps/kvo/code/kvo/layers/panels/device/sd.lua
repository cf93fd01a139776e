-- The SD card pop-up of a panel with card slots: the card picture and "Insert...", "Eject...", "Explore..." and
-- "New..." for one slot. The owning panel (`panel`) does the work: `insertCard (path, card)`, `ejectCard (card)`,
-- `newCard (card)`, `explore (card)`; it also gives `device.cards` (the card in slot 0 or 1, or nil) and `io` (the
-- machine's file system: slot 0's card is drive "sd", slot 1's "sdb").
--
--   local p = SdPopup.new { panel = panel, w = 500, h = 400, right = -600, bottom = 10 }
--   p:open(0)
local Popup = require("kvo.view.popup")
local Label = require("brx.view.label")
local ImageView = require("brx.view.image")
local theme = require("kvo.theme")

local SdPopup = Popup:derive("kvo.layers.panels.device.sd")
local I = SdPopup.instances

SdPopup._defaultOptions = { w = 500, h = 400, visible = false }

SdPopup.PICTURE = "kvo_devices_sdhc"
SdPopup.FILTER = { { name = "Hard Disk Image (*.img)", "img", "mmc", "dmg", "hdf" } }

-- The drive name of a slot's card.
function SdPopup.driveOf(card) return card == 1 and "sdb" or "sd" end

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local pop = self
  self.label = Label.new { left = 10, right = 10, top = 8, text = "Card", size = 28, textColor = "#000",
    align = "center" }
  self.image = ImageView.new { left = 10, top = 50, bottom = 10, w = 370, align = "left", flipx = true, flipy = true,
    visible = false }
  local function button(title, bottom, o, f)
    o.title, o.right, o.bottom, o.w, o.h = title, 10, bottom, 100, 30
    local b = o.style and theme.button(o.style, o) or theme.button("normal", o)
    b.click = f
    return b
  end
  local blue = { normalColor = "#048", overColor = "#06a", clickColor = "#07e" }
  local function with(t)
    local o = {}
    for k, v in pairs(t) do o[k] = v end
    return o
  end
  local function later(name)
    return function()
      local card = pop.card
      pop:close(function()
        local panel = pop.panel
        if panel and panel[name] and (name ~= "explore" or card ~= nil) then panel[name](panel, card) end
      end)
    end
  end
  self.closeB = button("Close", 10, { normalColor = "#b00", overColor = "#d00", clickColor = "#dd0" },
    function() pop:close() end)
  self.insert = button("Insert...", 50, with(blue), function() pop:insertDialog() end)
  self.eject = button("Eject...", 90, with(blue), later("ejectCard"))
  self.explore = button("Explore...", 130, with(blue), later("explore"))
  self.newSd = button("New...", 170, { style = "ok" }, later("newCard"))
  self:add(self.label, self.image, self.closeB, self.insert, self.eject, self.explore, self.newSd)
end

-- True when the slot's drive is mounted with at least one volume.
function I:canExplore(card)
  local io = self.panel and self.panel.io
  local drive = io and io.drives and io.drives[SdPopup.driveOf(card)]
  return drive ~= nil and drive.volumesI ~= nil and #drive.volumesI > 0
end

function I:open(card, callback)
  self.card = card
  local device = self.panel and self.panel.device
  local inserted = device and device.cards and device.cards[card]
  if inserted then
    self.image:setImage(inserted.image or SdPopup.PICTURE)
    self.image.visible = true
  else
    self.image.visible = false
  end
  -- Eject and Explore only act on a card that is in
  self.eject:setEnabled(inserted ~= nil)
  self.explore:setEnabled(card ~= nil and self:canExplore(card))
  return Popup.instances.open(self, callback)
end

function I:insertDialog()
  local win = self:getWindow()
  if not (win and win.openPanel) then return end
  local card = self.card
  win:openPanel(SdPopup.FILTER, function(path)
    if not path then return end
    self:close(function()
      local panel = self.panel
      if panel and panel.insertCard then panel:insertCard(path, card) end
    end)
  end)
end

return SdPopup
