-- The ZX-Uno's SD panel: the DivMMC panel without its switches, over the ZX-Uno board (v4.1 or v4.2) with the
-- card sliding into the socket on its right edge. A click on the board opens the SD card pop-up of slot 0 (or,
-- without it, the open dialog / the eject). The device is the machine itself (insertCard, ejectCard, romSHA,
-- flashMMCRom, machine).
local View = require("brx.view")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Base = require("kvo.layers.panels.device.divmmc")

local Panel = Base:derive("kvo.panels.device.zxspectrum.zxuno.zxuno")
local I = Panel.instances

Panel._defaultOptions = { softwareO = { zxuno = true }, noSwitches = true,
  noFirmwareText = "No DivMMC firmware in the flash (0x4000-0x5FFF is erased)" }

-- The board's picture (with a margin of 20 pixels around the board) in the panel's bottom right corner, the place
-- for the monitor's picture ending 10 pixels left of the board.
local EDGE = 0
local HOME, AWAY = 350, 590

function I:createViews()
  local panel = self
  local v42 = self.device and self.device._className == "kvo.machine.zxspectrum.zxuno42"
  local board = v42 and "kvo_device_zxuno42" or "kvo_device_zxuno"
  self.placeHolder = View.new { left = 10, top = 10, right = 470, bottom = 10 }
  self.board = ImageButton.new { right = EDGE, bottom = EDGE, w = 480, h = 393, normal = board, over = board,
    push = board }
  function self.board:click() panel:openCard(0) end
  self.card = ImageView.new { right = HOME, bottom = -10, w = 112, h = 147, angle = 270, image = Base.cardImage(),
    visible = false }
  self.shadow = ImageView.new { right = EDGE, bottom = EDGE, w = 480, h = 393, image = board .. "_shadow" }
  self.cardViews = { [0] = self.card }
  self:add(self.placeHolder, self.board, self.card, self.shadow)
  self:addFirmwareLine(400, 400)
end

-- The card slides in from the right (right 590 to 350) while fading in, or back out while fading out.
function I:showCard(n, inserted, now)
  if n == 0 then self:slideCard(self.card, "card0", "right", HOME, AWAY, inserted, now) end
end

return Panel
