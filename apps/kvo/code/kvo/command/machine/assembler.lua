-- asm FILE [NAME[=VALUE]...] [-e | -ef OUT | -lf OUT]: assembles a source file into the running machine, or only
-- runs its template layer and shows or saves the text it makes (-e, -ef) or its compiled Lua chunk (-lf). The
-- names after the file become template globals (a Lua expression each; true without one).
--
-- A full assembly runs the three phases (assemble, resolve, deploy) with their times; the assembler then becomes
-- the shell's program (its symbols), and the machine jumps to the program's run address only when the
-- deployment succeeded: a failed deployment leaves half-written code that is never started.
local Timer = require("brx.timer")

local format = string.format

local Assembler = require("kvo.command"):derive("kvo.command.machine.assembler")

Assembler.name = "asm"
Assembler.abr = "a"
Assembler.shortDescription = "Assemble files"
function Assembler:lock() return true end

function Assembler:args() return { e = 0, ef = 1, lf = 1 } end

function Assembler:optParams(name) return (name == "ef" or name == "lf") and 1 or 0 end

function Assembler:help()
  return "#Assembler\n\n  ##Options\n\n" ..
    "  -- a <<file>>: assemble the __file__\n" ..
    "  -- a <<file>> -e: Just run the LUA preprocessor, then send the output to the terminal.\n" ..
    "  -- a <<file>> -ef <<out>>: Just run the LUA preprocessor, then send the output to the __out__ file\n" ..
    "  -- a <<file>> -lf <<out>>: Just run the template system, then send the output to the __out__ file with the " ..
    "LUA code.\n" ..
    "\n  More info online at __README.md, section \"Assembler\"__\n  "
end

-- The template's text (mode 1) or chunk (mode 2) written to the option's path.
local function toFile(cmdM, a, source, path, mode, opt, what)
  local t = cmdM.terminal
  local text = a:assemble(source, mode, path)
  local out = opt.args[1]
  if not out or out == "" then error(format("Mising output path for option -%s", opt.name), 0) end
  t:ink5("Preprocessing file ")
  t:ink4("%s", path)
  t:ink5(what)
  t:ink4("%s\n\n", out)
  cmdM.io:mustWriteAll(out, text)
end

local function rule(t) t:ink4("  -------------------\n") end

function Assembler:action(cmdM, opt, param)
  local path = param[1]
  if not path then error("Syntax error", 0) end
  -- (the assembler is loaded at the first command: every machine's shell knows this command from the start)
  local Asm = require("kvo.devices.cpu.z80.assembler")
  local a = Asm.new({ cmdM = cmdM })
  -- the file assembled is bounded like the files it includes
  local d, why = a:readFile(path, Asm.MAX_SOURCE)
  if d == false then error(Asm.tooLarge(path), 0) end
  if not d then error(require("kvo.io").loadError(path, why), 0) end
  local source = tostring(d)
  local t = cmdM.terminal
  t:rainbow("Kestova")
  t:ink1(" Assembler\n\n")
  for k = 2, #param do a:setGlobal(param[k]) end

  if opt.e then
    t:ink5("Preprocessing file ")
    t:ink3("%s", path)
    t:ink5(" to asm\n\n")
    t:ink7("%s\n\n", a:assemble(source, 1, path))
    return
  end
  if opt.ef then return toFile(cmdM, a, source, path, 1, opt.ef, " to asm file ") end
  if opt.lf then return toFile(cmdM, a, source, path, 2, opt.lf, " to lua file ") end

  local timer = Timer.new()
  t:ink4("Phase 1: ")
  t:ink5("Assembling\n")
  a:assemble(source, 0, path)
  local assembled = timer:elapsed()
  t:ink5("  Assembled correctly\n")
  rule(t)
  t:ink7("  Lines: ")
  t:ink4("%d\n", a.stats.lines)
  t:ink7("  Assembled in ")
  t:ink6("%d ms\n", assembled * 1000)
  rule(t)

  t:ink4("Phase 2: ")
  t:ink5("Resolving symbols\n")
  timer:tick()
  a:resolve()
  local resolved = timer:elapsedFromTick()
  t:ink5("  All ok\n")
  rule(t)
  t:ink7("  Expressions: ")
  t:ink4("%d\n", a.stats.symbols)
  t:ink7("  Resolved in ")
  t:ink6("%d ms\n", resolved * 1000)
  rule(t)

  t:ink4("Phase 3: ")
  t:ink5("Deploying\n")
  local deployed, err = pcall(a.deploy, a, cmdM)
  t:ink4("\n  --\n")
  t:dark("  Compile time: ")
  t:ink6("%d ms\n\n", timer:elapsed() * 1000)
  -- the symbols stay available; no jump into a program whose deployment failed
  if not deployed then a.run = nil end
  cmdM:setProgram(a)
  if not deployed then error(err, 0) end
end

return Assembler
