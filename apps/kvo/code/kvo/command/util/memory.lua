-- What the memory commands share: blocks looked up by name, and the framed dump of `mem` and `search`.
local Address = require("kvo.command.util.address")

local format, floor, band, char = string.format, math.floor, bit.band, string.char

local M = {}

-- The block of that name, or nil; a machine whose class declares no blocks raises its own message.
function M.block(cmdM, name)
  local ok, b = pcall(cmdM.machine.getBlock, cmdM.machine, name)
  if not ok then error(tostring(b), 0) end
  return b
end

function M.address(text) return Address.new(text) end

-- The value of an expression as a whole number, or nil.
function M.expr(cmdM, text)
  local v = cmdM:parseExpr(text)
  if type(v) ~= "number" or v % 1 ~= 0 then return nil end
  return v
end

-- The texts of a byte: hexadecimal, decimal, and as a character of the dump's right column.
local HEX, DEC, CHR = {}, {}, {}
for v = 0, 255 do
  HEX[v], DEC[v], CHR[v] = format("%02x", v), format("%3d", v), (v >= 33 and v <= 127) and char(v) or "."
end

-- A row's pieces in their inks, printed in as few calls as they allow: consecutive pieces of one ink go out
-- together (the terminal joins them into one run all the same).
local function row(t)
  local inks, texts, n = {}, {}, 0
  local r = {}
  function r.put(ink, text)
    if n > 0 and inks[n] == ink then
      texts[n] = texts[n] .. text
    else
      n = n + 1
      inks[n], texts[n] = ink, text
    end
  end
  function r.flush()
    for i = 1, n do t[inks[i]](t, texts[i]) end
    n = 0
  end
  return r
end

-- Rows of 16 bytes from `address` while below address + count, framed; `mark` (a) tells the bytes to highlight.
function M.dump(cmdM, block, address, count, decimal, mark, from, to)
  local t, m = cmdM.terminal, cmdM.machine
  local size = block.size
  from = from or address
  to = to or (address + count)
  local mid = decimal and 63 or 47
  local texts = decimal and DEC or HEX
  t:tHeader(9, mid, 16)
  -- (in a task, a slice at a time: kvo.commandManager's pace)
  local start = cmdM.sliceStart and cmdM:sliceStart()
  local out = row(t)
  local put = out.put
  local a = from
  -- the rows the terminal's scrollback would drop at once (all but its last maxLines) are not made
  local keep = tonumber(t.maxLines)
  local rows = math.ceil((to - from) / 16)
  if keep and rows > keep then a = from + (rows - keep) * 16 end
  local chars, hots = {}, {}
  while a < to do
    put("normal", "┃")
    put("ink5", decimal and format("%09d", a % size) or format("#%08x", a % size))
    put("normal", "┃")
    for i = 0, 15 do
      local p = a + i
      if p < to then
        local v = block.get(m, p % size)
        local hot = mark and mark(p) or false
        put(hot and "ink2" or "ink7", texts[v] or (decimal and format("%3d", v) or format("%02x", v)))
        chars[i], hots[i] = CHR[v] or ((v >= 33 and v <= 127) and char(v) or "."), hot
      else
        put("normal", decimal and "   " or "  ")
        chars[i] = false
      end
      put("normal", i == 15 and "┃" or " ")
    end
    for i = 0, 15 do
      local c = chars[i]
      if not c then put("normal", " ") elseif hots[i] then put("ink1", c) else put("ink4", c) end
    end
    put("normal", "┃\n")
    out.flush()
    a = a + 16
    if start then start = cmdM:pace(start) end
  end
  t:tFooter(9, mid, 16)
end

return M
