-- The "Terminal" panel of the debugger workspace: a terminal with a shell of its own (its own current
-- directory, pending continuation and assembled program), and three icons the panel puts in its pane's title
-- bar: larger text, smaller text, clear.
--
--   local p = TerminalPanel.new { controller = ctl, left = 0, top = 20, right = 0, bottom = 0 }
--   p:configureLayer(pane)     -- the icons into pane.controlr; p:removeLayer(pane) takes them out again
local Layer = require("brx.view.layer")

local TerminalPanel = Layer:derive("kvo.layers.panels.debugger.terminal")
local I = TerminalPanel.instances

TerminalPanel.titleName = "Terminal"
TerminalPanel.minw, TerminalPanel.minh = 290, 420

TerminalPanel._defaultOptions = { titleName = "Terminal", left = 0, top = 0, right = 0, bottom = 0 }

-- The title-bar icons: field, icon, tooltip, tooltip offset and width, and what a click does to the terminal.
TerminalPanel.ICONS = {
  { "fontPlus", "format-font-size-increase", "Increase Font Size", -50, 120,
    function(t) t:setTextSize(t.textSize * 1.1) end },
  { "fontMinus", "format-font-size-decrease", "Decrease Font Size", -50, 120,
    function(t) t:setTextSize(t.textSize * 0.9) end },
  { "clear", "cancel", "Clear", -20, 80, function(t) t:clear() end },
}

function I:init(options)
  Layer.instances.init(self, options)
  local Background = require("brx.view.background")
  local Terminal = require("brx.view.terminal")
  local Icon = require("brx.view.icon")
  self.layer = Background.new { left = 5, right = 8, top = 5, bottom = 5, color1 = "#0000", color2 = "#0000" }
  -- (drawn from a picture while nothing is printed or typed and the caret does not blink)
  local term = Terminal.new { left = 2, right = 2, top = 2, bottom = 2, size = 14, color1 = "#0000",
    color2 = "#0000", hasBackground = false, cached = true }
  self.terminal = term
  self.layer:add(term)
  self:add(self.layer)
  for _, d in ipairs(TerminalPanel.ICONS) do
    local i = Icon.new { icon = d[2], tooltip = d[3], w = 16, h = 16, size = 14, normal = "#ccc", over = "#fff",
      toolx = d[4], toolw = d[5] }
    local act = d[6]
    function i.click() act(term) end
    self[d[1]] = i
  end
  -- Enter, Tab and Ctrl+C reach the panel's own shell
  self.cmdM = require("kvo.commandManager").new(self.controller, term)
  self.cmdM:copyright()
  return self
end

function I:update(dt) return Layer.instances.update(self, dt) end

-- The container's right-hand title controls: clear, fontMinus, fontPlus at their front.
local function controls(layer) return layer and (layer.controlr or layer.rightStack or layer.rstack) end

function I:configureLayer(layer)
  local group = controls(layer)
  if not group then return end
  group:insert(self.fontPlus, 1)
  group:insert(self.fontMinus, 1)
  group:insert(self.clear, 1)
  if group.invalidateAll then group:invalidateAll() end
end

function I:removeLayer(layer)
  local group = controls(layer)
  if group then group:remove(self.fontPlus, self.fontMinus, self.clear) end
end

return TerminalPanel
