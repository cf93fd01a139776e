-- dis address [count] [-o file]: count instructions (10 by default) from the address, as a table on the
-- terminal (each empty line lists the next count) or as assembler lines into a file.
-- (the disassembler is loaded at the first use: every machine's shell knows this command from the start)
local function dasm() return require("kvo.devices.cpu.z80.disassembler") end
local Address = require("kvo.command.util.address")
local numbers = require("kvo.command.util.numbers")
local memory = require("kvo.command.util.memory")
local Z80 = require("kvo.command.device.cpu.z80.z80")

local format, concat, rep = string.format, table.concat, string.rep

local Dis = require("kvo.command"):derive("kvo.command.device.cpu.z80.dis")

Dis.name = "dis"
Dis.abr = "d"
Dis.shortDescription = "Disassemble memory (z80)"

function Dis:args() return { o = 1 } end

function Dis:help()
  return "#Dissassemble memory (z80)\n\n  ##Commands\n\n  -- dis <<address>> [<<count>>] [-o <<file>>]: Disassemble " ..
    "the memory from __address__\n     __Count__ is optional and is the number of lines to be dissassembled (the " ..
    "default value is __10__)\n     \n     If __-o <<file>>__ is especified, then the output of the disassembler " ..
    "goes to a file\n  "
end

-- One instruction as a file line: its text in 16 columns, its address and every byte.
local function fileLine(l)
  local text, bytes = {}, {}
  for _, p in ipairs(l.list) do text[#text + 1] = p[2] end
  for _, b in ipairs(l.bytes) do bytes[#bytes + 1] = format("%02x ", b) end
  return format("    %-16s;%04x %s", concat(text), l.address, concat(bytes))
end

local function row(t, l)
  local bytes = {}
  for i = 1, math.min(4, #l.bytes) do bytes[i] = format("%02x ", l.bytes[i]) end
  t:normal("┃"):ink5("#%04x", l.address):normal("┃"):ink7("%-12s", concat(bytes)):normal("┃")
  for _, p in ipairs(l.list) do t[p[1]](t, "%s", p[2]) end
  local n = Z80.width(l.list)
  if n < 16 then t:normal(rep(" ", 16 - n)) end
  t:normal("┃\n")
end

-- The next instruction of the client, decoded and taken out of it (the client keeps no lines).
local function nextLine(c)
  c.lines = {}
  dasm().disN(c, 1)
  local l = c.lines[1]
  c.lines = {}
  return l
end

-- Lists the next count instructions of the client, each row printed as it is decoded (in a task, a slice at a
-- time: kvo.commandManager's pace, so that the window keeps drawing and Ctrl+C stops it at once); the continuation
-- state. The rows a terminal's scrollback would drop (all but its last maxLines) are decoded but not printed: a
-- listing of a million instructions costs the time of decoding them and the memory of the rows kept.
local function list(cmdM, c, count)
  local t = cmdM.terminal
  local skip = count - (tonumber(t.maxLines) or count)
  local start = cmdM:sliceStart()
  t:tHeader(5, 12, 16)
  for i = 1, count do
    local l = nextLine(c)
    local shown = i > skip
    if shown then row(t, l) end
    if start then start = cmdM:pace(start, not shown) end
  end
  t:tFooter(5, 12, 16)
  return c, count
end

-- Writes the next count instructions of the client into a file, a block of lines at a time as they are decoded:
-- the listing is never held whole. Ctrl+C, or a failed write, gives the file up and leaves any old one as it was.
local BLOCK_LINES = 4096

local function toFile(cmdM, c, count, file)
  local f, oerr = cmdM.io:open(file, "w")
  if not f then error(format('Error writing file "%s": %s', file, tostring(oerr)), 0) end
  local finished = false
  cmdM:onCancel(function() if not finished then f:abort() end end)
  local ok, err = pcall(function()
    local start = cmdM:sliceStart()
    local block = {}
    for i = 1, count do
      -- (lines apart by "\n", none after the last)
      block[#block + 1] = (i > 1 and "\n" or "") .. fileLine(nextLine(c))
      if #block == BLOCK_LINES or i == count then
        local w, werr = f:write(concat(block))
        if w == nil and werr ~= nil then error(werr, 0) end
        block = {}
      end
      if start then start = cmdM:pace(start, true) end
    end
  end)
  finished = true
  if not ok then
    f:abort()
    error(format('Error writing file "%s": %s', file, tostring(err)), 0)
  end
  local closed, cerr = f:close()
  if closed == nil and cerr ~= nil then error(format('Error writing file "%s": %s', file, tostring(cerr)), 0) end
  cmdM.io:saveDirty()
end

function Dis:action(cmdM, opt, param)
  if not param[1] then error("No address", 0) end
  local a = Address.new(param[1]:lower())
  if not a then error(format("Invalid address '%s'", param[1]), 0) end
  local count = 10
  if param[2] then
    count = numbers.num:match(param[2]:lower())
    if not count then error(format("Invalid limit '%s'", param[2]), 0) end
  end
  if param[3] then error("Syntax Error", 0) end
  local file = opt.o and opt.o.args[1]
  if file == "" then error("Missing filename", 0) end
  local b = memory.block(cmdM, a.block)
  if not b then error(format("Invalid Block '%s'", a.block), 0) end
  local c = Z80.client(cmdM.machine, b, a.address % b.size)
  if file then return toFile(cmdM, c, count, file) end
  return list(cmdM, c, count)
end

function Dis:continue(cmdM, c, count) return list(cmdM, c, count) end

return Dis
