-- tapeblock section, tape, zx, program|code|raw [, name [, line or start]]: at deployment, the section becomes a
-- Spectrum header block (not for "raw") and a data block at the end of the tape, in the ROM's timing, and the tape
-- is saved. A tape that takes data blocks gets them as such; a CSW tape gets their pulse runs.
local ffi = require("ffi")
local bit = require("bit")
local parser = require("kvo.devices.cpu.z80.assembler.parser")
local D = require("kvo.devices.cpu.z80.assembler.directives")
local media = require("kvo.assembler.directives.media")
require("kvo.interfaces.storage.fileheaders")

local format, char, bxor = string.format, string.char, bit.bxor

local M = {}

-- The timing in T-states (3494400 a second).
M.PILOT, M.SYNC1, M.SYNC2, M.ZERO, M.ONE, M.TAIL = 2168, 667, 735, 855, 1710, 945
M.HEADER_PILOTS, M.DATA_PILOTS, M.PAUSE = 8063, 3223, 6988800

local TYPES = { program = 0, code = 3 }

local function xorOf(s)
  local x = 0
  for i = 1, #s do x = bxor(x, s:byte(i)) end
  return x
end

-- The 19 bytes of a header block.
function M.header(kind, name, length, p1)
  local h = ffi.new("kvoZXBlockHeader")
  h.flag, h.type = 0, TYPES[kind]
  local padded = (name .. string.rep(" ", 10)):sub(1, 10)
  ffi.copy(h.name, padded, 10)
  h.length, h.p1 = length, p1
  h.p2 = kind == "program" and length or 32768
  local bytes = ffi.string(h, 18)
  h.sum = xorOf(bytes)
  return ffi.string(h, ffi.sizeof(h))
end

-- A data block: flag 0xFF, the bytes, their checksum.
function M.data(bytes)
  local b = "\255" .. bytes
  return b .. char(xorOf(b))
end

-- The pulse runs {count, duration} of a block: pilot, syncs, two pulses a bit, tail, pause.
function M.runs(block, pilots)
  local runs = { { pilots, M.PILOT }, { 1, M.SYNC1 }, { 1, M.SYNC2 } }
  local function add(d, n)
    local last = runs[#runs]
    if last[2] == d then last[1] = last[1] + n else runs[#runs + 1] = { n, d } end
  end
  for i = 1, #block do
    local v = block:byte(i)
    for k = 7, 0, -1 do add(bit.band(v, bit.lshift(1, k)) ~= 0 and M.ONE or M.ZERO, 2) end
  end
  runs[#runs + 1] = { 1, M.TAIL }
  runs[#runs + 1] = { 1, M.PAUSE }
  return runs
end

local function append(tape, pos, block, pilots)
  if tape:acceptsDataBlocks() then
    return tape:addDataBlock(pos, { data = block, pilot = M.PILOT, pilotc = pilots, sync1 = M.SYNC1,
      sync2 = M.SYNC2, l0 = M.ZERO, l1 = M.ONE, bits = 8 * #block, tail = M.TAIL, pause = M.PAUSE, level = 0 })
  end
  return tape:addPulseBlock(pos, M.runs(block, pilots), 0)
end

function M.directive(asm, args)
  local name = media.trim(args[1])
  if name == "" then return false, "section missing" end
  local id = media.trim(args[2])
  if id == "" then return false, "tape ID missing" end
  local tape = asm:getMedia(id)
  if not tape then return false, format("unknown tape \"%s\"", id) end
  local kind = media.trim(args[3]):lower()
  if kind == "" then return false, "type missing" end
  if kind ~= "zx" then return false, format("unknown block type \"%s", media.trim(args[3])) end
  local btype = media.trim(args[4]):lower()
  if btype == "" then return false, "zx block type missing" end
  if btype ~= "program" and btype ~= "code" and btype ~= "raw" then return false, "unknown zx tape block" end
  local bname = media.trim(args[5])
  if btype ~= "raw" and bname == "" then return false, "block name missing" end
  -- a program without a line does not start (as SAVE without LINE); code loads at 32768 unless told
  local p1 = 32768
  if args[6] then
    local ev = parser.fexpr(asm, media.trim(args[6]))
    local v = ev and D.evaluate(ev)
    if v == nil then return false, "Invalid line or address" end
    p1 = tonumber(bit.band(v, 0xFFFF))
  end
  asm:registerDeploy(function()
    local sec = asm:getSection(name)
    if not sec then error(format("Section %s unknown", name), 0) end
    if sec.i > 65535 then error(format("Section \"%s\" too long", name), 0) end
    local bytes = ffi.string(sec.data.bytes, sec.i)
    local pos = #tape.blocks
    if btype ~= "raw" then pos = append(tape, pos, M.header(btype, bname, sec.i, p1), M.HEADER_PILOTS) end
    append(tape, pos, M.data(bytes), M.DATA_PILOTS)
    local ok, err = tape:save()
    if not ok then error(tostring(err or "Error saving the tape"), 0) end
    asm:printc("cyan", "  Block ")
    asm:printc("white", "%s ", name)
    asm:printc("cyan", "added to tape ")
    asm:printc("yellow", "%s\n", id)
  end)
  return true
end

return M
