-- RGBA colours with components from 0 to 1: from numbers, "#" hex texts (3, 4, 6 or 8 digits, alpha first)
-- or CSS names (Color.red(), Color.colors.red()).
local lumo = require("lumo")
local ceil, floor, abs, sqrt, random = math.ceil, math.floor, math.abs, math.sqrt, math.random
local type, tonumber, format = type, tonumber, string.format

local Color = require("lumo.class").new("lumo.color")
local I = Color.instances
local mt = Color.metatable

local function isColor(v) return type(v) == "table" and lumo.type(v) == "lumo.color" end

-- One component: w hex digits of `hex` from i, over the largest value they hold.
local function digits(hex, i, w) return tonumber(hex:sub(i, i + w - 1), 16) / (w == 1 and 15 or 255) end

-- Components of "#" texts read before: views name their colours by text and make them every frame. (Bounded:
-- texts typed by a user start it again.)
local parsed, nParsed = {}, 0

-- Components of a "#" text, or nil. (No closure is made here: a function that makes one is not compiled by the
-- JIT, nor is any trace through it.)
local function parse(text)
  local c = parsed[text]
  if c then return c[1], c[2], c[3], c[4] end
  local hex = text:match("^#(%x+)$")
  if not hex then return nil end
  local n = #hex
  local r, g, b, a
  if n == 3 then
    r, g, b, a = digits(hex, 1, 1), digits(hex, 2, 1), digits(hex, 3, 1), 1
  elseif n == 4 then
    r, g, b, a = digits(hex, 2, 1), digits(hex, 3, 1), digits(hex, 4, 1), digits(hex, 1, 1)
  elseif n == 6 then
    r, g, b, a = digits(hex, 1, 2), digits(hex, 3, 2), digits(hex, 5, 2), 1
  elseif n == 8 then
    r, g, b, a = digits(hex, 3, 2), digits(hex, 5, 2), digits(hex, 7, 2), digits(hex, 1, 2)
  else
    return nil
  end
  if nParsed >= 256 then parsed, nParsed = {}, 0 end
  parsed[text], nParsed = { r, g, b, a }, nParsed + 1
  return r, g, b, a
end

function I:init(r, g, b, a)
  if isColor(r) then
    self.r, self.g, self.b, self.a = r.r, r.g, r.b, r.a
    return self
  end
  if type(r) == "string" then
    local pr, pg, pb, pa = parse(r)
    if not pr then return nil, "invalid color string" end
    self.r, self.g, self.b, self.a = pr, pg, pb, pa
    return self
  end
  self.r, self.g, self.b = tonumber(r) or 0, tonumber(g) or 0, tonumber(b) or 0
  self.a = a == nil and 1 or tonumber(a) or 1
  return self
end

function Color.fromRGB(r, g, b, a) return Color.new(r / 255, g / 255, b / 255, (a or 255) / 255) end

function Color.fromiRGBA(i)
  local bit = require("bit")
  local function byteAt(s) return bit.band(bit.rshift(i, s), 0xFF) end
  return Color.fromRGB(byteAt(0), byteAt(8), byteAt(16), byteAt(24))
end

function Color.fromHSV(h, s, v)
  local function fract(x) return x - floor(x) end
  local i = abs(fract(h + 1) * 6 - 3)
  local j = abs(fract(h + 2 / 3) * 6 - 3)
  local k = abs(fract(h + 1 / 3) * 6 - 3)
  return Color.new(v * lumo.mix(1, lumo.clamp(i - 1), s), v * lumo.mix(1, lumo.clamp(j - 1), s),
    v * lumo.mix(1, lumo.clamp(k - 1), s), 1)
end

function Color.random(a) return Color.new(random(), random(), random(), a or random()) end

local function both(a, b, f)
  if type(a) == "number" then return Color.new(f(a, b.r), f(a, b.g), f(a, b.b), f(a, b.a)) end
  if type(b) == "number" then return Color.new(f(a.r, b), f(a.g, b), f(a.b, b), f(a.a, b)) end
  return Color.new(f(a.r, b.r), f(a.g, b.g), f(a.b, b.b), f(a.a, b.a))
end

-- The operators are made once: a closure made per call would stop the JIT compiling every caller.
local function add(x, y) return x + y end
local function sub(x, y) return x - y end
local function mul(x, y) return x * y end
local function div(x, y) return x / y end

mt.__add = function(a, b) return both(a, b, add) end
mt.__sub = function(a, b) return both(a, b, sub) end
mt.__mul = function(a, b) return both(a, b, mul) end
mt.__div = function(a, b)
  if type(a) == "number" then return b * (1 / a) end
  return both(a, b, div)
end
mt.__eq = function(a, b) return a.r == b.r and a.g == b.g and a.b == b.b and a.a == b.a end
mt.__tostring = function(c) return format("lumo.color(%g, %g, %g, %g)", c.r, c.g, c.b, c.a) end

function I:module() return sqrt(self.r * self.r + self.g * self.g + self.b * self.b + self.a * self.a) end

function I:distance(b) return (self - b):module() end

function I:interpolate(b, n) return self * (1 - n) + b * n end

local function toByte(x)
  x = ceil(x * 255)
  if x < 0 then return 0 end
  if x > 255 then return 255 end
  return x
end

function I:toRGB() return toByte(self.r), toByte(self.g), toByte(self.b), toByte(self.a) end

function I:toiRGBA()
  local r, g, b, a = self:toRGB()
  return a * 16777216 + b * 65536 + g * 256 + r
end

function I:toHSV()
  local r, g, b = self.r, self.g, self.b
  local M, m = math.max(r, g, b), math.min(r, g, b)
  local d = M - m
  local h
  if d == 0 then
    h = 0
  elseif M == r then
    h = math.fmod((g - b) / d, 6) * 60 / 360
  elseif M == g then
    h = ((b - r) / d + 2) * 60 / 360
  else
    h = ((r - g) / d + 4) * 60 / 360
  end
  if h < 0 then h = h + 1 end
  self.h, self.s, self.v = h, M == 0 and 0 or d / M, M
  return self
end

function I:dup()
  local c = Color.new(self)
  c.h, c.s, c.v = self.h, self.s, self.v
  return c
end

function I:blend(c)
  if type(c) == "string" then c = Color.new(c) end
  local k = c.a
  return Color.new(self.r * (1 - k) + c.r * k, self.g * (1 - k) + c.g * k, self.b * (1 - k) + c.b * k, 1)
end

function I:toConsole(con)
  con:paper(self, "  "):reset():ink(Color.white(), " #%02x%02x%02x", floor(self.r * 255), floor(self.g * 255),
    floor(self.b * 255)):reset("  ")
  con:ink(Color.new("#f00"), "%.04f ", self.r):ink(Color.new("#0f0"), "%.04f ", self.g)
    :ink(Color.new("#00f"), "%.04f", self.b):reset("\n")
  return true
end

-- CSS named colours (CSS Color Module Level 4), in lower camel case, as bytes.
local named = {
  { "indianRed", 205, 92, 92 }, { "lightCoral", 240, 128, 128 }, { "salmon", 250, 128, 114 },
  { "darkSalmon", 233, 150, 122 }, { "lightSalmon", 255, 160, 122 }, { "red", 255, 0, 0 },
  { "crimson", 220, 20, 60 }, { "fireBrick", 178, 34, 34 }, { "darkRed", 139, 0, 0 },
  { "pink", 255, 192, 203 }, { "lightPink", 255, 182, 193 }, { "hotPink", 255, 105, 180 },
  { "deepPink", 255, 20, 147 }, { "mediumVioletRed", 199, 21, 133 }, { "paleVioletRed", 219, 112, 147 },
  { "coral", 255, 127, 80 }, { "tomato", 255, 99, 71 }, { "orangeRed", 255, 69, 0 },
  { "darkOrange", 255, 140, 0 }, { "orange", 255, 165, 0 }, { "gold", 255, 215, 0 },
  { "yellow", 255, 255, 0 }, { "lightYellow", 255, 255, 224 }, { "lemonChiffon", 255, 250, 205 },
  { "lightGoldenrodYellow", 250, 250, 210 }, { "papayaWhip", 255, 239, 213 }, { "moccasin", 255, 228, 181 },
  { "peachPuff", 255, 218, 185 }, { "paleGoldenrod", 238, 232, 170 }, { "khaki", 240, 230, 140 },
  { "darkKhaki", 189, 183, 107 }, { "lavender", 230, 230, 250 }, { "thistle", 216, 191, 216 },
  { "plum", 221, 160, 221 }, { "violet", 238, 130, 238 }, { "orchid", 218, 112, 214 },
  { "fuchsia", 255, 0, 255 }, { "magenta", 255, 0, 255 }, { "mediumOrchid", 186, 85, 211 },
  { "mediumPurple", 147, 112, 219 }, { "blueViolet", 138, 43, 226 }, { "darkViolet", 148, 0, 211 },
  { "darkOrchid", 153, 50, 204 }, { "darkMagenta", 139, 0, 139 }, { "purple", 128, 0, 128 },
  { "indigo", 75, 0, 130 }, { "darkSlateBlue", 72, 61, 139 }, { "slateBlue", 106, 90, 205 },
  { "mediumSlateBlue", 123, 104, 238 }, { "greenYellow", 173, 255, 47 }, { "chartreuse", 127, 255, 0 },
  { "lawnGreen", 124, 252, 0 }, { "lime", 0, 255, 0 }, { "limeGreen", 50, 205, 50 },
  { "paleGreen", 152, 251, 152 }, { "lightGreen", 144, 238, 144 }, { "mediumSpringGreen", 0, 250, 154 },
  { "springGreen", 0, 255, 127 }, { "mediumSeaGreen", 60, 179, 113 }, { "seaGreen", 46, 139, 87 },
  { "forestGreen", 34, 139, 34 }, { "green", 0, 128, 0 }, { "darkGreen", 0, 100, 0 },
  { "yellowGreen", 154, 205, 50 }, { "oliveDrab", 107, 142, 35 }, { "olive", 128, 128, 0 },
  { "darkOliveGreen", 85, 107, 47 }, { "mediumAquamarine", 102, 205, 170 }, { "darkSeaGreen", 143, 188, 143 },
  { "lightSeaGreen", 32, 178, 170 }, { "darkCyan", 0, 139, 139 }, { "teal", 0, 128, 128 },
  { "aqua", 0, 255, 255 }, { "cyan", 0, 255, 255 }, { "lightCyan", 224, 255, 255 },
  { "paleTurquoise", 175, 238, 238 }, { "aquamarine", 127, 255, 212 }, { "turquoise", 64, 224, 208 },
  { "mediumTurquoise", 72, 209, 204 }, { "darkTurquoise", 0, 206, 209 }, { "cadetBlue", 95, 158, 160 },
  { "steelBlue", 70, 130, 180 }, { "lightSteelBlue", 176, 196, 222 }, { "powderBlue", 176, 224, 230 },
  { "lightBlue", 173, 216, 230 }, { "skyBlue", 135, 206, 235 }, { "lightSkyBlue", 135, 206, 250 },
  { "deepSkyBlue", 0, 191, 255 }, { "dodgerBlue", 30, 144, 255 }, { "cornflowerBlue", 100, 149, 237 },
  { "royalBlue", 65, 105, 225 }, { "blue", 0, 0, 255 }, { "mediumBlue", 0, 0, 205 },
  { "darkBlue", 0, 0, 139 }, { "navy", 0, 0, 128 }, { "midnightBlue", 25, 25, 112 },
  { "cornsilk", 255, 248, 220 }, { "blanchedAlmond", 255, 235, 205 }, { "bisque", 255, 228, 196 },
  { "navajoWhite", 255, 222, 173 }, { "wheat", 245, 222, 179 }, { "burlyWood", 222, 184, 135 },
  { "tan", 210, 180, 140 }, { "rosyBrown", 188, 143, 143 }, { "sandyBrown", 244, 164, 96 },
  { "goldenrod", 218, 165, 32 }, { "darkGoldenrod", 184, 134, 11 }, { "peru", 205, 133, 63 },
  { "chocolate", 210, 105, 30 }, { "saddleBrown", 139, 69, 19 }, { "sienna", 160, 82, 45 },
  { "brown", 165, 42, 42 }, { "maroon", 128, 0, 0 }, { "white", 255, 255, 255 },
  { "snow", 255, 250, 250 }, { "honeydew", 240, 255, 240 }, { "mintCream", 245, 255, 250 },
  { "azure", 240, 255, 255 }, { "aliceBlue", 240, 248, 255 }, { "ghostWhite", 248, 248, 255 },
  { "whiteSmoke", 245, 245, 245 }, { "seashell", 255, 245, 238 }, { "beige", 245, 245, 220 },
  { "oldLace", 253, 245, 230 }, { "floralWhite", 255, 250, 240 }, { "ivory", 255, 255, 240 },
  { "antiqueWhite", 250, 235, 215 }, { "linen", 250, 240, 230 }, { "lavenderBlush", 255, 240, 245 },
  { "mistyRose", 255, 228, 225 }, { "gainsboro", 220, 220, 220 }, { "lightGrey", 211, 211, 211 },
  { "silver", 192, 192, 192 }, { "darkGray", 169, 169, 169 }, { "gray", 128, 128, 128 },
  { "dimGray", 105, 105, 105 }, { "lightSlateGray", 119, 136, 153 }, { "slateGray", 112, 128, 144 },
  { "darkSlateGray", 47, 79, 79 }, { "black", 0, 0, 0 },
}

Color.colors = {}
Color.colors.transparent = function() return Color.new(0, 0, 0, 0) end
Color.transparent = Color.colors.transparent
for _, e in ipairs(named) do
  local r, g, b = e[2], e[3], e[4]
  local f = function() return Color.fromRGB(r, g, b) end
  Color.colors[e[1]] = f
  Color[e[1]] = f
end

return Color
