-- fill address count byte...: count bytes from the address, cycling through the bytes given (under the lock).
local memory = require("kvo.command.util.memory")

local Fill = require("kvo.command"):derive("kvo.command.machine.fill")

local format = string.format

Fill.name = "fill"
Fill.abr = "f"
Fill.shortDescription = "Fill memory with bytes"

function Fill:lock() return true end

function Fill:help()
  return "#Fill memory with bytes\n\n  ##Options\n\n  -- fill <<address>> <<count>> <<byte1>> [<<byte2>> .. <<byteN>>]: " ..
    "Fill __count__ memory bytes, from the __address__ with the bytes provides\n  "
end

function Fill:action(cmdM, opt, param)
  local a = param[1] and memory.address(param[1])
  if not a then error("Invalid address", 0) end
  local count = param[2] and memory.expr(cmdM, param[2])
  if not count or count < 0 then error("Invalid Size", 0) end
  local bytes = {}
  for i = 3, #param do
    local v = memory.expr(cmdM, param[i])
    if not v or v < 0 or v > 255 then error(format('Invalid Byte "%s"', param[i]), 0) end
    bytes[#bytes + 1] = v
  end
  if #bytes == 0 then error("Missing fill byte", 0) end
  local b = memory.block(cmdM, a.block)
  if not b then error("Unknown address", 0) end
  -- the range may reach the block's last byte, not past it
  if a.address + count > b.size then error("Memory overflow, Data too big.", 0) end
  local m = cmdM.machine
  for i = 0, count - 1 do b.set(m, a.address + i, bytes[i % #bytes + 1]) end
  local t = cmdM.terminal
  t:ink5('Memory from "'):ink4("%s:#%04x-#%04x", a.block, a.address, a.address + count):ink5('" filled with ')
  for _, v in ipairs(bytes) do t:ink4("#%02x ", v) end
  t:ink5("bytes\n\n")
end

return Fill
