-- symbols [name]: the symbols of the program assembled last, or one of them.
local Symbols = require("kvo.command"):derive("kvo.command.machine.symbols")

local format = string.format

Symbols.name = "symbols"
Symbols.abr = "sy"
Symbols.shortDescription = "Shows the symbols defined in the last compiled program"

function Symbols:help()
  return "#Shows a list of the program symbols\n\n  ##Options\n\n  -- symbols: Shows the complete list of program " ..
    "symbols.\n     symbols <<symbol>>: Shows the symbol __symbol__\n  "
end

local function u64(v) return require("ffi").cast("uint64_t", v) end

function Symbols:action(cmdM, opt, param)
  local t, p = cmdM.terminal, cmdM.program
  if not p then
    t:ink3("No program assembled\n")
    return
  end
  local symbols = type(p.symbols) == "table" and p.symbols or {}
  if param[1] then
    local name = param[1]:lower()
    local v = symbols[name]
    if v == nil then error(format('Unknow symbol "%s"', name), 0) end
    t:ink0("%s", name):ink4(" ="):ink5(" 0x%04x\n", u64(v))
    return
  end
  local names, w = {}, 10
  for name in pairs(symbols) do
    names[#names + 1] = name
    w = math.max(w, #name)
  end
  if #names == 0 then
    t:ink3("No symbols defined %d\n", 0)
    return
  end
  w = math.min(w, 30)
  table.sort(names)
  t:tHeader(w + 18)
  t:normal("┃"):ink3("%s", cmdM:centered(w + 18, "Symbols Table")):normal("┃\n")
  t:tSep(w + 18)
  for _, name in ipairs(names) do
    t:normal("┃"):ink0("%" .. w .. "s", name):normal("┃"):ink7("#%016x", u64(symbols[name])):normal("┃\n")
  end
  t:tFooter(w + 18)
end

return Symbols
