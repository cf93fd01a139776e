-- What the memory commands share: blocks looked up by name, and the framed dump of `mem` and `search`.
local Loop = require("lumo.loop")
local Address = require("kvo.command.util.address")

local format, floor, band, char = string.format, math.floor, bit.band, string.char

local M = {}

-- How long a dump prints before the event loop gets a turn (when it runs in a task), seconds.
M.SLICE = 0.001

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

-- Rows of 16 bytes from `address` while below address + count, framed; `mark` (a) tells the bytes to highlight.
function M.dump(cmdM, block, address, count, decimal, mark, from, to)
  local t, m = cmdM.terminal, cmdM.machine
  local size = block.size
  from = from or address
  to = to or (address + count)
  local mid = decimal and 63 or 47
  t:tHeader(9, mid, 16)
  local l = cmdM.loop
  local inTask = l ~= nil and Loop.thread() ~= nil and cmdM.thread ~= nil
  local start = inTask and l:time()
  local a = from
  while a < to do
    t:normal("┃")
    if decimal then t:ink5("%09d", a % size) else t:ink5("#%08x", a % size) end
    t:normal("┃")
    local chars = {}
    for i = 0, 15 do
      local p = a + i
      if p < to then
        local v = block.get(m, p % size)
        local hot = mark and mark(p)
        local s = decimal and format("%3d", v) or format("%02x", v)
        if hot then t:ink2("%s", s) else t:ink7("%s", s) end
        chars[#chars + 1] = { (v >= 33 and v <= 127) and char(v) or ".", hot }
      else
        t:normal(decimal and "   " or "  ")
        chars[#chars + 1] = false
      end
      t:normal(i == 15 and "┃" or " ")
    end
    for _, c in ipairs(chars) do
      if not c then t:normal(" ") elseif c[2] then t:ink1("%s", c[1]) else t:ink4("%s", c[1]) end
    end
    t:normal("┃\n")
    a = a + 16
    if inTask and l:time() - start > M.SLICE then
      Loop.yield()
      start = l:time()
    end
  end
  t:tFooter(9, mid, 16)
end

return M
