local t = require("testing")
local Json = require("lumo.data.json")
local lumo = require("lumo")

t.case("reading values, escapes and structures", function()
  local v = Json:decode('{"a": 1.5, "s": "x\\"y\\\\z\\/w\\b\\f\\n\\r\\t", "e": "", "u": "\\u20ac\\ud83d\\ude00",' ..
    ' "list": [1, "two", true, null, {"k": false}], "skip": null, "trail": 1,}')
  t.eq(v.a, 1.5)
  t.eq(v.s, 'x"y\\z/w\b\f\n\r\t')
  t.eq(v.e, "", "the empty string")
  t.eq(v.u, "\226\130\172\240\159\152\128", "surrogate pairs become one character")
  t.eq(lumo.type(v.list), "lumo.collection.array")
  t.eq({ v.list[1], v.list[2], v.list[3], v.list[5].k }, { 1, "two", true, false })
  t.eq(v.skip, nil)
  t.eq(Json:decode("-2.5e3"), -2500)
  t.eq(Json:decode('"top"'), "top")
  t.eq(Json:decode(" [ ] ")[1], nil)
end)

t.case("errors are returned", function()
  for _, row in ipairs({
    { '{"a" 1}', "Unexpected1 number" }, { "{a: 1}", "Unexpected a" }, { "[1 2]", "Unexpected 2" },
    { '"open', "Unexpected end of string" }, { '"\\q"', "Unexpected escape \\q" },
    { '"\\ud800x"', "unpaired surrogate" }, { '"\\u12"', "Unexpected escape \\u12" }, { "", "Unexpected <eof>" },
    { "@", "Unexpected @" },
  }) do
    local v, err = Json:decode(row[1])
    t.eq(v, nil, row[1])
    t.ok(err and err:find(row[2], 1, true), string.format("%q gave %q", row[1], tostring(err)))
  end
end)

t.case("writing, with escaped keys and texts", function()
  t.eq(Json:encode(1), "1.000000")
  t.eq(Json:encode(nil), "null")
  t.eq(Json:encode(true), "true")
  t.eq(Json:encode({ a = 1 }), '{\n  "a" : 1.000000\n}')
  local Array = require("lumo.collection.array")
  t.eq(Json:encode(Array.new(1, 2)), "[\n  1.000000,\n  2.000000\n]")
  local odd = { ['k"e\\y\n'] = 'v"a\\l\n\1' }
  local text = Json:encode(odd)
  t.eq(Json:decode(text), odd, "keys and values with quotes, backslashes and controls read back")
  t.eq(Json:encode(0 / 0), "null")
  for _, n in ipairs({ 1e-7, 0.1 + 0.2, -123.4567891, 2 ^ 60, 5e-324 }) do
    t.eq(Json:decode(Json:encode(n)), n, "numbers finer than six decimals read back unchanged: " .. n)
  end
  t.eq(Json:encode(0.5), "0.500000", "numbers six decimals carry keep that form")
  local shared = {}
  t.raises(function() Json:encode({ a = shared, b = shared }) end, "Loop in json")
  local loop = {}
  loop.self = loop
  t.raises(function() Json:encode(loop) end, "Loop in json")
end)
