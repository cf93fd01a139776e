local t = require("testing")
local Color = require("lumo.color")

local function near(c, r, g, b, a, msg)
  for _, p in ipairs({ { c.r, r }, { c.g, g }, { c.b, b }, { c.a, a } }) do
    t.ok(math.abs(p[1] - p[2]) < 1e-9, (msg or "") .. string.format(" %g ~= %g", p[1], p[2]))
  end
end

t.case("colour texts", function()
  near(Color.new("#f00"), 1, 0, 0, 1, "#f00")
  near(Color.new("#8f00"), 1, 0, 0, 8 / 15, "#8f00")
  near(Color.new("#80ff0000"), 1, 0, 0, 128 / 255, "#80ff0000")
  near(Color.new("#336699"), 0x33 / 255, 0x66 / 255, 0x99 / 255, 1, "#336699")
  for _, bad in ipairs({ "#12345", "#", "f00", "#ggg", "#1234567" }) do
    local c, err = Color.new(bad)
    t.eq({ c, err }, { nil, "invalid color string" }, bad)
  end
  near(Color.new(0.5, "0.25"), 0.5, 0.25, 0, 1)
  near(Color.new(Color.new(0.1, 0.2, 0.3, 0.4)), 0.1, 0.2, 0.3, 0.4)
  -- Texts are remembered once read: a text read again is a colour of its own, and more texts than are kept
  -- (users type them) still read right, first and second time.
  local a = Color.new("#336699")
  a.r = 0
  near(Color.new("#336699"), 0x33 / 255, 0x66 / 255, 0x99 / 255, 1, "#336699 again")
  for round = 1, 2 do
    for i = 0, 299 do
      local v = i * 54321 % 0x1000000
      near(Color.new(string.format("#%06x", v)), math.floor(v / 65536) / 255, math.floor(v / 256) % 256 / 255,
        v % 256 / 255, 1, string.format("#%06x round %d", v, round))
    end
  end
  t.eq({ Color.new("#12345") }, { nil, "invalid color string" }, "a bad text is not remembered as a colour")
end)

t.case("packed words and bytes", function()
  local red = Color.red()
  t.eq(red:toiRGBA(), 0xFF0000FF)
  near(Color.fromiRGBA(0xFF0000FF), 1, 0, 0, 1)
  t.eq({ Color.new(1.2, -0.1, 0.5, 1):toRGB() }, { 255, 0, 128, 255 })
  near(Color.fromRGB(255, 0, 51), 1, 0, 0.2, 1)
end)

t.case("named colours are fresh objects from the CSS table", function()
  local r = Color.red()
  r.g = 0.5
  near(Color.red(), 1, 0, 0, 1, "red unchanged")
  near(Color.transparent(), 0, 0, 0, 0)
  t.eq(Color.colors.rebeccaPurple, nil, "only the listed spellings exist")
  local count = 0
  for _ in pairs(Color.colors) do count = count + 1 end
  t.eq(count, 141)
  for _, row in ipairs({ { "cornflowerBlue", 100, 149, 237 }, { "darkSlateGray", 47, 79, 79 }, { "lightGrey", 211, 211, 211 },
    { "gray", 128, 128, 128 }, { "rosyBrown", 188, 143, 143 }, { "papayaWhip", 255, 239, 213 } }) do
    t.eq({ Color[row[1]]():toRGB() }, { row[2], row[3], row[4], 255 }, row[1])
  end
end)

t.case("arithmetic, HSV and blending", function()
  local a, b = Color.new(0.2, 0.4, 0.6, 1), Color.new(0.1, 0.1, 0.1, 0)
  near(a + b, 0.3, 0.5, 0.7, 1)
  near(a - b, 0.1, 0.3, 0.5, 1)
  near(a * 2, 0.4, 0.8, 1.2, 2)
  near(2 * a, 0.4, 0.8, 1.2, 2)
  near(a / 2, 0.1, 0.2, 0.3, 0.5)
  t.ok(Color.new("#f00") == Color.red())
  t.ok(math.abs(Color.new(1, 0, 0, 0):module() - 1) < 1e-12)
  near(Color.black():interpolate(Color.white(), 0.5), 0.5, 0.5, 0.5, 1)
  local g = Color.new(0, 1, 0):toHSV()
  t.ok(math.abs(g.h - 1 / 3) < 1e-12 and g.s == 1 and g.v == 1)
  near(Color.fromHSV(1 / 3, 1, 1), 0, 1, 0, 1)
  local m = Color.new(1, 0, 1):toHSV()
  t.ok(math.abs(m.h - 5 / 6) < 1e-12, "magenta hue")
  near(Color.white():blend("#8000"), 1 - 8 / 15, 1 - 8 / 15, 1 - 8 / 15, 1)
  t.eq(a:dup().h, nil)
end)
