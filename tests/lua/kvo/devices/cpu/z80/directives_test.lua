local t = require("testing")
local ffi = require("ffi")
local Asm = require("kvo.devices.cpu.z80.assembler")

local format, concat = string.format, table.concat

local FIXTURES = t.root .. "/tests/lua/kvo/devices/cpu/z80/fixtures"

local fx = require("asmfixtures")
local hexOf, fakeShell, printed = fx.hex, fx.shell, fx.printed

-- Assembles and resolves: the first section's bytes, or nil and the error; the assembler and shell too.
local function assemble(src, shell, prepare)
  shell = shell or fakeShell()
  local a = Asm.new({ cmdM = shell })
  if prepare then prepare(a) end
  local ok, err = pcall(function()
    a:assemble(src, 0, "test.asm")
    a:resolve()
  end)
  if not ok then return nil, err == "" and a.lastError or err, a, shell end
  return a.sections[1] and a:sectionBytes(a.sections[1]) or "", nil, a, shell
end

local function hexAsm(src)
  local b, err = assemble(src)
  if not b then error(format("%q: %s", src, tostring(err)), 2) end
  return hexOf(b)
end

local tmpdirWith = fx.folder

t.case("data, sections and alignment", function()
  local cases = {
    { ' db "AB",0,\'C\'+1', "41 42 00 44" }, { ' db "\195\169"', "" }, { " defb 1\n byte 2\n dm 3", "01 02 03" },
    { " db $,$", "00 01" }, { " dw #1234,lab\nlab:", "34 12 04 80" }, { " word 1\n defw -1", "01 00 FF FF" },
    { " dl #12345678\n long 1\n defl -2", "78 56 34 12 01 00 00 00 FE FF FF FF" },
    { " ds 3,$ff", "FF FF FF" }, { " ds 0\n ds -4\n db 9", "09" }, { " defs 2\n db 1", "00 00 01" },
    { " ds 2,v\nv = 7", "07 07" }, { " db 'a' , \"b,c\" ; comment", "61 62 2C 63" },
    { " write x\n list\n nolist\n db 1", "01" },
  }
  for _, c in ipairs(cases) do t.eq(hexAsm("org #8000\n" .. c[1]), c[2], c[1]) end

  -- align 256 at #8001: 255 zero bytes
  local b = assert(assemble("org #8001\n align 256\n db 7"))
  t.eq({ #b, b:byte(255), b:byte(256) }, { 256, 0, 7 })
  t.eq(hexAsm("org #8000\n align 4\n db 1\n align 1"), "01", "an aligned address needs no padding")

  -- a second org starts a new section whose labels count from its origin
  local _, err, a = assemble("org 32768\nstart: nop\n org 40000\nnext: nop")
  t.eq(err, nil)
  t.eq({ #a.sections, tonumber(a.symbols.start), tonumber(a.symbols["next"]), a.sections[2].i }, { 2, 32768, 40000, 1 })

  -- section: a named buffer, all of it content, that does not become current
  _, err, a = assemble("org 0\n section buf, 3\n db 1")
  t.eq(err, nil)
  local buf = a:getSection("buf")
  t.eq({ buf.org, buf.i, a.asec == a.sections[1], a:sectionBytes(buf) }, { 0, 3, true, "\0\0\0" })
end)

t.case("directive errors: the exact messages", function()
  local cases = {
    { " db", "No arguments." }, { ' db "AB', "Invalid argument 1." }, { " db 1,(2", "Invalid argument 2." },
    { ' dw "AB"', "Invalid argument 1." }, { " dl", "No arguments." },
    { " ds", "Missing size." }, { " ds later\nlater = 1", "Invalid size." }, { " ds (", "Invalid size." },
    { " ds 2,(", "Invalid byte." },
    { "org", "Missing address in ORG directive.." }, { "org )", "Error in the ORG expression \")\"." },
    { " readbin", "Invalid filename." }, { " readbin foo", "Invalid filename." }, { " read foo", "Invalid path." },
    { ' read "nosuch.asm"', "Error reading \"nosuch.asm\"." }, { ' incbin "nosuch.bin"', "Error reading \"nosuch.bin\"." },
    { " run", "Running address missing." }, { " run (", "Error in expression." },
    { " error", "Error without message." }, { " error 5", "Syntax error." },
    { ' error "bad %d %s",2+3,"x"', "bad 5 x." }, { ' error "v=%d",undefined_symbol,7', "v=7." },
    { ' error "%d"', "Invalid format \"%d\"." },
    { " print", "Syntax error in print directive." }, { " print 5", "Syntax error." },
    { ' print "%d",(', "Syntax error." },
    { " section a", "Syntax error." }, { " section a,(", "Error in expression." },
    { " section a,70000", "Invalid size." },
    { " deploy", "Section name mising." }, { " deploy a", "Address missing." },
    { " deploy a,cpu:zz", "Invalid address." }, { " deploy a,cpu:0,(", "Invalid offset." },
    { " deploy a,cpu:0,0,later\nlater = 1", "Invalid size." }, { " deploy a,cpu:0,0,1,(", "Invalid origin." },
    { " if", "Expression missing." }, { " if 1,2", "Syntax error." }, { " if (", "Syntax error." },
    { " if 1\n else 1\n endif", "Syntax error." }, { " else", "Else without if." },
    { " elseif 1", "Elseif without if." }, { " if 1\n elseif\n endif", "Expression missing." },
    { " if 0\n elseif (\n endif", "Syntax error." }, { " endif 1", "Syntax error." },
    { " align", "Expression missing." }, { " align 1,2", "Syntax error." }, { " align (", "Error in expression." },
    { " align later\nlater = 4", "Error evaluating expression." }, { " align 0", "Invalid boundary." },
    { " align -8", "Invalid boundary." },
    -- the bytes that do not fit stop the assembly: strings, files and padding as the expression forms
    { " ds 65535\n db 1,2", "Memory overflow." }, { ' ds 65534\n db "ABC"', "Memory overflow." },
    { " ds 65537", "Memory overflow." }, { "org #100\n ds 65280\n align #20000", "Memory overflow." },
  }
  for _, c in ipairs(cases) do
    local src = c[1]:find("^org") and c[1] or "org #8000\n" .. c[1]
    local b, err, _, shell = assemble(src)
    t.eq({ b, err }, { nil, c[2] }, src)
    t.eq(shell.terminal.calls[1], { "red", "ERROR: " .. c[2] }, "reported as a line error: " .. src)
  end
  local b, err = assemble("org 0\n if 1\n nop")
  t.eq({ b, err }, { nil, "Endif expected at <<eof>>" })
  t.eq(hexAsm("org 0\n endif\n nop"), "00", "a bare endif is accepted")
end)

t.case("conditional blocks: undefined is true, else toggles, elseif chains", function()
  local cases = {
    { "if undefined_name|db 1|endif", "01" },
    { "if 0|db 1|else|db 2|else|db 3|endif", "02" },
    { "if 1|db 1|else|db 2|else|db 3|endif", "01 03" },
    { "if 0|if 1|db 1|else|db 2|endif|else|db 3|endif", "03" },
    { "if 0|db 1|if 1|db 2|endif|endif|db 9", "09" },
    -- elseif: a branch opens only when no earlier branch of the block was assembled
    { "if 1|db 1|elseif 1|db 2|endif", "01" },
    { "if 0|db 1|elseif 1|db 2|elseif 1|db 3|else|db 4|endif", "02" },
    { "if 0|db 1|elseif 0|db 2|else|db 4|endif", "04" },
    { "if 0|db 1|elseif later|db 2|endif|later = 0", "02" },
    { "if 1|db 1|elseif 0|db 2|else|db 4|endif", "01" },
    { "if 0|if 1|db 1|elseif 1|db 2|else|db 3|endif|endif", "" },
    { "if 0|db 1|else|db 2|elseif 1|db 3|endif", "02" },
  }
  for _, c in ipairs(cases) do
    t.eq(hexAsm("org 0\n " .. c[1]:gsub("|", "\n ")), c[2], c[1])
  end
end)

t.case("messages: print with a colour, error with its arguments", function()
  local _, err, _, shell = assemble('org 0\n print red,"x=%d %s\\n",2*3,"ok"\n print "plain"\n print "#00ff00","g"')
  t.eq(err, nil)
  t.eq(shell.terminal.calls, { { "red", "x=6 ok\n" }, { "gray", "plain" }, { "#00ff00", "g" } })
end)

t.case("deployment: sections to their store blocks, stages, run", function()
  -- without deployment directives every section goes to its store, with the listing
  local shell = fakeShell()
  local b, err, a = assemble("org #8000\n db 1,2\n org #9000,second,mem:#100\nentry: db 3\n run entry", shell)
  t.ok(b, err)
  fx.clear(shell)
  a:deploy(shell)
  t.eq(printed(shell), "  No deploy instructions\n  Deploying to memory block: mem\n" ..
    "    Deploying section 1 direct to memory mem:8000 length: 2 bytes\n" ..
    "    Deploying section 2 direct to memory mem:0100 length: 1 bytes\n")
  local mem = shell.machine.mem
  t.eq({ mem[0x8000], mem[0x8001], mem[0x100], mem[0x9000] }, { 1, 2, 3, nil })
  t.eq(a.run, 0x9000)
  t.eq(shell.terminal.calls[1][1], "pink")

  -- a deploy stage replaces the plain deployment: target address + origin + offset
  shell = fakeShell()
  b, err, a = assemble("org #8000,code\n db 1,2,3,4\n deploy code,mem:#10,1,2", shell)
  t.ok(b, err)
  fx.clear(shell)
  a:deploy(shell)
  t.eq(printed(shell), "  Deploying section code to mem:8011 from byte 1 size: 2 bytes.\n")
  t.eq({ shell.machine.mem[0x8010], shell.machine.mem[0x8011], shell.machine.mem[0x8012], shell.machine.mem[0x8013] },
    { nil, 2, 3, nil })

  -- stage failures, at deployment
  local failures = {
    { " deploy nosuch,mem:0", "Section nosuch unknown" },
    { " deploy code,elsewhere", "Invalid address or section \"elsewhere\"" },
    { " deploy code,mem:0,5", "Offset out of bounds" },
    { " deploy code,mem:0,-1", "Offset out of bounds" },
    { " deploy code,mem:0,0,70000", "Offset out of bounds" },
    { " run later", "Running address undefined" },
  }
  for _, c in ipairs(failures) do
    local ok2, e2 = assemble("org #8000,code\n db 1,2\n" .. c[1])
    t.ok(ok2, e2)
    local _, _, a2, sh2 = assemble("org #8000,code\n db 1,2\n" .. c[1])
    t.raises(function() a2:deploy(sh2) end, c[2])
  end

  -- registerDeploy and clearDeploy
  _, _, a = assemble("org 0,code\n db 1\n deploy code,mem:0")
  local ran = {}
  a:registerDeploy(function() ran[#ran + 1] = "later" end)
  t.eq(#a.deployStages, 2)
  a:clearDeploy()
  a:registerDeploy(function() ran[#ran + 1] = "only" end)
  a:deploy()
  t.eq(ran, { "only" })
end)

-- Copies into a section and writes past a section's end, over buffers of the exact size (the sanitizer build
-- sees any byte beyond them).
t.case("bounded writes: deploy into a small section, strings and files larger than their section", function()
  local shell = fakeShell()
  local b, err, a = assemble("org #8000,code\n db 1,2,3,4,5,6,7,8\n section small,4\n deploy code,small,2,6,0\n" ..
    " deploy code,small,0,8,3\n deploy code,small,0,8,-9", shell)
  t.ok(b, err)
  local small = a:getSection("small")
  t.eq(small.data.sz, 4, "the buffer is exactly the section's size")
  fx.clear(shell)
  a:deploy(shell)
  t.eq(ffi.string(small.data.bytes, 4), "\0\0\3\1", "2 bytes at index 2, then 1 byte at index 3")
  t.eq(printed(shell), "  Deploying section code to sectionsmall from byte 2 size: 2 bytes.\n" ..
    "  Deploying section code to sectionsmall from byte 0 size: 1 bytes.\n" ..
    "  Deploying section code to sectionsmall from byte 0 size: 0 bytes.\n")

  local dir = tmpdirWith({ ["five.bin"] = "\1\2\3\4\5" })
  for _, src in ipairs({ ' db "ABCD"', ' readbin "five.bin"', " align 8" }) do
    local sh = fakeShell(dir)
    local _, e = assemble(src, sh, function(asm)
      asm:setSection(asm:newSection("tiny", 1, nil, 3))
    end)
    t.eq(e, "Memory overflow.", src)
  end
  local _, e, a2 = assemble(' readbin "five.bin"\n readbin "five.bin"', fakeShell(dir))
  t.eq(e, "No section to write to: an ORG directive must come first")
  b, e, a2 = assemble('org 0\n readbin "five.bin"\n incbin "five.bin"', fakeShell(dir))
  t.eq(b, "\1\2\3\4\5\1\2\3\4\5", e)
  t.removeTree(dir)
end)

t.case("include: shared symbols and sections, own conditional stack and line numbers", function()
  local dir = tmpdirWith({
    ["inc.asm"] = "inner: db 2\n if 0\n db 99\n endif\n db {= 1 + 2 =}\n",
    ["open.asm"] = " if 1\n db 1\n",
    ["bad.asm"] = " db 1\n db 2\n ld a,(ix)\n",
    ["self.asm"] = ' include "self.asm"\n',
  })
  local b, err, a = assemble('org #8000\n db 1\n if 0\n else\n include "inc.asm"\n endif\n dw inner', fakeShell(dir))
  t.eq({ b and hexOf(b), err }, { "01 02 03 01 80", nil })
  b, err = assemble(' org 0\n include "open.asm"\n endif', fakeShell(dir))
  t.eq({ b, err }, { nil, "Endif expected at <<eof>>" }, "the included file's own stack")
  local shell = fakeShell(dir)
  b, err = assemble(' org 0\n read "bad.asm"\n nop', shell)
  t.eq({ b, err }, { nil, "Unknown opcode \"ld\"  a,(ix)" })
  t.eq(shell.terminal.calls[2], { "white", " In file \"bad.asm\":\n" })
  local failing
  for k, c in ipairs(shell.terminal.calls) do
    if c[1] == "yellow" then failing = { c[2], shell.terminal.calls[k + 1][2] } end
  end
  t.eq(failing, { "   3: ", " ld a,(ix)\n" })
  b, err = assemble(' org 0\n include "self.asm"', fakeShell(dir))
  t.eq({ b, err }, { nil, "Too many nested files." })
  t.removeTree(dir)
end)

-- The fixture project (a template, an included file, a Lua module, local labels, conditionals and a binary)
-- assembled and deployed into a running 48K: what the "cpu" block reads equals what pasmo makes of the plain
-- source.
t.case("a project deployed into the 48K equals the outside assembler's binary", function()
  local tm = require("testmachine")
  local dir = fx.absolute(FIXTURES .. "/screenfill")
  local out = t.tmpdir()
  os.execute(format("cd '%s' && pasmo golden.asm '%s/golden.bin' >/dev/null 2>&1", dir, out))
  local golden = t.readFile(out .. "/golden.bin")
  t.removeTree(out)
  t.ok(golden and #golden > 64, "pasmo made no binary (tools/setup.sh installs it)")

  local rig = tm.booted()
  local done, failure = pcall(function()
    local m = rig.machine
    local shell = fakeShell(dir)
    shell.machine = m
    local a = Asm.new({ cmdM = shell })
    local ok, err = pcall(function()
      a:assemble(t.readFile(dir .. "/main.asm"), 0, "main.asm")
      a:resolve()
      a:deploy(shell)
    end)
    t.ok(ok, tostring(err == "" and a.lastError or err) .. " " .. printed(shell))
    local got = {}
    for i = 0, #golden - 1 do got[#got + 1] = string.char(m:getM(0x8000 + i, "cpu")) end
    t.eq(hexOf(concat(got)), hexOf(golden))
    t.eq({ a.sections[1].i, a.run }, { #golden, 0x8000 })
    t.ok(printed(shell):find("direct to memory cpu:8000 length: " .. #golden, 1, true), printed(shell))
  end)
  rig:close()
  if not done then error(failure, 0) end
end)
