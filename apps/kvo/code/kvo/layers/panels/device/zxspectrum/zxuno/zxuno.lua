-- The ZX-Uno's SD panel: the DivMMC panel without its switches, over the ZX-Uno board (v4.1 or v4.2) with the
-- card sliding into the socket on its right edge. A click on the board opens the SD card pop-up of slot 0 (or,
-- without it, the open dialog / the eject). The device is the machine itself (insertCard, ejectCard, romSHA,
-- flashMMCRom, machine).
local View = require("brx.view")
local ImageView = require("brx.view.image")
local ImageButton = require("brx.view.button.image")
local Layer = require("brx.view.layer")
local CornerBox = require("kvo.view.cornerBox")
local Base = require("kvo.layers.panels.device.divmmc")

local Panel = Base:derive("kvo.panels.device.zxspectrum.zxuno.zxuno")
local I = Panel.instances

Panel._defaultOptions = { softwareO = { zxuno = true }, noSwitches = true,
  noFirmwareText = "No DivMMC firmware in the flash (0x4000-0x5FFF is erased)" }

-- The board's picture (with a margin of 20 pixels around the board) in the panel's bottom right corner, the place
-- for the monitor's picture ending 10 pixels left of the board, the firmware line over the board. The board and
-- its card sit in `box`, drawn smaller where the window is too short for them and the line, and in a panel
-- narrower than NARROW, where the picture goes above the board (which with the line takes at most half the height);
-- narrower than STACKED (the smallest window beside the main menu) the firmware line is stacked: the warning (on
-- two lines), "Firmware:", the choice.
local EDGE = 0
local HOME, AWAY = 350, 590
local BOARD_W, BOARD_H = 480, 393
local LINE = 70       -- the firmware line's height over the board
local NARROW = 650
local STACKED = 420   -- (the warning's and the firmware choice's lines need 400 points)

function I:createViews()
  local panel = self
  local v42 = self.device and self.device._className == "kvo.machine.zxspectrum.zxuno42"
  local board = v42 and "kvo_device_zxuno42" or "kvo_device_zxuno"
  self.placeHolder = View.new { left = 10, top = 10, right = BOARD_W - 10, bottom = 10 }
  self.board = ImageButton.new { right = EDGE, bottom = EDGE, w = BOARD_W, h = BOARD_H, normal = board, over = board,
    push = board }
  function self.board:click() panel:openCard(0) end
  self.card = ImageView.new { right = HOME, bottom = -10, w = 112, h = 147, angle = 270, image = Base.cardImage(),
    visible = false }
  self.shadow = ImageView.new { right = EDGE, bottom = EDGE, w = BOARD_W, h = BOARD_H, image = board .. "_shadow" }
  self.cardViews = { [0] = self.card }
  self.box = CornerBox.new { w = BOARD_W, h = BOARD_H, mask = true }
  self.box:add(self.board, self.card, self.shadow)
  self:add(self.placeHolder, self.box)
  self:addFirmwareLine(BOARD_H + 7, 400)
end

-- The board's scale and the places of the firmware line and the picture in a panel of w x h.
function I:layout(w, h)
  local box = self.box
  if box and self.visible then
    local narrow, stacked = w < NARROW, w < STACKED
    local line = stacked and 106 or LINE
    local s = math.min(1, (h - 50 - LINE) / BOARD_H)
    if narrow then s = math.min(s, (w - 20) / BOARD_W, (h * 0.5 - line) / BOARD_H) end
    box.scale = s
    local base = BOARD_H * s + 7
    local warning, label, combo = self.warning, self.firmwareLabel, self.combo
    local cw = 285
    if stacked then
      cw = math.min(cw, w - 20)
      warning.bottom, warning.w, warning.h = base + 62, w - 20, 44
      label.right, label.bottom = 10 + cw - label.w, base + 32
    else
      warning.bottom, warning.w, warning.h = base + 40, 400, 24
      label.right, label.bottom = 300, base + 10
    end
    if combo then combo.right, combo.bottom, combo.w = 10, base, cw end
    local place = self.placeHolder
    if narrow then
      place.right, place.bottom = 10, base + line + 10
    else
      place.right, place.bottom = math.max(10, BOARD_W * s - 10), 10
    end
    if self.monitorView and self.monitorView.parent == self then
      self.monitorView.right, self.monitorView.bottom = place.right, place.bottom
    end
  end
  Layer.instances.layout(self, w, h)
end

-- The card slides in from the right (right 590 to 350) while fading in, or back out while fading out.
function I:showCard(n, inserted, now)
  if n == 0 then self:slideCard(self.card, "card0", "right", HOME, AWAY, inserted, now) end
end

return Panel
