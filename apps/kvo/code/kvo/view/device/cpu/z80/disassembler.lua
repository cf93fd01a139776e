-- A disassembly list: one row per instruction of a stretch of a memory block, decoded from a description
-- {machine, address (block and address), n, cmdM}. The list is the disassembler's client while it decodes (it
-- only records where each instruction starts); each row (kvo.view.device.cpu.z80.disline) decodes its own
-- instruction again to draw it.
--
--   local list = Dis.new { left = 0, right = 0, top = 40, bottom = 0, textSize = 16,
--     data = { machine = m, address = Address.new("cpu:0"), n = 100 } }
--   list:updateData { machine = m, address = Address.new("cpu:#8000"), n = 100 }
--   list:reload()                  -- decode again, keeping the scroll position
--
-- With autoLines the number of instructions follows the list's height: the rows of 22 points that fit, plus one.
local List = require("brx.view.list")
local Line = require("kvo.view.device.cpu.z80.disline")
local dasm = require("kvo.devices.cpu.z80.disassembler")

local floor, min, max = math.floor, math.min, math.max

local Dis = List:derive("kvo.view.device.cpu.z80.disassembler")
local I = Dis.instances

local function ink(name) return require("kvo.theme").color(name) end

Dis._defaultOptions = { highlightPC = false, bytes = true, breakpointsLive = true, autoLines = false, noEdit = false,
  minTextSize = 10, maxTextSize = 200, color1 = "#272727", color2 = "#4c4c4c", textSize = 20, canSelect = false }

-- The number of instructions an autoLines list of height h decodes.
function Dis.autoLines(h)
  return max(0, floor((tonumber(h) or 0) / 22)) + 1
end

function I:init(options)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  o.itemClass = o.itemClass or Line
  o.description = o.description or o.data or o.ddata
  o.data, o.ddata = nil, nil
  o.textSize = o.textSize or o.size or Dis._defaultOptions.textSize
  o.itemHeight = o.textSize + 2
  o.addressColor = o.addressColor or ink("ink5")
  o.byteColor = o.byteColor or ink("ink7")
  o.numColor = o.numColor or ink("ink0")
  o.num16Color = o.num16Color or ink("ink0")
  o.opcodeColor = o.opcodeColor or ink("ink3")
  o.regColor = o.regColor or ink("ink2")
  o.tokenColor = o.tokenColor or ink("ink4")
  o.itemOptions = { noEdit = o.noEdit, highlightPC = o.highlightPC }
  self.lock = true
  return List.instances.init(self, o)
end

-- The disassembler's client while decoding -----------------------------------------------------------------

function I:read()
  local pc = self.pc
  self.pc = (pc + 1) % 65536
  return (self.g.get(self.machine, pc))
end

function I:ppc()
  local rows = self.rows
  rows[#rows + 1] = { pc = self.pc, breakpointsLive = self.breakpointsLive, block = self.block, g = self.g,
    machine = self.machine, bytes = self.bytes }
end

local function none(self) return self end
I.opcode, I.reg, I.token, I.num, I.num16, I.dis, I.endln = none, none, none, none, none, none, none
function I:continue() return true end

-- Decoding ---------------------------------------------------------------------------------------------------

-- The row records of the held description.
function I:decode()
  local d = self.description
  self.rows = {}
  if not (d and d.machine and d.address) then return self.rows end
  local n = tonumber(d.n) or 0
  if self.autoLines then n = Dis.autoLines(self.h) end
  self.lines = n
  self.machine, self.cmdM = d.machine, d.cmdM or self.cmdM
  self.block = d.address.block
  self.g = d.machine:getBlock(self.block)
  if not self.g then error(string.format('Unknown memory block "%s"', tostring(self.block)), 0) end
  self.pc = (tonumber(d.address.address) or 0) % 65536
  self.ipc = self.pc
  dasm.disN(self, n)
  return self.rows
end

-- A description: keep it and decode it; the list's own row list (or nothing): decode the held one again.
function I:updateData(data)
  if type(data) == "table" and data.machine then self.description = data end
  return List.instances.updateData(self, self:decode())
end

function I:reload()
  local y = self.content.y
  self:updateData()
  self.content.y = y
  self:invalidateAll()
end

function I:layout(w, h)
  List.instances.layout(self, w, h)
  if self.autoLines and self.visible and Dis.autoLines(self.h) ~= self.lines and self.description then
    self:updateData()
    List.instances.layout(self, w, h)
  end
end

function I:changeSize(f)
  local s = min(self.maxTextSize, max(self.minTextSize, self.textSize * f))
  self:setTextSize(s)
end

function I:increaseSize() self:changeSize(1.1) end
function I:decreaseSize() self:changeSize(0.9) end

-- Every row on screen runs its change check; the first change reloads the list. True when it did.
function I:checkRows()
  local changed = false
  self:foreach(function(row)
    if row:check() then
      changed = true
      return false
    end
    return true
  end)
  if changed then self:reload() end
  return changed
end

-- The lines of a ".asm" file: count instructions from address of block record g, each "    %-16s%s" with the
-- instruction text and the comment ";#%04x " and "#%02x " per byte.
function Dis.asmLines(machine, g, address, count)
  local lines = {}
  local get = function(a) return (g.get(machine, a)) end
  local c = dasm.textClient(get, address)
  c.onLine = function(l)
    local parts = { string.format(";#%04x ", l.address) }
    for _, b in ipairs(l.bytes) do parts[#parts + 1] = string.format("#%02x ", b) end
    lines[#lines + 1] = string.format("    %-16s%s", l.text, table.concat(parts))
  end
  dasm.disN(c, count)
  return lines
end

return Dis
