local t = require("testing")
local Shell = require("kvo.command.util.wildcard")
local Names = require("kvo.wildcard")

-- pattern, text, matches (both faces agree on lower-case texts)
local CASES = {
  { "*.tap", "a.tap", true }, { "*.tap", "x.tap.tap", true }, { "*.tap", "a.tape", false },
  { "*.tap", ".tap", true }, { "?.z80", "a.z80", true }, { "?.z80", "ab.z80", false }, { "?.z80", ".z80", false },
  { "*a*b", "xaxbxab", true }, { "*a*b", "aaab", true }, { "*a*b", "xbxa", false }, { "a*", "a", true },
  { "*", "", true }, { "*", "anything", true }, { "", "", true }, { "", "a", false }, { "?", "", false },
  { "a?c", "abc", true }, { "a?c", "abbc", false }, { "[x].%", "[x].%", true }, { "a.b", "axb", false },
}

t.case("wildcards: the same matches on both faces", function()
  for _, c in ipairs(CASES) do
    local pattern, text, want = c[1], c[2], c[3]
    t.eq(Shell.new(pattern):match(text), want and text or nil, pattern .. " on " .. text)
    t.eq(Names.new(pattern):match(text) ~= nil, want, "kvo.wildcard " .. pattern .. " on " .. text)
  end
end)

t.case("wildcards: the case rule of each face", function()
  -- the shell lower-cases its pattern but not the subject
  t.eq(Shell.new("*.TAP"):match("a.tap"), "a.tap")
  t.eq(Shell.new("*.tap"):match("A.TAP"), nil)
  -- names match in either case
  t.ok(Names.new("*.TAP"):match("a.tap"))
  t.ok(Names.new("*.tap"):match("A.Tap"))
end)

t.case("wildcards: filter by value and by key", function()
  local w = Shell.new("*.dsk")
  t.eq(w:filter({ "a.dsk", "b.tap", "c.dsk" }), { "a.dsk", "c.dsk" })
  t.eq(w:filter({ { name = "a.dsk" }, { name = "b.tap" }, { size = 1 } }, "name"), { { name = "a.dsk" } })
end)

t.case("kvo.wildcard: one capture per element", function()
  local m = Names.new("*a?c.T*"):match("xxAbc.tap")
  t.eq(m, {
    { w = true, t = "xx" }, { w = false, t = "A" }, { w = true, t = "b" }, { w = false, t = "c" },
    { w = false, t = "." }, { w = false, t = "t" }, { w = true, t = "ap" },
  })
  -- "*" takes the shortest run that lets the rest match
  t.eq(Names.new("*.*"):match("a.b.c")[1].t, "a")
  t.eq(Names.new("x"):match("y"), nil)
end)

t.case("wildcards: the building patterns", function()
  t.eq(Shell.any:match("*"), 2)
  t.eq(Shell.one:match("?"), 2)
  t.eq(Shell.wildcardChar:match("?"), 2)
  t.eq(Shell.wildcardChar:match("a"), nil)
end)

t.case("wildcards: patterns of many elements match in time bounded by text x pattern", function()
  local stars = ("*"):rep(40)
  -- pattern, text, matches: each of these takes exponential time or memory where every "*" retries the rest
  local cases = {
    { stars .. "a", ("b"):rep(60) .. "a", true },
    { stars .. "a", ("b"):rep(60), false },
    { ("*a"):rep(24) .. "*c", ("a"):rep(80) .. "b", false },
    { ("*a"):rep(24) .. "*c", ("a"):rep(80) .. "c", true },
    { ("x"):rep(30000), ("x"):rep(30000), true },
    { ("x"):rep(30000), ("x"):rep(29999) .. "y", false },
    { ("?"):rep(5000), ("q"):rep(5000), true },
  }
  for _, c in ipairs(cases) do
    local tag = c[1]:sub(1, 12) .. "... (" .. #c[1] .. ") on " .. #c[2] .. " bytes"
    t.eq(Shell.new(c[1]):match(c[2]), c[3] and c[2] or nil, tag)
    t.eq(Names.new(c[1]):match(c[2]) ~= nil, c[3], "kvo.wildcard " .. tag)
  end
  -- one capture per element, whatever their number
  local m = Names.new(("*?"):rep(16)):match(("z"):rep(20))
  t.eq(#m, 32)
  t.eq({ m[1].t, m[2].t, m[31].t, m[32].t }, { "", "z", "zzzz", "z" }, "each star the shortest run, the last the rest")
end)
