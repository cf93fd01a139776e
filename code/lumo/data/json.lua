-- A small JSON encoder and decoder, used as a module object: Json:encode(v), Json:decode(text).
-- Objects read as plain tables (null members skipped), arrays as lumo.collection.array.
local lumo = require("lumo")
local Array = require("lumo.collection.array")
local utf = require("lumo.utf")

local type, format, byte, sub, concat, tonumber = type, string.format, string.byte, string.sub, table.concat, tonumber

local Json = require("lumo.class").new("lumo.data.json")

local escapes = { ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f", ["\n"] = "\\n", ["\r"] = "\\r",
  ["\t"] = "\\t" }

local function quote(s)
  return '"' .. s:gsub('[%c"\\]', function(c) return escapes[c] or format("\\u%04x", byte(c)) end) .. '"'
end

local function numberText(n)
  if n ~= n or n == math.huge or n == -math.huge then return "null" end -- JSON has no such numbers
  -- Six decimals as usual; a number they cannot carry (tiny, or finer than a millionth) is written in full.
  local text = format("%f", n)
  if tonumber(text) ~= n then text = format("%.17g", n) end
  return text
end

local function encode(v, t, seen)
  local tv = type(v)
  if v == nil then return "null" end
  if tv == "number" then return numberText(v) end
  if tv == "boolean" then return tostring(v) end
  if tv == "table" then
    -- A table met twice (shared or cyclic) cannot be written as a tree.
    if seen[v] then error("Loop in json", 0) end
    seen[v] = true
    local pad = string.rep(" ", t)
    local parts = {}
    if lumo.type(v) == "lumo.collection.array" then
      for i = 1, #v do parts[i] = format("%s  %s", pad, encode(v[i], t + 2, seen)) end
      return "[\n" .. concat(parts, ",\n") .. "\n" .. pad .. "]"
    end
    for k, x in pairs(v) do
      parts[#parts + 1] = format("%s  %s : %s", pad, quote(tostring(k)), encode(x, t + 2, seen))
    end
    return "{\n" .. concat(parts, ",\n") .. "\n" .. pad .. "}"
  end
  return quote(tostring(v))
end

function Json:encode(v) return encode(v, 0, {}) end

---------------------------------------------------------------------------------------------------------------
-- Reading: a tokenizer and a recursive reader; errors are returned, not raised.

local simple = { b = "\b", f = "\f", n = "\n", r = "\r", t = "\t", ['"'] = '"', ["\\"] = "\\", ["/"] = "/" }

local Reader = {}
Reader.__index = Reader

local function failure(msg) error({ msg = msg }, 0) end

-- Next token: type and value.
function Reader:next()
  local s, i = self.s, self.i
  i = s:find("[^ \t\n\r]", i) or #s + 1
  self.i = i
  if i > #s then return "eof", "<eof>" end
  local c = sub(s, i, i)
  if c:find("[{}%[%],:]") then
    self.i = i + 1
    return c, c
  end
  if c == '"' then return "string", self:string() end
  for _, w in ipairs({ { "true", true }, { "false", false }, { "null", nil } }) do
    if sub(s, i, i + #w[1] - 1) == w[1] then
      self.i = i + #w[1]
      return w[1] == "null" and "null" or "bool", w[2]
    end
  end
  local num = s:match("^-?%d+%.?%d*[eE]?[-+]?%d*", i)
  if num and tonumber(num) then
    self.i = i + #num
    return "number", tonumber(num)
  end
  failure("Unexpected " .. c)
end

function Reader:string()
  local s, i, out = self.s, self.i + 1, {}
  while true do
    local a = s:find('["\\]', i)
    if not a then failure("Unexpected end of string") end
    out[#out + 1] = sub(s, i, a - 1)
    if sub(s, a, a) == '"' then
      self.i = a + 1
      return concat(out)
    end
    local e = sub(s, a + 1, a + 1)
    if simple[e] then
      out[#out + 1] = simple[e]
      i = a + 2
    elseif e == "u" then
      local h = s:match("^%x%x%x%x", a + 2)
      if not h then failure("Unexpected escape \\u" .. sub(s, a + 2, a + 5)) end
      local code = tonumber(h, 16)
      i = a + 6
      if code >= 0xD800 and code <= 0xDBFF then
        local low = s:match("^\\u([dD][c-fC-F]%x%x)", i)
        if not low then failure("Unexpected unpaired surrogate \\u" .. h) end
        code = 0x10000 + (code - 0xD800) * 0x400 + (tonumber(low, 16) - 0xDC00)
        i = i + 6
      elseif code >= 0xDC00 and code <= 0xDFFF then
        failure("Unexpected unpaired surrogate \\u" .. h)
      end
      out[#out + 1] = utf.utf8char(code)
    else
      failure("Unexpected escape \\" .. e)
    end
  end
end

function Reader:value(kind, v)
  if kind == "{" then
    local obj = {}
    while true do
      local k, key = self:next()
      if k == "}" then return obj end
      if k ~= "string" then failure("Unexpected " .. tostring(key)) end
      local colon = self:next()
      if colon ~= ":" then failure("Unexpected1 " .. colon) end
      local val = self:value(self:next())
      obj[key] = val
      local sep, sv = self:next()
      if sep == "}" then return obj end
      if sep ~= "," then failure("Unexpected " .. tostring(sv)) end
    end
  elseif kind == "[" then
    local arr = Array.new()
    local n = 0
    while true do
      local k, x = self:next()
      if k == "]" then return arr end
      n = n + 1
      arr[n] = self:value(k, x)
      local sep, sv = self:next()
      if sep == "]" then return arr end
      if sep ~= "," then failure("Unexpected " .. tostring(sv)) end
    end
  elseif kind == "string" or kind == "number" or kind == "bool" or kind == "null" then
    return v
  end
  failure("Unexpected " .. tostring(v or kind))
end

-- The value of a JSON text, or nil and an error text.
function Json:decode(text)
  if type(text) ~= "string" then return nil, "Unexpected " .. type(text) end
  local r = setmetatable({ s = text, i = 1 }, Reader)
  local ok, v = pcall(function() return r:value(r:next()) end)
  if ok then return v end
  if type(v) == "table" then return nil, v.msg end
  return nil, tostring(v)
end

return Json
