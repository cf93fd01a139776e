-- Resources built into the executable, each exported as the record "resource_" .. name.
--
--   local r = resources.named("kvo_version")      -- the lumoResourceS record {size, data} (a pointer), or nil
--   local d = resources.dataNamed("kvo_version")  -- a lumo.data over its bytes (not copied), or nil
local ffi = require("ffi")
require("brx.interfaces.resources")
local C = ffi.C

local resources = {}

-- (the executable's own table answers, also for the names it lacks: see brxResourceFind)
function resources.named(name)
  if type(name) ~= "string" then return nil end
  local r = C.brxResourceFind(name)
  if r == nil then return nil end
  return r
end

function resources.dataNamed(name)
  local r = resources.named(name)
  if r == nil then return nil end
  local Data = require("lumo.data")
  return Data.new(r.data, r.size)
end

return resources
