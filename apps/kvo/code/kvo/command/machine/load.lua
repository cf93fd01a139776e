-- load [-q] file address: the whole file written from the address on (under the lock). A file larger than the
-- room from the address to the block's end is refused by its size before it is read.
local memory = require("kvo.command.util.memory")
local IO = require("kvo.io")

local Load = require("kvo.command"):derive("kvo.command.machine.load")

local format = string.format

Load.name = "load"
Load.abr = "l"
Load.shortDescription = "Load binary files in memory"

function Load:args() return { q = 0 } end

function Load:lock() return true end

function Load:help()
  return "#Load a binary file into the machine's memory\n\n  ##Options\n\n  -- load [-q] <<file_path>> <<address>>: " ..
    "Load the file specified in __file_path__ in the __address__\n     __file_path__ can be any valid path in any " ..
    "supported filesystem.\n     If __-q__ is specified, nothing is displayed in the terminal.\n  \n  ##Examples\n\n" ..
    "    **load sys@myfile #4000**  Loads __myfile__ from the filesystem __sys__  at the address __#4000__ in the " ..
    "context of the cpu\n    **load a@file ram0:#1000** Loads __file__ form drive __@a__ (if exist) at the address " ..
    "__ram0:#1000__\n  "
end

function Load:action(cmdM, opt, param)
  local file, at = param[1], param[2]
  if not file or not at then error("Syntax error", 0) end
  local a = memory.address(at)
  if not a then error("Invalid address", 0) end
  local b = memory.block(cmdM, a.block)
  if not b then error("Unknown address", 0) end
  local at = a.address % b.size
  local room = b.size - at
  local ok, d, size = pcall(cmdM.io.readAll, cmdM.io, file, room)
  if ok and d == false then
    local is = size and format("is %.0f bytes: more", size) or "holds more"
    error(format('"%s" %s than the %d bytes from %s:#%04x to the end of the block', file, is, room, a.block, at), 0)
  end
  if not ok or not d then error(IO.loadError(file, ok and size or d), 0) end
  local m, n = cmdM.machine, tonumber(d.sz)
  for i = 0, n - 1 do b.set(m, at + i, d.bytes[i]) end
  if not opt.q then
    cmdM.terminal:ink4("%d bytes", n):ink5(" file loaded at address "):ink4("%s:#%04x\n\n", a.block, a.address)
  end
end

return Load
