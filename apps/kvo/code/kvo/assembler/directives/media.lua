-- What the media directives share: the checked path of a new image on the host drive "sys@".
local M = {}

local function trim(s) return s and (s:gsub("^[ \t\f\r]+", ""):gsub("[ \t\f\r]+$", "")) or "" end
M.trim = trim

-- (parsed path, lower-case extension) of a path operand on "sys@"; nil and the message otherwise.
function M.sysPath(asm, text, what)
  local io = asm:fileSystem()
  local p, fs = nil, nil
  if io and text ~= "" then p, fs = io:checkPath(text) end
  if not p or not p.filename then return nil, "Invalid path " .. text end
  if io:nameOf(fs) ~= "sys" then return nil, string.format("Can only create %s in the sys@ drive.", what) end
  local ext = (p.filename:match("%.([^.]*)$") or ""):lower()
  return p, ext
end

return M
