-- search [-d] [-s] [-b] address item...: the first place from the address holding the bytes (or, with -s, the
-- characters); each empty line finds the next one.
local memory = require("kvo.command.util.memory")

local Search = require("kvo.command"):derive("kvo.command.machine.search")

local format, band, byte = string.format, bit.band, string.byte

Search.name = "search"
Search.abr = "se"
Search.shortDescription = "Search bytes or strings in memory"

function Search:args() return { d = 0, b = 0, s = 0 } end

function Search:help()
  return "#Search bytes or strings in memory\n\n  ##Usage\n\n  - __search__ [-d] <<address>> <<byte1>> [<<byte2> .. " ..
    "<<byteN>>]: Search bytes in memory\n    __search__ [-d] __-s__ <<address>> <<str1>> [<<str2>> .. <<strN>>]: " ..
    "Search strings in memory\n\n        The n bytes are searched in memory in order.\n\n        If the __-s__ flag " ..
    "is specified, then it search for strings (only the ascci char between the range __32-127__\n        all other " ..
    "characters ignored)\n\n        if the flag __-d__ is specified the result is displayed using decimal numbers \n" ..
    "        \n  ##Continuation\n\n    if you continue the command pressing enter it will try to match the next " ..
    "result.\n\n  ##Examples\n\n    **search ram0:0 #40 #50** try to search the succesion of bytes #40, #50 in ram:0\n" ..
    "    **search -s 0 \"foo\"** Try to search the string in memory from the position cpu:0\n  "
end

local function find(cmdM, a, seq, opt)
  local b = memory.block(cmdM, a.block)
  if not b then error(format("Invalid address block '%s'", a.block), 0) end
  local t, m, size, n = cmdM.terminal, cmdM.machine, b.size, #seq
  local found
  for p = a.address, size - 1 do
    local ok = true
    for i = 1, n do
      if b.get(m, (p + i - 1) % size) ~= seq[i] then
        ok = false
        break
      end
    end
    if ok then
      found = p
      break
    end
  end
  if not found then
    t:ink0("\nBytes ")
    for _, v in ipairs(seq) do t:ink3("#%02x ", v) end
    t:ink0("not found from address "):ink3("%s:#%04x\n\n", a.block, a.address)
    return
  end
  t:ink6("\nByte sequence ")
  for _, v in ipairs(seq) do t:ink3("#%02x ", v) end
  t:ink6("found at "):ink3("%s:#%04x\n\n", a.block, found)
  local from = band(found, -16) - 16
  local to = band(found + n, -16) + 32
  memory.dump(cmdM, b, from, to - from, opt.d ~= nil, function(p) return p >= found and p < found + n end, from, to)
  return { block = a.block, address = found + n }, seq, opt
end

function Search:action(cmdM, opt, param)
  local text = param[1]
  local a = text and memory.address(text)
  if not a then error(format('Invalid address "%s"', tostring(text or "")), 0) end
  local seq = {}
  for i = 2, #param do
    if opt.s then
      for k = 1, #param[i] do
        local c = byte(param[i], k)
        if c >= 32 and c <= 127 then seq[#seq + 1] = c end
      end
    else
      local v = memory.expr(cmdM, param[i])
      if not v then error(format('Invalid expression "%s"', param[i]), 0) end
      seq[#seq + 1] = v % 256
    end
  end
  return find(cmdM, a, seq, opt)
end

function Search:continue(cmdM, a, seq, opt) return find(cmdM, a, seq, opt) end

return Search
