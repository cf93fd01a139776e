-- The game-controller sheet that the library window drives while it maps a controller's buttons: a
-- "controller" icon, a prompt label, and the buttons "Cancel", "Skip" and "Reset Defaults" (the last two
-- disabled until the owner enables them).
--
--   local g = Gamepad.new()
--   g.label:setText("Press the button for UP")
--   g.next.click = function() ... end
local Sheet = require("brx.view.layer.sheet")
local Icon = require("brx.view.icon")
local Label = require("brx.view.label")
local theme = require("kvo.theme")

local Gamepad = Sheet:derive("kvo.sheets.gamepad")
local I = Gamepad.instances

Gamepad._defaultOptions = { w = 600, h = 110 }

function I:init(options)
  Sheet.instances.init(self, options)
  self.icon = Icon.new { icon = "controller", size = 50, w = 60, h = 60, left = 15, top = 5, mode = "static" }
  self.label = Label.new { size = 30, textColor = "#ccc", left = 80, top = 22, right = 5, text = "" }
  self.cancel = theme.button("cancel", { title = "Cancel", right = 5, bottom = 5 })
  self.next = theme.button("normal", { title = "Skip", right = 105, bottom = 5, enabled = false })
  self.reset = theme.button("purple", { title = "Reset Defaults", w = 200, right = 205, bottom = 5, enabled = false })
  self:add(self.icon, self.label, self.cancel, self.next, self.reset)
  self.escapeButton = self.cancel
  return self
end

return Gamepad
