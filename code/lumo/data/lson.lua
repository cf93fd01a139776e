-- LSON: the program's structured text. A relaxed JSON with bare keys, single- or double-quoted strings,
-- Base64 blobs "<...>" read as lumo.data, and references ("self.a[2]" from the root, or a bare path from the
-- containing table) that let one table appear at several places, cycles included.
--
--   local t = lson.decode("{a:1, b = 'x', 3, shared: {}, again: self.shared}")
--   local text = lson.encode(t)
--
-- Reading is bounded: a text longer than a limit, or holding more values, deeper tables or a longer string or
-- blob than its kind of file can, is refused while it is read (lson.LIMITS, or the limits the caller passes).
local ffi = require("ffi")
local lpeg = require("lpeg")
local lumo = require("lumo")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local utf = require("lumo.utf")
require("lumo.interfaces.data")
local native = ffi.C

local P, R, S, C, Cc, Ct, Cf, Cp, V = lpeg.P, lpeg.R, lpeg.S, lpeg.C, lpeg.Cc, lpeg.Ct, lpeg.Cf, lpeg.Cp,
  lpeg.V
local type, tostring, tonumber, pairs, rawget = type, tostring, tonumber, pairs, rawget
local format, byte, sub, find, concat = string.format, string.byte, string.sub, string.find, table.concat
local lumoType = lumo.type

local lson = {}

-- Nesting costs LPeg backtrack entries; allow deep documents.
lpeg.setmaxstack(4000)

---------------------------------------------------------------------------------------------------------------
-- Reading

local subject, pending -- the text being read and its unresolved references (one decode at a time)
-- The limits of the decode in progress, and what it has used of them: values (entries of every table), the depth
-- of tables open, and where the string or blob being read began.
local limits, values, depth, itemStart

-- The bounds of a text read without limits of its own. A caller reading a kind of file passes its own: the most
-- that kind can hold, with headroom. `what` names the kind in messages.
lson.LIMITS = { text = 256 * 1048576, values = 4000000, depth = 200, item = 256 * 1048576, what = "an LSON text" }

local function lineAndColumn(s, pos)
  local line, start = 1, 1
  local at = s:find("\n", 1, true)
  while at and at < pos do
    line, start = line + 1, at + 1
    at = s:find("\n", start, true)
  end
  return line, pos - start
end

-- The error at `pos`, the character where reading stopped: its line, its column (from 0) and the text from it on
-- (up to 10 characters, not past the line's end).
local function fail(s, pos, msg)
  local line, col = lineAndColumn(s, pos)
  error(format("Error: (%d,%d,%s) %s", line, col, sub(s, pos, pos + 9):match("^[^\r\n]*"), msg), 0)
end

-- A limit passed: the message names it and the kind of file (no position: the text is not wrong, only too big).
local function over(what, limit)
  error(format("more than %s %s, the most %s may hold", limit, what, limits.what or "the file"), 0)
end

-- Match-time counters: each runs when the grammar has taken what it counts, before its captures are kept.
local countValue = P(function(_, i)
  values = values + 1
  if values > limits.values then over("values", limits.values) end
  return i
end)
local enter = P(function(_, i)
  depth = depth + 1
  if depth > limits.depth then over("levels of nested tables", limits.depth) end
  return i
end)
local leave = P(function(_, i)
  depth = depth - 1
  return i
end)
local itemBegins = P(function(_, i)
  itemStart = i
  return i
end)
local itemEnds = P(function(_, i)
  if i - itemStart > limits.item then over("bytes in one string or blob", limits.item) end
  return i
end)

-- A pattern that raises `msg` at the current position.
local function E(msg) return P(function(s, i) fail(s, i, msg) end) end

local sp = S(" \t\r\n") ^ 0
local digit = R("09")
local idchar = R("az", "AZ", "09") + "_"
local identifier = (R("az", "AZ") + "_") * idchar ^ 0
local numeral = S("+-") ^ -1 * digit ^ 1 * ("." * digit ^ 1) ^ -1 * (S("eE") * S("+-") ^ -1 * digit ^ 1) ^ -1
-- A numeral's value. LuaJIT's conversion of an exponent or a long numeral can take a hundred microseconds (1e308
-- about sixty: a text of such numbers took seconds to read); the C library's costs about a microsecond, growing
-- with the length as a string's cost does. Both round correctly.
local function numeralValue(s)
  if #s <= 20 and not find(s, "[eE]") then return tonumber(s) end
  return native.lumoNumeral(s)
end
numeral = numeral / numeralValue
local number = numeral * sp

local xdigit = R("09", "af", "AF")
local escapes = { ['"'] = '"', ["'"] = "'", ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r",
  t = "\t" }
-- A string is read in two steps. Its text is scanned first, each escape checked and nothing captured but the
-- whole text: however many escapes it holds, a string costs one capture, and one longer than the limit is refused
-- when its end is reached, before anything is built. The escapes are replaced once the document has matched.
local escapeCheck = P("\\") * (S("\"'\\/bfnrt") + "u" * xdigit * xdigit ^ -3
  + P(function(s, i) fail(s, i - 1, format("Unknown escape '\\%s'.", sub(s, i, i))) end))
-- (an escape as the scan let it through: a letter or sign, or "u" and up to four hexadecimal digits, taken as many
-- as there are; what follows a one-letter escape is given back as it stands)
local function unescapeOne(c, hex)
  if c == "u" then return utf.utf8char(tonumber(hex, 16)) end
  return escapes[c] .. hex
end
local function unescape(text)
  if not text:find("\\", 1, true) then return text end
  return (text:gsub("\\(.)(%x?%x?%x?%x?)", unescapeOne))
end
local function quoted(q, msg)
  return q * (C(((1 - S(q .. "\\")) ^ 1 + escapeCheck) ^ 0) / unescape) * (q + E(msg))
end
local str = itemBegins * (quoted("'", "' expected") + quoted('"', '" expected')) * itemEnds

local blob = (Cp() * "<" * itemBegins * C(S("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ^ 0)
  * itemEnds * (">" + E("> expected."))) / function(pos, text)
    if #text > 0 and not base64.valid(text) then fail(subject, pos, "invalid Base64 blob.") end
    return base64.decode(text)
  end * sp

local function keyword(w, v) return P(w) * -idchar * sp * Cc(v) end
local value = number + str * sp + blob + keyword("true", true) + keyword("false", false) + keyword("null", nil)
local key = str + C(identifier) + numeral

local index = "[" * sp * (numeral + str) * sp * "]"
-- (each part of a reference path counts as a value: a path of a million parts costs what a table of them would)
local component = ("." * C(identifier) + index) * countValue
local reference = Ct(P("self") * -idchar * lpeg.Cg(Cc(true), "global") * component ^ 0
  + (C(identifier) + index) * component ^ 0) * sp

local function fold(t, kind, a, b)
  if kind == 1 then
    t[a] = b
  elseif kind == 2 then
    t[#t + 1] = a
  else
    local k, ref = a, b
    if kind == 4 then k, ref = #t + 1, a end
    t[k] = true -- placeholder until the reference is resolved
    pending[#pending + 1] = { k, ref, t }
  end
  return t
end

local grammar = P({
  "document",
  document = V("object") + value + -P(1) * Cc(nil) + E("<eof> expected."),
  -- Once its "{" is taken a table ends with its "}" or raises: the grammar never backs out of one, so the depth
  -- counted on the way in and out is exact.
  object = "{" * enter * sp * Cf(Ct(P("")) * (V("entry") * ("," * sp * V("entry")) ^ 0) ^ -1, fold)
    * ("," * sp) ^ -1 * ("}" + E("} expected.")) * leave * sp,
  -- Each entry is one group of (kind, key or value, value) for the fold. Named references come before
  -- unnamed values: a quoted key would otherwise be taken as a lone string and its ":" as an error.
  entry = (lpeg.Cg(Cc(1) * key * sp * S(":=") * sp * (value + V("object")))
    + lpeg.Cg(Cc(3) * key * sp * S(":=") * sp * reference)
    + lpeg.Cg(Cc(2) * (value + V("object")))
    + lpeg.Cg(Cc(4) * reference)) * countValue,
})

local function refName(ref)
  local parts = { ref.global and "self" or nil }
  for i = 1, #ref do parts[#parts + 1] = tostring(ref[i]) end
  return concat(parts, ".")
end

-- The value of an LSON text; nil for nil (and for an empty text). Raises on syntax errors, malformed blobs,
-- unknown references and a text past its limits: `lim` (text, values, depth, item: bytes of one string or
-- blob, what: the kind of file for messages), lson.LIMITS when not given.
function lson.decode(text, lim)
  if text == nil then return nil end
  text = tostring(text)
  lim = lim or lson.LIMITS
  if #text > lim.text then
    error(format("%d bytes long, more than the %d bytes %s may hold", #text, lim.text, lim.what or "the file"), 0)
  end
  subject, pending, limits, values, depth = text, {}, lim, 0, 0
  local ok, root = pcall(grammar.match, grammar, text)
  local refs = pending
  subject, pending, limits = nil, nil, nil
  if not ok then error(root, 0) end
  for _, r in ipairs(refs) do
    local k, ref, container = r[1], r[2], r[3]
    local cur = ref.global and root or container
    for i = 1, #ref do
      cur = type(cur) == "table" and rawget(cur, ref[i]) or nil
      if cur == nil then error("Unknown reference " .. refName(ref), 0) end
    end
    container[k] = cur
  end
  return root
end

---------------------------------------------------------------------------------------------------------------
-- Writing

local function isIdentifier(s) return s:match("^[%a_][%w_]*$") ~= nil end

-- Numbers read back exactly: 14 significant digits when they are enough, 17 otherwise. Infinities are
-- written as out-of-range literals, which read back as infinities; NaN has no literal and is refused.
local function numberText(n)
  if n ~= n then error("lumo.data.lson: cannot write NaN", 0) end
  if n == math.huge then return "1e999" end
  if n == -math.huge then return "-1e999" end
  local s = format("%.14g", n)
  if tonumber(s) ~= n then s = format("%.17g", n) end
  return s
end

local asciiEscapes = { ["'"] = "\\'", ['"'] = '\\"', ["\\"] = "\\\\", ["\t"] = "\\t", ["\r"] = "\\r",
  ["\f"] = "\\f", ["\b"] = "\\b", ["\n"] = "\\n" }

-- Well-formed 2- and 3-byte sequences become \uXXXX; 4-byte sequences and bytes that are not UTF-8 are
-- written as they are, which the reader takes back byte for byte.
local function escapeUtf8(m)
  local lead, n = byte(m, 1), 0
  if lead >= 0xC2 and lead <= 0xDF then
    n = 2
  elseif lead >= 0xE0 and lead <= 0xEF and #m >= 3 and (lead ~= 0xE0 or byte(m, 2) >= 0xA0) then
    n = 3
  end
  if n == 0 or #m < n then return m end
  local code = utf.utf16char(m, 1)
  return format("\\u%04x", code) .. sub(m, n + 1)
end

local function quote(s)
  if not s:find("['\"\\\t\r\f\b\n\128-\255]") then return "'" .. s .. "'" end
  s = s:gsub("['\"\\\t\r\f\b\n]", asciiEscapes):gsub("[\192-\239][\128-\191]*", escapeUtf8)
  return "'" .. s .. "'"
end
lson.quote = quote

local function isPlain(v)
  local ty = lumoType(v)
  return ty == "table" or ty == "lumo.collection.array"
end

local function keyTexts(k)
  local tk = type(k)
  if tk == "number" then
    local s = numberText(k)
    return s, "[" .. s .. "]"
  elseif tk == "string" then
    if isIdentifier(k) then return k, "." .. k end
    local q = quote(k)
    return q, "[" .. q .. "]"
  end
  error("lumo.data.lson: cannot write a key of type " .. tk, 0)
end

-- The LSON text of a table. Raises on NaN and on keys that are neither numbers nor texts.
function lson.encode(root)
  if type(root) ~= "table" then error("lumo.data.lson.encode: #1 must be a table", 2) end
  local seen, out, n = {}, {}, 0
  local function put(s)
    n = n + 1
    out[n] = s
  end

  local writeObject
  local function writeValue(v, path, indent)
    local tv = type(v)
    if tv == "table" then
      if isPlain(v) then
        local at = seen[v]
        if at then return put(at) end
        seen[v] = path
        return writeObject(v, path, indent)
      end
      if lumoType(v) == "lumo.data" then return put("<" .. tostring(base64.encode(v)) .. ">") end
      return put(quote(tostring(v)))
    elseif tv == "number" then
      return put(numberText(v))
    elseif tv == "boolean" then
      return put(tostring(v))
    end
    return put(quote(tostring(v)))
  end

  writeObject = function(t, path, indent)
    local inner = indent .. "  "
    put("{\n")
    local first = true
    local count = 0
    while t[count + 1] ~= nil do
      count = count + 1
      if not first then put(",\n") end
      first = false
      put(inner)
      writeValue(t[count], path .. "[" .. count .. "]", inner)
    end
    for k, v in pairs(t) do
      if not (type(k) == "number" and k >= 1 and k <= count and k % 1 == 0) then
        local text, step = keyTexts(k)
        if not first then put(",\n") end
        first = false
        put(inner)
        put(text)
        put(" : ")
        writeValue(v, path .. step, inner)
      end
    end
    put("\n")
    put(indent)
    put("}")
  end

  writeValue(root, "self", "")
  return concat(out)
end

return lson
