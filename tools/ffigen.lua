-- Builds the script-side FFI declarations from the C headers, so that the headers stay the one source of
-- truth for every shared record.
--
--   luajit tools/ffigen.lua <cc> <srcdir> <outdir> <header>...
--
-- In a header, the text between "/* FFI-BEGIN <module> */" and "/* FFI-END */" is run through the C
-- preprocessor on its own and becomes the Lua module <module> (written to <outdir>/code/<module path>.lua),
-- which declares it with ffi.cdef. "/* FFI-REQUIRE <module> */" inside a region makes the generated module
-- require that module first. The tool declares every region with LuaJIT's own FFI as it goes and writes
-- <outdir>/ffi_layout_check.cpp: static_asserts that g++ places every field of every struct at the offset the
-- FFI computed, and sizes them alike. A mismatch fails the build.

local ffi = require("ffi")

local cc, srcdir, outdir = arg[1], arg[2], arg[3]
local headers = {}
for i = 4, #arg do headers[#headers + 1] = arg[i] end

-- The scalar names every declaration uses; the root script module declares the same.
local SCALARS = [[
typedef uint8_t u8; typedef uint16_t u16; typedef uint32_t u32; typedef uint64_t u64;
typedef int8_t i8; typedef int16_t i16; typedef int32_t i32; typedef int64_t i64;
]]
ffi.cdef(SCALARS)

local function fail(fmt, ...)
  io.stderr:write("ffigen: ", string.format(fmt, ...), "\n")
  os.exit(1)
end

local function readFile(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("*a")
  f:close()
  return s
end

local function writeIfChanged(path, text)
  local f = io.open(path, "rb")
  if f then
    local old = f:read("*a")
    f:close()
    if old == text then return end
  end
  f = io.open(path, "wb")
  if not f then
    os.execute("mkdir -p '" .. path:match("^(.*)/[^/]*$") .. "'")
    f = assert(io.open(path, "wb"))
  end
  f:write(text)
  f:close()
end

-- Preprocesses texts[i] on its own into the i-th result. The preprocessors run side by side (one each took most
-- of the tool's time, one after the other, on a busy machine); each writes to a file and its exit status goes to
-- another, as LuaJIT's popen close does not report the status of the command.
local tmpdir = os.tmpname()
os.remove(tmpdir)
local function preprocessAll(texts)
  local made = os.execute("mkdir '" .. tmpdir .. "'")
  if made ~= 0 and made ~= true then fail("cannot make %s", tmpdir) end
  local script = { "cd '" .. tmpdir .. "' || exit 1" }
  for i, text in ipairs(texts) do
    local f = assert(io.open(tmpdir .. "/" .. i .. ".c", "wb"))
    f:write(text)
    f:close()
    script[#script + 1] = string.format("{ %s -E -P -x c %d.c >%d.i 2>&1; echo $? >%d.status; } &", cc, i, i, i)
  end
  script[#script + 1] = "wait"
  local f = assert(io.open(tmpdir .. "/run.sh", "wb"))
  f:write(table.concat(script, "\n"), "\n")
  f:close()
  os.execute("sh '" .. tmpdir .. "/run.sh'")
  local out = {}
  for i = 1, #texts do
    local text = readFile(tmpdir .. "/" .. i .. ".i")
    local sf = io.open(tmpdir .. "/" .. i .. ".status", "rb")
    local status = sf and tonumber(sf:read("*a"))
    if sf then sf:close() end
    if status ~= 0 then
      os.execute("rm -rf '" .. tmpdir .. "'")
      fail("preprocessor failed:\n%s", text)
    end
    out[i] = text
  end
  os.execute("rm -rf '" .. tmpdir .. "'")
  return out
end

---------------------------------------------------------------------------------------------------------------
-- A small declaration parser: enough C to list the fields of every struct typedef in a region.

local function tokenize(s)
  local toks, i, n = {}, 1, #s
  while i <= n do
    local c = s:sub(i, i)
    if c:match("%s") then
      i = i + 1
    elseif c:match("[%a_]") then
      local w = s:match("^[%w_]+", i)
      toks[#toks + 1] = w
      i = i + #w
    elseif c:match("%d") then
      local w = s:match("^[%w_.]+", i)
      toks[#toks + 1] = w
      i = i + #w
    else
      toks[#toks + 1] = c
      i = i + 1
    end
  end
  -- Attributes (packed records, aligned fields) change the layout, which the FFI computes from the declaration
  -- text itself; the field lists leave them out, so "struct __attribute__((packed)) Name {" and
  -- "} __attribute__((packed)) Name;" read like plain records and are checked like every other.
  local kept, k = {}, 1
  while k <= #toks do
    if toks[k] == "__attribute__" or toks[k] == "__attribute" then
      k = k + 1
      local depth = 0
      repeat
        if toks[k] == "(" then depth = depth + 1 elseif toks[k] == ")" then depth = depth - 1 end
        k = k + 1
      until depth <= 0 or k > #toks
    else
      kept[#kept + 1] = toks[k]
      k = k + 1
    end
  end
  return kept
end

local KEYWORDS = {
  struct = true, union = true, enum = true, const = true, volatile = true, unsigned = true, signed = true,
  char = true, short = true, int = true, long = true, float = true, double = true, void = true, typedef = true,
  extern = true, static = true, bool = true, _Bool = true,
}

-- Parses the member list starting after "{" at toks[i]; returns the fields (paths, bitfield flags) and the
-- index just after the matching "}".
local parseMembers

local function declaratorNames(toks, a, b)
  -- toks[a..b] is one declaration without its ";": split by top-level commas, return each declarator's name.
  local names, depth, start = {}, 0, a
  local function nameOf(x, y)
    -- function pointer: ( * name ) ( ... )
    for k = x, y - 2 do
      if toks[k] == "(" and toks[k + 1] == "*" and toks[k + 2]:match("^[%a_]") then return toks[k + 2], false end
    end
    local name, bits, bdepth = nil, false, 0
    for k = x, y do
      local t = toks[k]
      if t == "[" then bdepth = bdepth + 1
      elseif t == "]" then bdepth = bdepth - 1
      elseif t == ":" and bdepth == 0 then bits = true; break
      elseif bdepth == 0 and t:match("^[%a_][%w_]*$") and not KEYWORDS[t] then name = t end
    end
    return name, bits
  end
  for k = a, b + 1 do
    local t = toks[k]
    if t == "(" or t == "[" then depth = depth + 1
    elseif t == ")" or t == "]" then depth = depth - 1
    end
    if k == b + 1 or (t == "," and depth == 0) then
      local name, bits = nameOf(start, k - 1)
      if name then names[#names + 1] = { name = name, bits = bits } end
      start = k + 1
    end
  end
  return names
end

parseMembers = function(toks, i)
  local fields = {}
  while toks[i] ~= "}" do
    if not toks[i] then fail("unbalanced braces in a region") end
    if (toks[i] == "struct" or toks[i] == "union") and
       (toks[i + 1] == "{" or (toks[i + 2] == "{" and toks[i + 1]:match("^[%a_]"))) then
      local j = toks[i + 1] == "{" and i + 2 or i + 3
      local inner
      inner, j = parseMembers(toks, j)
      -- after "}": optional declarator(s), then ";"
      local k = j
      while toks[k] ~= ";" do k = k + 1 end
      local names = declaratorNames(toks, j, k - 1)
      if #names == 0 then
        for _, f in ipairs(inner) do fields[#fields + 1] = f end   -- anonymous: members are reached directly
      else
        for _, nm in ipairs(names) do
          fields[#fields + 1] = { path = nm.name }
          for _, f in ipairs(inner) do
            fields[#fields + 1] = { path = nm.name .. "." .. f.path, bits = f.bits, parent = nm.name }
          end
        end
      end
      i = k + 1
    else
      local k, depth = i, 0
      while toks[k] ~= ";" or depth > 0 do
        if toks[k] == "{" or toks[k] == "(" then depth = depth + 1 end
        if toks[k] == "}" or toks[k] == ")" then depth = depth - 1 end
        k = k + 1
      end
      for _, nm in ipairs(declaratorNames(toks, i, k - 1)) do
        fields[#fields + 1] = { path = nm.name, bits = nm.bits }
      end
      i = k + 1
    end
  end
  return fields, i + 1
end

-- Every "typedef struct|union [tag] { ... } Name;" of a preprocessed region. A struct typedef the parser cannot
-- read stops the tool: no record goes to the FFI unchecked.
local function structTypedefs(text, header)
  local toks, out, i = tokenize(text), {}, 1
  while i <= #toks do
    if toks[i] == "typedef" then
      local j = i + 2
      if toks[j] ~= "{" then j = j + 1 end
      local body, enum = i, false
      while toks[body] and toks[body] ~= ";" and toks[body] ~= "{" do
        enum = enum or toks[body] == "enum"
        body = body + 1
      end
      local record = toks[i + 1] == "struct" or toks[i + 1] == "union"
      if toks[body] == "{" and not enum and not (record and body == j) then
        local around = {}
        for k = i, math.min(body, i + 8) do around[#around + 1] = toks[k] end
        fail("%s: cannot read the record declared at \"%s\" (declare it as typedef struct [tag] { ... } Name; "
          .. "__attribute__((...)) and #pragma pack may pack it)", header, table.concat(around, " "))
      end
      if record and toks[j] == "{" then
        local fields
        fields, j = parseMembers(toks, j + 1)
        local name = toks[j]
        if name and name:match("^[%a_]") then out[#out + 1] = { name = name, fields = fields } end
        i = j
      end
    end
    i = i + 1
  end
  return out
end

-- A field named by a C++ keyword (a record field "class", say) is spelt with a trailing underscore on the C++
-- side of its header ("#ifdef __cplusplus ... class_"); the layout check names it that way.
local CXX_KEYWORDS = {
  class = true, new = true, delete = true, this = true, template = true, typename = true, private = true,
  public = true, protected = true, virtual = true, operator = true, namespace = true, friend = true,
  explicit = true, mutable = true, export = true, using = true, throw = true, try = true, catch = true,
}
local function cxxPath(path)
  return (path:gsub("[%w_]+", function(w) return CXX_KEYWORDS[w] and (w .. "_") or w end))
end

-- Offset of a possibly dotted member path, computed by the FFI alone.
local function ffiOffset(ctype, path)
  local head, rest = path:match("^([^.]+)%.(.+)$")
  if not head then return ffi.offsetof(ctype, path) end
  local base = ffi.offsetof(ctype, head)
  local obj = ffi.new(ctype)
  local sub = ffi.typeof(obj[head])
  return base + ffiOffset(sub, rest)
end

---------------------------------------------------------------------------------------------------------------

local regions, byModule = {}, {}
for _, h in ipairs(headers) do
  local text = readFile(h)
  for mod, body in text:gmatch("/%*%s*FFI%-BEGIN%s+([%w_.]+)%s*%*/(.-)/%*%s*FFI%-END%s*%*/") do
    if byModule[mod] then fail("module %s has two regions (%s)", mod, h) end
    local requires = {}
    for r in body:gmatch("/%*%s*FFI%-REQUIRE%s+([%w_.]+)%s*%*/") do requires[#requires + 1] = r end
    local rel = h:sub(#srcdir + 2)
    local r = { module = mod, header = rel, requires = requires, body = body }
    regions[#regions + 1] = r
    byModule[mod] = r
  end
end

-- The #define directives of a region (with their continuation lines).
local function defines(body)
  local out, cont = {}, false
  for line in (body .. "\n"):gmatch("([^\n]*)\n") do
    if cont or line:match("^%s*#%s*define") then
      out[#out + 1] = line
      cont = line:match("\\%s*$") ~= nil
    end
  end
  return table.concat(out, "\n")
end

-- A region is preprocessed on its own, after the macros of the regions it requires (transitively), so a
-- record can be built from another region's field macro.
local function macrosOf(r, seen)
  local out = {}
  for _, dep in ipairs(r.requires) do
    local d = byModule[dep]
    if d and not seen[dep] then
      seen[dep] = true
      out[#out + 1] = macrosOf(d, seen)
      out[#out + 1] = defines(d.body)
    end
  end
  return table.concat(out, "\n")
end
local sources = {}
for i, r in ipairs(regions) do sources[i] = macrosOf(r, {}) .. "\n" .. r.body end
for i, text in ipairs(preprocessAll(sources)) do regions[i].text = text end

-- Declare in dependency order, as the scripts will.
local declared, order = {}, {}
local function declare(r, stack)
  if declared[r.module] then return end
  if stack[r.module] then fail("FFI-REQUIRE cycle at %s", r.module) end
  stack[r.module] = true
  for _, dep in ipairs(r.requires) do
    if byModule[dep] then declare(byModule[dep], stack) end
  end
  local ok, err = pcall(ffi.cdef, r.text)
  if not ok then fail("%s (%s): %s", r.module, r.header, err) end
  declared[r.module] = true
  order[#order + 1] = r
end
for _, r in ipairs(regions) do declare(r, {}) end

local check = {
  "// Generated by tools/ffigen.lua: the FFI's layout of every shared record must equal the compiler's.",
  "#include <cstddef>",
}
for _, r in ipairs(order) do check[#check + 1] = string.format('#include "%s"', r.header) end

for _, r in ipairs(order) do
  local path = r.module:gsub("%.", "/")
  local lines = {
    "-- Generated from " .. r.header .. " by tools/ffigen.lua; edit the header, not this file.",
    'require("lumo")',
  }
  for _, dep in ipairs(r.requires) do lines[#lines + 1] = string.format("require(%q)", dep) end
  lines[#lines + 1] = 'local ffi = require("ffi")'
  lines[#lines + 1] = "ffi.cdef[==[\n" .. r.text .. "]==]"
  lines[#lines + 1] = "return ffi.C"
  writeIfChanged(outdir .. "/code/" .. path .. ".lua", table.concat(lines, "\n") .. "\n")

  for _, st in ipairs(structTypedefs(r.text, r.header)) do
    local ct = ffi.typeof(st.name)
    check[#check + 1] = string.format('static_assert(sizeof(%s) == %d, "FFI size of %s");',
      st.name, ffi.sizeof(ct), st.name)
    for _, f in ipairs(st.fields) do
      if not f.bits then
        local ok, off = pcall(ffiOffset, ct, f.path)
        if not ok or not off then fail("%s: field %s.%s unknown to the FFI", r.header, st.name, f.path) end
        check[#check + 1] = string.format('static_assert(offsetof(%s, %s) == %d, "FFI offset of %s.%s");',
          st.name, cxxPath(f.path), off, st.name, f.path)
      end
    end
  end
end

writeIfChanged(outdir .. "/ffi_layout_check.cpp", table.concat(check, "\n") .. "\n")
