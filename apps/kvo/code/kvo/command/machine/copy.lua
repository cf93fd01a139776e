-- copy source destination count: overlapping ranges copied correctly; addresses wrap at the block sizes.
local memory = require("kvo.command.util.memory")

local Copy = require("kvo.command"):derive("kvo.command.machine.copy")

local format = string.format

Copy.name = "copy"
Copy.abr = "c"
Copy.shortDescription = "Copy blocks of memory"

function Copy:lock() return true end

function Copy:help()
  return "#copy memory with bytes\n\n  ##Options\n\n  -- copy <<source_address>> <<destination_address>> <<count>>: \n" ..
    "     Copy __count__ memory bytes, from the __source_address__ to the __destination_address__\n  "
end

function Copy:action(cmdM, opt, param)
  if not param[1] then error("The source address is missing", 0) end
  local s = memory.address(param[1])
  if not s then error(format("Invalid source address '%s'", param[1]), 0) end
  if not param[2] then error("The detination address is missing", 0) end
  local d = memory.address(param[2])
  if not d then error(format("Invalid destination address '%s'", param[2]), 0) end
  if not param[3] then error("The bytes count is missing", 0) end
  local count = memory.expr(cmdM, param[3])
  if not count or count < 0 then error("Invalid Size", 0) end
  local sb = memory.block(cmdM, s.block)
  if not sb then error(format("Invalid source block '%s'", s.block), 0) end
  local db = memory.block(cmdM, d.block)
  if not db then error(format("Invalid destination block '%s'", d.block), 0) end
  -- (a count larger than the blocks would loop for ages holding the lock)
  if count > sb.size or count > db.size then error("Invalid Size", 0) end
  local m = cmdM.machine
  local function one(i) db.set(m, (d.address + i) % db.size, sb.get(m, (s.address + i) % sb.size)) end
  if s.block == d.block and s.address < d.address then
    for i = count - 1, 0, -1 do one(i) end
  else
    for i = 0, count - 1 do one(i) end
  end
  cmdM.terminal:ink4("\n%d bytes ", count):ink5("of memory copied from "):ink4("%s:#%04x", s.block, s.address)
    :ink5(" to "):ink4("%s:#%04x\n\n", d.block, d.address)
end

return Copy
