-- memmap: what each processor slot reads and writes.
local MemMap = require("kvo.command"):derive("kvo.command.machine.memmap")

MemMap.name = "memmap"
MemMap.abr = "mm"
MemMap.shortDescription = "Shows the memory map of the machine"

function MemMap:help()
  return "#Shows a map of the machine's memory\n\n  ##Options\n\n  -- memmap: Shows a map of the blocks mapped in the cpu " ..
    "address space.\n  "
end

function MemMap:action(cmdM)
  local t, m = cmdM.terminal, cmdM.machine
  if not m.doMemMap then error("No memory map for this machine", 0) end
  local map = m:doMemMap() or {}
  t:tHeader(25, 25)
  t:normal("┃          Read           ┃          Write          ┃\n")
  t:tSep(25, 25)
  for _, slot in ipairs(map) do
    local r, w = slot.read, slot.write
    local first, last = r.origin, r.origin + r.size - 1
    t:white("┃"):ink7(" %10s", tostring(r.name)):white(": "):ink5("#%04x", first):white("-"):ink5("#%04x", last)
      :white(" ┃"):ink2(" %10s", w and tostring(w.name) or "NULL"):white(": "):ink5("#%04x", first):white("-")
      :ink5("#%04x", last):white(" ┃\n")
  end
  t:tFooter(25, 25)
  t:normal("\n")
end

return MemMap
