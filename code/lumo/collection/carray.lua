-- A script view of a native growable array (lumoArrayS): a[n] is a typed pointer to element n (zero-based).
--
--   local a = carray.new(16, "brxVertex")      -- new array, owned: freed with the wrapper
--   local b = carray.new(ptr, "u8*", true)     -- wraps an array received from native code, takes ownership
local ffi = require("ffi")
require("lumo.interfaces.array")
local C = ffi.C

local carray = require("lumo.class").new("lumo.collection.carray")
local instances = carray.instances

local arrayPt = ffi.typeof("lumoArrayS*")

-- Pointer types by element type name (ffi.typeof of a text is not compiled by the JIT).
local pointerTypes = {}

function instances:init(a, ctype, free)
  if a == nil then return nil end
  ctype = ctype or "u8"
  local pt = pointerTypes[ctype]
  if not pt then
    pt = ffi.typeof(ctype .. "*")
    pointerTypes[ctype] = pt
  end
  self.ctype = pt
  if type(a) == "number" then
    self.pt = ffi.gc(C.lumoArrayNew(a, ffi.sizeof(ctype)), C.lumoArrayFree)
  else
    a = ffi.cast(arrayPt, a)
    self.pt = free and ffi.gc(a, C.lumoArrayFree) or a
  end
  return self
end

function instances:count() return tonumber(C.lumoArrayCount(self.pt)) end

function instances:void(n) return C.lumoArrayItem(self.pt, n) end

function instances:add(e) C.lumoArrayAdd(self.pt, e) end

function instances:alloc(n)
  C.lumoArrayAlloc(self.pt, n)
  return self
end

function instances:clear()
  C.lumoArrayClear(self.pt)
  return self
end

function instances:insert(i, e) C.lumoArrayInsert(self.pt, i, e) end

function instances:replace(i, e, c) C.lumoArrayReplace(self.pt, i, e, c) end

-- Numbers index elements; every other key is a method.
carray.metatable.__index = function(self, k)
  if type(k) == "number" then return ffi.cast(rawget(self, "ctype"), C.lumoArrayItem(rawget(self, "pt"), k)) end
  return instances[k]
end

return carray
