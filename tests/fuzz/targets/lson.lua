-- LSON decode under small limits; a decoded table keeps within them, and encodes and decodes again to the same
-- value. A text past a limit is refused with the limit's message.
local fuzz = require("fuzz")
local lumo = require("lumo")
local lson = require("lumo.data.lson")

local LIMITS = { text = 4096, values = 200, depth = 12, item = 600, what = "the fuzz text" }

-- Values (entries), depth and the longest string or blob of a decoded value; shared tables walked once.
local function measure(v)
  local m, seen = { values = 0, depth = 0, item = 0 }, {}
  local function walk(x, d)
    if lumo.type(x) ~= "table" or seen[x] then return end
    seen[x] = true
    if d > m.depth then m.depth = d end
    for k, y in pairs(x) do
      m.values = m.values + 1
      for _, e in ipairs({ k, y }) do
        local n = type(e) == "string" and #e or lumo.type(e) == "lumo.data" and tonumber(e.sz) or 0
        if n > m.item then m.item = n end
      end
      walk(y, d + 1)
    end
  end
  walk(v, 1)
  return m
end

function fuzzRun(s)
  local ok, v = pcall(lson.decode, s, LIMITS)
  if not ok then
    if tostring(v):find("the fuzz text may hold", 1, true) then return end
    error(v, 0)
  end
  if type(v) ~= "table" then return end
  local m = measure(v)
  fuzz.check(m.values <= LIMITS.values and m.depth <= LIMITS.depth and m.item <= LIMITS.item,
    string.format("LSON: a decoded text exceeds its limits (%d values, depth %d, item %d)", m.values, m.depth, m.item))
  local eok, t = pcall(lson.encode, v)
  if not eok then
    fuzz.check(tostring(t):find("cannot write", 1, true), "LSON: a decoded value cannot be encoded: " .. tostring(t))
    return
  end
  fuzz.check(fuzz.same(v, lson.decode(t)), "LSON decode, encode, decode is not stable")
end
