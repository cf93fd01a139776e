-- trace N [-f file] [-a]: executes N instructions of the held machine, one line each: address, instruction,
-- time since the first start, the instruction's own time, the registers it changed (-a: all) and the flags.
-- Ends early at a listed breakpoint. On the terminal each empty line traces N more.
local ffi = require("ffi")
local Loop = require("lumo.loop")
-- (the disassembler is loaded at the first use: every machine's shell knows this command from the start)
local function dasm() return require("kvo.devices.cpu.z80.disassembler") end
local Z80 = require("kvo.command.device.cpu.z80.z80")

local format, concat, rep, band = string.format, table.concat, string.rep, bit.band

local Trace = require("kvo.command"):derive("kvo.command.device.cpu.z80.trace")

Trace.name = "trace"
Trace.abr = "tr"
Trace.shortDescription = "Trace N step of execution"

function Trace:args() return { f = 1, a = 0 } end

function Trace:help()
  return "#Trace N steps of execution\n\n  ##Usage\n\n  -- trace N [-f <file>]\n  \n  N is the number of steps. \n  " ..
    "If -f is specified the output goes to the <file>\n  The trace ends after N steps or when a breakpoint is " ..
    "reached\n  "
end

local WORDS = { "af", "bc", "de", "hl", "afp", "bcp", "dep", "hlp", "ix", "iy", "sp" }
local FLAGS = { "S ", "Z ", "5 ", "H ", "3 ", "P/V ", "N ", "C" }

local function snapshot(cpu)
  local s = {}
  for i, w in ipairs(WORDS) do s[i] = cpu.r[w] end
  return s
end

local function shown(name)
  if name ~= "sp" and name:sub(-1) == "p" then return name:sub(1, -2) .. "'" end
  return name
end

local function time(m) return ffi.cast("uint64_t", m:kvoMachine().time) end

-- Output to the terminal, or collected as file text (inks ignored).
local Out = {}
Out.__index = Out
function Out:put(ink, fmt, ...)
  if self.lines then
    self.cur[#self.cur + 1] = format(fmt, ...)
  else
    local t = self.t
    t[ink](t, fmt, ...)
  end
end

-- Traces n steps; returns true when a breakpoint ended it.
local function run(cmdM, n, t0, all, out)
  local ctl, m = cmdM.controller, cmdM.machine
  local cpu = ctl.cpu and ctl:cpu() or m.handle.z80
  local cb = m:getBlock("cpu")
  local l = cmdM.loop
  local start = l and l:time() or 0
  local prev = snapshot(cpu)
  for i = 1, n do
    local c = Z80.client(m, cb, band(tonumber(cpu.ipc), 0xFFFF))
    dasm().disN(c, 1)
    local line = c.lines[1]
    out:put("ink7", "#%04x ", line.address)
    for _, p in ipairs(line.list) do out:put(p[1], "%s", p[2]) end
    local w = Z80.width(line.list)
    if w < 16 then out:put("normal", "%s", rep(" ", 16 - w)) end
    local T0 = time(m)
    if not ctl:step() then error("Machine running", 0) end
    local T1 = time(m)
    out:put("ink3", "T: %8s ", tostring(T0 - t0):gsub("ULL$", ""))
    out:put("ink2", "iT: %2s ", tostring(T1 - T0):gsub("ULL$", ""))
    local now = snapshot(cpu)
    for k, name in ipairs(WORDS) do
      if all or now[k] ~= prev[k] then
        if out.lines then
          out:put("", "%s: #%02x%02x ", name, band(now[k], 0xFF00) / 256, band(now[k], 0xFF))
        else
          out:put("ink6", "%s", shown(name))
          out:put("ink7", ": #")
          local hi, lo = band(now[k], 0xFF00) / 256, band(now[k], 0xFF)
          out:put(hi == band(prev[k], 0xFF00) / 256 and "ink7" or "ink0", "%02x", hi)
          out:put(lo == band(prev[k], 0xFF) and "ink7" or "ink0", "%02x ", lo)
        end
      end
    end
    if all or band(now[1], 0xFF) ~= band(prev[1], 0xFF) then
      local f = band(now[1], 0xFF)
      out:put("ink6", "(")
      for j, name in ipairs(FLAGS) do
        local set = band(f, 2 ^ (8 - j)) ~= 0
        if out.lines then
          if set then out:put("", "%s", name) end
        else
          out:put(set and "ink1" or "dark", "%s", name)
        end
      end
      out:put("ink6", ")")
    end
    if out.lines then
      out.lines[#out.lines + 1] = concat(out.cur)
      out.cur = {}
    else
      out:put("ink6", "\n")
    end
    prev = now
    local pc = band(tonumber(cpu.ipc), 0xFFFF)
    for k, e in ipairs(ctl:breakpoints()) do
      if e.address == pc then
        local text = format("\n\nBreakpoint %d reached at #%04x\n\n", k, pc)
        cmdM.terminal:ink0("%s", text)
        if out.lines then out.lines[#out.lines + 1] = text end
        return true
      end
    end
    if i % 100 == 0 and l and Loop.thread() ~= nil and l:time() - start > 0.05 then Loop.yield() end
  end
  return false
end

function Trace:action(cmdM, opt, param)
  local n = param[1] and cmdM:parseExpr(param[1])
  if not n then error("Number of steps missing", 0) end
  local t0 = time(cmdM.machine)
  local all = opt.a ~= nil
  local file = opt.f and opt.f.args[1]
  if file and file ~= "" then
    local out = setmetatable({ lines = {}, cur = {} }, Out)
    local ok, err = pcall(run, cmdM, n, t0, all, out)
    local written, why = cmdM.io:writeAll(file, concat(out.lines, "\n") .. (#out.lines > 0 and "\n" or ""))
    if written then cmdM.io:saveDirty() end
    -- a file that cannot be written loses no trace: the lines go to the terminal
    if not written then
      for _, line in ipairs(out.lines) do cmdM.terminal:ink7("%s\n", line) end
    end
    if not ok then error(err, 0) end
    if not written then error(format('Error writing file "%s": %s', file, tostring(why)), 0) end
    return
  end
  return Trace.continue(self, cmdM, n, t0, all)
end

function Trace:continue(cmdM, n, t0, all)
  run(cmdM, n, t0, all, setmetatable({ t = cmdM.terminal }, Out))
  return n, t0, all
end

return Trace
