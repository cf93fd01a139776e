-- z80 [name=value ...]: sets registers, then shows the registers, the top of the stack and the code at PC.
-- Each 8-bit value is shown highlighted when it differs from the one last shown on this machine.
local ffi = require("ffi")
-- (the disassembler is loaded at the first use: every machine's shell knows this command from the start)
local function dasm() return require("kvo.devices.cpu.z80.disassembler") end

local format, band, rep = string.format, bit.band, string.rep

local Z80 = require("kvo.command"):derive("kvo.command.device.cpu.z80.z80")

Z80.name = "z80"
Z80.abr = "z"
Z80.shortDescription = "Shows z80 info"

function Z80:lock() return true end

function Z80:help() return "#Shows the internal state of the z80\n\n  ##Usage\n\n  -- z80 \n  " end

-- typed name -> register file field and width in bits
local REGS = {}
for _, n in ipairs({ "a", "f", "b", "c", "d", "e", "h", "l", "i", "r", "ixh", "ixl", "iyh", "iyl" }) do REGS[n] = { n, 8 } end
for _, n in ipairs({ "a", "f", "b", "c", "d", "e", "h", "l" }) do REGS[n .. "'"] = { n .. "p", 8 } end
for _, n in ipairs({ "af", "bc", "de", "hl", "ix", "iy", "sp", "pc" }) do REGS[n] = { n, 16 } end
for _, n in ipairs({ "af", "bc", "de", "hl" }) do REGS[n .. "'"] = { n .. "p", 16 } end
Z80.REGISTERS = REGS

-- A disassembly client keeping each instruction as its start address, bytes and pieces { ink, text }.
local Client = {}
Client.__index = Client

function Z80.client(machine, block, pc)
  return setmetatable({ m = machine, g = block, pc = pc, pcn = pc, bytes = {}, list = {}, lines = {} }, Client)
end
function Client:read()
  local b = self.g.get(self.m, self.pc)
  self.bytes[#self.bytes + 1] = b
  self.pc = band(self.pc + 1, self.g.size - 1)
  return b
end
function Client:ppc() self.pcn = self.pc end
local function piece(self, ink, text)
  self.list[#self.list + 1] = { ink, text }
  return self
end
function Client:opcode(m) return piece(self, "ink3", m .. " ") end
function Client:reg(n) return piece(self, "ink2", n) end
function Client:token(s) return piece(self, "ink4", s) end
function Client:num(v) return piece(self, "ink0", format("#%02x", v)) end
function Client:num16(v) return piece(self, "ink0", format("#%04x", v)) end
function Client:dis(v) return piece(self, "ink0", format("%+d", v >= 128 and v - 256 or v)) end
function Client:continue() return true end
function Client:endln()
  self.lines[#self.lines + 1] = { address = self.pcn, bytes = self.bytes, list = self.list }
  self.bytes, self.list = {}, {}
end

-- The text length of an instruction's pieces.
function Z80.width(list)
  local n = 0
  for _, p in ipairs(list) do n = n + #p[2] end
  return n
end

-- The machine time as decimal text, all 64 bits.
function Z80.time(machine)
  local k = machine:kvoMachine()
  return (tostring(ffi.cast("uint64_t", k.time)):gsub("ULL$", ""))
end

local function cpuOf(cmdM)
  local ctl = cmdM.controller
  if ctl.cpu then return ctl:cpu() end
  return cmdM.machine.handle.z80
end

function Z80:action(cmdM, opt, param)
  local cpu = cpuOf(cmdM)
  for _, p in ipairs(param or {}) do
    local parts = {}
    for s in (p .. "="):gmatch("([^=]*)=") do parts[#parts + 1] = s end
    if #parts ~= 2 then error(format('Invalid parameter "%s"', p), 0) end
    local r = REGS[parts[1]]
    if not r then error(format('Invalid register "%s"', parts[1]), 0) end
    local v = cmdM:evaluate(parts[2])
    if v == nil then error(format('Invalid expression "%s"', parts[2]), 0) end
    v = tonumber(ffi.cast("uint64_t", v) % (r[2] == 8 and 256 or 65536))
    cpu.r[r[1]] = v
    -- the table and the next step start at the new PC
    if r[1] == "pc" then cpu.ipc = v end
  end
  Z80.table(cmdM, cpu)
  return true
end

function Z80:continue(cmdM) return self:action(cmdM, {}, {}) end

function Z80.table(cmdM, cpu)
  local t, m = cmdM.terminal, cmdM.machine
  local prev = m.previousZ80
  if not prev then
    prev = {}
    m.previousZ80 = prev
  end
  local r = cpu.r
  local function byte(name, v)
    if prev[name] == v then t:ink5("%02x", v) else t:ink0("%02x", v) end
    prev[name] = v
  end
  local function pair(label, hi, lo, vh, vl)
    t:ink7(label):ink5("#")
    byte(hi, vh)
    byte(lo, vl)
  end
  local function regs(row)
    t:normal("┃")
    if row <= 4 then
      local n = ({ { "a", "f" }, { "b", "c" }, { "d", "e" }, { "h", "l" } })[row]
      local up = (n[1] .. n[2]):upper()
      pair(up .. ": ", n[1], n[2], r[n[1]], r[n[2]])
      t:normal("┃")
      pair(up .. "': ", n[1] .. "p", n[2] .. "p", r[n[1] .. "p"], r[n[2] .. "p"])
    elseif row == 6 then
      pair("IX: ", "ixh", "ixl", r.ixh, r.ixl)
      t:normal("┃")
      pair("IY : ", "iyh", "iyl", r.iyh, r.iyl)
    elseif row == 7 then
      pair("PC: ", "pch", "pcl", r.pch, r.pcl)
      t:normal("┃")
      pair("SP : ", "sph", "spl", r.sph, r.spl)
    elseif row == 9 then
      t:ink7("I: "):ink5("#")
      byte("i", r.i)
      t:ink7(" R: "):ink5("#")
      byte("r", r.r)
      t:ink7(" IM: "):ink5("%d ", r.iMode)
    elseif row == 11 then
      t:normal(" ")
      local names = { "S ", "Z ", "5 ", "H ", "3 ", "P/V ", "N ", "C  " }
      for i, n in ipairs(names) do
        if band(r.f, 2 ^ (8 - i)) ~= 0 then t:ink0(n) else t:ink4(n) end
      end
    elseif row == 13 then
      t:ink7("T:"):ink4("%18s", Z80.time(m))
    else
      t:normal(rep("━", 20))
    end
  end
  local cb = m:getBlock("cpu")
  local c = Z80.client(m, cb, band(tonumber(cpu.ipc), cb.size - 1))
  dasm().disN(c, 16)
  local sp = tonumber(r.sp)
  t:tHeader(20, 11, 22)
  for k = 1, 13 do
    regs(k)
    local o = 2 * (k - 1)
    local f = o == 0 and 1 or 0.8
    local a = band(sp + o, 0xFFFF)
    local w = cb.get(m, a) + 256 * cb.get(m, band(a + 1, 0xFFFF))
    t:normal("┃"):_ink4(f, "#%04x ", a):_ink3(f, "#%04x", w)
    local l = c.lines[k]
    f = k == 1 and 1 or 0.8
    t:normal("┃"):_ink7(f, "#%04x ", l.address)
    for _, p in ipairs(l.list) do t["_" .. p[1]](t, f, "%s", p[2]) end
    local n = Z80.width(l.list)
    if n < 16 then t:normal(rep(" ", 16 - n)) end
    t:normal("┃\n")
  end
  t:tFooter(20, 11, 22)
end

return Z80
