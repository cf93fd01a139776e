-- poke [-q] address value...: each value written least significant byte first, as many bytes as it needs.
local memory = require("kvo.command.util.memory")

local Poke = require("kvo.command"):derive("kvo.command.machine.poke")

local format = string.format

Poke.name = "poke"
Poke.abr = "p"
Poke.shortDescription = "poke memory with bytes"

function Poke:args() return { q = 0 } end

function Poke:help()
  return "#poke memory with byte\n\n  ##Options\n\n  -- poke [-q] <<address>> <<Number1>> <<Number2>> .. <<NumberN>>: " ..
    "poke N numbers to memory __address__. \n     If the -q flag is especified the command don't write anything to " ..
    "the terminal\n  "
end

function Poke:action(cmdM, opt, param)
  local a = param[1] and memory.address(param[1])
  if not a then error("Invalid address", 0) end
  if #param < 2 then error("Missing numbers", 0) end
  local b = memory.block(cmdM, a.block)
  if not b then error(format("Invalid block '%s'", a.block), 0) end
  local values = {}
  for i = 2, #param do
    local v = cmdM:evaluate(param[i])
    if v == nil then error(format("Invalid expression '%s'", param[i]), 0) end
    values[#values + 1] = v
  end
  local t, m, address = cmdM.terminal, cmdM.machine, a.address
  for _, v in ipairs(values) do
    local u = require("ffi").cast("uint64_t", v)
    repeat
      local byte = tonumber(u % 256)
      b.set(m, address % b.size, byte)
      if not opt.q then
        t:ink0("POKE "):ink1("%s:#%04x", a.block, address % b.size):normal("="):ink2("#%02x\n", byte)
      end
      address = (address + 1) % b.size
      u = u / 256
    until u == 0
  end
end

return Poke
