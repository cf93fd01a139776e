-- The interface assets: fonts, icon font and its names, pictures and the effect shader, checked against the
-- table of built-in interface assets in docs/building.md and against what the toolkit needs of them.
local t = require("testing")
local ffi = require("ffi")
local resources = require("brx.resources")

ffi.cdef [[ char *SHA256Data(const uint8_t *data, size_t len, char *out); ]]

local function sha256(r)
  local out = ffi.new("char[65]")
  ffi.C.SHA256Data(r.data, r.size, out)
  return ffi.string(out, 64)
end

-- Every resource the toolkit names, with the stretch edges of the patch pictures (l, r[, t, b]).
local FONTS = { "RobotoFont", "FixedFont", "IcoFont" }
local PICTURES = {
  button = { 10, 12, 10, 12 },
  brx_view_button = { 12, 26, 12, 22 },
  brx_round = { 18, 48, 18, 48 },
  brx_shape_iwindow = { 22, 60, 22, 38 },
  brx_window_close = false, brx_window_closeOver = false,
  brx_window_max = false, brx_window_maxOver = false,
  brx_window_min = false, brx_window_minOver = false,
  brx_window_full = false, brx_window_fullOver = false,
  mainMenuButton = false, mainMenuButtonOver = false,
  brx_view_slider_track = { 8, 26 },
  brx_view_slider_notch = false,
  brx_view_textedit_background = { 32, 36 },
  brx_view_combobox_decorator = false,
  brx_switch_off = false, brx_switch_on = false,
  brx_switch_checkoff = false, brx_switch_checkon = false,
  brx_switch_padlockoff = false, brx_switch_padlockon = false,
  brx_view_circularSlider = false,
}
local SHADERS = { "shader_effect_crt" }

local function docRows()
  local text = assert(t.readFile(t.root .. "/docs/building.md"), "docs/building.md")
  local section = (text .. "\n## "):match("\n## Built%-in interface assets\n(.-)\n## ")
  assert(section, "docs/building.md has no section \"Built-in interface assets\"")
  local rows = {}
  for line in section:gmatch("[^\n]+") do
    local name, sum = line:match("^| `([%w_]+)` |.*| `(%x+)` |$")
    if name then
      t.ok(rows[name] == nil, name .. " is listed twice")
      rows[name] = sum
    end
  end
  return rows
end

t.case("every interface resource is built in with the SHA-256 docs/building.md lists", function()
  local rows = docRows()
  local wanted = {}
  for _, n in ipairs(FONTS) do wanted[#wanted + 1] = n end
  for _, n in ipairs(SHADERS) do wanted[#wanted + 1] = n end
  for n in pairs(PICTURES) do wanted[#wanted + 1] = n end
  for _, n in ipairs(wanted) do t.ok(rows[n], n .. " is not in the table of docs/building.md") end
  local count = 0
  for name, sum in pairs(rows) do
    local r = resources.named(name)
    t.ok(r ~= nil, name .. " is listed in docs/building.md but not built in")
    t.eq(sha256(r), sum, name)
    count = count + 1
  end
  t.eq(count, #wanted, "docs/building.md lists exactly the interface resources")
  t.eq(resources.named("IcoFont").size, 1261792)
end)

-- Width and height of a picture decoded through brx.render.image, after checking it is stored as 8-bit RGBA.
local function picture(name)
  local Image = require("brx.render.image")
  local kept = assert(Image.fromData(resources.dataNamed(name)), name)
  t.eq({ kept.channels, kept.type }, { "rgba", "u8" }, name .. ": 8-bit RGBA")
  local img = assert(Image.named(name), name)
  return img.w, img.h
end

t.case("pictures are 8-bit RGBA; patches are larger than their edges; switch aspects", function()
  for name, edges in pairs(PICTURES) do
    local w, h = picture(name)
    if edges then
      t.ok(w > edges[2], name .. " is not wider than its right edge")
      t.ok(edges[1] < edges[2], name)
      if edges[3] then
        t.ok(h > edges[4], name .. " is not taller than its bottom edge")
        t.ok(edges[3] < edges[4], name)
      end
    end
  end
  local aspects = { brx_switch_off = 17 / 9, brx_switch_on = 17 / 9, brx_switch_checkoff = 1, brx_switch_checkon = 1,
                    brx_switch_padlockoff = 1, brx_switch_padlockon = 1 }
  for name, aspect in pairs(aspects) do
    local w, h = picture(name)
    t.ok(math.abs(h * aspect - w) <= 1, string.format("%s: %d x %d is not at aspect %.4f", name, w, h, aspect))
  end
  local w, h = picture("brx_view_circularSlider")
  t.eq({ w, h }, { 104, 104 }, "the circular slider is drawn at twice its 52 x 52")
end)

t.case("every picture has its SVG source and every source its picture", function()
  local pngs = t.sh("cd '" .. t.root .. "/resources' && find . -name '*.png' | sort")
  local svgs = t.sh("cd '" .. t.root .. "/assets/pictures' && find . -name '*.svg' | sort")
  t.ok(#pngs > 0, "no pictures found")
  t.eq(pngs:gsub("%.png", ""), (svgs:gsub("%.svg", "")))
end)

t.case("icon names: 7197 names onto U+F0001-U+F1C1C and blank, one to one", function()
  local names = require("brx.iconnames")
  local n, codes = 0, {}
  for name, code in pairs(names) do
    n = n + 1
    t.ok(name:match("^[a-z0-9-]+$"), name)
    t.ok(codes[code] == nil, string.format("U+%X has two names", code))
    codes[code] = name
    if name ~= "blank" then t.ok(code >= 0xF0001 and code <= 0xF1C1C, name) end
  end
  t.eq(n, 7197)
  t.eq(names.blank, 0xF68C)
  for c = 0xF0001, 0xF1C1C do t.ok(codes[c], string.format("U+%X has no name", c)) end
  local spots = { ["close-thick"] = 0xF1398, ["window-maximize"] = 0xF05AF, ["window-minimize"] = 0xF05B0,
                  ["arrow-expand"] = 0xF0616, menu = 0xF035C, ["arrow-left-right"] = 0xF0E73 }
  for name, code in pairs(spots) do t.eq(names[name], code, name) end
end)

t.case("the effect shader is GLSL 1.20 with the uniforms time and texture0", function()
  local text = tostring(resources.dataNamed("shader_effect_crt"))
  t.ok(text:match("^#version 120\n"), "starts with #version 120")
  t.ok(text:find("uniform float time;", 1, true), "time")
  t.ok(text:find("uniform sampler2D texture0;", 1, true), "texture0")
  t.ok(text:find("varying vec2 vtex0;", 1, true), "vtex0 of the common vertex shader")
end)

t.case("the fonts parse; every icon name but blank has a glyph in IcoFont", function()
  require("brx.interfaces.render.font")
  local C = ffi.C
  local fonts = {}
  for _, name in ipairs(FONTS) do
    local r = resources.named(name)
    local f = C.brxFontNew(r.data, r.size)
    t.ok(f ~= nil, name .. " does not parse")
    t.ok(f.ascender > 0 and f.descender < 0, name)
    fonts[name] = ffi.gc(f, C.brxFontFree)
  end
  local ico = fonts.IcoFont
  for name, code in pairs(require("brx.iconnames")) do
    t.eq(C.brxFontHasGlyph(ico, code) ~= 0, name ~= "blank", name)
  end
  t.eq(C.brxFontHasGlyph(ico, 0xEEC1), 0, "the icon view's default code point draws nothing")
  t.eq(C.brxFontHasGlyph(fonts.RobotoFont, 0xF1), 1, "ñ")
end)
