-- The Spectrum screen read back as text: the 32 x 24 cells of a display page matched against a character set.
--
--   local zxscreen = require("zxscreen")
--   local rows = zxscreen.rows(page, zxscreen.index(set, true))   -- page: the RAM page the ULA shows (u8 *)
local bit = require("bit")

local M = {}

-- The characters by cell picture: set holds the 96 characters from " " as 8 bytes each; with inverse, the
-- inverted pictures read as their characters too.
function M.index(set, inverse)
  local index = {}
  for c = 0, 95 do
    local s = set:sub(c * 8 + 1, c * 8 + 8)
    index[s] = index[s] or string.char(32 + c)
    if inverse then
      local inv = s:gsub(".", function(ch) return string.char(255 - ch:byte()) end)
      index[inv] = index[inv] or string.char(32 + c)
    end
  end
  return index
end

-- The 24 rows of text of a display page (cells not in the index read "?").
function M.rows(page, index)
  local rows = {}
  for row = 0, 23 do
    local line = {}
    for col = 0, 31 do
      local cell = {}
      for k = 0, 7 do
        cell[k + 1] = string.char(page[bit.lshift(bit.band(row, 0x18), 8) + bit.lshift(bit.band(row, 7), 5)
          + bit.lshift(k, 8) + col])
      end
      line[col + 1] = index[table.concat(cell)] or "?"
    end
    rows[row + 1] = table.concat(line)
  end
  return rows
end

return M
