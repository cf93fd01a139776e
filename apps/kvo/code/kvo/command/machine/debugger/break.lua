-- break: lists, adds (-o: one-shot) and removes breakpoints of the processor's address space.
local Address = require("kvo.command.util.address")
local numbers = require("kvo.command.util.numbers")

local format = string.format

local Break = require("kvo.command"):derive("kvo.command.machine.debugger.break")

Break.name = "break"
Break.abr = "b"
Break.shortDescription = "Manage the breakpoints"

function Break:args() return { x = 0, r = 1, o = 0 } end

function Break:help()
  return "#Manage breakpoints\n\n  ##Commands\n\n  -- break: List all breakpoints\n  -- break [-o] <<address>>: " ..
    "Creates a new breakpoint in __address__, \n     if the flag __-o__ is specified the breakpoint is a one-shot " ..
    "one.\n  -- break -r <<n>>: Removes the breakpoint __n__\n  -- break -x: Removes all breakpoints\n  "
end

-- A plain number: decimal, or hexadecimal after "0x".
local function index(text)
  if type(text) ~= "string" then return nil end
  local t = text:gsub("^%s+", ""):gsub("%s+$", "")
  return numbers.dec:match(t) or (t:sub(1, 2) == "0x" and numbers.hex:match(t)) or nil
end

function Break:action(cmdM, opt, param)
  local ctl, t = cmdM.controller, cmdM.terminal
  if opt.r then
    local n = index(opt.r.args[1])
    if not n or not ctl:removeBreakpoint(n) then error("Invalid breakpoint index", 0) end
    t:positive("Breakpoint #%d removed succesfully\n\n", n)
  elseif opt.x then
    ctl:removeAllBreakpoints()
    t:positive("All breakpoints removed\n\n")
  elseif not param[1] then
    t:normal("Breakpoints:\n\n")
    local list = ctl:breakpoints()
    if #list == 0 then t:negative("Breakpoint list empty\n") end
    for i, e in ipairs(list) do
      t:normal(" %d:", i):ink3(" %s:#%04x\n", e.block, e.address)
    end
    t:normal("\n")
  else
    local a = Address.new(param[1])
    if not a then error(format('Invalid Address "%s"', param[1]), 0) end
    if a.block ~= "cpu" then
      error(format('Invalid block "%s", breakpoints only allowed in the cpu block', a.block), 0)
    end
    local address = a.address
    if opt.o then
      ctl:addBreakpointOneShoot { block = a.block, address = address }
      address = bit.band(address, 0xFFFF)
    else
      ctl:addBreakpoint { block = a.block, address = address }
      local list = ctl:breakpoints()
      address = list[#list].address
    end
    t:positive("Breakpoint added at address %s:#%04x\n\n", a.block, address)
  end
end

return Break
