-- The product's web site and credits as the build sets them (the resource kvo_site): `host` (the version
-- check, the update notice and the links go there), `credits` (two lines), `links` {patreon, twitter, youtube,
-- docs}.
--
--   local site = require("kvo.site").get()
local M = {}

local cached

function M.get()
  if cached then return cached end
  local d = require("brx.resources").dataNamed("kvo_site")
  local ok, t = false, nil
  if d then ok, t = pcall(require("lumo.data.lson").decode, tostring(d)) end
  if not ok or type(t) ~= "table" then t = {} end
  t.host = t.host or "localhost"
  t.credits = t.credits or {}
  t.links = t.links or {}
  cached = t
  return t
end

return M
