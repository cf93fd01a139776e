-- The application's look: the named colour palette and the styles through which screens make their buttons,
-- drop-downs, sliders, labels, backgrounds, app bars, segmented controls and text boxes.
--
--   local theme = require("kvo.theme")
--   local ok = theme.button("ok", { title = "Ok", right = 10, bottom = 10 })
--   local title = theme.label("title", { top = 10 })
--   title:clear():ink3("%d ", 3):normal("files")       -- one print method per palette name
--   local bg, bar = theme.windowLayer()                 -- a "normal" background holding an "auxiliar" app bar
--
-- A style name the theme lacks falls back to "normal". The options given win: the style only fills the keys
-- the options lack. The style tables are built the first time a kind of view is asked for.
local class = require("lumo.class")
local Color = require("lumo.color")

local Theme = class.new("kvo.theme")

Theme._palette = {
  dark = "#aaa", normal = "#eee", darkest = "#777",
  ink0 = "#e55388", ink1 = "#e57d88", ink2 = "#e59f88", ink3 = "#e5d988",
  ink4 = "#e3d5cc", ink5 = "#bad5cc", ink6 = "#6dd5cc", ink7 = "#5ac5cc",
}
Theme._palette.positive = Theme._palette.ink6
Theme._palette.negative = Theme._palette.ink0
Theme._palette.warning = Theme._palette.ink3

-- A style key that is not an option of the view: "fixed" gives the view the shared fixed-width font.
local FIXED = "fixed"

local function copy(t)
  local c = {}
  for k, v in pairs(t) do c[k] = v end
  return c
end

local function over(base, t)
  local c = copy(base)
  for k, v in pairs(t) do c[k] = v end
  return c
end

-- Style builders, one per kind of view; each runs once.
local builders = {}

function builders.button()
  local function b(normal, hover, pressed, extra)
    return over({ w = 100, h = 30, normalColor = normal, overColor = hover, clickColor = pressed }, extra or {})
  end
  local purpleSelected = { selectedColor = "sandyBrown", selectedOverColor = "navajoWhite" }
  return {
    normal = b("#048", "#06a", "#07e"),
    purple = b("#848", "#a6a", "#e7e", purpleSelected),
    cancel = b("#b00", "#d00", "#800"),
    no = b("#c00", "#e00", "#800"),
    ok = b("#0b0", "#0d0", "#080"),
    twitter = b("#4ed", "#5fe", "#6ff"),
    patreon = b("#fa8072", "#ff9082", "#ffa07a"),
    black = b("#333", "#444", "#6ff"),
    normalFixed = b("#048", "#06a", "#07e", { h = 26, [FIXED] = true, size = 18 }),
    normalPurpleFixed = b("#848", "#a6a", "#e7e", over(purpleSelected, { h = 26, [FIXED] = true, size = 15 })),
    cancelFixed = b("#b00", "#d00", "#dd0", { h = 26, [FIXED] = true, size = 18 }),
  }
end

function builders.combobox()
  local normal = {
    w = 200, h = 30, align = "left",
    buttonColor = "#048", buttonOverColor = "#06a", buttonClickColor = "#07e", buttonTextColor = "#ccc",
    evenColor = "#C000", oddColor = "#C111", overColor = "#C048", textColor = "#ccc",
    scrollTrackColor = "#A444", scrollThumbColor = "#666",
  }
  local purple = over(normal, { buttonColor = "#848", buttonOverColor = "#a6a", buttonClickColor = "#e7e",
    overColor = "#C848" })
  local big = { size = 20, textSize = 20, itemHeight = 74, images = true, imageWidth = 64 }
  return {
    normal = normal,
    small = over(normal, { h = 24, size = 12, textSize = 12 }),
    purple = purple,
    normalBig = over(normal, big),
    purpleBig = over(purple, big),
  }
end

function builders.slider()
  local function s(c) return { w = 210, h = 18, min = 0, max = 1, value = 0, overTrackColor = c } end
  return { normal = s("#09d"), yellow = s("#d90"), magenta = s("#d09"), green = s("#0d9"), greenLight = s("#9d9") }
end

function builders.label()
  local normal = { h = 30, text = "LABEL", align = "left", textColor = "#222" }
  local light = over(normal, { textColor = "#ccc" })
  return {
    normal = normal,
    dark = copy(normal),
    light = light,
    lightBig = over(light, { size = 28 }),
    darkBig = over(normal, { size = 28 }),
    title = { left = 10, right = 10, align = "center", text = "TITLE", size = 36, textColor = "#ccc" },
    terminal = { align = "left", text = "TERMINAL", size = 20, [FIXED] = true, textColor = "#fff" },
  }
end

function builders.background()
  local fill = { left = 0, top = 0, right = 0, bottom = 0 }
  return {
    normal = over(fill, { color1 = "#272727", color2 = "#4c4c4c" }),
    darker = over(fill, { color1 = "#30000000", color2 = "#30000000" }),
    lighter = over(fill, { color1 = "#30ffffff", color2 = "#30ffffff" }),
  }
end

function builders.appBar()
  return { auxiliar = { h = 40, top = 0, left = 0, right = 0, minB = false, maxB = false, fullB = false } }
end

function builders.segmented()
  return { normal = { h = 30 } }
end

function builders.box()
  return { normal = { w = 120, h = 26, text = "Box", size = 20, [FIXED] = true, textColor = "#ccc",
    align = "none", squareCaret = false } }
end

-- The view classes, by kind.
Theme.classes = {
  button = "brx.view.button", combobox = "brx.view.combobox", slider = "brx.view.slider",
  label = "brx.view.label", background = "brx.view.background", appBar = "brx.view.appBar",
  segmented = "brx.view.segmented", box = "brx.view.textEdit.box",
}

Theme.styles = {}

-- The style table of a kind (built on first use) and name, falling back to "normal".
function Theme.style(kind, name)
  local s = Theme.styles[kind]
  if not s then
    s = builders[kind]()
    Theme.styles[kind] = s
  end
  return s[name] or s.normal
end

-- The options of a new view: the given ones, then the style's for the keys they lack.
function Theme.options(kind, name, options)
  local o = options and copy(options) or {}
  for k, v in pairs(Theme.style(kind, name)) do
    if k == FIXED then
      if o.font == nil then
        local View = require("brx.view")
        if not View.fixedFont then View.initShared() end
        o.font = View.fixedFont
      end
    elseif o[k] == nil then
      o[k] = v
    end
  end
  return o
end

function Theme.create(kind, name, options)
  return require(Theme.classes[kind]).new(Theme.options(kind, name, options))
end

function Theme.color(name)
  local c = Theme._palette[name]
  if not c then return nil end
  return Color.new(c)
end

function Theme.palette() return Theme._palette end

-- Print methods named after the palette entries, given to every themed label.
local printers = {}
for name in pairs(Theme._palette) do
  printers[name] = function(self, format, ...) return self:printc(Theme.color(name), format, ...) end
end

for kind in pairs(Theme.classes) do
  Theme[kind] = function(name, options) return Theme.create(kind, name, options) end
end

function Theme.label(name, options)
  local l = Theme.create("label", name, options)
  for k, f in pairs(printers) do l[k] = f end
  return l
end

-- A background (style default "normal") holding an app bar (default "auxiliar"); returns both.
function Theme.windowLayer(background, appBar)
  local bg = Theme.background(background or "normal")
  local bar = Theme.appBar(appBar or "auxiliar")
  bg:add(bar)
  return bg, bar
end

return Theme
