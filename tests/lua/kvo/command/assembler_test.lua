local t = require("testing")
local z80 = require("kvo.devices.cpu.z80")
local shelltest = require("shelltest")
local fx = require("asmfixtures")

local function pc(m) return z80.saveSnapshot(m.handle.z80).pc end

local PROG = table.concat({
  "  org #8000",
  "start:",
  "  ld a,{= DEBUG or 0 =}",
  "## if FAST then",
  "  db 'fast'",
  "## end",
  "  run start",
}, "\n")

local function shellWith(files)
  local dir = fx.folder(files)
  local sh = shelltest.new()
  sh.dir = "sys@" .. dir .. "/"
  t.cleanup(function() t.removeTree(dir) end)
  return sh, dir
end

t.case("asm: the three phases, globals, the program and its run address", function()
  local sh = shellWith({ ["prog.asm"] = PROG })
  local m = sh.machine
  sh:exec("a " .. sh.dir .. "prog.asm DEBUG=7 FAST")
  local text = sh:text()
  t.ok(text:find("Kestova Assembler\n\nPhase 1: Assembling\n  Assembled correctly\n  -------------------\n" ..
    "  Lines: 5\n  Assembled in %d+ ms\n  %-+\nPhase 2: Resolving symbols\n  All ok\n  %-+\n  Expressions: 1\n" ..
    "  Resolved in %d+ ms\n  %-+\nPhase 3: Deploying\n  No deploy instructions\n"), text)
  t.ok(text:find("\n  %-%-\n  Compile time: %d+ ms\n"), text)
  t.eq({ m:getM(0x8000), m:getM(0x8001), m:getM(0x8002) }, { 0x3E, 7, string.byte("f") })
  t.eq(sh.cmdM.program and tonumber(sh.cmdM.program.symbols.start), 0x8000, "the shell's program")
  t.eq(pc(m), 0x8000, "the machine jumped to the run address")
end)

t.case("asm -e, -ef, -lf: the template's text or chunk, nothing assembled", function()
  local sh, dir = shellWith({ ["prog.asm"] = PROG })
  local m = sh.machine
  local before = m:getM(0x8000)
  sh:exec("a " .. sh.dir .. "prog.asm -e DEBUG=3")
  t.ok(sh:text():find("Preprocessing file " .. sh.dir .. "prog.asm to asm\n\n  org #8000\nstart:\n  ld a,3 \n", 1,
    true), sh:text())
  sh:clear()
  sh:exec("a " .. sh.dir .. "prog.asm -ef")
  t.ok(sh:text():find("ERROR: Mising output path for option -ef", 1, true), sh:text())
  sh:clear()
  sh:exec("a " .. sh.dir .. "prog.asm -lf")
  t.ok(sh:text():find("ERROR: Mising output path for option -lf", 1, true), sh:text())
  sh:exec("a " .. sh.dir .. "prog.asm -ef " .. sh.dir .. "out.asm FAST")
  t.eq(t.readFile(dir .. "/out.asm"), "  org #8000\nstart:\n  ld a,0 \n  db 'fast'\n  run start")
  sh:exec("a " .. sh.dir .. "prog.asm -lf " .. sh.dir .. "out.lua")
  t.ok(t.readFile(dir .. "/out.lua"):find("if FAST then", 1, true))
  t.eq({ m:getM(0x8000), sh.cmdM.program }, { before, nil }, "nothing assembled")
  -- a write that fails is reported, not shown as done
  sh:clear()
  sh:exec("a " .. sh.dir .. "prog.asm -ef nodrive@/out.asm")
  t.ok(sh:text():find('ERROR: Error writing file "nodrive@/out.asm"', 1, true), sh:text())
end)

t.case("asm failures: a source not read, a line error, a failed deployment makes no jump", function()
  local sh = shellWith({ ["bad.asm"] = "  org #8000\n  ld a,(ix)\n",
    ["deploy.asm"] = "  org #8000,code\nstart: nop\n  run start\n  deploy nosuch,cpu:0\n" })
  local m = sh.machine
  sh:exec("a " .. sh.dir .. "nosuch.asm")
  t.ok(sh:text():find('ERROR: Error loading file "' .. sh.dir .. 'nosuch.asm"', 1, true), sh:text())
  sh:clear()
  sh:exec("a " .. sh.dir .. "bad.asm")
  t.ok(sh:text():find('ERROR: Unknown opcode "ld"  a,(ix) In file', 1, true), sh:text())
  t.eq(sh.cmdM.program, nil, "a failed pass leaves the shell's program")
  local before = pc(m)
  sh:clear()
  sh:exec("a " .. sh.dir .. "deploy.asm")
  t.ok(sh:text():find("Compile time: %d+ ms\n\nERROR: Section nosuch unknown"), sh:text())
  t.ok(sh.cmdM.program and sh.cmdM.program.symbols.start, "the symbols kept")
  t.eq(pc(m), before, "no jump")
end)
