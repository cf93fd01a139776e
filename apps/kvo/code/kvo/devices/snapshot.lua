-- Range checks for the snapshot tables of chips and devices. A loader checks every field it will write before it
-- writes any: a value out of range could index past a chip's tables, so a bad table is refused as a whole.
local M = {}

-- True when v is a whole number in min..max.
function M.whole(v, min, max) return type(v) == "number" and v % 1 == 0 and v >= min and v <= max end

-- Checks the fields of table s listed in `fields`, each {key, min, max} (a whole number in min..max) or
-- {key, min, max, real = true} (any number in min..max, the upper bound excluded with `below`). Absent fields
-- pass unless `required`. Raises "<what> snapshot: bad <key>" at the caller's caller.
function M.check(s, fields, what, required)
  for _, f in ipairs(fields) do
    local key, min, max = f[1], f[2], f[3]
    local v = s[key]
    local ok
    if v == nil then
      ok = not required
    elseif f.real then
      ok = type(v) == "number" and v == v and v >= min and (f.below and v < max or not f.below and v <= max)
    else
      ok = M.whole(v, min, max)
    end
    if not ok then error(string.format("%s snapshot: bad %s (%s)", what, key, tostring(v)), 0) end
  end
end

return M
