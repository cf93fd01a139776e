-- The ZX-Uno's SD panel: the DivMMC panel without its switches, over the ZX-Uno board (v4.1 or v4.2) with the
-- card sliding into the socket on its right edge. A click on the board opens the SD card pop-up of slot 0 (or,
-- without it, the open dialog / the eject). The device is the machine itself (insertCard, ejectCard, romSHA,
-- flashMMCRom, machine).
local View = require("brx.view")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Label = require("brx.view.label")
local classes = require("kvo.classes")
local Base = require("kvo.layers.panels.device.divmmc")

local min, max = math.min, math.max

local Panel = Base:derive("kvo.panels.device.zxspectrum.zxuno.zxuno")
local I = Panel.instances

Panel._defaultOptions = { softwareO = { zxuno = true }, noSwitches = true,
  noFirmwareText = "No DivMMC firmware in the flash (0x4000-0x5FFF is erased)" }

local HOME, AWAY = 320, 560

function I:createViews()
  local panel = self
  local v42 = self.device and self.device._className == "kvo.machine.zxspectrum.zxuno42"
  local board = v42 and "kvo_device_zxuno42" or "kvo_device_zxuno"
  self.placeHolder = View.new { left = 10, top = 10, right = 440, bottom = 10 }
  self.board = ImageButton.new { right = -30, bottom = -30, w = 480, h = 393, normal = board, over = board, push = board }
  function self.board:click() panel:openCard(0) end
  self.card = ImageView.new { right = HOME, bottom = -40, w = 112, h = 147, angle = 270, image = Base.cardImage(),
    visible = false }
  self.shadow = ImageView.new { right = -30, bottom = -30, w = 480, h = 393, image = board .. "_shadow" }
  self.cardViews = { [0] = self.card }
  self:add(self.placeHolder, self.board, self.card, self.shadow)
  self.warning = Label.new { right = 10, bottom = 440, w = 400, h = 24, size = 16, textColor = "orange",
    autoHeight = false, text = "" }
  self.firmwareLabel = Label.new { right = 300, bottom = 410, w = 80, h = 24, size = 18, textColor = "#ccc",
    autoHeight = false, text = "Firmware:" }
  self:add(self.warning, self.firmwareLabel)
  if classes.found("brx.view.combobox") then
    self.combo = require("brx.view.combobox").new { right = 10, bottom = 400, w = 285, h = 28,
      data = self:firmwareEntries(), direction = "up" }
    function self.combo:onSelection(e) panel:chooseFirmware(e) end
    self:add(self.combo)
  end
end

-- The card slides in from the right (right 560 to 320) while fading in, or back out while fading out.
function I:showCard(n, inserted, now)
  if n ~= 0 then return end
  local v = self.card
  if now or not self.parent then
    v.visible = inserted
    v.right = HOME
    v.color.a = 1
    self:invalidateAll()
    return
  end
  local d = self.cardDuration
  local ease = inserted and self.cardInEasing or self.cardOutEasing
  local t = 0
  v.visible = true
  self:addAnimation(self, "card0", {
    animate = function(_, dt)
      t = min(d, t + dt)
      local k = ease(t / d)
      local a = inserted and k or 1 - k
      v.right = AWAY + (HOME - AWAY) * a
      v.color.a = max(0, min(1, inserted and t / d or 1 - t / d))
      self:invalidateAll()
      if t >= d then
        v.visible = inserted
        return false
      end
      return true
    end,
  })
end

return Panel
