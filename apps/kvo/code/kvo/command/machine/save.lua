-- save file address count: count bytes from the address as the file's whole new content.
local memory = require("kvo.command.util.memory")
local numbers = require("kvo.command.util.numbers")
local Data = require("lumo.data")

local Save = require("kvo.command"):derive("kvo.command.machine.save")


Save.name = "save"
Save.abr = "sa"
Save.shortDescription = "Save memory to file"

function Save:help()
  return "#Saves memory in a binary file\n\n  ##Options\n\n  -- save <<file_path>> <<address>> <<count>>: save from " ..
    "__address__ __count__ bytes to the __file_path__ file.\n     __file_path__ can be any valid path from any " ..
    "filesystem supported.\n  \n  ##Examples\n\n    **save sys@myfile #4000 #1000**  Save 4096 bytes from #4000 on " ..
    "the cpu address space to the file __myfile__ in the host filesystem\n    **save a@file ram0:#1000 #100**  Save " ..
    "256 bytes from ram0:#1000 to the __file__ in the disk inserted in floppy a: (if any) in the emulated machine\n  "
end

function Save:action(cmdM, opt, param)
  local file = param[1]
  if not file then error("Missing file", 0) end
  local a = param[2] and memory.address(param[2])
  if not a then error("Invalid address", 0) end
  local b = memory.block(cmdM, a.block)
  if not b then error("Unknown address", 0) end
  local count = param[3] and numbers.num:match(param[3])
  -- (more than the block would only repeat it, and a huge count would take gigabytes)
  if not count or count > b.size then error("Invalid size", 0) end
  local d = Data.new(count)
  local m = cmdM.machine
  for i = 0, count - 1 do d.bytes[i] = b.get(m, (a.address + i) % b.size) end
  cmdM.io:mustWriteAll(file, d)
  cmdM.io:saveDirty()
  cmdM.terminal:ink4("%d bytes ", count):positive("writed to file "):ink4("'%s'", file):positive(" succesfully\n\n")
end

return Save
