-- Fixtures of the virtual file system tests: a temporary HOME, host files, a file system held in memory
-- (with names no host file system has, and reads that fail half-way) and stub drive classes.
local ffi = require("ffi")
local t = require("testing")
local Data = require("lumo.data")
local Path = require("lumo.path")

pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")

local fx = {}

-- A new temporary folder made the HOME of the process; `done` removes it.
function fx.home()
  local dir = t.tmpdir()
  ffi.C.setenv("HOME", dir, 1)
  return dir
end

function fx.write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

fx.read = t.readFile

-- Makes a folder unwritable for this process: chmod 555, or, for root (which modes do not stop), the immutable
-- flag. Returns the function that undoes it; skips the test when neither works.
function fx.readOnly(dir)
  local q = "'" .. dir .. "'"
  os.execute("chmod 555 " .. q)
  local probe = io.open(dir .. "/.probe", "w")
  if not probe then return function() os.execute("chmod 755 " .. q) end end
  probe:close()
  os.remove(dir .. "/.probe")
  if os.execute("chattr +i " .. q .. " 2>/dev/null") == 0 then
    return function()
      os.execute("chattr -i " .. q)
      os.execute("chmod 755 " .. q)
    end
  end
  os.execute("chmod 755 " .. q)
  t.skip("the folder stays writable (root without chattr)")
end

function fx.mkdir(path) assert(os.execute("mkdir -p '" .. path .. "'") == 0) end

-- The names in a host folder, sorted ("." files included).
function fx.ls(path)
  local p = io.popen("ls -A '" .. path .. "' 2>/dev/null")
  local out = {}
  for line in p:lines() do out[#out + 1] = line end
  p:close()
  table.sort(out)
  return out
end

---------------------------------------------------------------------------------------------------------------
-- A file system in memory. A tree is a table name -> text (a file), or name -> table (a directory); a file given
-- as { text = ..., failAt = n } raises "Read error" once n bytes have been read.
local Fs = require("kvo.fs")
local Mem = Fs:derive("test.memfs")
local MemDir = require("kvo.fs.dir"):derive("test.memfs.dir")
local MemFile = require("kvo.fs.file"):derive("test.memfs.file")

local function node(v)
  if type(v) == "string" then return { kind = 1, text = v } end
  if v.text then return { kind = 1, text = v.text, failAt = v.failAt } end
  local n = { kind = 0, children = {} }
  for k, c in pairs(v) do n.children[k] = node(c) end
  return n
end

local function entry(fs, n, path)
  if n.kind == 0 then return Fs.entry.new(path, nil, MemDir.new(fs, n)) end
  return Fs.entry.new(path, MemFile.new(fs, n), nil)
end

function Mem.instances:init(key, tree)
  self.name, self.key = key, key
  self.root = node(tree or {})
  return self
end

function Mem.instances:exist(path)
  local n = self.root
  for _, c in ipairs(path.components) do
    n = n.children and n.children[c]
    if not n then return nil end
  end
  return entry(self, n, path)
end

function MemDir.instances:init(fs, n)
  self.fs, self.node = fs, n
  return self
end

function MemDir.instances:list(filter)
  local out = {}
  for name, c in pairs(self.node.children) do
    if not filter or filter(name, false) then
      out[#out + 1] = { name = name, type = c.kind, hidden = false, size = c.text and #c.text or 0 }
    end
  end
  return out
end

function MemDir.instances:find(name)
  local c = self.node.children[name]
  return c and entry(self.fs, c, nil)
end

function MemDir.instances:remove(name) self.node.children[name] = nil end

function MemDir.instances:createEntry(name, kind)
  local c = kind == 0 and { kind = 0, children = {} } or { kind = 1, text = "" }
  self.node.children[name] = c
  return entry(self.fs, c, nil)
end

function MemFile.instances:init(fs, n)
  self.fs, self.node = fs, n
  return self
end

function MemFile.instances:open(mode)
  self.pos, self.mode = 0, mode
  if mode == "w" then self.node.text = "" end
end

function MemFile.instances:close() self.closed = true end

function MemFile.instances:read(n)
  local stop = #self.node.text
  if self.node.failAt then
    if self.pos >= self.node.failAt then error("Read error", 0) end
    stop = self.node.failAt
  end
  local s = self.node.text:sub(self.pos + 1, math.min(stop, self.pos + n))
  self.pos = self.pos + #s
  if s == "" then return nil end
  return Data.new(s)
end

function MemFile.instances:write(d) self.node.text = self.node.text .. tostring(d) end

function MemFile.instances:size() return #self.node.text end

fx.Mem = Mem

---------------------------------------------------------------------------------------------------------------
-- Stub drives, installed in place of the image drive classes. `made` lists every drive made, `closed` those
-- closed. A stub image drive has two volumes: the mount name and the mount name followed by "1".
fx.made, fx.closed = {}, {}

local function stubDrive(className, withBytes)
  local Drive = Fs:derive(className)
  function Drive.instances:init(a, b, c)
    if withBytes then
      self.data, self.path = a, c
      self.volumesI = { Mem.new(b, { ["disk.txt"] = tostring(a) }) }
    else
      self.path = a
    end
    fx.made[#fx.made + 1] = self
    return self
  end
  function Drive.instances:mount(terminal, name)
    local v0, v1 = Mem.new(name, { ["a.txt"] = "volume 0" }), Mem.new(name .. "1", { ["b.txt"] = "volume 1" })
    self.volumesI = { v0, v1 }
    self.volumes = { [name] = v0, [name .. "1"] = v1 }
    return self.volumes
  end
  function Drive.instances:close() fx.closed[#fx.closed + 1] = self end
  function Drive.fromPointer(p)
    local d
    if withBytes then
      d = Drive.new(Data.new(p.data, p.sz), ffi.string(p.name), ffi.string(p.path))
    else
      d = Drive.new(ffi.string(p.path))
      d:mount(nil, ffi.string(p.name))
    end
    d.fromNode = true
    return d
  end
  return Drive
end

function fx.installDrives()
  local saved = {}
  for _, name in ipairs({ "kvo.fs.drive", "kvo.fs.drive.hdf", "kvo.fs.drive.hfe" }) do
    saved[name] = package.loaded[name]
    package.loaded[name] = stubDrive(name, name == "kvo.fs.drive.hfe")
  end
  return function()
    for name, v in pairs(saved) do package.loaded[name] = v end
  end
end

-- A machine controller whose `load` reads files and archive members.
fx.controller = { load = function(_, path) return require("kvo.io").load(path) end }

-- Writes a ZIP archive with python3's zipfile module: members is name -> text, or name -> a table of members
-- for an archive inside the archive.
function fx.zip(path, members)
  t.ok(os.execute("command -v python3 >/dev/null 2>&1") == 0, "python3 is not installed (tools/setup.sh installs it)")
  local function pyMembers(m)
    local parts = {}
    for name, v in pairs(m) do
      local value
      if type(v) == "table" then value = "archive(" .. pyMembers(v) .. ")" else value = string.format("%q", v):gsub("\\\n", "\\n") end
      parts[#parts + 1] = string.format("(%q, %s)", name, value)
    end
    return "[" .. table.concat(parts, ", ") .. "]"
  end
  local script = table.concat({
    "import io, sys, zipfile",
    "def archive(members):",
    "    b = io.BytesIO()",
    "    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:",
    "        for name, value in members:",
    "            z.writestr(name, value)",
    "    return b.getvalue()",
    "open(sys.argv[1], 'wb').write(archive(" .. pyMembers(members) .. "))",
  }, "\n")
  local py = os.tmpname()
  fx.write(py, script)
  local ok = os.execute("python3 '" .. py .. "' '" .. path .. "'")
  os.remove(py)
  assert(ok == 0, "python3 could not write " .. path)
end

-- Little-endian bytes of a number.
local function le(v, n)
  local b = {}
  for i = 1, n do
    b[i] = string.char(v % 256)
    v = math.floor(v / 256)
  end
  return table.concat(b)
end

-- A stored ZIP archive of `count` members named "1", "2" ... each holding "x", as a text, ending in the 64-bit end
-- records when the count needs them. `padding` bytes, when given, follow the directory's entries inside the
-- directory the end record states.
function fx.manyMembers(count, padding)
  local locals, central, at = {}, {}, 0
  for i = 1, count do
    local name = tostring(i)
    local common = le(20, 2) .. le(0, 2) .. le(0, 2) .. le(0, 2) .. le(0x21, 2) .. le(2363233923, 4) .. le(1, 4) .. le(1, 4) ..
      le(#name, 2) .. le(0, 2)
    locals[i] = "PK\3\4" .. common .. name .. "x"
    central[i] = "PK\1\2" .. le(20, 2) .. common .. le(0, 2) .. le(0, 2) .. le(0, 2) .. le(0, 4) .. le(at, 4) .. name
    at = at + #locals[i]
  end
  local dir = table.concat(central) .. ("\0"):rep(padding or 0)
  local size = #dir
  local out = { table.concat(locals), dir }
  if count > 0xFFFF then
    local record = at + #dir
    out[#out + 1] = "PK\6\6" .. le(44, 8) .. le(45, 2) .. le(45, 2) .. le(0, 4) .. le(0, 4) .. le(count, 8) ..
      le(count, 8) .. le(size, 8) .. le(at, 8)
    out[#out + 1] = "PK\6\7" .. le(0, 4) .. le(record, 8) .. le(1, 4)
    out[#out + 1] = "PK\5\6" .. le(0, 4) .. le(0xFFFF, 2) .. le(0xFFFF, 2) .. le(0xFFFFFFFF, 4) .. le(0xFFFFFFFF, 4) ..
      le(0, 2)
  else
    out[#out + 1] = "PK\5\6" .. le(0, 4) .. le(count, 2) .. le(count, 2) .. le(size, 4) .. le(at, 4) .. le(0, 2)
  end
  return table.concat(out)
end

fx.Path = Path
return fx
