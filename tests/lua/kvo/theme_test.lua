-- The theme's styles without a display: fallback to "normal", options winning over the style, the palette and
-- its print methods on labels, the window layer.
local t = require("testing")
local View = t.stubViews()
-- a fixed font apart from the proportional one, so that the styles' choice shows
View.fixedFont = { k = 1 / 64, baseline = 50, advance = 64 }
local theme = require("kvo.theme")
local Color = require("lumo.color")

local function hex(c)
  return string.format("#%02x%02x%02x%02x", c.a * 255 + 0.5, c.r * 255 + 0.5, c.g * 255 + 0.5, c.b * 255 + 0.5)
end

t.case("styles: a missing style gives normal, the options win, fixed styles take the fixed font", function()
  local b = theme.button("no-such-style", { title = "Go" })
  t.eq({ b.w, b.h, b.title }, { 100, 30, "Go" })
  t.eq({ hex(b.normalColor), hex(b.overColor), hex(b.clickColor) }, { "#ff004488", "#ff0066aa", "#ff0077ee" })
  b = theme.button("cancel", { w = 80, overColor = "#123" })
  t.eq({ b.w, b.h, hex(b.normalColor), hex(b.overColor) }, { 80, 30, "#ffbb0000", "#ff112233" })
  local p = theme.button("normalPurpleFixed")
  t.eq({ p.h, p.size, p.font == View.fixedFont, hex(p.selectedColor) }, { 26, 15, true, "#fff4a460" })
  t.ok(theme.button("normal").font ~= View.fixedFont, "proportional font by default")
  -- styles are shared tables: a view's options never change them
  theme.button("ok", { w = 5 })
  t.eq(theme.style("button", "ok").w, 100)
  local s = theme.slider("magenta", { value = 0.5 })
  t.eq({ s.w, s.h, s.value, hex(s.overTrackColor) }, { 210, 18, 0.5, "#ffdd0099" })
  t.eq(theme.slider("nope").overTrackColor.b, Color.new("#09d").b)
  local cases = { -- kind, style, field, expected
    { "label", "title", "size", 36 }, { "label", "title", "align", "center" }, { "label", "lightBig", "size", 28 },
    { "label", "terminal", "text", "TERMINAL" }, { "label", "unknown", "text", "LABEL" },
    { "combobox", "small", "h", 24 }, { "combobox", "purpleBig", "itemHeight", 74 },
    { "combobox", "purpleBig", "buttonColor", "#848" }, { "combobox", "nope", "w", 200 },
    { "background", "darker", "color1", "#30000000" }, { "appBar", "auxiliar", "fullB", false },
    { "segmented", "normal", "h", 30 }, { "box", "normal", "text", "Box" },
    { "box", "normal", "align", "none" },
  }
  for _, c in ipairs(cases) do
    t.eq(theme.options(c[1], c[2], {})[c[3]], c[4], c[1] .. " " .. c[2] .. " " .. c[3])
  end
  t.eq(theme.label("terminal").font, View.fixedFont)
end)

t.case("palette, colours and the label print methods", function()
  local pal = theme.palette()
  t.eq({ pal.dark, pal.positive, pal.negative, pal.warning }, { "#aaa", "#6dd5cc", "#e55388", "#e5d988" })
  t.eq(hex(theme.color("ink1")), "#ffe57d88")
  t.eq(theme.color("nope"), nil)
  t.ok(not rawequal(theme.color("normal"), theme.color("normal")), "a new colour each time")
  local l = theme.label("light", { text = "" })
  local n = 0
  for name in pairs(pal) do
    l:clear()
    t.eq(l[name](l, "%s=%d", name, 7), l)
    local runs = l.run.textc
    t.eq(#runs, 1)
    t.eq(runs[1][1], name .. "=7")
    t.eq(hex(runs[1][2]), hex(theme.color(name)), name)
    n = n + 1
  end
  t.eq(n, 14)
  -- prints follow one another on the label
  l:clear():ink0("a"):ink7("b")
  t.eq(l.text, "ab")
end)

t.case("window layer: a background holding an app bar", function()
  local App = require("lumo.class").new("test.appBar")
  App.instances.init = function(self, o) for k, v in pairs(o) do self[k] = v end return self end
  if not pcall(require, "brx.view.appBar") then package.loaded["brx.view.appBar"] = App end
  local bg, bar = theme.windowLayer()
  t.eq(bg.views[1], bar)
  t.eq({ bg.color1, bg.left, bg.bottom, bar.h, bar.maxB }, { "#272727", 0, 0, 40, false })
  bg = theme.windowLayer("lighter")
  t.eq(bg.color2, "#30ffffff")
end)
