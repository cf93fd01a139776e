-- mem [-d] address [count]: a framed dump of count bytes (32 by default); each empty line dumps the next ones.
local memory = require("kvo.command.util.memory")
local numbers = require("kvo.command.util.numbers")

local Mem = require("kvo.command"):derive("kvo.command.machine.mem")

local format = string.format

Mem.name = "mem"
Mem.abr = "m"
Mem.shortDescription = "Display the memory contents"

function Mem:args() return { d = 0 } end

function Mem:help()
  return "#Display the memory contents of the machine's memory\n\n  ##Options\n\n  - __mem__ [-d] <<address>> " ..
    "[<<count>>]: Shows the memory contents from __address__ showing __count__ bytes.\n     __count__ is optional the " ..
    "default value is __32 bytes__\n\n     if the flag __-d__ is specified the result is displayed using decimal " ..
    "numbers\n\n  ##Addresses\n\n  In KVO2 the addresses follow the following syntax:\n\n  **[block]:[address]**\n\n  " ..
    "Both parts are optional but at least one must be present.\n\n  If the __block__ part is omited __cpu__ block is " ..
    "used.\n  If the __address__ part is omited __0__ is assumed\n\n  The __cpu__ block is present in all machines and " ..
    "represents the memory as seen by the cpu.\n\n  The blocks __\"wrap arround\"__, then, in a __16k block " ..
    "(#0000-#4000)__ the __#7fff__ address is valid and\n  is the same that the __#3fff__ address.\n\n  " ..
    "**IMPORTANT:** The available blocks may change if devices are added or removed to the machine, use __block__ to " ..
    "show them.\n\n  ##Examples\n\n    **mem ram0:0 100** Shows __100__ bytes from __ram0:0__\n    **mem -d 16 256** " ..
    "Shows __256__ bytes from __cpu:16__ using decimal numbers\n  "
end

local function show(cmdM, a, count, opt)
  local b = memory.block(cmdM, a.block)
  if not b then error(format("Invalid address block '%s'", a.block), 0) end
  memory.dump(cmdM, b, a.address, count, opt.d ~= nil)
  return { block = a.block, address = a.address + count }, count, opt
end

function Mem:action(cmdM, opt, param)
  if #param == 0 then error("Address missing", 0) end
  if #param > 2 then error("Syntax error", 0) end
  local text = param[1]:lower()
  local a = memory.address(text)
  if not a then error(format('Invalid address "%s"', text), 0) end
  local count = 32
  if param[2] then
    local ctext = param[2]:lower()
    count = numbers.num:match(ctext)
    -- (a count larger than the block would print the block over and over)
    local b = count and memory.block(cmdM, a.block)
    if not count or (b and count > b.size) then error(format('Invalid limit "%s"', ctext), 0) end
  end
  return show(cmdM, a, count, opt)
end

function Mem:continue(cmdM, a, count, opt) return show(cmdM, a, count, opt) end

return Mem
