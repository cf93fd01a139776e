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
  -- the report with its source lines ends the output: no bare "ERROR:" line after it
  t.ok(not ("\n" .. sh:text()):find("\nERROR:%s*\n"), sh:text())
  t.ok(sh:text():find("   2: ", 1, true) and sh:text():find("\n\n$"), sh:text())
  t.eq(sh.cmdM.program, nil, "a failed pass leaves the shell's program")
  local before = pc(m)
  sh:clear()
  sh:exec("a " .. sh.dir .. "deploy.asm")
  t.ok(sh:text():find("Compile time: %d+ ms\n\nERROR: Section nosuch unknown"), sh:text())
  t.ok(sh.cmdM.program and sh.cmdM.program.symbols.start, "the symbols kept")
  t.eq(pc(m), before, "no jump")
end)

t.case("asm: a source file larger than 16 MiB is refused by its size, the one assembled as those it reads", function()
  local sh, dir = shellWith({})
  local f = assert(io.open(dir .. "/inc.asm", "wb"))
  f:write(('  org #8000\n  read "sys@%s/big.asm"\n'):format(dir))
  f:close()
  -- sparse: a gigabyte named, not written
  t.eq(os.execute(("truncate -s 1G '%s/big.asm'"):format(dir)), 0)
  local refusal = ('"sys@%s/big.asm" is too large: a source file may hold at most 16777216 bytes'):format(dir)
  for _, line in ipairs({ "a sys@%s/big.asm", "a sys@%s/inc.asm", "a sys@%s/big.asm -e" }) do
    sh:clear()
    sh:exec(line:format(dir))
    t.ok(sh:text():find(refusal, 1, true), line .. ": " .. sh:text())
  end
end)

t.case("asm: an expression nested past what the parser takes is refused in the user's terms", function()
  local deep = ("("):rep(20000) .. "1" .. (")"):rep(20000)
  local sh = shellWith({ ["deep.asm"] = "  org #8000\n  db " .. deep .. "\n", ["deepif.asm"] = "  if " .. deep .. "\n" })
  for _, name in ipairs({ "deep.asm", "deepif.asm" }) do
    sh:clear()
    sh:exec("a " .. sh.dir .. name)
    local text = sh:text()
    t.ok(text:find("ERROR: ", 1, true) and text:find("nested too deeply", 1, true), name .. ": " .. text)
    t.ok(not text:find("%.lua:%d"), name .. ": no source position: " .. text)
  end
end)

-- End to end: the asm command writes a tape with a BASIC loader and a code block; the 48K of the harness loads it
-- with LOAD "" and the code marks the screen.
t.case("a loader.asm: the tape it writes loads and runs on the 48K", function()
  local rom = t.shared .. "/firmware/spectrum/48.rom"
  if not t.readFile(rom) then t.skip("no firmware: " .. rom) end
  local sh, dir = shellWith({})
  local project = fx.absolute(t.root .. "/tests/lua/kvo/devices/cpu/z80/fixtures/loader")
  sh:exec(string.format("a sys@%s/loader.asm OUT='%s'", project, dir))
  local tap = t.readFile(dir .. "/loader.tap")
  t.ok(tap, sh:text())
  -- blocks: program header, program, code header, code
  t.eq({ tap:byte(1), tap:byte(4), tap:sub(5, 14), tap:byte(22) }, { 19, 0, "loader    ", 25 })
  local dump = dir .. "/ram.bin"
  local cmd = string.format("./kvoheadless --machine spectrum48kpal --rom '%s' --boot-frames 150 " ..
    "--keys 13,224+19,224+19,40 --tape '%s/loader.tap' --warp --frames 1200 --dump-ram '%s' >/dev/null 2>&1",
    rom, dir, dump)
  local ok = os.execute(cmd)
  t.ok(ok == 0 or ok == true, cmd)
  local ram = t.readFile(dump)
  t.eq(#ram, 65536)
  t.eq(ram:sub(0x4001, 0x4020), string.rep("\170", 32), "the marker on the screen")
  t.eq(ram:sub(40001, 40003), "\33\0\64", "the code loaded at 40000")
end)

-- One model of each family: the program goes to the machine's default block (no target in its org), the machine
-- jumps to it, and a frame later the program has run.
t.case("a FILE on one model of each family: deployed where the machine's processor sees it, run", function()
  local arch = require("kvo.architectures")
  -- identifier, where the program goes (RAM on that machine)
  for _, c in ipairs({ { "cpc6128", 0x8000 }, { "cpc6128plus", 0x8000 }, { "zx48k", 0x8000 }, { "zx128k", 0x8000 },
    { "zxuno", 0x8000 }, { "smsntsc", 0xC000 }, { "sg1000ntsc", 0xC000 }, { "colecovisionntsc", 0x7000 }, { "hx10s", 0xC000 } }) do
    local _, entry = arch.find(c[1])
    if entry then
      local src = string.format("  org #%04x\nstart:\n  di\n  ld a,#5a\n  ld (data),a\n  jr $\ndata: db 0\n  run start\n", c[2])
      local dir = fx.folder({ ["prog.asm"] = src })
      t.cleanup(function() t.removeTree(dir) end)
      local m = t.ok(arch.newMachine(entry))
      local sh = shelltest.new { machine = m }
      m.controller = sh.controller
      sh:exec("a sys@" .. dir .. "/prog.asm")
      local what = c[1] .. ": " .. sh:text()
      t.ok(not sh:text():find("ERROR"), what)
      t.eq({ m:getM(c[2]), pc(m) }, { 0xF3, c[2] }, what)
      m:runFrames(1)
      t.eq(m:getM(c[2] + 8), 0x5A, what)
    else
      t.ok(false, "no model " .. c[1])
    end
  end
end)
