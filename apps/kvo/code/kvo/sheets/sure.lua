-- The confirmation sheet: "Are you sure?" with "YES" (calls `onOk`, then hides) and "NO" (hides).
--
--   local sure = Sure.new()
--   layer:add(sure)
--   sure.onOk = function() vault:clear() end
--   sure:show()
local Sheet = require("brx.view.layer.sheet")
local theme = require("kvo.theme")

local Sure = Sheet:derive("kvo.sheets.sure")
local I = Sure.instances

Sure._defaultOptions = { w = 500, h = 120, margin = 0, backColor1 = "#e600", backColor2 = "#e600" }

function I:init(options)
  Sheet.instances.init(self, options)
  self.title = theme.label("title", { text = "Are you sure?", top = 10 })
  self.yes = theme.button("ok", { title = "YES", w = 100, right = 10, bottom = 10 })
  self.no = theme.button("cancel", { title = "NO", right = 110, bottom = 10 })
  local sheet = self
  function self.yes.click()
    if sheet.onOk then sheet:onOk() end
    sheet:hide()
  end
  function self.no.click() sheet:hide() end
  self.escapeButton = self.no
  self:add(self.title, self.yes, self.no)
  return self
end

return Sure
