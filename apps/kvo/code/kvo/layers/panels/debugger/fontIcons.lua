-- The two font size icons a debugger panel puts at the front of its container's right-hand controls (a
-- workspace pane's or an inner window's `rightStack`, a tool window's `rstack`) and takes out again.
--
--   function I:fontLarger() self.list:increaseSize() end
--   function I:fontSmaller() self.list:decreaseSize() end
--   FontIcons.apply(I)     -- configureLayer(layer) and removeLayer(layer) for the class
local FontIcons = {}

-- The icons' names and tooltips, and the method each click calls on the panel.
FontIcons.ICONS = {
  { "format-font-size-increase", "Increase Font Size", "fontLarger" },
  { "format-font-size-decrease", "Decrease Font Size", "fontSmaller" },
}

local function group(layer) return layer and (layer.rightStack or layer.rstack) end

-- Gives the panel class I (with fontLarger and fontSmaller methods) its configureLayer and removeLayer.
function FontIcons.apply(I)
  function I:configureLayer(layer)
    local g = group(layer)
    if not g then return end
    local Icon = require("brx.view.icon")
    local me = self
    local icons = {}
    for i, d in ipairs(FontIcons.ICONS) do
      local icon = Icon.new { icon = d[1], tooltip = d[2], w = 16, h = 16, size = 14, normal = "#ccc", over = "#fff",
        toolw = 140 }
      local method = d[3]
      function icon.click() me[method](me) end
      icons[i] = icon
    end
    self.fontIcons = icons
    for i = #icons, 1, -1 do g:insert(icons[i], 1) end
    g:invalidateAll()
  end

  function I:removeLayer(layer)
    local g = group(layer)
    if g and self.fontIcons then g:remove(unpack(self.fontIcons)) end
    self.fontIcons = nil
  end
end

return FontIcons
