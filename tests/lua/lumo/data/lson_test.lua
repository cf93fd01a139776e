local t = require("testing")
local lson = require("lumo.data.lson")
local Data = require("lumo.data")
local lumo = require("lumo")

t.case("reading: entries, keys and values", function()
  local v = lson.decode("{a:1, b = 'x', 3, null, 4,}")
  t.eq(v, { a = 1, b = "x", 3, 4 })
  t.eq(lson.decode("{'a b' : 1}"), { ["a b"] = 1 })
  t.eq(lson.decode("{1 : 'x'}")[1], "x")
  t.eq(lson.decode('{"q" = "a\\"b", t: true, f: false, n: -2.5e3, e: {}}'), { q = 'a"b', t = true, f = false,
    n = -2500, e = {} })
  t.eq(lson.decode("{s: 'a\\tb\\nc\\\\d\\/e\\u20ac\\u41'}").s, "a\tb\nc\\d/e\226\130\172A")
  t.eq(lson.decode("42"), 42)
  t.eq(lson.decode("'top'"), "top")
  t.eq(lson.decode("{a:1} trailing text is ignored").a, 1)
  t.eq(lson.decode(nil), nil)
  t.eq(lson.decode(""), nil)
  local d = lson.decode("{blob: <YWJj>}").blob
  t.eq(lumo.type(d), "lumo.data")
  t.eq(tostring(d), "abc")
end)

t.case("reading: references", function()
  local v = lson.decode("{a: {x: 1}, b: self.a, list: {7, 8, self.list[1]}, loop: self}")
  t.ok(v.b == v.a, "a global reference yields the same table")
  t.ok(v.loop == v)
  t.eq(v.list[3], 7)
  local l = lson.decode("{inner: {k: 5, same: k}, q: {'odd key': {}}, r: self.q['odd key']}")
  t.eq(l.inner.same, 5, "a bare path is local to its table")
  t.ok(l.r == l.q["odd key"])
  t.raises(function() lson.decode("{a: self.nothing.here}") end, "Unknown reference self.nothing.here")
  t.raises(function() lson.decode("{a: missing}") end, "Unknown reference missing")
end)

-- Each row: text, then the expected "(line,column,excerpt) message" of the error: the excerpt starts at the
-- column's character and ends at the line's end.
t.case("syntax errors name line, column and an excerpt", function()
  for _, row in ipairs({
    { " {a:1}", "(1,0, {a:1}) <eof> expected." },
    { "{a:1,\n b: 'open", "(2,9,) ' expected" },
    { '{a:"open}', '(1,9,) " expected' },
    { "{a:<YWJj}", "(1,8,}) > expected." },
    { "{a:1\n\n  b:2}", "(3,2,b:2}) } expected." },
    { "{a:<YWJ>}", "(1,3,<YWJ>}) invalid Base64 blob." },
    { "{a:'x\\qy'}", "(1,5,\\qy'}) Unknown escape '\\q'." },
    { "@", "(1,0,@) <eof> expected." },
    { "notes\nmore notes\n", "(1,0,notes) <eof> expected." },
  }) do
    local err = t.raises(function() lson.decode(row[1]) end, "Error: ")
    t.eq(err, "Error: " .. row[2], string.format("%q", row[1]))
  end
  t.raises(function() lson.decode("{a:<>}") end, "0 sized lumo.data: ")
end)

-- Exponents and long numerals (read through the C library's conversion: LuaJIT's took up to a hundred
-- microseconds for each) give the values LuaJIT's own reading gives, as values, keys and reference indexes.
t.case("reading numbers: exponents, long numerals and extremes exactly", function()
  for _, s in ipairs({ "1e308", "-1.7976931348623157e308", "1.7976931348623157E+308", "4.9406564584124654e-324",
    "2.2250738585072014e-308", "1e-400", "1e400", "-0e5", "0.1e1", "123456789012345678901234567890",
    "0." .. ("3"):rep(40), ("9"):rep(300), "9007199254740993", "12345678901234567e-200", "+5e-3" }) do
    local v = lson.decode(s)
    t.ok(v == tonumber(s) and 1 / v == 1 / tonumber(s), string.format("%s read as %.17g, not %.17g", s, v, tonumber(s)))
  end
  local doc = lson.decode("{1e3: 'k', 2e0: 'two', list: {7, 8}, ref: list[2e0]}")
  t.eq({ doc[1000], doc[2], doc.ref }, { "k", "two", 8 })
  -- a text of many such numbers reads back whole
  local many = lson.decode("{" .. ("1e308,"):rep(20000) .. "}")
  t.eq({ #many, many[1], many[20000] }, { 20000, 1e308, 1e308 })
end)

-- Each row: text, then the limit's message, or nil when the text is just within the limits.
t.case("reading under limits: values, depth, one string or blob, the text's length", function()
  local lim = { text = 200, values = 5, depth = 3, item = 10, what = "a test file" }
  for _, row in ipairs({
    { "{1, 2, 3, 4, 5}" },
    { "{1, 2, 3, 4, 5, 6}", "more than 5 values, the most a test file may hold" },
    { "{a: {b: 1}, d: self.a, 3}" },
    { "{a: {b: 1}, d: self.a, 3, null}", "more than 5 values" },
    { "{a: {b: {c: 1}}, d: a.b}" },
    { "{a: {b: {c: 1}}, d: self.a.b}", "more than 5 values" },
    { "{{{}}}" },
    { "{{{{}}}}", "more than 3 levels of nested tables, the most a test file may hold" },
    { "{'12345678'}" },
    { "{'123456789'}", "more than 10 bytes in one string or blob" },
    { "{'123456789': 1}", "more than 10 bytes in one string or blob" },
    { "{<QUJDREVG>}" },
    { "{<QUJDREVGRw==>}", "more than 10 bytes in one string or blob" },
    { "{1}" .. (" "):rep(197) },
    { "{1}" .. (" "):rep(198), "201 bytes long, more than the 200 bytes a test file may hold" },
  }) do
    local ok, v = pcall(lson.decode, row[1], lim)
    if row[2] then
      t.ok(not ok and tostring(v):find(row[2], 1, true), string.format("%q gave %s", row[1], tostring(v)))
    else
      t.ok(ok and type(v) == "table", string.format("%q: %s", row[1], tostring(v)))
    end
  end
  -- without limits of its own a text is read under lson.LIMITS
  t.raises(function() lson.decode(string.rep("{", 100000)) end, "more than 200 levels of nested tables")
  t.eq(#lson.decode("{" .. ("1,"):rep(100000) .. "}"), 100000)
end)

t.case("writing: layout and the documented cases", function()
  local text = lson.encode({ a = 1 })
  t.eq(text, "{\n  a : 1\n}")
  t.eq(lson.encode({ 2, 3 }), "{\n  2,\n  3\n}")
  t.eq(lson.encode({ s = "\226\130\172" }), "{\n  s : '\\u20ac'\n}")
  t.eq(lson.decode(lson.encode({ s = "\226\130\172" })).s, "\226\130\172")
  t.eq(lson.encode({ d = Data.new("abc") }), "{\n  d : <YWJj>\n}")
  t.eq(lson.encode({ 0.1, 1 / 3, 2 ^ 53 + 1, 1e300 }):gsub("%s", ""), "{0.1,0.33333333333333331,9007199254740992,1e+300}")
  local shared = { x = 1 }
  local out = lson.encode({ p = shared, q = shared })
  t.ok(out:find("self.p") or out:find("self.q"), out)
  local back = lson.decode(out)
  t.ok(back.p == back.q, "one table referenced twice")
  t.raises(function() lson.encode("text") end, "must be a table")
end)

t.case("writing: what the reader could not take back is escaped or refused", function()
  local odd = { "it's", 'say "hi"', "back\\slash", "line\nfeed", "\240\159\152\128 4-byte", "\255\254 not UTF-8",
    "\192\128 overlong", "\0nul\1", "\226\130 cut", "tab\t\r\f\b" }
  local t1 = {}
  for i, s in ipairs(odd) do
    t1[i] = s
    t1[s] = { i } -- the same texts as keys, each holding a table
    t1["ref" .. i] = t1[s] -- shared under an odd key: written as a reference path
  end
  t1[1.5], t1[-3], t1[math.huge] = "half", "neg", "inf key"
  t1.inf, t1.ninf = math.huge, -math.huge
  local back = lson.decode(lson.encode(t1))
  for i, s in ipairs(odd) do
    t.eq(back[i], s, "value " .. i)
    t.eq(back[s], { i }, "key " .. i)
    t.ok(back["ref" .. i] == back[s], "reference under key " .. i)
  end
  t.eq({ back[1.5], back[-3], back[math.huge], back.inf, back.ninf }, { "half", "neg", "inf key", math.huge, -math.huge })
  t.raises(function() lson.encode({ x = 0 / 0 }) end, "cannot write NaN")
  t.raises(function() lson.encode({ [true] = 1 }) end, "cannot write a key of type boolean")
end)

---------------------------------------------------------------------------------------------------------------
-- Round trips over random documents: every byte in strings and keys, numbers of every kind, blobs, and
-- sub-tables that are shared or that contain their ancestors.

local function randomText(rnd)
  local n = rnd(0, 12)
  local b = {}
  for i = 1, n do
    local pick = rnd(1, 4)
    if pick == 1 then b[i] = string.char(rnd(0, 255))
    elseif pick == 2 then b[i] = ({ "'", '"', "\\", "\n", "é", "€", "😀", " " })[rnd(1, 8)]
    else b[i] = string.char(rnd(97, 122)) end
  end
  return table.concat(b)
end

local function randomNumber(rnd)
  local pick = rnd(1, 6)
  if pick == 1 then return rnd(-1000, 1000) end
  if pick == 2 then return (rnd() - 0.5) * 10 ^ rnd(-300, 300) end
  if pick == 3 then return rnd() end
  if pick == 4 then return ({ math.huge, -math.huge, 2 ^ 53, -2 ^ 63, 1e-310 })[rnd(1, 5)] end
  return rnd(0, 2 ^ 31) * 2 ^ 20 + rnd(0, 2 ^ 20)
end

local function randomKey(rnd)
  local pick = rnd(1, 4)
  if pick == 1 then return randomNumber(rnd) end
  if pick == 2 then return ({ "self", "true", "null", "_x1", "a", "b" })[rnd(1, 6)] end
  return randomText(rnd)
end

local function randomDocument(rnd)
  local tables = {}
  local function build(depth)
    local t = {}
    tables[#tables + 1] = t
    for _ = 1, rnd(0, 6) do
      local v
      local pick = rnd(1, 8)
      if pick == 1 and depth < 5 then v = build(depth + 1)
      elseif pick == 2 then v = tables[rnd(1, #tables)] -- shared or cyclic
      elseif pick == 3 then v = Data.new(randomText(rnd) .. "x")
      elseif pick == 4 then v = rnd(0, 1) == 1
      elseif pick == 5 then v = randomNumber(rnd)
      else v = randomText(rnd) end
      if rnd(1, 3) == 1 then t[#t + 1] = v else t[randomKey(rnd)] = v end
    end
    return t
  end
  return build(0)
end

-- Compares two graphs: same shape, same leaves, and one decoded table for each original table.
local function same(a, b, map, where)
  if type(a) == "table" and lumo.type(a) == "lumo.data" then
    t.eq(lumo.type(b), "lumo.data", where)
    t.eq(tostring(b), tostring(a), where)
    return
  end
  if type(a) ~= "table" then
    t.eq(b, a, where)
    return
  end
  t.eq(type(b), "table", where)
  if map[a] then
    t.ok(map[a] == b, where .. ": a shared table must come back as one table")
    return
  end
  map[a] = b
  local n = 0
  for k, v in pairs(a) do
    n = n + 1
    same(v, b[k], map, where .. "/" .. tostring(k))
  end
  for _ in pairs(b) do n = n - 1 end
  t.eq(n, 0, where .. ": key count")
end

t.case("random documents read back as written", function()
  local seed = tonumber(os.getenv("KVO_LSON_SEED") or "") or 20241212
  math.randomseed(seed)
  local rnd = math.random
  for i = 1, 300 do
    local doc = randomDocument(rnd)
    local text = lson.encode(doc)
    local ok, back = pcall(lson.decode, text)
    t.ok(ok, string.format("document %d (seed %d) does not read back: %s", i, seed, tostring(back)))
    same(doc, back, {}, "doc" .. i)
  end
end)
