-- romba -c | -f file [offset] | -s file: the ROMBA cartridge's 8 MB image cleared, a file flashed into it at an
-- offset (then a hard reset), or the whole image saved to a file. The image changes under the lock; the file is
-- written after it is released, from a copy.
local ffi = require("ffi")
local Data = require("lumo.data")
local numbers = require("kvo.command.util.numbers")
local withLock = require("kvo.controller.lock").withLock

local format = string.format

local Romba = require("kvo.command"):derive("kvo.command.device.amstradcpc.cartridge.romba")

Romba.name = "romba"
Romba.abr = "romba"
Romba.shortDescription = "Clear, flash or save the ROMBA image"

function Romba:args() return { c = 0, f = 0, s = 0 } end

function Romba:help()
  return "#Manages the ROMBA cartridge image (8 MB)\n\n  ##Options\n\n" ..
    "  -- romba -c: clears the whole image (all bytes 0)\n" ..
    "  -- romba -f <<file_path>> [<<offset>>]: writes the file into the image from __offset__ (default 0) " ..
    "and resets the machine\n" ..
    "  -- romba -s <<file_path>>: saves the whole image to __file_path__\n  \n  ##Examples\n\n" ..
    "    **romba -f sys@games.rom #20000**  Flashes __games.rom__ from page 8 on\n  "
end

local function device(cmdM)
  local m = cmdM.machine
  local d = m and m.romba
  if not (d and d.handle) then error("No ROMBA cartridge connected", 0) end
  return d
end

function Romba:action(cmdM, opt, param)
  local d = device(cmdM)
  local t = cmdM.terminal
  local size = d._class.SIZE
  if opt.c then
    d:writeImage(0, nil, 0, size, 0)
    t:positive("ROMBA image cleared\n\n")
    return
  end
  if opt.f then
    local file = param[1]
    if not file then error("Missing file", 0) end
    local offset = 0
    if param[2] then
      offset = numbers.num:match(param[2])
      if not offset then error(format('Invalid offset "%s"', param[2]), 0) end
    end
    if offset >= size then error(format("Offset #%x is past the image (#%x bytes)", offset, size), 0) end
    local ok, data, why = pcall(cmdM.io.readAll, cmdM.io, file)
    if not ok or not data then error(require("kvo.io").loadError(file, ok and why or data), 0) end
    if offset + data.sz > size then
      error(format("%d bytes from #%x do not fit in the image (#%x bytes)", data.sz, offset, size), 0)
    end
    local m = cmdM.machine
    withLock(m.controller, function()
      d:writeImage(offset, data.bytes, data.sz)
      m:reset(true)
    end)
    t:ink4("%d bytes ", data.sz):positive("flashed at "):ink4("#%x", offset):positive(", machine reset\n\n")
    return
  end
  if opt.s then
    local file = param[1]
    if not file then error("Missing file", 0) end
    local copy = withLock(cmdM.machine.controller, function() return Data.new(ffi.string(d.handle.rom, size)) end)
    cmdM.io:mustWriteAll(file, copy)
    if cmdM.io.saveDirty then cmdM.io:saveDirty() end
    t:ink4("%d bytes ", size):positive("saved to "):ink4("'%s'\n\n", file)
    return
  end
  error("Use romba -c, romba -f <file> [offset] or romba -s <file>", 0)
end

return Romba
