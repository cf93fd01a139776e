-- block: the machine's memory blocks with their sizes.
local memory = require("kvo.command.util.memory")

local Block = require("kvo.command"):derive("kvo.command.machine.block")

Block.name = "block"
Block.abr = "bl"
Block.shortDescription = "Shows the available memory blocks"

function Block:help()
  return "#Display the availabe memory blocks in the machine\n\n  ##Options\n\n  - __block__: Shows the available " ..
    "memory blocks in the machine\n  "
end

function Block:action(cmdM)
  local t = cmdM.terminal
  local all = memory.block(cmdM, nil) or {}
  local list, n = {}, 0
  for name, b in pairs(all) do
    list[#list + 1] = { name = name, size = b.size }
    n = math.max(n, #name)
  end
  table.sort(list, function(a, b) return a.name < b.name end)
  n = n + 2
  t:tHeader(n, 8)
  t:normal("┃%-" .. n .. "s┃%-08s┃\n", " name", " size")
  t:tSep(n, 8)
  for _, b in ipairs(list) do
    t:normal("┃"):ink0("%-" .. n .. "s", " " .. b.name):normal("┃"):ink1("%-8s", string.format(" #%x", b.size))
      :normal("┃\n")
  end
  t:tFooter(n, 8)
end

return Block
